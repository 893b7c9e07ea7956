// SPDX-License-Identifier: MIT
// The spool's slow paths: growing its memory, spilling to the temporary file, and delivering.
#include "spool.hpp"

#include <vintu/vintu.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vintu::tool {
namespace {

// Bytes gather in a staging block; Take calls Store each time that block is full and more input
// waits, and Store moves it to memory or, past the limit or when memory runs out, to a temporary
// file. Deliver runs after the last byte and replays everything behind the header. Failures go
// through Fail, which never returns, so the code after each check can rely on success.
constexpr std::uint16_t Unit = 4;
constexpr Location ObtainBlockSite{Unit, 1};
constexpr Location CreateSpoolSite{Unit, 2};
constexpr Location WriteSpoolSite{Unit, 3};
constexpr Location RewindSpoolSite{Unit, 4};
constexpr Location ReadSpoolSite{Unit, 5};
constexpr Location DeliverHeaderSite{Unit, 6};
constexpr Location DeliverStreamSite{Unit, 7};

}  // namespace

Spool::Spool(const char* folder, FailProc fail) : folder_(folder), fail_(fail) {
    block_ = static_cast<std::uint8_t*>(ObtainMemory(BlockBytes));
    if (block_ == nullptr) Fail(203, ObtainBlockSite, "memory", "cannot obtain the spool's block");
}

Spool::~Spool() {
    // A negative file_ means that nothing ever spilled. Closing is also what makes the system
    // remove the file.
    if (file_ >= 0) CloseFile(file_);
    ReleaseMemory(memory_);
    ReleaseMemory(block_);
}

void Spool::Fail(int code, Location where, const char* name, const char* reason) {
    fail_(code, where, name, reason);
    std::abort();  // a FailProc does not return
}

// Reached only when a run exceeds the room left. With 65000 bytes held and 1000 arriving, 536 fill
// the block, Store empties it, and the other 464 start the next one.
void Spool::Take(const std::uint8_t* buffer, std::size_t count) {
    while (count > 0) {
        if (blockHeld_ == BlockBytes) Store();
        const std::size_t n = count < BlockBytes - blockHeld_ ? count : BlockBytes - blockHeld_;
        std::memcpy(block_ + blockHeld_, buffer, n);
        blockHeld_ += n;
        buffer += n;
        count -= n;
    }
}

void Spool::Store() {
    // Once the file is open, memory takes nothing more, even if it has room, or later bytes would
    // be delivered before earlier ones. Sixteen full blocks reach MemoryBytes; the seventeenth
    // opens the file.
    if (file_ < 0 && memoryHeld_ + blockHeld_ <= MemoryBytes) {
        if (memoryHeld_ + blockHeld_ > memoryCapacity_) {
            // Doubling from one block; memory that cannot be had only sends the rest to the file.
            const std::size_t grown = memoryCapacity_ == 0 ? BlockBytes : 2 * memoryCapacity_;
            // The old memory is released only after the copy, so a failed request loses nothing
            // and control falls through to the file.
            auto* larger = static_cast<std::uint8_t*>(ObtainMemory(grown));
            if (larger != nullptr) {
                if (memoryHeld_ != 0) std::memcpy(larger, memory_, memoryHeld_);
                ReleaseMemory(memory_);
                memory_ = larger;
                memoryCapacity_ = grown;
            }
        }
        if (memoryHeld_ + blockHeld_ <= memoryCapacity_) {
            std::memcpy(memory_ + memoryHeld_, block_, blockHeld_);
            memoryHeld_ += blockHeld_;
            blockHeld_ = 0;
            return;
        }
    }
    if (file_ < 0) {
        Result opened = OpenSpool(folder_);
        if (!opened.ok()) Fail(opened.error, CreateSpoolSite, folder_, nullptr);
        file_ = static_cast<int>(opened.value);
    }
    Result put = WriteBlock(file_, block_, blockHeld_);
    if (!put.ok()) Fail(put.error, WriteSpoolSite, folder_, nullptr);
    fileHeld_ += static_cast<std::int64_t>(blockHeld_);
    blockHeld_ = 0;
}

std::int64_t Spool::Deliver(int outFile, const char* outName, std::int32_t header) {
    const auto bytes = EncodeSizeHeader(header);
    if (Result put = WriteBlock(outFile, bytes.data(), bytes.size()); !put.ok()) {
        char reason[160];
        std::snprintf(reason, sizeof reason, "cannot write the size header: %s",
                      ErrorText(put.error));
        // The text lives in this scope, so a FailProc that throws must copy it first.
        Fail(101, DeliverHeaderSite, outName, reason);
    }
    if (Result put = WriteBlock(outFile, memory_, memoryHeld_); !put.ok()) {
        Fail(put.error, DeliverStreamSite, outName, nullptr);
    }
    if (file_ >= 0) {
        // The staging block goes behind what the file holds; then the file is read back.
        Store();
        if (Result r = SeekToStart(file_); !r.ok())
            Fail(r.error, RewindSpoolSite, folder_, nullptr);
        for (;;) {
            Result got = ReadBlock(file_, block_, BlockBytes);
            if (!got.ok()) Fail(got.error, ReadSpoolSite, folder_, nullptr);
            if (got.value == 0) break;
            Result put = WriteBlock(outFile, block_, static_cast<std::size_t>(got.value));
            if (!put.ok()) Fail(put.error, DeliverStreamSite, outName, nullptr);
        }
    }
    if (Result put = WriteBlock(outFile, block_, blockHeld_); !put.ok()) {
        Fail(put.error, DeliverStreamSite, outName, nullptr);
    }
    // Store has moved the staged count into fileHeld_, so no byte counts twice: a 1200000-byte
    // stream gives 1048576 in memory plus 151424 in the file, plus the header.
    const std::int64_t delivered =
        static_cast<std::int64_t>(SizeHeaderBytes + memoryHeld_ + blockHeld_) + fileHeld_;
    blockHeld_ = 0;
    return delivered;
}

}  // namespace vintu::tool

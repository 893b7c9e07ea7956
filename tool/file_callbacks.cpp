// The slow paths of the transfer callbacks: reading and writing blocks, the progress marks, and
// the checks that keep a run from reporting success for data it could not store or restore.
#include "file_callbacks.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "system_layer.hpp"

namespace vintu::tool {
namespace {

constexpr std::uint16_t Unit = 2;
constexpr Location ReadBlockSite{Unit, 1};
constexpr Location InputTooLongSite{Unit, 2};
constexpr Location StreamEndedSite{Unit, 3};
constexpr Location WriteBlockSite{Unit, 4};
constexpr Location FlushSite{Unit, 5};

// The size header is a signed 32-bit count.
constexpr std::int64_t LongestPlainInput = INT32_MAX;

}  // namespace

ReadInput::ReadInput(int inFile, const char* inName, std::uint8_t* inBuffer, InputKind kind)
    : inFile(inFile), inName(inName), inBuffer(inBuffer), ownBuffer(inBuffer), kind(kind) {}

bool ReadInput::Refill() {
    if (blocksTaken < blocksFetched) {
        const Fetched& block = fetched[blocksTaken % AheadBlocks];
        inBuffer = ahead + (blocksTaken % AheadBlocks) * IoBlockSize;
        ++blocksTaken;
        return TakeBlock(Result{block.count, block.error});
    }
    inBuffer = ownBuffer;
    // Once a read has found the input exhausted it stays so: a file that grows meanwhile, a
    // terminal or a slow writer must not add bytes behind an end the codec has already seen.
    if (exhausted) return TakeBlock(Result{});
    Result got = ReadBlock(inFile, inBuffer, IoBlockSize);
    if (got.ok() && got.value < IoBlockSize) exhausted = true;
    return TakeBlock(got);
}

bool ReadInput::FetchBlock() {
    // The slot of the block being served stays until the next one is taken.
    if (exhausted) return false;
    const std::uint64_t held = blocksFetched - (blocksTaken == 0 ? 0 : blocksTaken - 1);
    if (held >= AheadBlocks) return false;
    const auto slot = static_cast<unsigned>(blocksFetched % AheadBlocks);
    Result got = ReadBlock(inFile, ahead + std::size_t{slot} * IoBlockSize, IoBlockSize);
    fetched[slot] = Fetched{static_cast<std::uint16_t>(got.ok() ? got.value : 0), got.error};
    ++blocksFetched;
    if (!got.ok() || got.value < IoBlockSize) fetchEnded = true;
    if (got.ok() && got.value < IoBlockSize) exhausted = true;
    return true;
}

std::size_t ReadInput::Peek(std::uint8_t* buffer, std::size_t count) {
    std::size_t served = 0;
    while (served < count) {
        if (peekBlock == blocksFetched && (fetchEnded || !FetchBlock())) break;
        const Fetched& block = fetched[peekBlock % AheadBlocks];
        const std::size_t n = std::min<std::size_t>(count - served, block.count - peekOffset);
        std::memcpy(buffer + served, ahead + (peekBlock % AheadBlocks) * IoBlockSize + peekOffset,
                    n);
        served += n;
        peekOffset = static_cast<std::uint16_t>(peekOffset + n);
        if (peekOffset == block.count) {
            if (block.count < IoBlockSize) break;  // the last block read ahead
            ++peekBlock;
            peekOffset = 0;
        }
    }
    return served;
}

bool ReadInput::TakeBlock(const Result& got) {
    if (!got.ok()) FailureStop(got.error, ReadBlockSite, inName);
    inCount = static_cast<std::uint16_t>(got.value);
    if (inCount == 0) {
        // The bit reader asks exactly once past the end of a complete stream; a second empty
        // read means the stream ended before the count in its header was restored.
        if (kind == InputKind::CodeStream && ++emptyReads == 2) {
            FailureStop(100, StreamEndedSite, inName,
                        "the compressed data ends before the length in its size header");
        }
        WriteConsole("+\r\n", 3);
        return false;
    }
    bytesRead += inCount;
    if (kind == InputKind::Plain && bytesRead > LongestPlainInput) {
        FailureStop(EFBIG, InputTooLongSite, inName,
                    "longer than 2147483647 bytes, more than the size header can hold");
    }
    WriteConsole("+", 1);
    inPos = 0;
    return true;
}

void ReadInput::Transfer(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
    std::uint16_t served = 0;
    while (served < count) {
        if (inPos >= inCount && !Refill()) break;
        auto n = std::min<std::uint16_t>(static_cast<std::uint16_t>(count - served),
                                         static_cast<std::uint16_t>(inCount - inPos));
        std::memcpy(buffer + served, inBuffer + inPos, n);
        inPos = static_cast<std::uint16_t>(inPos + n);
        served = static_cast<std::uint16_t>(served + n);
    }
    transferred = served;
}

WriteOutput::WriteOutput(int outFile, const char* outName, std::uint8_t* outBuffer)
    : outFile(outFile), outName(outName), outBuffer(outBuffer) {}

void WriteOutput::Flush() {
    Result put = WriteBlock(outFile, outBuffer, outPos);
    if (!put.ok()) FailureStop(put.error, FlushSite, outName);
    outPos = 0;
}

void WriteOutput::Transfer(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
    if (count == 0) {
        Flush();
        return;
    }
    std::uint16_t taken = 0;
    while (taken < count) {
        if (outPos == IoBlockSize) {
            Result put = WriteBlock(outFile, outBuffer, IoBlockSize);
            if (!put.ok()) FailureStop(put.error, WriteBlockSite, outName);
            outPos = 0;
        }
        auto n = std::min<std::uint16_t>(static_cast<std::uint16_t>(count - taken),
                                         static_cast<std::uint16_t>(IoBlockSize - outPos));
        std::memcpy(outBuffer + outPos, buffer + taken, n);
        outPos = static_cast<std::uint16_t>(outPos + n);
        taken = static_cast<std::uint16_t>(taken + n);
    }
    transferred = count;
}

}  // namespace vintu::tool

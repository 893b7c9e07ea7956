// SPDX-License-Identifier: MIT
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
constexpr std::int64_t LongestPlainInput = MaxHeaderCount;

}  // namespace

ReadInput::ReadInput(int inFile, const char* inName, std::uint8_t* inBuffer, InputKind kind)
    : inFile_(inFile), inName_(inName), inBuffer_(inBuffer), kind_(kind) {}

bool ReadInput::Refill() {
    // Once a read has found the input exhausted it stays so: a file that grows meanwhile, a
    // terminal or a slow writer must not add bytes behind an end the codec has already seen.
    if (exhausted_) return TakeBlock(Result{});
    Result got = ReadBlock(inFile_, inBuffer_, IoBlockSize);
    if (got.ok() && got.value < IoBlockSize) exhausted_ = true;
    return TakeBlock(got);
}

bool ReadInput::TakeBlock(const Result& got) {
    if (!got.ok()) FailureStop(got.error, ReadBlockSite, inName_);
    inCount_ = static_cast<std::uint16_t>(got.value);
    if (inCount_ == 0) {
        // The bit reader asks exactly once past the end of a complete stream; a second empty
        // read means the stream ended before the count in its header was restored.
        if (kind_ == InputKind::CodeStream && ++emptyReads_ == 2) {
            FailureStop(100, StreamEndedSite, inName_,
                        "the compressed data ends before the length in its size header");
        }
        WriteConsole("+\r\n", 3);
        return false;
    }
    bytesRead_ += inCount_;
    if (kind_ == InputKind::Plain && bytesRead_ > LongestPlainInput) {
        FailureStop(EFBIG, InputTooLongSite, inName_,
                    "longer than 2147483647 bytes, more than the size header can hold");
    }
    WriteConsole("+", 1);
    inPos_ = 0;
    return true;
}

void ReadInput::Transfer(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
    std::uint16_t served = 0;
    while (served < count) {
        if (inPos_ >= inCount_ && !Refill()) break;
        auto n = std::min<std::uint16_t>(static_cast<std::uint16_t>(count - served),
                                         static_cast<std::uint16_t>(inCount_ - inPos_));
        std::memcpy(buffer + served, inBuffer_ + inPos_, n);
        inPos_ = static_cast<std::uint16_t>(inPos_ + n);
        served = static_cast<std::uint16_t>(served + n);
    }
    transferred = served;
}

WriteOutput::WriteOutput(int outFile, const char* outName, std::uint8_t* outBuffer)
    : outFile_(outFile), outName_(outName), outBuffer_(outBuffer) {}

void WriteOutput::Flush() {
    Result put = WriteBlock(outFile_, outBuffer_, outPos_);
    if (!put.ok()) FailureStop(put.error, FlushSite, outName_);
    outPos_ = 0;
}

void WriteOutput::Transfer(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
    if (count == 0) {
        Flush();
        return;
    }
    std::uint16_t taken = 0;
    while (taken < count) {
        if (outPos_ == IoBlockSize) {
            Result put = WriteBlock(outFile_, outBuffer_, IoBlockSize);
            if (!put.ok()) FailureStop(put.error, WriteBlockSite, outName_);
            outPos_ = 0;
        }
        auto n = std::min<std::uint16_t>(static_cast<std::uint16_t>(count - taken),
                                         static_cast<std::uint16_t>(IoBlockSize - outPos_));
        std::memcpy(outBuffer_ + outPos_, buffer + taken, n);
        outPos_ = static_cast<std::uint16_t>(outPos_ + n);
        taken = static_cast<std::uint16_t>(taken + n);
    }
    transferred = count;
}

}  // namespace vintu::tool

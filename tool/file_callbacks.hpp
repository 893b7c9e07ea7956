// SPDX-License-Identifier: MIT
// The two transfer callbacks of the tool: ReadInput serves the input file a byte at a time from
// inBuffer_ and draws the progress marks; WriteOutput gathers bytes in outBuffer_ and writes them a
// block at a time. The codec asks for one byte per call, so the one-byte case is inline here and
// everything that touches a file (refill, block write, flush) is out of line. Restoring, the
// codec reads the input's block in place (Buffered, Consume) and, while the output's block has
// room for them (Room), hands its bytes over in stretches of up to a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include <vintu/vintu.hpp>

namespace vintu::tool {

// The most bytes a size header can count, as the tool's lengths and counts are typed.
inline constexpr std::int64_t MaxHeaderCount = static_cast<std::int64_t>(MaxInputBytes);

inline constexpr std::uint16_t IoBlockSize = 4096;

struct Result;

// What the input holds decides two checks that a plain byte source would not make.
enum class InputKind {
    Plain,       // to be compressed: more than 2^31 - 1 bytes cannot be described by the header
    CodeStream,  // to be restored: a complete stream is never read past its end twice
};

class ReadInput {
  public:
    ReadInput(int inFile, const char* inName, std::uint8_t* inBuffer, InputKind kind);

    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (count == 1 && inPos_ < inCount_) [[likely]] {
            *buffer = inBuffer_[inPos_++];
            transferred = 1;
            return;
        }
        Transfer(buffer, count, transferred);
    }

    // The rest of the block in hand, which the next requests return with no other effect; the
    // restoring loop reads its bits straight from it and then consumes what it would have
    // requested.
    std::span<const std::uint8_t> Buffered() const {
        if (inPos_ >= inCount_) return {};
        return {inBuffer_ + inPos_, static_cast<std::size_t>(inCount_ - inPos_)};
    }
    void Consume(std::size_t count) { inPos_ = static_cast<std::uint16_t>(inPos_ + count); }

    // Reads the next block into inBuffer_ and draws its mark; false after an empty read.
    bool Refill();

  private:
    void Transfer(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred);
    bool TakeBlock(const Result& got);

    int inFile_;
    const char* inName_;
    std::uint8_t* inBuffer_;
    InputKind kind_;

    // Positions count from 0. After an empty read inCount_ is 0 and inPos_ keeps its value, so
    // every later request comes back to Refill and draws another mark; it reads nothing more once a
    // read has found the input exhausted (a block shorter than IoBlockSize).
    bool exhausted_ = false;
    std::uint16_t inPos_ = 0;
    std::uint16_t inCount_ = 0;
    std::int64_t bytesRead_ = 0;
    unsigned emptyReads_ = 0;
};

class WriteOutput {
  public:
    WriteOutput(int outFile, const char* outName, std::uint8_t* outBuffer);

    // A full buffer is written only when the next byte arrives, so the file receives whole
    // blocks and the final flush writes the rest (1 to 4096 bytes, or none).
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (count == 1 && outPos_ < IoBlockSize) [[likely]] {
            outBuffer_[outPos_++] = *buffer;
            transferred = 1;
            return;
        }
        if (count != 0 && count <= IoBlockSize - outPos_) [[likely]] {
            std::memcpy(outBuffer_ + outPos_, buffer, count);
            outPos_ = static_cast<std::uint16_t>(outPos_ + count);
            transferred = count;
            return;
        }
        Transfer(buffer, count, transferred);
    }

    // The restoring loop may hand over the bytes of a match in one call; they land as they would
    // one at a time.
    static constexpr bool acceptsRuns = true;

    // The bytes it takes with no write: a full buffer is written when the next byte arrives.
    std::size_t Room() const { return IoBlockSize - outPos_; }

    // The count-0 call: writes whatever outBuffer_ holds, leaving it empty.
    void Flush();

  private:
    void Transfer(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred);

    int outFile_;
    const char* outName_;
    std::uint8_t* outBuffer_;
    std::uint16_t outPos_ = 0;  // bytes held, counting from 0
};

}  // namespace vintu::tool

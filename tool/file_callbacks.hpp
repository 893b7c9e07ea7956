// The two transfer callbacks of the tool: ReadInput serves the input file a byte at a time from
// inBuffer and draws the progress marks; WriteOutput gathers bytes in outBuffer and writes them a
// block at a time. The codec asks for one byte per call, so the one-byte case is inline here and
// everything that touches a file (refill, block write, flush) is out of line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vintu::tool {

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
        if (count == 1 && inPos < inCount) [[likely]] {
            *buffer = inBuffer[inPos++];
            transferred = 1;
            return;
        }
        Transfer(buffer, count, transferred);
    }

    // The rest of the block in hand, which the next requests return with no other effect; the
    // expander reads its bits straight from it and then consumes what it would have requested.
    std::span<const std::uint8_t> Buffered() const {
        if (inPos >= inCount) return {};
        return {inBuffer + inPos, static_cast<std::size_t>(inCount - inPos)};
    }
    void Consume(std::size_t count) { inPos = static_cast<std::uint16_t>(inPos + count); }

    // Reads the next block into inBuffer and draws its mark; false after an empty read. A block
    // already read ahead is taken instead, and its read's outcome dealt with only now.
    bool Refill();

    // Reading ahead, for a regular file to be compressed: Peek reads blocks into aheadBuffer
    // (AheadBlocks of them) before they are requested, with the same reads the requests would
    // make. Marks, limits and read failures still come when the requests reach each block.
    static constexpr unsigned AheadBlocks = 8;  // enough to show the match workers' ring
    static constexpr std::size_t AheadBufferSize = std::size_t{AheadBlocks} * IoBlockSize;
    void AllowPeeking(std::uint8_t* aheadBuffer) { ahead = aheadBuffer; }
    // Shown bytes can span two partial blocks besides whole ones, and one more is being read.
    static constexpr std::size_t peekLimit = std::size_t{AheadBlocks - 3} * IoBlockSize;
    bool CanPeek() const { return ahead != nullptr; }
    std::size_t Peek(std::uint8_t* buffer, std::size_t count);

  private:
    void Transfer(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred);
    // Reads one block into the next free slot of aheadBuffer; false if there is no free slot.
    bool FetchBlock();
    bool TakeBlock(const Result& got);

    int inFile;
    const char* inName;
    std::uint8_t* inBuffer;
    std::uint8_t* ownBuffer;  // inBuffer when the block was not read ahead
    InputKind kind;

    // The blocks read ahead: outcome of the read of block b in fetched[b % AheadBlocks].
    struct Fetched {
        std::uint16_t count;
        int error;
    };
    std::uint8_t* ahead = nullptr;
    Fetched fetched[AheadBlocks] = {};
    std::uint64_t blocksFetched = 0;
    std::uint64_t blocksTaken = 0;  // by Refill
    bool fetchEnded = false;        // a short, empty or failed read: nothing more is read ahead
    std::uint64_t peekBlock = 0;    // where Peek goes on: block, and offset in it
    std::uint16_t peekOffset = 0;
    // Positions count from 0. After an empty read inCount is 0 and inPos keeps its value, so every
    // later request comes back to Refill and draws another mark; it reads nothing more once a read
    // has found the input exhausted (a block shorter than IoBlockSize, read ahead or not).
    bool exhausted = false;
    std::uint16_t inPos = 0;
    std::uint16_t inCount = 0;
    std::int64_t bytesRead = 0;
    unsigned emptyReads = 0;
};

class WriteOutput {
  public:
    WriteOutput(int outFile, const char* outName, std::uint8_t* outBuffer);

    // A full buffer is written only when the next byte arrives, so the file receives whole
    // blocks and the final flush writes the rest (1 to 4096 bytes, or none).
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (count == 1 && outPos < IoBlockSize) [[likely]] {
            outBuffer[outPos++] = *buffer;
            transferred = 1;
            return;
        }
        if (count != 0 && count <= IoBlockSize - outPos) [[likely]] {
            std::memcpy(outBuffer + outPos, buffer, count);
            outPos = static_cast<std::uint16_t>(outPos + count);
            transferred = count;
            return;
        }
        Transfer(buffer, count, transferred);
    }

    // The expander may hand over the bytes of a match in one call; they land as they would
    // one at a time.
    static constexpr bool acceptsRuns = true;

    // The count-0 call: writes whatever outBuffer holds, leaving it empty.
    void Flush();

  private:
    void Transfer(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred);

    int outFile;
    const char* outName;
    std::uint8_t* outBuffer;
    std::uint16_t outPos = 0;  // bytes held, counting from 0
};

}  // namespace vintu::tool

// SPDX-License-Identifier: MIT
// The restoring context (vintu_dstream): restores a code stream fed in pieces of any size and
// drained into buffers of any size, with exactly the bytes of the one-shot restore.
//
// Algorithm. The context keeps the restoring loop's state (model, reader's index, window, count)
// and a bit buffer that holds only bits of bytes already taken, fewer than eight between symbols: a
// byte is taken once one of its bits is needed, so when the restore ends, the input position
// stands just past the stream's last byte and any trailing bytes are left to the caller. Each
// piece of the restore is resumable where it may run out: the descent of the symbol tree keeps
// its current node (the model changes only at the leaf), the offset keeps the bits it has
// gathered, and a match copy keeps its source and what is left to copy when the output fills.
// A bit needed past the end of an input the caller has declared ended is a cut stream, the same
// test as the one-shot restore's.
//
// The window is the one-shot restore's history line (restorer.hpp), in the part of the
// workspace's block that the match trees would take: the 4,096 bytes before the write position
// are the window in order, and a match `offset` back starts offset + 1 bytes before it. The
// line moves back to its start only before a symbol, so a match copy suspended for want of
// output room resumes on the same line.
//
// Fast path. While the caller's input holds at least LentBitReader::Margin bytes past the
// position and the output has room for a whole match (or for all the restore still owes),
// symbols are read as the one-shot restore reads them, eight bytes at a time straight from the
// caller's bytes, with the symbol index, and restored onto the line as a stretch, each match
// copied in words; the stretch then goes to the output in one copy, and the bytes that held the
// bits taken are counted as taken. Only the tail of a piece and a nearly full output go through
// the bit-at-a-time path. Before, the fast path wrote each byte to a ring and to the output and
// copied each match byte by byte: restoring 2 MB of text in 64 KiB pieces ran 77 million
// instructions, against the one-shot restore's 54 million; now 55 (machine code 244 and 214).
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>

#ifndef VINTU_BUILDING
#define VINTU_BUILDING 1
#endif
#include "stream_support.hpp"
#include "vintu/detail/bit_io.hpp"
#include "vintu/detail/constants.hpp"
#include "vintu/detail/huffman_model.hpp"
#include "vintu/detail/offset_coder.hpp"
#include "vintu/detail/restorer.hpp"
#include "vintu/detail/workspace.hpp"
#include "vintu/vintu.h"
#include "vintu/vintu.hpp"

namespace {

using namespace vintu::detail;

// LentBitReader only names its source type in the members this unit does not use.
struct NoSource {};
using FastReader = LentBitReader<NoSource>;

enum class Phase : std::uint8_t { Header, Symbol, OffsetGroup, OffsetLow, Copy, Done, Failed };

}  // namespace

struct vintu_dstream {
    vintu_dstream(const BlockAllocator& blocks, bool raw, std::int32_t rawSize)
        : allocator(blocks), ws(&allocator), line(ws) {
        InitModel(ws);
        IndexModel(ws, index);
        if (raw) StartRestore(rawSize);
    }

    vintu_result Run(vintu_out_buffer& out, vintu_in_buffer& in, bool ended, int& finished);

    BlockAllocator allocator;
    Workspace ws;
    CodeIndex index;
    HistoryLine line;
    Phase phase = Phase::Header;
    std::int32_t size = -1;  // -1 until the header has been read
    std::int64_t count = 0;

    // Bits of taken bytes not yet used, left-aligned; fewer than 8 between symbols.
    std::uint64_t bits = 0;
    unsigned held = 0;

    // The symbol being read: its node so far and the depth of that node.
    unsigned position = RootNode;
    unsigned depth = 0;
    // An offset's bits gathered so far, and what the copy has left.
    unsigned gathered = 0;
    unsigned gatheredCount = 0;
    unsigned offsetGroup = 0;
    unsigned matchLength = 0;
    unsigned distance = 0;  // how far back on the line the match copy reads
    unsigned left = 0;
    std::uint8_t header[4] = {};
    unsigned headerCount = 0;
    bool reportedDone = false;  // a call has said so; the next is out of stage

  private:
    // A length of 0 still reads the stream's one code, so that the bytes taken are the bytes the
    // compressor wrote; a raw stream told a negative length restores nothing and reads nothing.
    void StartRestore(std::int32_t restored) {
        size = restored;
        phase = restored >= 0 ? Phase::Symbol : Phase::Done;
    }

    // The next bit, taking a byte of input if none is held; false when the input has none.
    bool NextBit(vintu_in_buffer& in, unsigned& bit) {
        if (held == 0) {
            if (in.pos == in.size) return false;
            bits = std::uint64_t{static_cast<const std::uint8_t*>(in.src)[in.pos++]} << 56;
            held = 8;
        }
        bit = static_cast<unsigned>(bits >> 63);
        bits <<= 1;
        --held;
        return true;
    }

    // Gathers bits until `want` are in `gathered`, most significant first.
    bool Gather(vintu_in_buffer& in, unsigned want) {
        while (gatheredCount < want) {
            unsigned bit;
            if (!NextBit(in, bit)) return false;
            gathered = gathered << 1 | bit;
            ++gatheredCount;
        }
        return true;
    }

    void Literal(std::uint8_t byte, std::uint8_t* out) {
        *out = byte;
        line.bytes[line.at++] = byte;
        ++count;
    }

    // The match of `length` bytes `offset` back, cut to what the restored length still needs.
    void StartCopy(unsigned offset, unsigned length) {
        distance = offset + 1;
        left = static_cast<unsigned>(std::min<std::int64_t>(length, size - count));
    }

    bool FastPath(vintu_out_buffer& out, vintu_in_buffer& in);
};

// Restores a stretch of the symbols it can straight from the caller's bytes; false if it could
// restore none.
bool vintu_dstream::FastPath(vintu_out_buffer& out, vintu_in_buffer& in) {
    assert(out.pos <= out.size && count <= size);
    const auto* src = static_cast<const std::uint8_t*>(in.src);
    if (in.size - in.pos < FastReader::Margin) return false;
    const std::size_t room = out.size - out.pos;
    const auto wanted = static_cast<std::size_t>(size - count);
    // Symbols start while fewer bytes than this are restored, so that the last one's bytes fit
    // in the output, or are past what the restore owes, and on the line.
    std::size_t starts;
    if (room >= wanted) {
        starts = wanted;
    } else if (room >= MaxMatch) {
        starts = room - MaxMatch + 1;
    } else {
        return false;
    }
    line.MakeRoom();
    starts = std::min(starts, HistoryMark - line.at + 1);
    FastReader reader(bits, held, std::span(src + in.pos, in.size - in.pos));
    std::uint8_t* const start = line.bytes + line.at;
    const std::uint8_t* const stop = start + starts;
    std::uint8_t* onto = start;
    do {
        reader.Refill();
        onto += RestoreOnto(reader, ws, index, onto);
    } while (onto < stop && reader.CanGoOn());
    // A last match that runs past the size is cut; the line keeps it whole, unread.
    const auto restored = static_cast<std::size_t>(onto - start);
    const std::size_t given = std::min(restored, wanted);
    if (given != 0) std::memcpy(static_cast<std::uint8_t*>(out.dst) + out.pos, start, given);
    out.pos += given;
    line.at += restored;
    count += static_cast<std::int64_t>(given);
    in.pos += reader.Taken(bits, held);
    if (count >= size) phase = Phase::Done;
    return true;
}

vintu_result vintu_dstream::Run(vintu_out_buffer& out, vintu_in_buffer& in, bool ended,
                                int& finished) {
    const auto* src = static_cast<const std::uint8_t*>(in.src);
    auto* dst = static_cast<std::uint8_t*>(out.dst);
    // Stops for more input: an error when the input has ended.
    auto starved = [&](vintu_result cut) { return ended ? cut : VINTU_OK; };
    for (;;) {
        // An output with no room takes nothing while restored bytes are owed: no symbol goes on
        // until its byte has somewhere to go, so out.pos never passes out.size.
        const bool owes = phase != Phase::Header && phase != Phase::Done &&
                          phase != Phase::Failed && count < size;
        if (owes && out.pos == out.size) return VINTU_OK;
        switch (phase) {
            case Phase::Header: {
                while (headerCount < 4 && in.pos < in.size)
                    header[headerCount++] = src[in.pos++];
                if (headerCount < 4) return starved(VINTU_ERROR_SHORT_HEADER);
                const std::int32_t declared = vintu::DecodeSizeHeader(header);
                // No compressor writes a negative length.
                if (declared < 0) return VINTU_ERROR_BAD_HEADER;
                StartRestore(declared);
                break;
            }

            case Phase::Symbol: {
                if (position == RootNode && FastPath(out, in)) break;
                if (position == RootNode) line.MakeRoom();
                const std::uint16_t* nodeChild = ws.nodeChild.get();
                while (nodeChild[position] < NodeCount) {
                    unsigned bit;
                    if (!NextBit(in, bit)) return starved(VINTU_ERROR_TRUNCATED);
                    position = nodeChild[position] + bit;
                    ++depth;
                }
                const unsigned c = nodeChild[position] - NodeCount;
                UpdateForReader(ws, index, position, depth);
                position = RootNode;
                depth = 0;
                if (c < FirstLengthSymbol) {
                    // The one code of an empty stream is read and restores nothing.
                    if (owes) Literal(static_cast<std::uint8_t>(c), dst + out.pos++);
                    if (count >= size) phase = Phase::Done;
                } else {
                    matchLength = c - LengthBias;
                    gathered = gatheredCount = 0;
                    phase = Phase::OffsetGroup;
                }
                break;
            }

            case Phase::OffsetGroup:
                // The first byte of an offset holds its group's code and its first low bits.
                if (!Gather(in, 8)) return starved(VINTU_ERROR_TRUNCATED);
                offsetGroup = gathered;
                gathered = gatheredCount = 0;
                phase = Phase::OffsetLow;
                break;

            case Phase::OffsetLow: {
                const unsigned extra = offsetTables.offsetLengthByByte[offsetGroup] - 2u;
                if (!Gather(in, extra)) return starved(VINTU_ERROR_TRUNCATED);
                const unsigned high = unsigned{offsetTables.offsetHighByByte[offsetGroup]} << 6;
                StartCopy(high | (((offsetGroup << extra) | gathered) & 63), matchLength);
                phase = Phase::Copy;
                break;
            }

            case Phase::Copy:
                // Byte by byte: a near match copies what it has just written.
                while (left != 0 && out.pos < out.size) {
                    Literal(line.bytes[line.at - distance], dst + out.pos++);
                    --left;
                }
                if (left != 0) return VINTU_OK;
                phase = count >= size ? Phase::Done : Phase::Symbol;
                break;

            case Phase::Done:
                finished = 1;
                return VINTU_OK;

            case Phase::Failed:
                return VINTU_ERROR_STAGE;
        }
    }
}

extern "C" {

vintu_dstream* vintu_dstream_create(int raw, int32_t size, const vintu_allocator* allocator) {
    // The named framings beside the flag's old meanings: 0 a whole file, any other value raw.
    const bool rawStream = raw == VINTU_RAW_STREAM ||
                           (raw != 0 && raw != VINTU_WHOLE_FILE && raw != VINTU_WHOLE_FILE_HELD);
    return CreateContext<vintu_dstream>(allocator, rawStream, size);
}

void vintu_dstream_free(vintu_dstream* stream) {
    FreeContext(stream);
}

vintu_result vintu_dstream_decompress(vintu_dstream* stream, vintu_out_buffer* out,
                                      vintu_in_buffer* in, vintu_end_directive end, int* finished) {
    if (finished != nullptr) *finished = 0;
    if (stream == nullptr || !BuffersValid(out, in)) return VINTU_ERROR_INVALID_ARGUMENT;
    if (stream->reportedDone) return VINTU_ERROR_STAGE;
    int done = 0;
    const vintu_result result = stream->Run(*out, *in, end == VINTU_END, done);
    if (result != VINTU_OK) stream->phase = Phase::Failed;
    stream->reportedDone = done != 0;
    if (finished != nullptr) *finished = done;
    return result;
}

int64_t vintu_dstream_size(const vintu_dstream* stream) {
    return stream == nullptr ? -1 : stream->size;
}

uint64_t vintu_dstream_total_out(const vintu_dstream* stream) {
    return stream == nullptr ? 0 : static_cast<std::uint64_t>(stream->count);
}

}  // extern "C"

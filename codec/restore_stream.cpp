// SPDX-License-Identifier: MIT
// The restoring engine, the only one: the resumable context (vintu_dstream), which restores a
// code stream fed in pieces of any size and drained into buffers of any size. Every restore
// drives it: the C context's calls directly, the one-shot calls over the whole stream at once
// (RestoreInMemory), and the callback calls through RestoreThrough, which feeds it the
// source's bytes and hands its output to the sink.
//
// Algorithm. The engine keeps the restoring loop's state (model, reader's index, window, count)
// and a bit buffer that holds only bits of bytes already taken, fewer than eight between
// symbols: a byte is taken once one of its bits is needed, so when the restore ends, the input
// position stands just past the stream's last byte and any trailing bytes are left to the
// caller. Each piece of the restore is resumable where it may run out: the descent of the
// symbol tree keeps its current node (the model changes only at the leaf), the offset keeps the
// bits it has gathered, and a match copy keeps its source and what is left to copy when the
// output fills. A bit needed past the end of an input the caller has declared ended is a cut
// stream.
//
// The window is the history line of restorer.hpp, in the part of the workspace's block that the
// match trees would take. The line moves back to its start only before a symbol, so a match copy
// suspended for want of output room resumes on the same line.
//
// Fast path. While the input holds at least LentBitReader::Margin bytes past the position and
// the output has room for a whole match (or for all the restore still owes), symbols are read
// eight bytes at a time straight from the caller's bytes, with the symbol index, and restored
// onto the line as a stretch, each match copied in words; the stretch then goes to the output
// in one copy (or, for a sink that promises not to change what it is handed, straight from the
// line), and the bytes that held the bits taken are counted as taken. Fewer bytes than the
// margin are read from a copy padded with zeros, an item at a time while the real bits left
// cover the longest item (35 bits); only those last bits and a nearly full output go bit by bit.
//
// The callback driver. The bit reader the callback calls were first written with holds between
// 9 and 16 bits, so it asks for byte k + 1 as it first needs a bit of byte k, and once more
// after a complete stream; a tool's marks and its failure granularity come from where those
// requests fall among the sink's calls. RestoreThrough makes each request just there: it gives
// the engine a byte only once the byte after it has been requested, and sends the engine's
// output before each request. Lent bytes (all but the last of what the source lends) are given
// in place and consumed after the engine took them, later than requested but never earlier.
// What this costs beside a loop of its own is mostly the tail of each block a source lends, read
// bit by bit.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>

#ifndef VINTU_BUILDING
#define VINTU_BUILDING 1
#endif
#include "bit_io.hpp"
#include "constants.hpp"
#include "huffman_model.hpp"
#include "offset_coder.hpp"
#include "restore_drive.hpp"
#include "restorer.hpp"
#include "stream_support.hpp"
#include "vintu/streaming.hpp"
#include "vintu/vintu.h"
#include "vintu/vintu.hpp"
#include "workspace.hpp"

namespace {

using namespace vintu::detail;

// LentBitReader only names its source type in the members this unit does not use.
struct NoSource {};
using FastReader = LentBitReader<NoSource>;

// The most bits one item takes: the longest symbol code, then an offset.
constexpr std::size_t LongestItemBits = LongestSymbolCode + LongestOffsetCode;

enum class Phase : std::uint8_t { Header, Symbol, OffsetGroup, OffsetLow, Copy, Done, Failed };

}  // namespace

struct vintu_dstream {
    vintu_dstream(const BlockAllocator& blocks, bool raw, std::int32_t rawSize)
        : allocator(blocks), ws(&allocator), line(ws) {
        InitModel(ws);
        IndexModel(ws, index);
        if (raw) StartRestore(rawSize);
    }
    // The engine of the callback and one-shot restores: a raw stream, its workspace obtained as
    // the callback calls obtain theirs (a refusal goes to the memory failure handler). The
    // callback driver asks for the last match whole, as the callback Uncompress has always sent
    // it; the one-shot restore cuts it.
    enum class Driver : std::uint8_t { Callbacks, InMemory };
    vintu_dstream(Driver driver, std::int32_t rawSize)
        : allocator(ChooseAllocator(nullptr)),
          ws(nullptr),
          line(ws),
          callbackDriven(driver == Driver::Callbacks) {
        InitModel(ws);
        IndexModel(ws, index);
        StartRestore(rawSize);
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
    // Driven by RestoreThrough, which hands the output on after every call and comes back with
    // the whole of it again, and which is sent the last match whole, though it runs past the
    // size (count then passes size).
    bool callbackDriven = false;
    // A sink the fast path hands its stretches to straight from the line, one that promises
    // not to change what it is handed; the output buffer then holds only the slow path's bytes.
    ByteSink* lineSink = nullptr;
    std::size_t lineSent = 0;  // the bytes at the output's start already handed to it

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
        left = callbackDriven ? length
                              : static_cast<unsigned>(std::min<std::int64_t>(length, size - count));
    }

    bool FastPath(vintu_out_buffer& out, vintu_in_buffer& in);
};

// Restores a stretch of the symbols it can straight from the caller's bytes; false if it could
// restore none.
bool vintu_dstream::FastPath(vintu_out_buffer& out, vintu_in_buffer& in) {
    assert(out.pos <= out.size && count <= size);
    const auto* src = static_cast<const std::uint8_t*>(in.src);
    // Fewer bytes than the reader's margin: a copy padded with zeros is read instead, each item
    // only while the real bits left cover the longest one, so no padding bit is ever used.
    const std::size_t real = in.size - in.pos;
    const bool tail = real < FastReader::Margin;
    if (tail && 8 * real + held < LongestItemBits) return false;
    const std::size_t room = out.size - out.pos;
    const auto wanted = static_cast<std::size_t>(size - count);
    // Symbols start while fewer bytes than this are restored, so that the last one's bytes fit
    // in the output, or are past what the restore owes, and on the line.
    const std::size_t most = callbackDriven ? wanted + MaxMatch - 1 : wanted;
    std::size_t starts;
    if (room >= most) {
        starts = wanted;
    } else if (room >= MaxMatch) {
        starts = std::min(wanted, room - MaxMatch + 1);
    } else {
        return false;
    }
    line.MakeRoom();
    starts = std::min(starts, HistoryMark - line.at + 1);
    std::uint8_t* const start = line.bytes + line.at;
    const std::uint8_t* const stop = start + starts;
    std::uint8_t* onto = start;
    std::size_t taken;
    if (!tail) [[likely]] {
        FastReader reader(bits, held, std::span(src + in.pos, real));
        do {
            reader.Refill();
            onto += RestoreOnto(reader, ws, index, onto);
        } while (onto < stop && reader.CanGoOn());
        taken = reader.Taken(bits, held);
    } else {
        std::uint8_t padded[2 * FastReader::Margin + 8] = {};
        std::memcpy(padded, src + in.pos, real);
        FastReader reader(bits, held, std::span<const std::uint8_t>(padded));
        auto realBitsLeft = [&] {
            std::uint64_t ignoredBits;
            unsigned lastByteBits;
            const std::size_t used = reader.Taken(ignoredBits, lastByteBits);
            return 8 * (real - used) + lastByteBits;
        };
        do {
            reader.Refill();
            onto += RestoreOnto(reader, ws, index, onto);
        } while (onto < stop && realBitsLeft() >= LongestItemBits);
        taken = reader.Taken(bits, held);
    }
    // A last match that runs past the size is cut; the line keeps it whole, unread.
    const auto restored = static_cast<std::size_t>(onto - start);
    const std::size_t given = callbackDriven ? restored : std::min(restored, wanted);
    if (lineSink != nullptr) {
        // The stretch takes its room in the output as if copied there, so that the calls end
        // where they would; what the slow path put there since the last stretch goes first.
        auto* dst = static_cast<std::uint8_t*>(out.dst);
        if (out.pos > lineSent) lineSink->Send(dst + lineSent, out.pos - lineSent);
        if (given != 0) lineSink->Send(start, given);
        lineSent = out.pos + given;
    } else if (given != 0) {
        std::memcpy(static_cast<std::uint8_t*>(out.dst) + out.pos, start, given);
    }
    out.pos += given;
    line.at += restored;
    count += static_cast<std::int64_t>(given);
    in.pos += taken;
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
                // The callback restore's driver hands over what the output holds and comes back
                // with its whole room, rather than read bit by bit the symbols of the last
                // stretch of room too short for a match.
                if (callbackDriven && position == RootNode && out.pos != 0 &&
                    out.size - out.pos < MaxMatch && in.size - in.pos >= FastReader::Margin)
                    return VINTU_OK;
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

namespace vintu::detail {

// The engine is fed the byte it needs only once the byte after it has been requested, and its
// output is sent before each request, so the requests fall among the sink's calls where a reader
// that holds one byte ahead would make them. Lent bytes are given in place, all but the last,
// whose successor would be a real request; they are consumed after the engine took them, which
// the lending protocol allows (later than requested, never earlier).
void RestoreThrough(std::int32_t size, ByteSource& source, ByteSink& sink) {
    if (size <= 0) return;
    vintu_dstream engine(vintu_dstream::Driver::Callbacks, size);
    if (sink.TakesLine()) engine.lineSink = &sink;
    std::uint8_t out[4 * WindowSize];
    std::uint8_t fed = 0;    // the one byte given to the engine, when it is not lent
    std::uint8_t ahead = 0;  // requested and not yet given to the engine
    bool holding = false;
    auto request = [&source](std::uint8_t& byte) {
        if (!source.Request(byte)) byte = 0;
    };
    vintu_in_buffer in{nullptr, 0, 0};
    bool inLent = false;
    for (;;) {
        vintu_out_buffer o{out, sizeof out, 0};
        int finished = 0;
        engine.lineSent = 0;
        engine.Run(o, in, false, finished);
        // Sent before the lent bytes are consumed: a byte is never taken before the bytes
        // restored ahead of its request have gone out.
        if (o.pos > engine.lineSent) sink.Send(out + engine.lineSent, o.pos - engine.lineSent);
        if (inLent && in.pos != 0) {
            source.Consume(in.pos);
            in = {static_cast<const std::uint8_t*>(in.src) + in.pos, in.size - in.pos, 0};
        }
        if (finished) {
            // The byte after the last one taken was lent: its request is made too.
            if (!holding) source.Consume(1);
            return;
        }
        if (in.pos < in.size) continue;  // the output was full

        // The engine needs its next byte: the one held ahead, else the first lent one, else a
        // request (on the first need nothing is held, and the byte after it is requested too).
        const std::span<const std::uint8_t> lent = source.Lent();
        inLent = false;
        if (holding) {
            fed = ahead;
            holding = lent.empty();
            if (holding) request(ahead);
            in = {&fed, 1, 0};
        } else if (lent.size() >= 2) {
            in = {lent.data(), lent.size() - 1, 0};
            inLent = true;
        } else if (lent.size() == 1) {
            fed = lent[0];
            source.Consume(1);
            request(ahead);
            holding = true;
            in = {&fed, 1, 0};
        } else {
            request(fed);
            holding = source.Lent().empty();
            if (holding) request(ahead);
            in = {&fed, 1, 0};
        }
    }
}

vintu_result RestoreInMemory(std::span<const std::uint8_t> stream, std::span<std::uint8_t> dst,
                             std::int32_t size, std::size_t& taken) {
    assert(size >= 0);
    vintu_dstream engine(vintu_dstream::Driver::InMemory, size);
    vintu_in_buffer in{stream.data(), stream.size(), 0};
    vintu_out_buffer out{dst.data(), std::min(dst.size(), static_cast<std::size_t>(size)), 0};
    int finished = 0;
    vintu_result result = engine.Run(out, in, true, finished);
    // A buffer shorter than the size holds all that the stream can yield, so a restore that
    // fills it unfinished is cut.
    if (result == VINTU_OK && finished == 0) result = VINTU_ERROR_TRUNCATED;
    taken = in.pos;
    return result;
}

}  // namespace vintu::detail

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

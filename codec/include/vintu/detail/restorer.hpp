// SPDX-License-Identifier: MIT
// The restoring loop: reads the code stream and sends the restored bytes to the sink one at a time
// until it has produced the requested count. The last match is always copied whole, so a
// stream whose last match runs past the count yields up to 59 bytes more. A sink that declares
// `static constexpr bool acceptsRuns = true` gets the bytes of a match in one call instead,
// which must have the effect of that many one-byte calls; a sink that also shows its room
// (ShowsRoom) gets whole stretches of restored bytes in one call.
//
// The history. The window is kept as a straight line of bytes, not a ring: the 4,096 bytes
// before the write position are the window in order, oldest first, and a match `offset` back
// starts offset + 1 bytes before the write position. The line starts as the ring would look
// from its first write position (the 60 never-written 0 bytes behind it, then the spaces), and
// when the write position nears the line's end, the last 4,096 bytes move back to its start.
// Restoring needs no match trees, so the line lives where the window's block holds them, which
// the workspace obtains anyway (41,488 bytes): no memory is added, and the move comes every 37 KB.
//
// What keeps it exact. A byte `d` back on the line is the byte the ring holds `d` back, for d
// from 1 to 4,096: both are the byte written d steps earlier, or the starting content there. A
// match whose offset reaches into its own bytes (offset + 1 < length) is copied byte by byte,
// so it repeats what it has just written; a farther one is copied 16 (or 8) bytes at a time,
// each piece read from bytes already final, and may write up to 15 bytes past its end: those
// places are ahead of the write position, so nothing reads them before they are written again.
//
// How it is made fast. Where the source lends its bytes (LendsBytes) and the sink shows room
// for a whole symbol (ShowsRoom), a stretch of symbols is restored onto the line with no call
// at all, the write position in a register, and handed to the sink in one call at the end: a
// literal is one store, a match a few 16-byte moves. The stretch ends before the sink's room,
// the lent bytes, the line or the count run out, so every source request and every sink call
// that does something beyond holding bytes (the tool's block writes) comes exactly where it
// came one byte at a time. Against bytes passed one call each through a ring, restoring 4 MiB of
// system headers takes 118 million instructions instead of 170.
//
// Not done: a sink that lends its buffer for the bytes to be restored in place (the line must
// hold the window anyway, and one copy of up to 4 KB per stretch is far below what its symbols
// cost to decode). Measured and dropped: literals and short, far matches taking the same
// branchless steps (24 MiB of machine code 313 ms against 301, as every symbol's bits then wait
// on the offset table).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "vintu/detail/bit_io.hpp"
#include "vintu/detail/constants.hpp"
#include "vintu/detail/huffman_model.hpp"
#include "vintu/detail/offset_coder.hpp"
#include "vintu/detail/workspace.hpp"
#include "vintu/protocols.hpp"

namespace vintu::detail {

// The history line: its length, and the farthest write position a symbol may start at so that
// its bytes and the overshoot of its copy stay on the line.
inline constexpr std::size_t HistoryBytes = WindowBlockBytes - TreeLeftOffset;
inline constexpr std::size_t CopyOvershoot = 15;
inline constexpr std::size_t HistoryMark = HistoryBytes - MaxMatch - CopyOvershoot;
static_assert(HistoryMark > 2 * WindowSize);

// Copies a match of `length` bytes that starts `distance` (1 to 4,096) bytes back on the line to
// `out`. Writes up to CopyOvershoot bytes past its end when the match does not reach into itself.
[[gnu::always_inline]] inline void CopyBack(std::uint8_t* out, unsigned distance, unsigned length) {
    const std::uint8_t* from = out - distance;
    std::uint8_t* const end = out + length;
    if (distance >= 16) {
        do {
            std::memcpy(out, from, 16);
            out += 16;
            from += 16;
        } while (out < end);
    } else if (distance >= 8) {
        do {
            std::memcpy(out, from, 8);
            out += 8;
            from += 8;
        } while (out < end);
    } else {
        do {
            *out++ = *from++;
        } while (out < end);
    }
}

// The history line, in the part of the workspace's window block that the match trees would
// take (restoring needs no trees), and the write position on it. The restoring context keeps
// one too.
struct HistoryLine {
    explicit HistoryLine(Workspace& ws)
        : bytes(reinterpret_cast<std::uint8_t*>(ws.treeLeft.get())) {
        // The ring seen from its first write position: the bytes never written, then the spaces.
        constexpr std::size_t unwritten = WindowSize - StartPosition;
        std::memset(bytes, 0, unwritten);
        std::memset(bytes + unwritten, FillByte, StartPosition);
    }

    // Moves the window back to the start of the line when a symbol might not fit after it.
    void MakeRoom() {
        if (at > HistoryMark) [[unlikely]] {
            std::memmove(bytes, bytes + at - WindowSize, WindowSize);
            at = WindowSize;
        }
    }

    std::uint8_t* bytes;
    std::size_t at = WindowSize;
};

// Reads one symbol and writes the byte or the match it stands for onto the line at out; returns
// how many bytes that is (1 for a byte, 3 or more for a match). The symbol is counted as soon as
// it is read, so that its offset and its copy, which do not wait on the count, run beside it:
// counted after them, restoring alice29.txt took 9.4% more time and 2 MB of text 7.6% more,
// fireworks.jpeg and 2 MB of machine code the same (bench/alternate.sh).
template <class Reader>
[[gnu::always_inline]] inline unsigned RestoreOnto(Reader& reader, Workspace& ws, CodeIndex& index,
                                                   std::uint8_t* out) {
    const unsigned c = DecodeSymbol(reader, ws, index);
    if (c < FirstLengthSymbol) {
        *out = static_cast<std::uint8_t>(c);
        return 1;
    }
    const unsigned distance = DecodeOffset(reader) + 1;
    const unsigned length = c - LengthBias;
    CopyBack(out, distance, length);
    return length;
}

// The state of one restore, and the step that restores one symbol's bytes.
template <class Sink>
class Restorer {
  public:
    explicit Restorer(Sink& sink) : sink_(sink), line_(ws_) {
        InitModel(ws_);
        IndexModel(ws_, index_);
    }

    std::int64_t count() const { return count_; }

    void MakeRoom() { line_.MakeRoom(); }

    // Reads one symbol and sends the byte or the match it stands for.
    template <class Reader>
    [[gnu::always_inline]] void RestoreSymbol(Reader& reader) {
        MakeRoom();
        std::uint8_t* out = line_.bytes + line_.at;
        const unsigned length = RestoreOnto(reader, ws_, index_, out);
        if (length == 1) {
            Send(*out);
            ++line_.at;
            ++count_;
        } else {
            if constexpr (AcceptsRuns<Sink>) {
                // A copy, so that a sink that writes into what it is given cannot change the
                // history.
                std::uint8_t run[MaxMatch];
                std::memcpy(run, out, length);
                std::uint16_t transferred = 0;
                sink_(run, static_cast<std::uint16_t>(length), transferred);
            } else {
                for (unsigned k = 0; k < length; ++k)
                    Send(out[k]);
            }
            line_.at += length;
            count_ += length;
        }
    }

    // Restores symbols onto the line with no sink call while the next one fits in `room` (at
    // least MaxMatch) and the count is not reached, then hands them over in one call. The
    // reader must go on for at least one symbol; the caller has made room on the line.
    template <class Reader>
    [[gnu::always_inline]] void RestoreStretch(Reader& reader, std::size_t room,
                                               std::int32_t size) {
        std::uint8_t* const start = line_.bytes + line_.at;
        const std::size_t starts =
            std::min<std::size_t>(room - MaxMatch, HistoryMark - line_.at) + 1;
        const auto wanted = static_cast<std::size_t>(size - count_);
        const std::uint8_t* const stop = start + std::min(starts, wanted);
        std::uint8_t* out = start;
        do {
            reader.Refill();
            out += RestoreOnto(reader, ws_, index_, out);
        } while (out < stop && reader.CanGoOn());
        const auto restored = static_cast<std::size_t>(out - start);
        line_.at += restored;
        count_ += static_cast<std::int64_t>(restored);
        std::uint16_t transferred = 0;
        sink_(start, static_cast<std::uint16_t>(restored), transferred);
    }

  private:
    void Send(std::uint8_t byte) {
        std::uint16_t transferred = 0;
        sink_(&byte, 1, transferred);
    }

    Sink& sink_;
    Workspace ws_;  // the match trees are obtained too; their part of the window's block holds the
                    // history line
    CodeIndex index_;
    HistoryLine line_;
    // Counted in 64 bits: a last match that starts just below a size near 2^31 - 1 would
    // carry a 32-bit count past its limit.
    std::int64_t count_ = 0;
};

// Returns the bits the source delivered that were not taken: a caller that counts the bytes it
// delivered knows from them where the stream's last bit was.
template <class Source, class Sink>
unsigned RestoreStream(std::int32_t size, Source& source, Sink& sink) {
    Restorer<Sink> restorer(sink);
    BitReader<Source> reader(source);
    while (restorer.count() < size) {
        if constexpr (LendsBytes<Source>) {
            // Where the source lends enough bytes, their bits are read straight from them.
            if (std::span<const std::uint8_t> lent = source.Buffered();
                lent.size() >= LentBitReader<Source>::Margin) {
                LentBitReader<Source> lentReader(reader, lent);
                do {
                    if constexpr (ShowsRoom<Sink>) {
                        restorer.MakeRoom();
                        if (const std::size_t room = sink.Room(); room >= MaxMatch) {
                            restorer.RestoreStretch(lentReader, room, size);
                            continue;
                        }
                    }
                    lentReader.Refill();
                    restorer.RestoreSymbol(lentReader);
                } while (restorer.count() < size && lentReader.CanGoOn());
                lentReader.ConsumeAndHandBack(reader, source);
                continue;
            }
        }
        restorer.RestoreSymbol(reader);
    }
    return reader.Held();
}

}  // namespace vintu::detail

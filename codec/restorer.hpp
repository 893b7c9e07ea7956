// SPDX-License-Identifier: MIT
// What the restoring engine (restore_stream.cpp) restores onto: the history line, and the step
// that reads one symbol and writes the byte or the match it stands for.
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
// A literal and a match are kept on separate paths: one path for both made every symbol wait on
// the offset table, 313 ms against 301 on 24 MiB of machine code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bit_io.hpp"
#include "constants.hpp"
#include "huffman_model.hpp"
#include "offset_coder.hpp"
#include "workspace.hpp"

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

}  // namespace vintu::detail

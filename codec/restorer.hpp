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
// match is copied in pieces, each read whole before it is written: 16 bytes at a time when it
// starts 16 or more bytes back, so that every piece reads bytes already final, or when it does
// not reach into its own bytes (distance >= length), so that what a piece reads from past the
// write position lands past the match's end. A nearer match that reaches into itself goes 8
// bytes at a time (8 to 15 back) or byte by byte, repeating what it has just written. The
// pieces write up to CopyOvershoot bytes past the match's end: those places are ahead of the
// write position, so nothing reads them before they are written again.
//
// How it is made fast. The first 32 bytes of a match are copied as two pieces with no test of
// its length, so only the few longer matches take a branch on the data; a near match that does
// not reach into itself takes the same two pieces rather than a byte loop. A literal and a match
// keep separate paths, so that a literal never waits on the offset table. Dropped: three pieces
// before the test (every short match paid for a store it does not need), and reading the
// offset's bits ahead of the literal-or-match test (slower on every level).
//
// Every level's streams cost the same per symbol, so a stream that restores slower than level
// 6's holds more symbols, or more literals, whose codes sit deeper in the tree.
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
inline constexpr std::size_t CopyOvershoot = 29;  // two 16-byte pieces for a 3-byte match
inline constexpr std::size_t HistoryMark = HistoryBytes - MaxMatch - CopyOvershoot;
static_assert(HistoryMark > 2 * WindowSize);

// Copies a match of `length` bytes that starts `distance` (1 to 4,096) bytes back on the line to
// `out`. Writes up to CopyOvershoot bytes past its end when it goes in 16-byte pieces. A piece
// passes through `piece` because, for a near match, what it reads and what it writes overlap.
[[gnu::always_inline]] inline void CopyBack(std::uint8_t* out, unsigned distance, unsigned length) {
    const std::uint8_t* from = out - distance;
    std::uint8_t* const end = out + length;
    if (distance >= std::min(length, 16u)) {
        std::uint8_t piece[16];
        std::memcpy(piece, from, 16);
        std::memcpy(out, piece, 16);
        std::memcpy(piece, from + 16, 16);
        std::memcpy(out + 16, piece, 16);
        if (length > 32) [[unlikely]] {
            out += 32;
            from += 32;
            do {
                std::memcpy(out, from, 16);
                out += 16;
                from += 16;
            } while (out < end);
        }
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
// it is read, so that its offset and its copy, which do not wait on the count, run beside it.
// Only the leaf's entry is kept across the count's call (an empty asm makes it one value the
// compiler cannot split), and the symbol is cut from it after: kept as two values, one of them
// was spilled and reloaded for every symbol.
template <class Reader>
[[gnu::always_inline]] inline unsigned RestoreOnto(Reader& reader, Workspace& ws, CodeIndex& index,
                                                   std::uint8_t* out) {
    // The leaf's entry (the symbol plus NodeCount), the value the code's walk ends with.
    unsigned leaf = DecodeSymbol(reader, ws, index) + NodeCount;
#if defined(__GNUC__)
    // One value from here on, so that the compiler keeps the leaf alone across the model's
    // count rather than the leaf and the symbol, one of them saved on the stack.
    asm("" : "+r"(leaf));
#endif
    if (leaf < NodeCount + FirstLengthSymbol) {
        *out = static_cast<std::uint8_t>(leaf - NodeCount);
        return 1;
    }
    const unsigned distance = DecodeOffset(reader) + 1;
    const unsigned length = leaf - NodeCount - LengthBias;
    CopyBack(out, distance, length);
    return length;
}

}  // namespace vintu::detail

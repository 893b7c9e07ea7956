// SPDX-License-Identifier: MIT
// Match finder: every window position of the current window sits in one of 256 binary search
// trees, one per first byte, ordered by the following bytes. Inserting a position walks its
// tree and reports the longest (and among those the nearest) match seen on the way.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "constants.hpp"
#include "workspace.hpp"

namespace vintu::detail {

// The match found at a position, as the match finder reports it (constants.hpp): a length of 0
// leaves the offset as it was.
inline void TakeMatch(Workspace& ws, std::uint32_t match) {
    ws.matchLength = static_cast<std::int16_t>(match >> MatchLengthShift);
    if (match != 0)
        ws.matchOffset = static_cast<std::int16_t>(WindowMask - (match & MatchDistanceMask));
}

void ResetTrees(Workspace& ws);
void InsertString(Workspace& ws, unsigned r);
void DeleteString(Workspace& ws, unsigned p);

// The steps of the window over count new bytes, the same as count times "DeleteString(s),
// store the byte at s (and in the mirror after the ring), advance s and r, InsertString(r)"
// from the given s and r, except that only the last insertion reports its match. A distance
// other than 0 is a hint, the distance of the match those bytes repeat: the strings that far
// back are where the walks of the inner keys start looking. It changes no link. With oneMore,
// bytes[count] is the input byte that follows: the slide may then take the next code's first
// step already (its store and its walk, with its match kept for the call that would take it),
// and that call, given the same byte first, does not take it again.
void SlideWindow(Workspace& ws, unsigned s, unsigned r, const std::uint8_t* bytes, unsigned count,
                 unsigned distance = 0, bool oneMore = false);

// Number of leading bytes, from byte 1 on, that the strings at a and b share, capped at
// MaxMatch; byte 0 is taken to agree, and so are bytes 1 to start - 1 when the caller knows
// they do. Stores the sign of the first difference in cmp (any value when the result is
// MaxMatch).
inline unsigned CommonLength(const std::uint8_t* a, const std::uint8_t* b, int& cmp,
                             unsigned start = 1) {
    unsigned i = start;
    // Words of 8 bytes; the first differing byte is the lowest set byte of the XOR.
    for (; i + 8 <= MaxMatch; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            i += static_cast<unsigned>(std::countr_zero(x ^ y)) >> 3;
            cmp = int{a[i]} - int{b[i]};
            return i;
        }
    }
    for (; i < MaxMatch; ++i) {
        if (a[i] != b[i]) {
            cmp = int{a[i]} - int{b[i]};
            return i;
        }
    }
    cmp = 0;
    return MaxMatch;
}

}  // namespace vintu::detail

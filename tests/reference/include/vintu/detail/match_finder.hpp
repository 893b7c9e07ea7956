// SPDX-License-Identifier: MIT
// Match finder: every window position of the current window sits in one of 256 binary search
// trees, one per first byte, ordered by the following bytes. Inserting a position walks its
// tree and reports the longest (and among those the nearest) match seen on the way.
#pragma once

#include <cstdint>
#include <cstring>

#include "vintu/detail/constants.hpp"
#include "vintu/detail/workspace.hpp"

namespace vintu::detail {

inline constexpr std::uint16_t FirstRoot = NoNode + 1;  // 4097 + b roots the tree for byte b

void ResetTrees(Workspace& ws);
void InsertString(Workspace& ws, unsigned r);
void DeleteString(Workspace& ws, unsigned p);

// Number of leading bytes, from byte 1 on, that the strings at a and b share, capped at
// MaxMatch; byte 0 is taken to agree. Stores the sign of the first difference in cmp (any
// value when the result is MaxMatch).
inline unsigned CommonLength(const std::uint8_t* a, const std::uint8_t* b, int& cmp) {
    unsigned i = 1;
    // Words of 8 bytes; the first differing byte is the lowest set byte of the XOR.
    for (; i + 8 <= MaxMatch; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            i += static_cast<unsigned>(__builtin_ctzll(x ^ y)) >> 3;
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

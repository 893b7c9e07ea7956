// SPDX-License-Identifier: MIT
// Hash chains over one block and its history, the match search of the levels other than the
// exact one (fast_matcher.cpp, optimal_parse.cpp). Internal to the codec.
//
// Positions are local to the block's buffer: block byte i is position BlockHistory + i, history
// byte at[-k] is BlockHistory - k, and 0 marks an empty head. A chain is kept only for positions
// inserted since the last Reset, newest first, and a candidate is taken only while its distance
// is within the block's reach back (MaxBack), which holds every position the walk reads to bytes
// of the history or of the block: the chains never decide what a match may copy, they only say
// where to look, and every match is the bytes compared.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "level_coder.hpp"

namespace vintu::detail {

// The length of the common prefix of a and b, at most limit.
inline unsigned CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
    unsigned n = 0;
    while (n + 8 <= limit) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (const std::uint64_t diff = x ^ y; diff != 0) {
            static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
            n += static_cast<unsigned>(__builtin_ctzll(diff)) >> 3;
            return n < limit ? n : limit;
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// Chains of the strings of `Bytes` bytes (3 or 6) that start at each position.
template <unsigned HashBits, unsigned Bytes = 3>
class MatchChains {
  public:
    static constexpr unsigned HashSize = 1u << HashBits;

    // Forgets every chain, for a block at `at`: history and block bytes are read through base.
    void Reset(const std::uint8_t* at) {
        std::memset(head_.get(), 0, HashSize * sizeof(std::uint32_t));
        base_ = at - BlockHistory;
    }

    static_assert(Bytes == 3 || Bytes == 6);
    static std::uint32_t Hash(const std::uint8_t* p) {
        if constexpr (Bytes == 3) {
            std::uint32_t word;
            std::memcpy(&word, p, 4);
            return ((word & 0xFFFFFFu) * 2654435761u) >> (32 - HashBits);
        } else {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            return static_cast<std::uint32_t>(((word << 16) * 0x9E3779B97F4A7C15u) >>
                                              (64 - HashBits));
        }
    }

    // Puts position p at the head of its chain; its first `Bytes` bytes must be the block's or
    // its history's, so that what lies past the block cannot steer the search.
    void Insert(std::uint32_t p) {
        const std::uint32_t h = Hash(base_ + p);
        prev_[p & WindowMask] = head_[h];
        head_[h] = p;
    }

    // The newest earlier position with p's hash, 0 if none.
    std::uint32_t Head(std::uint32_t p) const { return head_[Hash(base_ + p)]; }
    std::uint32_t Next(std::uint32_t q) const { return prev_[q & WindowMask]; }
    const std::uint8_t* Base() const { return base_; }

  private:
    std::unique_ptr<std::uint32_t[]> head_{new std::uint32_t[HashSize]()};
    std::unique_ptr<std::uint32_t[]> prev_{new std::uint32_t[WindowSize]()};
    const std::uint8_t* base_ = nullptr;
};

}  // namespace vintu::detail

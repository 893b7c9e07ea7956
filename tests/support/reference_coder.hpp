// SPDX-License-Identifier: MIT
// Test-side model of the code stream, written apart from the codec: the adaptive Huffman tree,
// the offset group code built from its canonical rule, a decoder that reports what a stream
// holds (items, rebuilds, code lengths), and a builder for hand-made streams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "test_bit_writer.hpp"

namespace vintu::test {

inline constexpr unsigned kSymbols = 314;
inline constexpr unsigned kNodes = 627;
inline constexpr unsigned kRoot = 626;

// The adaptive tree, kept in the same three arrays the format is defined by.
class ReferenceModel {
  public:
    ReferenceModel();

    // Root-to-leaf path of the symbol as text ("110001100"), root end first.
    std::string Code(unsigned symbol) const;
    // Counts one more occurrence; returns whether the tree was rebuilt first.
    bool Update(unsigned symbol);
    // Follows bits from the root to a leaf, without updating; returns the symbol.
    template <class NextBit>
    unsigned Walk(NextBit&& nextBit, unsigned& length) const {
        unsigned c = child_[kRoot];
        length = 0;
        while (c < kNodes) {
            c = child_[c + nextBit()];
            ++length;
        }
        return c - kNodes;
    }

    std::uint16_t Weight(unsigned node) const { return weight_[node]; }
    std::uint16_t Child(unsigned node) const { return child_[node]; }
    const std::uint16_t* Weights() const { return weight_.data(); }
    const std::uint16_t* Children() const { return child_.data(); }

  private:
    void Rebuild();
    void Relink(unsigned node);

    std::array<std::uint16_t, kNodes + 1> weight_{};
    std::array<std::uint16_t, kNodes + 1> child_{};
    std::array<std::uint16_t, kNodes + kSymbols + 1> parent_{};
};

// The group code of an offset group (0 to 63): its length and its bits, right-aligned.
struct GroupCode {
    unsigned length;
    unsigned bits;
};
GroupCode OffsetGroupCode(unsigned group);
// The whole offset code as text: group code, then the six low bits.
std::string OffsetCodeText(unsigned offset);

struct Item {
    unsigned symbol;      // 0-255 literal, 256-313 match of length symbol - 253
    unsigned offset = 0;  // for matches
    bool operator==(const Item&) const = default;
};
inline Item Literal(std::uint8_t byte) {
    return Item{byte};
}
inline Item Match(unsigned length, unsigned offset) {
    return Item{length + 253, offset};
}

struct Decoding {
    std::vector<std::uint8_t> output;
    std::vector<Item> items;
    std::vector<std::size_t> rebuildAt;  // 1-based numbers of the symbols whose update rebuilt
    unsigned maxCodeLength = 0;
    std::size_t offsetCodes = 0;
    std::size_t bitsRead = 0;  // bits taken from the stream, zero bits past its end included
};

// Decodes a stream as the format defines it: bits past the end read as 0, and it stops once
// `size` bytes are out (the last match copied in full).
Decoding ReferenceDecode(std::span<const std::uint8_t> stream, std::int32_t size);

// Writes items as a code stream with the test bit writer and the reference model, and keeps
// the bytes they restore to.
class StreamBuilder {
  public:
    StreamBuilder();
    void Add(const Item& item);
    std::vector<std::uint8_t> Bytes() const { return writer_.Bytes(); }
    const std::vector<std::uint8_t>& Expected() const { return expected_; }
    unsigned MaxCodeLength() const { return maxCodeLength_; }

  private:
    void Emit(std::uint8_t byte);

    TestBitWriter writer_;
    ReferenceModel model_;
    std::array<std::uint8_t, 4096> window_{};
    unsigned r_ = 4036;
    std::vector<std::uint8_t> expected_;
    unsigned maxCodeLength_ = 0;
};

}  // namespace vintu::test

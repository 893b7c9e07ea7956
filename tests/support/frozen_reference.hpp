// SPDX-License-Identifier: MIT
// The frozen plain reference coder of tests/reference/, for tests that also link the codec: its
// model, its offset code, its restorer, and its symbol and offset writers driven with chosen
// items. Every tree, code and restored byte here is the reference's own; these functions only
// run it and report what it did. Its sources declare the codec's names, so the test support
// builds them under a namespace of their own, and no reference type appears in this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codec_driver.hpp"

namespace vintu::test {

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
// Bytes an item restores: 1 for a literal, else the match length.
inline unsigned ItemLength(const Item& item) {
    return item.symbol < 256 ? 1 : item.symbol - 253;
}

struct Decoding {
    Bytes output;  // what the reference restorer sends, the last match copied whole
    std::vector<Item> items;
    std::vector<std::size_t> rebuildAt;  // 1-based numbers of the symbols whose update rebuilt
    unsigned maxCodeLength = 0;          // longest symbol code read
    std::size_t offsetCodes = 0;
    std::size_t bitsRead = 0;  // bits taken from the stream, zero bits past its end included
};

// Restores `size` bytes of the stream with the reference restorer, and lists what its symbol
// and offset readers take from the same bits, in its stopping order: items until size bytes are
// out.
Decoding ReferenceDecode(std::span<const std::uint8_t> stream, std::int32_t size);

// The reference's adaptive tree, counted by the reference's own update.
class ReferenceModel {
  public:
    ReferenceModel();
    ~ReferenceModel();
    ReferenceModel(const ReferenceModel&) = delete;
    ReferenceModel& operator=(const ReferenceModel&) = delete;

    // The symbol's code as text ("110001100"), root end first, read off the parent links.
    std::string Code(unsigned symbol) const;
    // Counts one more occurrence; returns whether the tree was rebuilt first.
    bool Update(unsigned symbol);
    void Rebuild();

    // The arrays as the reference holds them: 628 weights (the sentinel last), 628 children.
    const std::uint16_t* Weights() const;
    const std::uint16_t* Children() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The code of an offset group (0 to 63) in the reference's tables: its length and its bits,
// right-aligned.
struct GroupCode {
    unsigned length;
    unsigned bits;
};
GroupCode OffsetGroupCode(unsigned group);
// The bits the reference's offset writer sends for the offset, as text.
std::string OffsetCodeText(unsigned offset);

// Writes chosen items as a code stream: each symbol by the reference's symbol writer from its
// model, each offset by its offset writer, into the test bit writer.
class StreamBuilder {
  public:
    StreamBuilder();
    ~StreamBuilder();
    StreamBuilder(const StreamBuilder&) = delete;
    StreamBuilder& operator=(const StreamBuilder&) = delete;

    void Add(const Item& item);
    // The stream, its last byte padded with 0 bits.
    std::vector<std::uint8_t> Bytes() const;
    // The number of bytes the items restore to.
    std::size_t Size() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vintu::test

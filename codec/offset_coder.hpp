// SPDX-License-Identifier: MIT
// Offset coder: a match offset v (0 to 4095) goes out as its group v >> 6 in a fixed canonical
// prefix code of 3 to 8 bits, then its six low bits. The four tables are derived at compile
// time from the code lengths of the groups.
#pragma once

#include <array>
#include <cstdint>

namespace vintu::detail {

struct OffsetTables {
    std::array<std::uint8_t, 64> offsetCodeLength{};
    std::array<std::uint8_t, 64> offsetCode{};  // left-aligned in a byte
    std::array<std::uint8_t, 256> offsetHighByByte{};
    std::array<std::uint8_t, 256> offsetLengthByByte{};
};

constexpr unsigned OffsetGroupLength(unsigned group) {
    return group < 1 ? 3 : group < 4 ? 4 : group < 12 ? 5 : group < 24 ? 6 : group < 48 ? 7 : 8;
}

// Canonical: each code is the previous one plus one unit of the previous code's last bit,
// lengthened with 0 bits when the length grows.
constexpr OffsetTables BuildOffsetTables() {
    OffsetTables t;
    unsigned code = 0;  // left-aligned in 8 bits
    for (unsigned g = 0; g < 64; ++g) {
        unsigned length = OffsetGroupLength(g);
        t.offsetCodeLength[g] = static_cast<std::uint8_t>(length);
        t.offsetCode[g] = static_cast<std::uint8_t>(code);
        for (unsigned b = code; b < code + (1u << (8 - length)); ++b) {
            t.offsetHighByByte[b] = static_cast<std::uint8_t>(g);
            t.offsetLengthByByte[b] = static_cast<std::uint8_t>(length);
        }
        code += 1u << (8 - length);
    }
    return t;
}

inline constexpr OffsetTables offsetTables = BuildOffsetTables();
static_assert(offsetTables.offsetCode[63] == 0xFF && offsetTables.offsetCode[4] == 0x50);

template <class Writer>
void EncodeOffset(Writer& writer, unsigned v) {
    unsigned group = v >> 6;
    writer.PutBits(offsetTables.offsetCodeLength[group],
                   static_cast<std::uint16_t>(offsetTables.offsetCode[group] << 8));
    writer.PutBits(6, static_cast<std::uint16_t>((v & 63) << 10));
}

// Inlined into the restoring loop, so that the bit buffer stays in registers. The first byte is
// taken before its table entries are read, so the bit buffer does not wait on them for 8 bits.
// One table looked up by all 14 bits, or the two tables as one, took fewer instructions but ran
// slower: the two loads side by side are the faster form.
template <class Reader>
[[gnu::always_inline]] inline unsigned DecodeOffset(Reader& reader) {
    unsigned b = reader.NextByte();
    unsigned high = unsigned{offsetTables.offsetHighByByte[b]} << 6;
    // The byte held the group code and its first low bits; the rest follow one at a time.
    const unsigned extra = offsetTables.offsetLengthByByte[b] - 2u;
    b = (b << extra) | reader.NextBits(extra);
    return high | (b & 63);
}

}  // namespace vintu::detail

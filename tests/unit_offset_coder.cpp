// SPDX-License-Identifier: MIT
// The offset coder: its four tables checked entry by entry against the group code of the frozen
// reference coder, and every offset through the encoder and the decoder, against the bits the
// reference's offset writer sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bit_io.hpp"
#include "codec_driver.hpp"
#include "frozen_reference.hpp"
#include "offset_coder.hpp"
#include "test_bit_writer.hpp"

namespace {

using vintu::detail::offsetTables;
using vintu::test::OffsetCodeText;
using vintu::test::OffsetGroupCode;
using vintu::test::TestBitWriter;
using Bytes = std::vector<std::uint8_t>;
using vintu::test::Collect;
using vintu::test::Serve;

TEST(OffsetTables, GroupCodesMatchTheReference) {
    for (unsigned g = 0; g < 64; ++g) {
        SCOPED_TRACE(g);
        auto code = OffsetGroupCode(g);
        EXPECT_EQ(offsetTables.offsetCodeLength[g], code.length);
        EXPECT_EQ(offsetTables.offsetCode[g], code.bits << (8 - code.length));
    }
}

TEST(OffsetTables, EveryByteMapsToTheGroupWhoseCodeIsItsPrefix) {
    for (unsigned b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        unsigned found = 0;
        for (unsigned g = 0; g < 64; ++g) {
            auto code = OffsetGroupCode(g);
            // Compares only the byte's leading bits: 0x20 to 0x2F all start with 0010, so those
            // sixteen bytes must map to group 1 with length 4.
            if ((b >> (8 - code.length)) != code.bits) continue;
            ++found;
            EXPECT_EQ(offsetTables.offsetHighByByte[b], g);
            EXPECT_EQ(offsetTables.offsetLengthByByte[b], code.length);
        }
        EXPECT_EQ(found, 1u) << "the group codes are a complete prefix code";
    }
}

// The expected bits are written out by hand, so this also catches a mistake that the tables and
// the rebuilt code share. The upper six bits of an offset choose the group and the lower six
// follow unchanged: 4094 is 63 * 64 + 62, hence 11111111 and then 111110.
TEST(OffsetCoder, KnownBitPatterns) {
    const struct {
        unsigned offset;
        const char* bits;
    } cases[] = {{0, "000 000000"},
                 {63, "000 111111"},
                 {64, "0010 000000"},
                 {4094, "11111111 111110"},
                 {4095, "11111111 111111"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        Bytes out;
        Collect sink{&out};
        vintu::detail::BitWriter<Collect> w(sink);
        vintu::detail::EncodeOffset(w, c.offset);
        w.FlushBits();
        EXPECT_EQ(out, vintu::test::BitsToBytes(c.bits));

        Serve source{&out};
        vintu::detail::BitReader<Serve> reader(source);
        EXPECT_EQ(vintu::detail::DecodeOffset(reader), c.offset);
    }
}

// Every offset, placed after a few bits so the code straddles bytes, encodes to the reference's
// bits, decodes back, and the decoder takes exactly L + 6 bits: the marker after it survives.
TEST(OffsetCoder, EveryOffsetRoundTripsConsumingExactlyItsBits) {
    constexpr std::uint16_t marker = 0xB6C3;
    for (unsigned v = 0; v < 4096; ++v) {
        // Consecutive offsets cycle through the eight bit positions, so each group of 64 offsets
        // meets every alignment eight times.
        const unsigned lead = v % 8;
        SCOPED_TRACE(v);
        TestBitWriter expected;
        expected.Put(0x55, lead);
        expected.PutText(OffsetCodeText(v));
        ASSERT_EQ(OffsetCodeText(v).size(), OffsetGroupCode(v >> 6).length + 6u);
        expected.Put(marker, 16);

        Bytes out;
        Collect sink{&out};
        vintu::detail::BitWriter<Collect> w(sink);
        // PutBits takes its bits from the top of a 16-bit value. For lead 3, 0x55 << 13 cut to 16
        // bits is 0xA000, whose top bits 101 are the low three bits of 0x55 that expected
        // received.
        if (lead != 0) w.PutBits(lead, static_cast<std::uint16_t>(0x55u << (16 - lead)));
        vintu::detail::EncodeOffset(w, v);
        w.PutBits(16, marker);
        w.FlushBits();
        ASSERT_EQ(out, expected.Bytes());

        Serve source{&out};
        vintu::detail::BitReader<Serve> reader(source);
        for (unsigned k = 0; k < lead; ++k)
            reader.NextBit();
        ASSERT_EQ(vintu::detail::DecodeOffset(reader), v);
        // Reads the marker back with its highest bit first. A decoder that stopped one bit early
        // would give 0x5B61 or 0xDB61 here instead of 0xB6C3.
        unsigned after = 0;
        for (int k = 0; k < 16; ++k)
            after = after << 1 | reader.NextBit();
        ASSERT_EQ(after, marker);
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// The bit writer and reader: byte boundaries, the 16-bit cases, flushing, and what the reader
// does at and past the end of its source (zero bits, and when it asks again).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bit_io.hpp"
#include "codec_driver.hpp"
#include "test_bit_writer.hpp"

namespace {

using vintu::test::TestBitWriter;
using Bytes = std::vector<std::uint8_t>;
using vintu::test::Collect;

// Serves the bytes once, then reports the end; a failed request leaves junk in the buffer.
struct Serve {
    const Bytes* in;
    std::size_t next = 0;
    std::size_t requests = 0;
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        ++requests;
        ASSERT_EQ(count, 1);
        if (next < in->size()) {
            buffer[0] = (*in)[next++];
            transferred = 1;
        } else {
            buffer[0] = 0xFF;
            transferred = 0;
        }
    }
};

TEST(BitWriter, ThreeThenSixBitsFlushToE080) {
    Bytes out;
    Collect sink{&out};
    vintu::detail::BitWriter<Collect> w(sink);
    w.PutBits(3, 0xE000);
    w.PutBits(6, 0x0400);
    EXPECT_EQ(out, (Bytes{0xE0}));
    w.FlushBits();
    EXPECT_EQ(out, (Bytes{0xE0, 0x80}));
}

TEST(BitWriter, SixteenBitsWithNothingPendingSendsBothBytesAndLeavesNothing) {
    Bytes out;
    Collect sink{&out};
    vintu::detail::BitWriter<Collect> w(sink);
    w.PutBits(16, 0xA55A);
    EXPECT_EQ(out, (Bytes{0xA5, 0x5A}));
    w.FlushBits();
    EXPECT_EQ(out, (Bytes{0xA5, 0x5A}));
}

TEST(BitWriter, SixteenBitsWithSevenPendingKeepsTheLowSevenBitsPending) {
    Bytes out;
    Collect sink{&out};
    vintu::detail::BitWriter<Collect> w(sink);
    w.PutBits(7, 0x5400);   // 0101010
    w.PutBits(16, 0xC3A7);  // 1100001110100111
    // 0101010 1 | 1000011 1 | 0100111 pending
    EXPECT_EQ(out, (Bytes{0x55, 0x87}));
    w.FlushBits();
    EXPECT_EQ(out, (Bytes{0x55, 0x87, 0x4E}));
}

TEST(BitWriter, FlushWithNothingPendingSendsNothing) {
    Bytes out;
    Collect sink{&out};
    vintu::detail::BitWriter<Collect> w(sink);
    w.FlushBits();
    EXPECT_TRUE(out.empty());
    w.PutBits(8, 0x9100);
    w.FlushBits();
    EXPECT_EQ(out, (Bytes{0x91}));
}

// Any sequence of codes of 1 to 16 bits packs exactly as the independent writer packs it, and
// each byte leaves as soon as its eighth bit is in.
TEST(BitWriter, RandomCodesMatchTheTestWriterByteForByte) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        Bytes out;
        Collect sink{&out};
        vintu::detail::BitWriter<Collect> w(sink);
        TestBitWriter expected;
        for (int k = 0; k < 300; ++k) {
            unsigned length = 1 + rng() % 16;
            std::uint16_t value = static_cast<std::uint16_t>(rng() & ((1u << length) - 1));
            w.PutBits(length, static_cast<std::uint16_t>(value << (16 - length)));
            expected.Put(value, length);
            ASSERT_EQ(out.size(), expected.BitCount() / 8);
        }
        w.FlushBits();
        ASSERT_EQ(out, expected.Bytes());
    }
}

// A code of any length held right-aligned in `bits`, in pieces of at most 16 bits, as the model
// sends a code longer than 16 bits.
template <class Writer>
void PutLongBits(Writer& w, unsigned length, std::uint64_t bits) {
    while (length > 16) {
        length -= 16;
        w.PutBits(16, static_cast<std::uint16_t>(bits >> length));
    }
    if (length > 0) w.PutBits(length, static_cast<std::uint16_t>(bits << (16 - length)));
}

TEST(BitWriter, LongCodesGoOutWholeInPieces) {
    std::mt19937 rng(7);
    for (unsigned length = 1; length <= 64; ++length) {
        SCOPED_TRACE(length);
        Bytes out;
        Collect sink{&out};
        vintu::detail::BitWriter<Collect> w(sink);
        TestBitWriter expected;
        w.PutBits(5, 0xA800);  // 10101: the long code starts off a byte boundary
        expected.Put(0x15, 5);
        std::uint64_t bits = (std::uint64_t{rng()} << 32 | rng());
        if (length < 64) bits &= (std::uint64_t{1} << length) - 1;
        PutLongBits(w, length, bits);
        expected.Put(bits, length);
        w.FlushBits();
        EXPECT_EQ(out, expected.Bytes());
    }
}

// NextByte on a one-byte source returns it and leaves 8 zero bits; from then on every NextBit
// that starts with 8 or fewer bits held asks the source again, and gets zeros.
TEST(BitReader, PastTheEndReadsZerosAndAsksAgainAtEveryRefill) {
    const Bytes in{0x5A};
    Serve source{&in};
    vintu::detail::BitReader<Serve> reader(source);
    EXPECT_EQ(reader.NextByte(), 0x5Au);
    EXPECT_EQ(source.requests, 2u);  // from empty, two bytes: 0x5A and a failed request
    unsigned held = 8;
    std::size_t requests = 2;
    for (int k = 0; k < 100; ++k) {
        if (held <= 8) {
            held += 8;
            ++requests;
        }
        ASSERT_EQ(reader.NextBit(), 0u) << "bit " << k;
        --held;
        ASSERT_EQ(source.requests, requests) << "bit " << k;
    }
}

// Reading any mix of bits and bytes gives back the stream, and the reader asks only when it
// holds 8 bits or fewer: it runs at most 16 bits ahead.
TEST(BitReader, MixedReadsFollowTheStreamAndRefillLazily) {
    std::mt19937 rng(99);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Bytes in(1 + rng() % 64);
        for (auto& b : in)
            b = static_cast<std::uint8_t>(rng());
        Serve source{&in};
        vintu::detail::BitReader<Serve> reader(source);
        std::size_t consumed = 0;
        std::size_t requests = 0;
        auto bitAt = [&](std::size_t i) -> unsigned {
            return i / 8 < in.size() ? (in[i / 8] >> (7 - i % 8)) & 1u : 0u;
        };
        while (consumed < in.size() * 8 + 40) {
            // Before each read the reader tops up until it holds at least 9 bits.
            while (requests * 8 < consumed + 9)
                ++requests;
            if (rng() % 3 == 0) {
                unsigned expected = 0;
                for (int k = 0; k < 8; ++k)
                    expected = expected << 1 | bitAt(consumed + k);
                ASSERT_EQ(reader.NextByte(), expected) << "at bit " << consumed;
                consumed += 8;
            } else {
                ASSERT_EQ(reader.NextBit(), bitAt(consumed)) << "at bit " << consumed;
                consumed += 1;
            }
            ASSERT_EQ(source.requests, requests) << "at bit " << consumed;
        }
    }
}

// Taking n bits at once, as NextBits (1 to 8) or PeekBits then SkipBits (1 to 9) take them,
// gives the bits of n NextBit calls and makes the same requests by the end of the take.
TEST(BitReader, TakesOfSeveralBitsAskAsOftenAsOneBitAtATime) {
    std::mt19937 rng(17);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Bytes in(1 + rng() % 48);
        for (auto& b : in)
            b = static_cast<std::uint8_t>(rng());
        Serve bitSource{&in};
        Serve takeSource{&in};
        vintu::detail::BitReader<Serve> bitByBit(bitSource);
        vintu::detail::BitReader<Serve> taking(takeSource);
        for (int step = 0; step < 60; ++step) {
            const bool peek = rng() % 2 == 0;
            const unsigned n = 1 + rng() % (peek ? 9 : 8);
            unsigned expected = 0;
            for (unsigned k = 0; k < n; ++k)
                expected = expected << 1 | bitByBit.NextBit();
            unsigned got;
            if (peek) {
                got = taking.PeekBits(n);
                taking.SkipBits(n);
            } else {
                got = taking.NextBits(n);
            }
            ASSERT_EQ(got, expected) << "step " << step << ", " << n << " bits";
            ASSERT_EQ(takeSource.requests, bitSource.requests) << "step " << step;
        }
    }
}

// A source that reports no data must not have its buffer read, whatever it left there.
TEST(BitReader, FailedRequestCountsAsZeroEvenWithJunkInTheBuffer) {
    const Bytes in{};
    Serve source{&in};
    vintu::detail::BitReader<Serve> reader(source);
    EXPECT_EQ(reader.NextByte(), 0u);
    EXPECT_EQ(reader.NextByte(), 0u);
    EXPECT_EQ(reader.NextBit(), 0u);
}

}  // namespace

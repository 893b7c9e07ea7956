// SPDX-License-Identifier: MIT
// The restoring loop on streams built by hand, bit by bit or as chosen items written by the frozen
// reference coder's symbol and offset writers into the test bit writer: the small pinned streams,
// matches reaching into the initial window, sizes of 0 and below, streams that end early, and long
// random item sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec_driver.hpp"
#include "frozen_reference.hpp"
#include "test_bit_writer.hpp"
#include "vintu/streaming.hpp"
#include "vintu/vintu.hpp"

namespace {

using vintu::test::BitsToBytes;
using vintu::test::Bytes;
using vintu::test::Item;
using vintu::test::Literal;
using vintu::test::Match;
using vintu::test::StreamBuilder;
using vintu::test::UncompressBytes;

Bytes Build(const std::vector<Item>& items) {
    StreamBuilder b;
    for (const Item& item : items)
        b.Add(item);
    return b.Bytes();
}

TEST(HandBuiltStreams, TenBytesFromALiteralAndAMatch) {
    const Bytes stream = Build({Literal(0x61), Match(9, 0)});
    ASSERT_EQ(stream, (Bytes{0xF6, 0xC9, 0x00, 0x00}));
    EXPECT_EQ(UncompressBytes(stream, 10).output, Bytes(10, 0x61));
}

TEST(HandBuiltStreams, OneLiteralAfterThreeSourceRequests) {
    // 0x61 in the starting tree, then padding.
    const Bytes stream = BitsToBytes("111101101");
    ASSERT_EQ(stream, (Bytes{0xF6, 0x80}));
    const auto e = UncompressBytes(stream, 1);
    EXPECT_EQ(e.output, Bytes{0x61});
    EXPECT_EQ(e.sourceRequests, 3u);
    EXPECT_TRUE(e.onlySingleBytes);
}

TEST(HandBuiltStreams, LongestMatchAtOffsetZeroRepeatsTheLastByte) {
    const Bytes stream = Build({Literal(0x78), Match(60, 0)});
    EXPECT_EQ(UncompressBytes(stream, 61).output, Bytes(61, 0x78));
}

TEST(HandBuiltStreams, MatchesIntoTheInitialWindow) {
    // Symbol 313 (length 60) in the starting tree, then offset 59: the initial spaces.
    Bytes stream = BitsToBytes("11000101 000 111011");
    EXPECT_EQ(UncompressBytes(stream, 60).output, Bytes(60, 0x20));
    // Symbol 258 (length 5), offset 4095: each byte copied is the one about to be overwritten,
    // which still holds the 0x00 of the zero-filled window.
    stream = BitsToBytes("10001110 11111111 111111");
    EXPECT_EQ(UncompressBytes(stream, 5).output, Bytes(5, 0x00));
    // Spaces further back; and offset 4094, which reads the 59 zero bytes ahead of the write
    // position and then wraps round to the first space.
    EXPECT_EQ(UncompressBytes(Build({Match(10, 4000)}), 10).output, Bytes(10, 0x20));
    Bytes wrapped(59, 0x00);
    wrapped.push_back(0x20);
    EXPECT_EQ(UncompressBytes(Build({Match(60, 4094)}), 60).output, wrapped);
}

TEST(HandBuiltStreams, SizeZeroOrNegativeRequestsNothing) {
    const Bytes stream = Build({Literal(0x61), Match(9, 0)});
    for (std::int32_t size : {0, -1, -70000, INT32_MIN}) {
        SCOPED_TRACE(size);
        const auto e = UncompressBytes(stream, size);
        EXPECT_TRUE(e.output.empty());
        EXPECT_EQ(e.sourceRequests, 0u);
    }
}

// A stream cut short reads on with 0 bits and still stops once size bytes are out; the result
// is what the reference restorer makes of the same bits.
TEST(HandBuiltStreams, ShortStreamReadsZeroBitsAndStopsAtSize) {
    // Nothing at all: the first code is eight 0 bits, symbol 116.
    auto e = UncompressBytes(Bytes{}, 3);
    ASSERT_GE(e.output.size(), 3u);
    EXPECT_EQ(e.output[0], 116);
    EXPECT_EQ(e.output, vintu::test::ReferenceDecode(Bytes{}, 3).output);

    const Bytes full = Build({Literal(0x41), Literal(0x42), Match(20, 1), Literal(0x43)});
    for (std::size_t keep = 0; keep < full.size(); ++keep) {
        for (std::int32_t size : {1, 5, 23, 100}) {
            SCOPED_TRACE(testing::Message() << "keep " << keep << " size " << size);
            const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(keep));
            e = UncompressBytes(cut, size);
            EXPECT_EQ(e.output, vintu::test::ReferenceDecode(cut, size).output);
            EXPECT_GE(e.output.size(), static_cast<std::size_t>(size));
            EXPECT_LE(e.output.size(), static_cast<std::size_t>(size) + 59);
        }
    }
}

TEST(HandBuiltStreams, LastMatchIsCopiedWholePastSize) {
    const Bytes stream = Build({Literal(0x30), Match(60, 0)});
    EXPECT_EQ(UncompressBytes(stream, 2).output, Bytes(61, 0x30));
}

// Random items, far and near offsets up to 4095 and every length, long enough for several
// model rebuilds on the decoding side: the codec restores what the reference restores, and the
// reference reads back the items it was given.
TEST(HandBuiltStreams, RandomItemSequencesRestoreExactly) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        const std::size_t count = seed == 4 ? 60000 : 3000;
        SCOPED_TRACE(testing::Message() << "seed " << seed << " items " << count);
        std::mt19937 rng(seed);
        StreamBuilder b;
        std::vector<Item> items;
        for (std::size_t k = 0; k < count; ++k) {
            if (vintu::test::Below(rng, 3) == 0) {
                items.push_back(Literal(static_cast<std::uint8_t>(rng())));
            } else {
                const unsigned length = 3 + vintu::test::Below(rng, 58);
                const unsigned offset =
                    rng() % 2 ? vintu::test::Below(rng, 64) : vintu::test::Below(rng, 4096);
                items.push_back(Match(length, offset));
            }
            b.Add(items.back());
        }
        const auto size = static_cast<std::int32_t>(b.Size());
        const auto d = vintu::test::ReferenceDecode(b.Bytes(), size);
        ASSERT_EQ(d.output.size(), b.Size());
        EXPECT_TRUE(d.items == items);
        const auto e = UncompressBytes(b.Bytes(), size);
        EXPECT_TRUE(e.output == d.output);
        EXPECT_TRUE(e.onlySingleBytes);
    }
}

// A sink that says it takes runs gets each match's bytes in one call and each literal in its
// own, and the bytes and source requests are those of the one-byte sink.
struct RunSink {
    static constexpr bool acceptsRuns = true;
    Bytes* out;
    std::vector<unsigned>* calls;
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        out->insert(out->end(), buffer, buffer + count);
        calls->push_back(count);
        transferred = count;
    }
};

TEST(HandBuiltStreams, ARunSinkGetsEachMatchInOneCall) {
    std::mt19937 rng(77);
    StreamBuilder b;
    std::vector<unsigned> lengths;
    for (std::size_t k = 0; k < 20000; ++k) {
        if (vintu::test::Below(rng, 3) == 0) {
            b.Add(Literal(static_cast<std::uint8_t>(rng())));
            lengths.push_back(1);
        } else {
            // Near offsets too, where a match copies bytes it has just written.
            const unsigned length = 3 + vintu::test::Below(rng, 58);
            b.Add(Match(length, vintu::test::Below(rng, rng() % 2 ? 8 : 4096)));
            lengths.push_back(length);
        }
    }
    const Bytes stream = b.Bytes();
    const auto size = static_cast<std::int32_t>(b.Size());
    const Bytes expected = vintu::test::ReferenceDecode(stream, size).output;
    ASSERT_EQ(expected.size(), b.Size());
    Bytes out;
    std::vector<unsigned> calls;
    std::size_t requests = 0;
    vintu::test::Serve serve{&stream};
    auto source = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        ++requests;
        serve(buffer, count, transferred);
    };
    vintu::Uncompress(size, source, RunSink{&out, &calls});
    EXPECT_TRUE(out == expected);
    EXPECT_EQ(calls, lengths);
    EXPECT_EQ(requests, UncompressBytes(stream, size).sourceRequests);
}

}  // namespace

// SPDX-License-Identifier: MIT
// Compress then Uncompress gives back the same bytes, for the corpus and for seeded inputs of
// many shapes and sizes: every size up to 130, sizes around the window length and twice it,
// megabytes of text, random bytes, long runs, and inputs that rebuild the model dozens of times.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec_driver.hpp"
#include "frozen_reference.hpp"

namespace {

using vintu::test::Bytes;

// Compresses and restores; the count, the byte-at-a-time calls, the requests the restoring loop
// makes and the exact length restored are part of the contract.
testing::AssertionResult RoundTrips(const Bytes& input) {
    const auto c = vintu::test::CompressBytes(input);
    if (c.count != static_cast<std::int32_t>(input.size()))
        return testing::AssertionFailure() << "Compress reported " << c.count;
    const auto e = vintu::test::UncompressBytes(c.stream, c.count);
    if (!c.onlySingleBytes || !e.onlySingleBytes)
        return testing::AssertionFailure() << "a callback was asked for more than one byte";
    // The reader runs at most 16 bits ahead: it asks exactly once past the stream's end.
    const std::size_t requests = input.empty() ? 0 : c.stream.size() + 1;
    if (e.sourceRequests != requests)
        return testing::AssertionFailure() << "the restore asked " << e.sourceRequests << " times";
    if (e.output.size() != input.size())
        return testing::AssertionFailure() << "restored " << e.output.size() << " bytes";
    for (std::size_t k = 0; k < input.size(); ++k) {
        if (e.output[k] != input[k]) return testing::AssertionFailure() << "differs at " << k;
    }
    return testing::AssertionSuccess();
}

struct Shape {
    const char* name;
    std::function<Bytes(std::mt19937&, std::size_t)> make;
};

const std::vector<Shape>& Shapes() {
    static const std::vector<Shape> shapes = {
        {"random", vintu::test::RandomBytes},
        {"text", vintu::test::TextWords},
        {"runs", vintu::test::LongRuns},
        {"mixed", vintu::test::MixedShapes},
        {"one value", [](std::mt19937& rng,
                         std::size_t n) { return Bytes(n, static_cast<std::uint8_t>(rng())); }},
        {"two values",
         [](std::mt19937& rng, std::size_t n) {
             Bytes out(n);
             for (auto& b : out)
                 b = (rng() & 1) ? 0x20 : 0x00;  // the window's own fill bytes
             return out;
         }},
    };
    return shapes;
}

TEST(RoundTrip, EveryCorpusFile) {
    for (const std::string& name : vintu::test::CorpusFiles()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(
            RoundTrips(vintu::test::ReadFileBytes(std::string(VINTU_CORPUS_DIR) + "/" + name)));
    }
}

TEST(RoundTrip, EverySizeUpTo130) {
    for (const Shape& shape : Shapes()) {
        for (std::size_t n = 0; n <= 130; ++n) {
            const std::uint32_t seed = static_cast<std::uint32_t>(1000 + n);
            SCOPED_TRACE(testing::Message() << shape.name << " size " << n << " seed " << seed);
            std::mt19937 rng(seed);
            ASSERT_TRUE(RoundTrips(shape.make(rng, n)));
        }
    }
}

TEST(RoundTrip, SizesAroundTheWindowAndTwiceIt) {
    for (const Shape& shape : Shapes()) {
        for (std::size_t centre : {4096u, 8192u}) {
            for (std::size_t n = centre - 3; n <= centre + 3; ++n) {
                const std::uint32_t seed = static_cast<std::uint32_t>(n);
                SCOPED_TRACE(testing::Message() << shape.name << " size " << n << " seed " << seed);
                std::mt19937 rng(seed);
                ASSERT_TRUE(RoundTrips(shape.make(rng, n)));
            }
        }
    }
}

TEST(RoundTrip, MegabytesOfText) {
    const std::uint32_t seed = 77;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    EXPECT_TRUE(RoundTrips(vintu::test::TextWords(rng, 3u << 20)));
}

TEST(RoundTrip, RandomBytesAndLongRuns) {
    for (std::uint32_t seed : {5u, 6u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        EXPECT_TRUE(RoundTrips(vintu::test::RandomBytes(rng, 600000)));
        EXPECT_TRUE(RoundTrips(vintu::test::LongRuns(rng, 1u << 20)));
        // Runs long past the window, and one byte value only.
        EXPECT_TRUE(RoundTrips(Bytes(300000, static_cast<std::uint8_t>(rng()))));
    }
}

// Random bytes code almost one symbol per byte: about a rebuild every 16,300 bytes.
TEST(RoundTrip, DozensOfModelRebuilds) {
    const std::uint32_t seed = 9;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    Bytes input = vintu::test::RandomBytes(rng, 500000);
    const Bytes text = vintu::test::TextWords(rng, 200000);
    input.insert(input.end(), text.begin(), text.end());
    const auto c = vintu::test::CompressBytes(input);
    const auto d = vintu::test::ReferenceDecode(c.stream, static_cast<std::int32_t>(input.size()));
    EXPECT_GE(d.rebuildAt.size(), 30u);
    EXPECT_TRUE(RoundTrips(input));
}

TEST(RoundTrip, MixedShapes) {
    for (std::uint32_t seed = 100; seed < 106; ++seed) {
        std::mt19937 rng(seed);
        const std::size_t n = 1 + vintu::test::Below(rng, 300000);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " size " << n);
        EXPECT_TRUE(RoundTrips(vintu::test::MixedShapes(rng, n)));
    }
}

}  // namespace

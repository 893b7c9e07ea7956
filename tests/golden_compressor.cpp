// SPDX-License-Identifier: MIT
// Pinned code streams: small inputs byte for byte, larger ones by size, first bytes and SHA-256,
// with the items, model rebuilds and source requests the frozen reference coder finds in them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_driver.hpp"
#include "frozen_reference.hpp"
#include "sha256.hpp"

namespace {

using vintu::test::Bytes;
using vintu::test::Item;
using vintu::test::Literal;
using vintu::test::Match;

Bytes Repeat(const Bytes& unit, std::size_t n) {
    Bytes out;
    while (out.size() < n)
        out.push_back(unit[out.size() % unit.size()]);
    return out;
}

Bytes Ascending() {
    Bytes out(256);
    for (unsigned k = 0; k < 256; ++k)
        out[k] = static_cast<std::uint8_t>(k);
    return out;
}

struct Pinned {
    const char* name;
    Bytes input;
    Bytes start;  // the whole stream when size is 0, else its first bytes
    std::size_t size;
    const char* sha256;
};

std::vector<Pinned> PinnedStreams() {
    Bytes sevens;
    for (unsigned i = 0; i < 120; ++i)
        sevens.push_back(static_cast<std::uint8_t>(7 * i));
    return {
        {"one byte", {0x61}, {0xF6, 0x80}, 0, nullptr},
        {"abc", {0x61, 0x62, 0x63}, {0xF6, 0xFB, 0xBD, 0xE0}, 0, nullptr},
        {"ten a", Bytes(10, 0x61), {0xF6, 0xC9, 0x00, 0x00}, 0, nullptr},
        // The zero-filled window sends one literal 0x00 for an empty input.
        {"empty", {}, {0xC6, 0x00}, 0, nullptr},
        {"abc to 300",
         Repeat({0x61, 0x62, 0x63}, 300),
         {0xF6, 0xFB, 0xBD, 0xFE, 0xD0, 0x16, 0x10, 0x0B, 0x00, 0x0B, 0x00, 0x0B, 0xDA, 0x02},
         0,
         nullptr},
        // The second match's offset comes from the zero-filled window past the spaces.
        {"100 spaces", Bytes(100, 0x20), {0xC5, 0x1D, 0xD8, 0x84, 0xC0}, 0, nullptr},
        {"256 ascending",
         Ascending(),
         {0xC6, 0x63, 0x71, 0xD8, 0xFC, 0x86, 0x47, 0x25},
         278,
         "9867af5999ad2ba3d3c30ef3defbbe20cbf7d817e41f8f6848229892900a0224"},
        {"0-255 to 5000",
         Repeat(Ascending(), 5000),
         {0xC6, 0x63, 0x71, 0xD8, 0xFC, 0x86, 0x47, 0x25},
         425,
         "6270b3fb765ac4a7d76d516184324633cc2d6b625ab7af111404824a9c2ed85c"},
        {"7i mod 256",
         sevens,
         {0xC6, 0x64, 0xF3, 0x5A, 0x1D, 0x46, 0xBF, 0x6D},
         128,
         "44022cca13faa00c11c83cf2b4b8a48499481656bd9ef9a41e6828a4911f042a"},
        {"70000 lcg",
         vintu::test::LcgSequence(70000),
         {0x52, 0x0A, 0x0D, 0xFB, 0xF5, 0xE1, 0xDB, 0xB0},
         70160,
         "4519269dff6f1603b34313680b990c5a287cfbfb0a1ae037cdf5490798ef798f"},
    };
}

std::vector<unsigned> Lengths(const std::vector<Item>& items) {
    std::vector<unsigned> lengths;
    for (const Item& item : items)
        lengths.push_back(item.symbol < 256 ? 1 : item.symbol - 253);
    return lengths;
}

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(vintu::test::Sha256Hex({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const Bytes abc{'a', 'b', 'c'};
    EXPECT_EQ(vintu::test::Sha256Hex(abc),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(vintu::test::Sha256Hex(Bytes(two.begin(), two.end())),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Every pinned stream: the bytes, Compress's count, one byte per callback, the request count
// that follows from the items, and a faithful decoding by the codec and the reference restorer.
TEST(PinnedStreams, CompressorWritesExactlyThesePinnedBytes) {
    for (const Pinned& p : PinnedStreams()) {
        SCOPED_TRACE(p.name);
        const auto c = vintu::test::CompressBytes(p.input);
        EXPECT_EQ(c.count, static_cast<std::int32_t>(p.input.size()));
        EXPECT_TRUE(c.onlySingleBytes);
        if (p.size == 0) {
            EXPECT_EQ(c.stream, p.start);
        } else {
            EXPECT_EQ(c.stream.size(), p.size);
            EXPECT_EQ(Bytes(c.stream.begin(), c.stream.begin() + 8), p.start);
            EXPECT_EQ(vintu::test::Sha256Hex(c.stream), p.sha256);
        }
        const auto n = static_cast<std::int32_t>(p.input.size());
        const auto d = vintu::test::ReferenceDecode(c.stream, n);
        EXPECT_EQ(d.output, p.input);
        // An empty input still sends one literal, which no decoder reads.
        const std::vector<unsigned> lengths = n == 0 ? std::vector<unsigned>{1} : Lengths(d.items);
        EXPECT_EQ(c.sourceRequests, vintu::test::ExpectedCompressRequests(p.input.size(), lengths));
        EXPECT_EQ(vintu::test::UncompressBytes(c.stream, n).output, p.input);
    }
}

TEST(PinnedStreams, ItemsAndRequestsOfSmallInputs) {
    auto items = [](const Bytes& input) {
        const auto c = vintu::test::CompressBytes(input);
        return vintu::test::ReferenceDecode(c.stream, static_cast<std::int32_t>(input.size()));
    };
    EXPECT_EQ(vintu::test::CompressBytes(Bytes{0x61}).sourceRequests, 3u);
    EXPECT_EQ(vintu::test::CompressBytes(Bytes{}).sourceRequests, 2u);
    EXPECT_EQ(vintu::test::CompressBytes(Ascending()).sourceRequests, 316u);

    EXPECT_EQ(items(Bytes(10, 0x61)).items, (std::vector<Item>{Literal(0x61), Match(9, 0)}));
    EXPECT_EQ(items(Repeat({0x61, 0x62, 0x63}, 300)).items,
              (std::vector<Item>{Literal(0x61), Literal(0x62), Literal(0x63), Match(60, 2),
                                 Match(60, 2), Match(60, 2), Match(60, 2), Match(57, 2)}));
    const auto spaces = items(Bytes(100, 0x20)).items;
    ASSERT_EQ(spaces.size(), 2u);
    EXPECT_EQ(spaces[0], Match(60, 59));
    EXPECT_EQ(spaces[1].symbol, 40u + 253);

    const auto ascending = items(Ascending());
    ASSERT_EQ(ascending.items.size(), 256u);
    for (unsigned k = 0; k < 256; ++k)
        EXPECT_EQ(ascending.items[k], Literal(k & 0xFF));

    Bytes sevens;
    for (unsigned i = 0; i < 120; ++i)
        sevens.push_back(static_cast<std::uint8_t>(7 * i));
    const auto seven = items(sevens);
    EXPECT_EQ(seven.items.size(), 120u);
    EXPECT_EQ(seven.offsetCodes, 0u);
}

TEST(PinnedStreams, SeventyThousandByteSequenceShape) {
    const Bytes input = vintu::test::LcgSequence(70000);
    const auto c = vintu::test::CompressBytes(input);
    const auto d = vintu::test::ReferenceDecode(c.stream, 70000);
    EXPECT_EQ(d.items.size(), 69952u);
    EXPECT_EQ(d.offsetCodes, 24u);
    EXPECT_EQ(d.rebuildAt, (std::vector<std::size_t>{32455, 48737, 65025}));
    EXPECT_EQ(d.maxCodeLength, 12u);
    // The stream ends in its last code's padding: the decoder stopped inside the final byte.
    EXPECT_EQ((d.bitsRead + 7) / 8, c.stream.size());
    EXPECT_EQ(c.sourceRequests, vintu::test::ExpectedCompressRequests(70000, Lengths(d.items)));
}

}  // namespace

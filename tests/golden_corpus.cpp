// SPDX-License-Identifier: MIT
// The compressed size and SHA-256 of every corpus file's code stream, pinned so that any
// change to the bytes the compressor writes fails here; the streams also decode faithfully
// through the frozen reference restorer, with the request count the items imply.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "codec_driver.hpp"
#include "frozen_reference.hpp"
#include "sha256.hpp"

namespace {

struct Golden {
    // Checked before anything is compressed, so a changed corpus file shows up as a wrong input
    // size and not as a wrong stream.
    std::size_t inputSize;
    std::size_t streamSize;
    const char* sha256;
    // Longest code, in bits, that the reference decoder reports for the stream.
    unsigned maxCodeLength;
};

// Keyed by bare file name, as CorpusFiles lists them; the map is built on the first call and
// shared by both tests.
const std::map<std::string, Golden>& Pinned() {
    static const std::map<std::string, Golden> pinned = {
        {"alice29.txt",
         {152089, 64947, "83c85820a7bfb169a52df9b3899c30151ded0a83a5d58130981e4cabcd5306a2", 15}},
        {"fireworks.jpeg",
         {123093, 123105, "f8bc93c7604c5c71a7d22903a793a505ac551357fab10e61d8124e33cb38bce7", 12}},
        {"html_x_4",
         {409600, 69560, "16028a30dddaa75410da1f78db51ea63b4d9e7036c1efbeef032a76e3e59bc70", 13}},
        {"kppkn.gtb",
         {184320, 44134, "53efa1fe87e4af1b707cc92c618a87cc5ae92de65ed8d5e6986323d2e709103c", 14}},
    };
    return pinned;
}

// Guards the digest test below, which passes over a file without an entry and would otherwise let
// a new corpus file go unchecked.
TEST(CorpusStreams, EveryCorpusFileHasPinnedFigures) {
    for (const std::string& name : vintu::test::CorpusFiles()) {
        EXPECT_TRUE(Pinned().count(name)) << name << " has no pinned size and digest";
    }
}

TEST(CorpusStreams, SizeAndDigestOfEachCompressedFile) {
    for (const std::string& name : vintu::test::CorpusFiles()) {
        SCOPED_TRACE(name);
        auto it = Pinned().find(name);
        if (it == Pinned().end()) continue;
        const Golden& g = it->second;
        const auto input = vintu::test::ReadFileBytes(std::string(VINTU_CORPUS_DIR) + "/" + name);
        // A mismatch ends the whole test, leaving later files unchecked, while the EXPECT lines
        // below carry on.
        ASSERT_EQ(input.size(), g.inputSize);
        const auto c = vintu::test::CompressBytes(input);
        EXPECT_EQ(c.count, static_cast<std::int32_t>(input.size()));
        EXPECT_EQ(c.stream.size(), g.streamSize);
        EXPECT_EQ(vintu::test::Sha256Hex(c.stream), g.sha256);

        const auto d =
            vintu::test::ReferenceDecode(c.stream, static_cast<std::int32_t>(input.size()));
        EXPECT_TRUE(d.output == input) << "the reference restorer disagrees";
        EXPECT_EQ(d.maxCodeLength, g.maxCodeLength);
        // Input bytes covered by each item: a symbol below 256 is one literal byte, a higher one a
        // match of symbol - 253 bytes, so 256 gives 3 and 313 gives 60.
        std::vector<unsigned> lengths;
        for (const auto& item : d.items)
            lengths.push_back(item.symbol < 256 ? 1 : item.symbol - 253);
        EXPECT_EQ(c.sourceRequests, vintu::test::ExpectedCompressRequests(input.size(), lengths));
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// Fault: symbol codes longer than 16 bits were gathered in a 16-bit word, so their bits nearest
// the root fell out and the stream could not be restored. The tree is not kept within 16 levels:
// symbol weights that grow like the Fibonacci numbers make it a deep chain, and a symbol never
// seen before then sits below the whole chain. Its code must go out whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bit_io.hpp"
#include "codec_driver.hpp"
#include "frozen_reference.hpp"
#include "huffman_model.hpp"
#include "level_coder.hpp"
#include "long_codes.hpp"
#include "test_bit_writer.hpp"
#include "vintu/vintu.h"
#include "workspace.hpp"

namespace {

using vintu::test::Below;
using vintu::test::Bytes;
using vintu::test::Collect;
using vintu::test::Serve;

// The writer's model from the start, with its code book, and a bit writer into bytes.
struct BookedModel {
    BookedModel() {
        vintu::detail::InitModel(ws);
        vintu::detail::BookModel(ws, book);
    }
    vintu::detail::Workspace ws;
    vintu::detail::CodeBook book;
};
struct CollectedBits {
    Bytes bytes;
    Collect sink{&bytes};
    vintu::detail::BitWriter<Collect> writer{sink};
};

std::atomic<unsigned> longestCode{0};
std::atomic<unsigned> longCodes{0};

class LongSymbolCodes : public testing::Test {
  protected:
    void SetUp() override {
        longestCode = 0;
        longCodes = 0;
    }
};

}  // namespace

// Defined here, in place of the library's (long_codes.hpp): every long code emitted is counted.
void vintu::detail::NoteLongCode(unsigned length) noexcept {
    longCodes.fetch_add(1);
    unsigned seen = longestCode.load();
    while (length > seen && !longestCode.compare_exchange_weak(seen, length)) {
    }
}

namespace {

// Counts for a chain above `units` leaves of weight 1: each count at least the larger of the
// one before and the chain below that, with a margin, as long as the root stays below the
// rebuild limit.
std::vector<unsigned> ChainCounts(unsigned units, double margin) {
    std::vector<unsigned> counts{static_cast<unsigned>(units * (1 + margin)) + 1};
    std::vector<unsigned> chain{units, units + counts[0]};
    for (;;) {
        const unsigned below = std::max(chain[chain.size() - 2], counts.back());
        const auto next = static_cast<unsigned>(below * (1 + margin)) + 1;
        if (chain.back() + next > 32700) break;
        counts.push_back(next);
        chain.push_back(chain.back() + next);
    }
    return counts;
}

// The model alone: nine symbols with Fibonacci-like counts over 305 untouched leaves, then one
// of those leaves. Its code is 18 bits, written whole and read back.
TEST_F(LongSymbolCodes, ModelWritesAnEighteenBitCodeWhole) {
    const std::vector<unsigned> counts = ChainCounts(305, 0.005);
    ASSERT_EQ(counts.size(), 9u);
    std::vector<unsigned> symbols;
    for (unsigned k = 0; k < counts.size(); ++k)
        symbols.insert(symbols.end(), counts[k], 256 + k);
    std::mt19937 rng(18);
    std::shuffle(symbols.begin(), symbols.end(), rng);
    // The deepest of the leaves never seen, found with the frozen reference's model.
    vintu::test::ReferenceModel chain;
    for (unsigned s : symbols)
        chain.Update(s);
    unsigned deepest = 0;
    for (unsigned s = 0; s < 256; ++s) {
        if (chain.Code(s).size() > chain.Code(deepest).size()) deepest = s;
    }
    symbols.push_back(deepest);
    ASSERT_LT(symbols.size() + 314, 0x8000u) << "no rebuild may come first";

    CollectedBits bits;
    const Bytes& stream = bits.bytes;
    BookedModel encoder;
    vintu::test::ReferenceModel reference;
    vintu::test::TestBitWriter expected;
    std::size_t lastCode = 0;
    for (unsigned s : symbols) {
        lastCode = reference.Code(s).size();
        expected.PutText(reference.Code(s));
        reference.Update(s);
        vintu::detail::EncodeSymbol(bits.writer, encoder.ws, encoder.book, s);
    }
    bits.writer.FlushBits();
    EXPECT_EQ(lastCode, 18u);
    EXPECT_EQ(longestCode.load(), 18u);
    EXPECT_EQ(stream, expected.Bytes()) << "every bit of the long code, root end first";

    Serve source{&stream};
    vintu::detail::BitReader<Serve> reader(source);
    vintu::detail::Workspace decoder;
    vintu::detail::InitModel(decoder);
    vintu::detail::CodeIndex index;
    vintu::detail::IndexModel(decoder, index);
    for (std::size_t k = 0; k < symbols.size(); ++k) {
        ASSERT_EQ(vintu::detail::DecodeSymbol(reader, decoder, index), symbols[k])
            << "symbol " << k;
    }
}

// Through Compress: copies of lengths 12 to 20 from earlier in the window, in Fibonacci-like
// proportions, become match symbols with those weights. Three rebuilds shrink the weight of the
// first literals; then bytes never seen before, just ahead of the fourth rebuild, get codes of
// 17 bits. The file must round-trip.
Bytes DeepTreeInput(std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::vector<unsigned> counts = ChainCounts(340, 0.03);
    unsigned total = 0;
    for (unsigned c : counts)
        total += c;
    Bytes in;
    for (int k = 0; k < 300; ++k)
        in.push_back(static_cast<std::uint8_t>(0x80 + (rng() >> 28)));
    std::uint8_t fresh = 1;  // bytes outside 0x80-0x8F never occur but as these probes
    std::size_t followerOfLast = 0;
    for (unsigned k = 0; k < 65000; ++k) {
        if (k >= 62000 && k < 64900 && k % 25 == 0) {
            while (fresh == 0x20 || (fresh >= 0x80 && fresh < 0x90))
                ++fresh;
            in.push_back(fresh++);
            followerOfLast = 0;
        }
        unsigned pick = Below(rng, total);
        unsigned level = 0;
        while (pick >= counts[level])
            pick -= counts[level++];
        const unsigned length = 20 - static_cast<unsigned>(counts.size() - 1 - level);
        const std::size_t low = in.size() > 4000 ? in.size() - 4000 : 0;
        std::size_t from;
        // The copy must not run on into the next one: their first bytes differ.
        do {
            from = low + Below(rng, static_cast<std::uint32_t>(in.size() - low - length));
        } while (followerOfLast != 0 && in[from] == in[followerOfLast]);
        for (unsigned j = 0; j < length; ++j)
            in.push_back(in[from + j]);
        followerOfLast = from + length;
    }
    return in;
}

TEST_F(LongSymbolCodes, CompressedFileWithSeventeenBitCodesRoundTrips) {
    for (std::uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        longestCode = 0;
        const Bytes input = DeepTreeInput(seed);
        const auto c = vintu::test::CompressBytes(input);
        EXPECT_GT(longestCode.load(), 16u) << "the input no longer reaches a long code";
        const auto d =
            vintu::test::ReferenceDecode(c.stream, static_cast<std::int32_t>(input.size()));
        EXPECT_GT(d.maxCodeLength, 16u);
        EXPECT_EQ(d.maxCodeLength, longestCode.load());
        EXPECT_TRUE(d.output == input) << "the reference restorer cannot restore the stream";
        const auto e =
            vintu::test::UncompressBytes(c.stream, static_cast<std::int32_t>(input.size()));
        EXPECT_TRUE(e.output == input) << "the codec cannot restore the stream";
    }
}

// The model split in two for the fast levels' workers: one side counts and logs, the other
// codes each symbol from its copy of the links and replays the log. Over the chain that makes an
// 18-bit code, the leaves below it and enough symbols for several rebuilds, it must put the bits
// the one-piece writer puts, the long codes among them.
TEST_F(LongSymbolCodes, SplitModelWritesTheSameBits) {
    const std::vector<unsigned> counts = ChainCounts(305, 0.005);
    std::vector<unsigned> symbols;
    for (unsigned k = 0; k < counts.size(); ++k)
        symbols.insert(symbols.end(), counts[k], 256 + k);
    std::mt19937 rng(18);
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (unsigned s = 0; s < 256; ++s)
        symbols.push_back(s);  // the leaves below the chain, each once
    for (unsigned k = 0; k < 200000; ++k)
        symbols.push_back(k % 3 == 0 ? Below(rng, 314) : 256 + Below(rng, 9));

    CollectedBits whole;
    BookedModel model;
    for (unsigned s : symbols)
        vintu::detail::EncodeSymbol(whole.writer, model.ws, model.book, s);
    whole.writer.FlushBits();
    const unsigned longest = longestCode.load();
    ASSERT_GT(longest, 16u) << "the symbols no longer reach a long code";

    longestCode = 0;
    CollectedBits split;
    vintu::detail::Workspace counter;
    vintu::detail::InitModel(counter);
    vintu::detail::CountLog log{};
    vintu::detail::StartCountLog(counter, log);
    BookedModel tree;
    // Logged and coded a few hundred symbols at a time, as the chunks hand them on.
    std::vector<std::uint32_t> entries(300 * vintu::detail::LogMostWords);
    for (std::size_t k = 0; k < symbols.size(); k += 300) {
        log.entries = entries.data();
        log.count = 0;
        for (std::size_t j = k; j < std::min(k + 300, symbols.size()); ++j)
            vintu::detail::CountLogged(counter, log, symbols[j]);
        vintu::detail::CodeLogged(split.writer, tree.ws, tree.book, entries.data(), log.count);
    }
    split.writer.FlushBits();
    EXPECT_EQ(longestCode.load(), longest);
    EXPECT_TRUE(split.bytes == whole.bytes) << "the split model's bits differ";
}

}  // namespace

namespace {

// The bound of the C interface rests on the longest code the model can build. Counts that grow
// like the Fibonacci numbers build the deepest tree the weight limit allows; its deepest leaf
// must stay within LongestSymbolCode, and come close to it (else the derivation is off).
TEST_F(LongSymbolCodes, DeepestTreeStaysWithinTheLongestCode) {
    unsigned deepest = 0;
    for (double margin : {0.0, 0.001, 0.01}) {
        BookedModel booked;
        vintu::detail::Workspace& ws = booked.ws;
        vintu::detail::CodeBook& book = booked.book;
        const std::vector<unsigned> counts = ChainCounts(300, margin);
        std::vector<unsigned> symbols;
        for (unsigned k = 0; k < counts.size(); ++k)
            symbols.insert(symbols.end(), counts[k], 256 + k);
        std::mt19937 rng(7);
        std::shuffle(symbols.begin(), symbols.end(), rng);
        for (unsigned s : symbols) {
            const unsigned depth = book.depth[ws.nodeParent[s + vintu::detail::NodeCount]];
            vintu::detail::UpdateForWriter(ws, book, s, depth);
            for (unsigned n = 0; n < vintu::detail::NodeCount; ++n)
                deepest = std::max<unsigned>(deepest, book.depth[n]);
        }
    }
    RecordProperty("deepest", static_cast<int>(deepest));
    EXPECT_LE(deepest, vintu::detail::LongestSymbolCode);
    EXPECT_GE(deepest, vintu::detail::LongestSymbolCode - 3);
}

// The bound holds on the inputs that build the longest codes, on noise, and on tiny inputs.
TEST_F(LongSymbolCodes, CompressBoundHolds) {
    std::vector<Bytes> inputs = {DeepTreeInput(1), DeepTreeInput(2), {}, {0x42}};
    std::mt19937 rng(3);
    for (std::size_t n : {2u, 59u, 60u, 61u, 4096u, 100000u}) {
        Bytes noise(n);
        for (auto& b : noise)
            b = static_cast<std::uint8_t>(rng());
        inputs.push_back(noise);
    }
    for (const Bytes& input : inputs) {
        const auto c = vintu::test::CompressBytes(input);
        EXPECT_LE(c.stream.size(), vintu_compress_bound(input.size())) << input.size();
    }
}

}  // namespace

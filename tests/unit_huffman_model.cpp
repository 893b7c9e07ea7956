// SPDX-License-Identifier: MIT
// The adaptive Huffman model: the starting codes, when the first rebuild happens, what a
// rebuild does to the weights, and the tree's invariants after every update of a long skewed
// sequence, checked against the frozen reference coder's model kept in step with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bit_io.hpp"
#include "codec_driver.hpp"
#include "frozen_reference.hpp"
#include "huffman_model.hpp"
#include "run_end.hpp"
#include "test_bit_writer.hpp"
#include "workspace.hpp"

namespace {

using vintu::detail::Workspace;
using Bytes = std::vector<std::uint8_t>;
using vintu::test::Collect;
using vintu::test::Serve;
constexpr unsigned kNodes = 627;
constexpr unsigned kRoot = 626;
constexpr unsigned kSymbols = 314;

// The code of a symbol in the codec's tree, read off the links as text, root end first.
std::string CodeOf(const Workspace& ws, unsigned symbol) {
    std::string bits;
    for (unsigned n = ws.nodeParent[kNodes + symbol]; n != kRoot; n = ws.nodeParent[n]) {
        bits.insert(bits.begin(), (n & 1) ? '1' : '0');
    }
    return bits;
}

// The symbols of the leaves in order of position.
std::vector<unsigned> LeafOrder(const Workspace& ws) {
    std::vector<unsigned> order;
    for (unsigned n = 0; n < kNodes; ++n) {
        if (ws.nodeChild[n] >= kNodes) order.push_back(ws.nodeChild[n] - kNodes);
    }
    return order;
}

void CopyModel(const Workspace& from, Workspace& to) {
    std::memcpy(to.nodeWeight.get(), from.nodeWeight.get(), 628 * 2);
    std::memcpy(to.nodeParent.get(), from.nodeParent.get(), 942 * 2);
    std::memcpy(to.nodeChild.get(), from.nodeChild.get(), 628 * 2);
}

// Weights in order, every link agreeing with its reverse, each node under exactly one parent,
// internal nodes above their children and holding their sum, the root holding the leaf total.
testing::AssertionResult TreeIsSound(const Workspace& ws) {
    const std::uint16_t* w = ws.nodeWeight.get();
    const std::uint16_t* child = ws.nodeChild.get();
    const std::uint16_t* parent = ws.nodeParent.get();
    if (w[kNodes] != 0xFFFF) return testing::AssertionFailure() << "sentinel changed";
    if (parent[kRoot] != 0) return testing::AssertionFailure() << "root's parent is not 0";
    std::array<std::uint8_t, kNodes + kSymbols> owners{};
    std::uint32_t leafTotal = 0;
    for (unsigned n = 0; n < kNodes; ++n) {
        if (w[n] == 0) return testing::AssertionFailure() << "zero weight at " << n;
        if (n > 0 && w[n - 1] > w[n]) return testing::AssertionFailure() << "order broken at " << n;
        const unsigned c = child[n];
        if (c >= kNodes) {
            if (c >= kNodes + kSymbols) return testing::AssertionFailure() << "bad leaf " << n;
            if (parent[c] != n) return testing::AssertionFailure() << "leaf link of " << n;
            ++owners[c];
            leafTotal += w[n];
            continue;
        }
        if (c % 2 != 0 || c + 1 >= n)
            return testing::AssertionFailure() << "children of " << n << " at " << c;
        if (parent[c] != n || parent[c + 1] != n)
            return testing::AssertionFailure() << "parent links under " << n;
        if (w[n] != w[c] + w[c + 1]) return testing::AssertionFailure() << "sum at " << n;
        ++owners[c];
        ++owners[c + 1];
    }
    for (unsigned n = 0; n < kRoot; ++n) {
        if (owners[n] != 1) return testing::AssertionFailure() << "node " << n << " owners";
    }
    for (unsigned s = 0; s < kSymbols; ++s) {
        if (owners[kNodes + s] != 1) return testing::AssertionFailure() << "symbol " << s;
    }
    if (leafTotal != w[kRoot]) return testing::AssertionFailure() << "root is not the leaf sum";
    return testing::AssertionSuccess();
}

testing::AssertionResult SameAsReference(const Workspace& ws,
                                         const vintu::test::ReferenceModel& m) {
    if (std::memcmp(ws.nodeWeight.get(), m.Weights(), kNodes * 2) != 0 ||
        std::memcmp(ws.nodeChild.get(), m.Children(), kNodes * 2) != 0) {
        return testing::AssertionFailure() << "differs from the reference model";
    }
    return testing::AssertionSuccess();
}

// The writer's count of one symbol, with the depth its book gives.
void CountForWriter(Workspace& ws, vintu::detail::CodeBook& book, unsigned symbol) {
    vintu::detail::UpdateForWriter(ws, book, symbol, book.depth[ws.nodeParent[kNodes + symbol]]);
}

TEST(HuffmanModel, StartingTreeCodes) {
    Workspace ws;
    vintu::detail::InitModel(ws);
    ASSERT_TRUE(TreeIsSound(ws));
    EXPECT_EQ(ws.nodeParent[kNodes + 0], 0);
    EXPECT_EQ(ws.nodeParent[0], 314);
    EXPECT_EQ(ws.nodeParent[1], 314);
    const struct {
        unsigned symbol;
        const char* code;
    } known[] = {{0, "110001100"},  {0x20, "110101100"}, {0x61, "111101101"}, {115, "111111111"},
                 {116, "00000000"}, {255, "10001011"},   {256, "10001100"},   {313, "11000101"}};
    for (const auto& c : known)
        EXPECT_EQ(CodeOf(ws, c.symbol), c.code) << c.symbol;
    vintu::test::ReferenceModel reference;
    for (unsigned s = 0; s < kSymbols; ++s) {
        EXPECT_EQ(ws.nodeParent[kNodes + s], s);
        EXPECT_EQ(CodeOf(ws, s).size(), s < 116 ? 9u : 8u) << s;
        EXPECT_EQ(CodeOf(ws, s), reference.Code(s)) << s;
    }
}

// EncodeSymbol writes the path, DecodeSymbol follows it, and both update: over a long run with
// rebuilds the two sides stay in step, and the bits are the paths in the reference's tree.
TEST(HuffmanModel, EncodeAndDecodeStayInStepAndWriteTheTreePath) {
    std::mt19937 rng(314);
    std::vector<unsigned> symbols(70000);
    for (auto& s : symbols)
        s = vintu::test::Below(rng, 4) == 0 ? vintu::test::Below(rng, 314) : 256 + rng() % 8;

    Bytes stream;
    Collect sink{&stream};
    vintu::detail::BitWriter<Collect> writer(sink);
    Workspace encoder;
    vintu::detail::InitModel(encoder);
    vintu::detail::CodeBook book;
    vintu::detail::BookModel(encoder, book);
    vintu::test::ReferenceModel reference;
    vintu::test::TestBitWriter expected;
    for (unsigned s : symbols) {
        vintu::detail::EncodeSymbol(writer, encoder, book, s);
        expected.PutText(reference.Code(s));
        reference.Update(s);
    }
    writer.FlushBits();
    ASSERT_EQ(stream, expected.Bytes());

    Serve source{&stream};
    vintu::detail::BitReader<Serve> reader(source);
    Workspace decoder;
    vintu::detail::InitModel(decoder);
    vintu::detail::CodeIndex index;
    vintu::detail::IndexModel(decoder, index);
    for (std::size_t k = 0; k < symbols.size(); ++k) {
        ASSERT_EQ(vintu::detail::DecodeSymbol(reader, decoder, index), symbols[k])
            << "symbol " << k;
    }
}

TEST(HuffmanModel, FirstRebuildComesInsideThe32455thUpdate) {
    Workspace ws;
    vintu::detail::InitModel(ws);
    vintu::detail::CodeBook book;
    vintu::detail::BookModel(ws, book);
    vintu::test::ReferenceModel reference;
    std::mt19937 rng(5);
    for (unsigned k = 1; k <= 32455; ++k) {
        const unsigned symbol = rng() % 40;
        const std::uint16_t before = ws.nodeWeight[kRoot];
        CountForWriter(ws, book, symbol);
        reference.Update(symbol);
        const std::uint16_t after = ws.nodeWeight[kRoot];
        if (k < 32455) {
            ASSERT_EQ(after, before + 1) << "rebuilt early, in update " << k;
        } else {
            EXPECT_EQ(before, 0x8000);
            EXPECT_LT(after, 0x8000 / 2 + 314) << "update 32455 rebuilds before counting";
        }
    }
    EXPECT_TRUE(TreeIsSound(ws));
    EXPECT_TRUE(SameAsReference(ws, reference));
}

TEST(HuffmanModel, RebuildHalvesRoundingUpAndKeepsTheLeafOrder) {
    Workspace ws;
    vintu::detail::InitModel(ws);
    vintu::detail::CodeBook book;
    vintu::detail::BookModel(ws, book);
    vintu::test::ReferenceModel reference;
    const struct {
        unsigned symbol;
        unsigned updates;
        std::uint16_t halved;
    } cases[] = {{10, 0, 1}, {20, 1, 1}, {30, 2, 2}, {40, 161, 81}, {50, 1000, 501}};
    for (const auto& c : cases) {
        for (unsigned k = 0; k < c.updates; ++k) {
            CountForWriter(ws, book, c.symbol);
            reference.Update(c.symbol);
        }
    }
    const std::vector<unsigned> order = LeafOrder(ws);
    vintu::detail::RebuildModel(ws);
    reference.Rebuild();
    ASSERT_TRUE(TreeIsSound(ws));
    EXPECT_TRUE(SameAsReference(ws, reference));
    EXPECT_EQ(LeafOrder(ws), order);
    for (const auto& c : cases) {
        EXPECT_EQ(ws.nodeWeight[ws.nodeParent[kNodes + c.symbol]], c.halved) << c.symbol;
    }
    EXPECT_EQ(ws.nodeWeight[kRoot], 309u + 1 + 1 + 2 + 81 + 501);
}

// 300,000 skewed symbols, about eighteen rebuilds, counted by the reader. After every update the
// tree is sound and equal to the reference model's; at every rebuild the leaves keep their order
// and halve.
TEST(HuffmanModel, LongSkewedSequenceKeepsTheTreeSound) {
    std::mt19937 rng(271828);
    std::vector<unsigned> permutation(kSymbols);
    std::iota(permutation.begin(), permutation.end(), 0u);
    std::shuffle(permutation.begin(), permutation.end(), rng);

    Workspace ws;
    Workspace trial;
    vintu::detail::InitModel(ws);
    vintu::detail::CodeIndex index;
    vintu::detail::CodeIndex trialIndex;
    vintu::detail::IndexModel(ws, index);
    vintu::test::ReferenceModel reference;
    unsigned rebuilds = 0;
    auto count = [](Workspace& model, vintu::detail::CodeIndex& kept, unsigned symbol) {
        const unsigned position = model.nodeParent[kNodes + symbol];
        vintu::detail::UpdateForReader(model, kept, position, kept.depth[position]);
    };
    for (unsigned k = 1; k <= 300000; ++k) {
        // Cubing a uniform pick makes a few symbols common and most rare.
        const std::uint64_t u = vintu::test::Below(rng, 1u << 16);
        unsigned symbol = permutation[((u * u * u) >> 32) * kSymbols >> 16];
        if (k % 7 == 0) symbol = permutation[rng() % kSymbols];

        const bool rebuilding = ws.nodeWeight[kRoot] == 0x8000;
        if (rebuilding) {
            ++rebuilds;
            CopyModel(ws, trial);
            vintu::detail::RebuildModel(trial);
            ASSERT_TRUE(TreeIsSound(trial)) << "rebuild before update " << k;
            ASSERT_EQ(LeafOrder(trial), LeafOrder(ws)) << "leaf order, update " << k;
            for (unsigned s = 0; s < kSymbols; ++s) {
                const unsigned before = ws.nodeWeight[ws.nodeParent[kNodes + s]];
                ASSERT_EQ(trial.nodeWeight[trial.nodeParent[kNodes + s]], (before + 1) / 2)
                    << "symbol " << s << ", update " << k;
            }
            vintu::detail::IndexModel(trial, trialIndex);
            count(trial, trialIndex, symbol);
        }
        count(ws, index, symbol);
        reference.Update(symbol);
        ASSERT_TRUE(TreeIsSound(ws)) << "after update " << k;
        ASSERT_TRUE(SameAsReference(ws, reference)) << "after update " << k;
        if (rebuilding) {
            // The update rebuilt exactly as RebuildModel alone does, then counted the symbol.
            ASSERT_EQ(0, std::memcmp(ws.nodeWeight.get(), trial.nodeWeight.get(), kNodes * 2));
            ASSERT_EQ(0, std::memcmp(ws.nodeChild.get(), trial.nodeChild.get(), kNodes * 2));
        }
    }
    EXPECT_GE(rebuilds, 15u);
}

// The reader's index and the writer's book are kept by their own updates: over a long skewed run
// with rebuilds and exchanges at every depth they stay equal to ones built afresh from the tree,
// and the tree equals the one the frozen reference's update keeps.
TEST(HuffmanModel, KeptIndexAndBookEqualFreshOnesAfterEveryUpdate) {
    std::mt19937 rng(161803);
    vintu::test::ReferenceModel reference;
    Workspace indexed;
    Workspace booked;
    vintu::detail::InitModel(indexed);
    vintu::detail::InitModel(booked);
    vintu::detail::CodeIndex index;
    vintu::detail::CodeIndex fresh;
    vintu::detail::IndexModel(indexed, index);
    vintu::detail::CodeBook book;
    vintu::detail::CodeBook freshBook;
    vintu::detail::BookModel(booked, book);
    for (unsigned k = 1; k <= 120000; ++k) {
        // Phases of different skew move nodes between depths near the root and far from it.
        const unsigned phase = k / 9000 % 3;
        const std::uint64_t u = vintu::test::Below(rng, 1u << 16);
        unsigned symbol = phase == 0   ? static_cast<unsigned>((u * u * u) >> 32) * kSymbols >> 16
                          : phase == 1 ? static_cast<unsigned>(rng() % kSymbols)
                                       : 300 - static_cast<unsigned>(rng() % 24);
        std::string code = CodeOf(indexed, symbol);
        reference.Update(symbol);
        vintu::detail::UpdateForReader(indexed, index, indexed.nodeParent[kNodes + symbol],
                                       static_cast<unsigned>(code.size()));
        vintu::detail::UpdateForWriter(booked, book, symbol, static_cast<unsigned>(code.size()));
        ASSERT_EQ(0, std::memcmp(reference.Weights(), indexed.nodeWeight.get(), kNodes * 2))
            << "update " << k;
        ASSERT_EQ(0, std::memcmp(reference.Children(), indexed.nodeChild.get(), kNodes * 2))
            << "update " << k;
        ASSERT_EQ(0, std::memcmp(reference.Weights(), booked.nodeWeight.get(), kNodes * 2))
            << "update " << k;
        ASSERT_EQ(0, std::memcmp(reference.Children(), booked.nodeChild.get(), kNodes * 2))
            << "update " << k;
        vintu::detail::IndexModel(indexed, fresh);
        ASSERT_EQ(0, std::memcmp(index.depth, fresh.depth, sizeof fresh.depth)) << "update " << k;
        ASSERT_EQ(0, std::memcmp(index.firstBits, fresh.firstBits, sizeof fresh.firstBits))
            << "update " << k;
        vintu::detail::BookModel(booked, freshBook);
        ASSERT_EQ(0, std::memcmp(book.depth, freshBook.depth, sizeof freshBook.depth))
            << "update " << k;
        for (unsigned n = 0; n < kNodes; ++n) {
            if (fresh.depth[n] < vintu::detail::IndexBits) {
                ASSERT_EQ(index.prefix[n], fresh.prefix[n]) << "update " << k << ", position " << n;
            }
            if (freshBook.depth[n] <= 16) {
                ASSERT_EQ(book.code[n], freshBook.code[n]) << "update " << k << ", position " << n;
            }
        }
    }
    for (unsigned s = 0; s < kSymbols; ++s) {
        EXPECT_EQ(index.depth[indexed.nodeParent[kNodes + s]], CodeOf(indexed, s).size()) << s;
    }
}

// The run scan in both forms against the run laid out: runs of 0 to 20 nodes after every start
// near either end and one in the middle, so that a run ends inside, at and past the eight
// weights the SSE2 form compares at once, and near the sentinel, where the SSE2 form must fall
// back to the plain scan. The weights sit in an array of exactly NodeWeightSize, so that a read
// past the sentinel is a fault under the address sanitizer. Weights of 0x8000 and more check
// the compare of 16-bit weights as signed lanes.
TEST(HuffmanModel, RunEndFormsAgreeWithTheRunLaidOut) {
    using vintu::detail::NodeWeightSize;
    std::vector<unsigned> starts;
    for (unsigned n = 0; n < 12; ++n)
        starts.push_back(n);
    for (unsigned n = kNodes - 24; n < kNodes; ++n)
        starts.push_back(n);
    starts.push_back(311);
    for (const std::uint16_t weight :
         {std::uint16_t{1}, std::uint16_t{0x7FFF}, std::uint16_t{0x8000}, std::uint16_t{0xFFFE}}) {
        for (unsigned n : starts) {
            for (unsigned length = 0; length <= 40; ++length) {
                // Lighter nodes up to n, the run, heavier ones after it, the sentinel last.
                std::vector<std::uint16_t> nodeWeight(NodeWeightSize);
                const unsigned end = std::min(n + length, kNodes - 1);
                for (unsigned p = 0; p < kNodes; ++p) {
                    nodeWeight[p] = p <= n     ? static_cast<std::uint16_t>(weight - 1)
                                    : p <= end ? weight
                                               : static_cast<std::uint16_t>(weight + 1);
                }
                nodeWeight[kNodes] = 0xFFFF;
                SCOPED_TRACE(testing::Message()
                             << "weight " << weight << ", start " << n << ", run of " << length);
                EXPECT_EQ(vintu::detail::RunEndPlain(nodeWeight.data(), n, weight), end);
#if defined(VINTU_SSE2)
                EXPECT_EQ(vintu::detail::RunEndSse2(nodeWeight.data(), n, weight), end);
#endif
            }
        }
    }
#if !defined(VINTU_SSE2)
    GTEST_SKIP() << "the plain form was checked; this build has no SSE2 form to check";
#endif
}

}  // namespace

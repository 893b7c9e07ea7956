// SPDX-License-Identifier: MIT
// The match finder: driven over whole inputs the way the compressor drives it, every insertion
// must report the longest match among the positions the trees hold (checked by brute force),
// and hand-built trees show the tie rules, the replacement of an equal string and deletion;
// the walks' string comparators are held in both their forms to the expected answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec_driver.hpp"
#include "match_finder.hpp"
#include "match_tree_walk.hpp"
#include "workspace.hpp"

namespace {

using vintu::detail::DeleteString;
using vintu::detail::FirstRoot;
using vintu::detail::HeadEnd;
using vintu::detail::InsertString;
using vintu::detail::MaxMatch;
using vintu::detail::NoNode;
using vintu::detail::ResetTrees;
using vintu::detail::RootCount;
using vintu::detail::SlideWindow;
using vintu::detail::StartPosition;
using vintu::detail::WindowBytes;
using vintu::detail::WindowMask;
using vintu::detail::WindowSize;
using vintu::detail::Workspace;
using vintu::test::Bytes;

unsigned Wrap(int v) {
    return static_cast<unsigned>(v) & WindowMask;
}

// Leading bytes, from byte 0, that the 60-byte strings at a and b share.
unsigned CommonFromStart(const std::uint8_t* window, unsigned a, unsigned b) {
    unsigned k = 0;
    while (k < MaxMatch && window[a + k] == window[b + k])
        ++k;
    return k;
}

std::vector<unsigned> HeldPositions(const Workspace& ws) {
    std::vector<unsigned> held;
    for (unsigned p = 0; p < WindowSize; ++p) {
        if (ws.treeParent[p] != NoNode) held.push_back(p);
    }
    return held;
}

// Every tree, walked from its root, is a binary search tree on bytes 1 to 59 whose parent links
// agree with the child links, and together the trees hold exactly the positions that have a
// parent.
testing::AssertionResult TreesAreSound(const Workspace& ws) {
    const std::uint8_t* window = ws.window.get();
    std::vector<bool> seen(WindowSize, false);
    std::size_t count = 0;
    for (unsigned b = 0; b < RootCount; ++b) {
        std::vector<unsigned> inorder;
        std::vector<unsigned> stack;
        unsigned n = ws.treeRight[FirstRoot + b];
        if (n != NoNode && ws.treeParent[n] != FirstRoot + b)
            return testing::AssertionFailure() << "top of tree " << b;
        while (n != NoNode || !stack.empty()) {
            while (n != NoNode) {
                if (n >= WindowSize) return testing::AssertionFailure() << "bad link " << n;
                if (seen[n]) return testing::AssertionFailure() << "node twice " << n;
                seen[n] = true;
                ++count;
                if (window[n] != b) return testing::AssertionFailure() << "first byte " << n;
                for (unsigned c : {ws.treeLeft[n], ws.treeRight[n]}) {
                    if (c != NoNode && ws.treeParent[c] != n)
                        return testing::AssertionFailure() << "parent of " << c;
                }
                stack.push_back(n);
                n = ws.treeLeft[n];
            }
            n = stack.back();
            stack.pop_back();
            inorder.push_back(n);
            n = ws.treeRight[n];
        }
        for (std::size_t k = 1; k < inorder.size(); ++k) {
            if (std::memcmp(window + inorder[k - 1] + 1, window + inorder[k] + 1, MaxMatch - 1) >=
                0)
                return testing::AssertionFailure() << "order in tree " << b;
        }
        // Each node holds its neighbours in that order while it is kept, as the walks that
        // start from a finger read them.
        for (std::size_t k = 0; ws.ordered && k < inorder.size(); ++k) {
            const unsigned before = k == 0 ? NoNode : inorder[k - 1];
            const unsigned after = k + 1 == inorder.size() ? NoNode : inorder[k + 1];
            if (ws.treeOrder[2 * inorder[k]] != before || ws.treeOrder[2 * inorder[k] + 1] != after)
                return testing::AssertionFailure() << "neighbours of " << inorder[k];
        }
    }
    if (count != HeldPositions(ws).size())
        return testing::AssertionFailure() << "positions with a parent outside every tree";
    return testing::AssertionSuccess();
}

// Runs the match finder over an input as the compressor does and checks every insertion.
class Driver {
  public:
    explicit Driver(const Bytes& input) : input_(input) {
        window_ = ws_.window.get();
        ResetTrees(ws_);
        std::memset(window_, 0, WindowBytes);
        std::memset(window_, 0x20, StartPosition);
        for (std::size_t k = 0; k < MaxMatch && k < input.size(); ++k)
            window_[StartPosition + k] = input[k];
        next_ = std::min<std::size_t>(MaxMatch, input.size());
    }

    void Run(std::size_t checkTreesEvery, bool expectLongMatches = true) {
        for (unsigned i = 1; i <= MaxMatch; ++i)
            InsertAndCheck(r_ - i);
        InsertAndCheck(r_);
        for (std::size_t step = 1; next_ < input_.size(); ++step) {
            DeleteString(ws_, s_);
            window_[s_] = input_[next_++];
            if (s_ < MaxMatch - 1) window_[s_ + WindowSize] = window_[s_];
            s_ = Wrap(static_cast<int>(s_) + 1);
            r_ = Wrap(static_cast<int>(r_) + 1);
            InsertAndCheck(r_);
            if (HasFatalFailure()) return;
            if (step % checkTreesEvery == 0) {
                ASSERT_TRUE(TreesAreSound(ws_)) << "step " << step;
            }
        }
        // The input is exhausted: the look-ahead drains, its tail reading stale window bytes.
        for (unsigned len = static_cast<unsigned>(std::min<std::size_t>(MaxMatch, input_.size()));
             len > 1;) {
            DeleteString(ws_, s_);
            s_ = Wrap(static_cast<int>(s_) + 1);
            r_ = Wrap(static_cast<int>(r_) + 1);
            --len;
            InsertAndCheck(r_);
            if (HasFatalFailure()) return;
        }
        ASSERT_TRUE(TreesAreSound(ws_));
        if (expectLongMatches) {
            EXPECT_GT(longMatches_, 0u) << "no 60-byte match was exercised";
        }
    }

  private:
    static bool HasFatalFailure() { return testing::Test::HasFatalFailure(); }

    void InsertAndCheck(unsigned r) {
        held_.clear();
        unsigned best = 0;
        const std::uint16_t* parent = ws_.treeParent.get();
        for (unsigned p = 0; p < WindowSize; ++p) {
            if (parent[p] == NoNode) continue;
            held_.push_back(p);
            if (p != r && window_[p] == window_[r])
                best = std::max(best, CommonFromStart(window_, r, p));
        }
        const std::vector<unsigned>& held = held_;
        if (best < 3) best = 0;
        InsertString(ws_, r);
        ASSERT_EQ(static_cast<unsigned>(ws_.matchLength), best) << "inserting " << r;
        if (best == 0) {
            ASSERT_NE(ws_.treeParent[r], NoNode);
            return;
        }
        const unsigned from = Wrap(static_cast<int>(r) - ws_.matchOffset - 1);
        ASSERT_TRUE(std::binary_search(held.begin(), held.end(), from)) << "inserting " << r;
        ASSERT_EQ(CommonFromStart(window_, r, from), best) << "inserting " << r;
        if (best == MaxMatch) {
            ++longMatches_;
            ASSERT_EQ(ws_.treeParent[from], NoNode) << "the equal string leaves the tree";
        }
        ASSERT_NE(ws_.treeParent[r], NoNode);
    }

    Workspace ws_;
    std::uint8_t* window_;
    const Bytes& input_;
    std::size_t next_ = 0;
    unsigned r_ = StartPosition;
    unsigned s_ = 0;
    std::size_t longMatches_ = 0;
    std::vector<unsigned> held_;
};

TEST(MatchFinder, LongestHeldMatchOnRandomBytesOfSmallAlphabets) {
    for (std::uint32_t alphabet : {2u, 3u, 16u, 256u}) {
        SCOPED_TRACE(alphabet);
        std::mt19937 rng(1000 + alphabet);
        Bytes input(10000);
        for (auto& b : input)
            b = static_cast<std::uint8_t>('a' + vintu::test::Below(rng, alphabet));
        // Long repeats so that 60-byte matches and replacements happen.
        for (std::size_t k = 5000; k < 5600; ++k)
            input[k] = input[k - 1500];
        Driver(input).Run(500);
    }
}

TEST(MatchFinder, LongestHeldMatchOnText) {
    std::mt19937 rng(42);
    Driver(vintu::test::TextWords(rng, 14000)).Run(1000, false);
}

TEST(MatchFinder, LongestHeldMatchOnRunsAndShortInputs) {
    std::mt19937 rng(43);
    Driver(vintu::test::LongRuns(rng, 9000)).Run(1000);
    for (std::size_t n : {0u, 1u, MaxMatch - 1u, MaxMatch + 0u, MaxMatch + 1u, 200u}) {
        SCOPED_TRACE(n);
        Bytes input(n, 0x20);  // spaces like the window's start
        Driver(input).Run(50, n > 0);
    }
}

// How the trees' order is kept through a SlideWindow run: as the window chooses it by
// stretches, from the start, or from an order written midway from the trees as they stand.
enum class OrderMode { Chosen, FromStart, Midway };

void SlideAgainstSingleSteps(const Bytes& input, OrderMode mode, std::mt19937& rng) {
    Workspace one;
    Workspace batch;
    for (Workspace* ws : {&one, &batch}) {
        ResetTrees(*ws);
        std::memset(ws->window.get(), 0, WindowBytes);
        std::memset(ws->window.get(), 0x20, StartPosition);
        std::memcpy(ws->window.get() + StartPosition, input.data(), MaxMatch);
    }
    if (mode == OrderMode::FromStart) batch.ordered = true;
    for (Workspace* ws : {&one, &batch}) {
        for (unsigned i = 1; i <= MaxMatch; ++i)
            InsertString(*ws, StartPosition - i);
        InsertString(*ws, StartPosition);
    }
    unsigned s = 0;
    unsigned r = StartPosition;
    std::size_t next = MaxMatch;
    bool wasOrdered = batch.ordered;
    int switches = 0;
    for (std::size_t chunk = 0; next < input.size(); ++chunk) {
        if (mode == OrderMode::Midway && chunk == 200) {
            vintu::detail::tree_walk::OrderTrees(vintu::detail::tree_walk::TreeLinksOf(batch));
            batch.ordered = true;
        }
        const auto count = static_cast<unsigned>(
            std::min<std::size_t>(1 + vintu::test::Below(rng, MaxMatch), input.size() - next));
        // In Chosen mode a middle third of the input gets no hints, so that the order is
        // dropped there and written again after it.
        const bool hinted =
            mode != OrderMode::Chosen || next < input.size() / 3 || next > 2 * input.size() / 3;
        unsigned distance = 0;
        switch (hinted ? vintu::test::Below(rng, 3) : 2) {
            case 0:
                if (batch.matchLength >= 3) distance = static_cast<unsigned>(batch.matchOffset) + 1;
                break;
            case 1:
                distance = 1 + static_cast<unsigned>(vintu::test::Below(rng, WindowMask));
                break;
            default:
                break;
        }
        SlideWindow(batch, s, r, input.data() + next, count, distance);
        if (batch.ordered != wasOrdered) ++switches;
        wasOrdered = batch.ordered;
        for (unsigned k = 0; k < count; ++k) {
            DeleteString(one, s);
            one.window[s] = input[next + k];
            if (s < MaxMatch - 1) one.window[s + WindowSize] = input[next + k];
            s = Wrap(static_cast<int>(s) + 1);
            r = Wrap(static_cast<int>(r) + 1);
            one.equalDistance = 0;  // no hint: every single step walks from the root
            InsertString(one, r);
        }
        next += count;
        ASSERT_EQ(0, std::memcmp(one.window.get(), batch.window.get(), WindowBytes)) << chunk;
        ASSERT_EQ(0, std::memcmp(one.treeLeft.get(), batch.treeLeft.get(), WindowSize * 2))
            << chunk;
        ASSERT_EQ(0, std::memcmp(one.treeParent.get(), batch.treeParent.get(), WindowSize * 2))
            << chunk;
        ASSERT_EQ(0, std::memcmp(one.treeRight.get(), batch.treeRight.get(), WindowSize * 2))
            << chunk;
        ASSERT_EQ(0, std::memcmp(one.treeRight.get() + FirstRoot, batch.treeRight.get() + FirstRoot,
                                 RootCount * 2))
            << chunk;
        ASSERT_EQ(one.matchLength, batch.matchLength) << chunk;
        if (one.matchLength >= 3) {
            ASSERT_EQ(one.matchOffset, batch.matchOffset) << chunk;
        }
        if (chunk % 64 == 0) {
            ASSERT_TRUE(TreesAreSound(batch)) << chunk;
        }
    }
    if (mode == OrderMode::Chosen) {
        // Kept, dropped in the unhinted third, and written again after it.
        EXPECT_EQ(switches, 3);
    } else {
        EXPECT_TRUE(batch.ordered);
    }
}

// SlideWindow over runs of 1 to 60 bytes must leave every link exactly as the same steps taken
// one at a time by whole walks from the root do, and report the last insertion's match. The
// inputs give keys in the same tree back to back (runs), deletions in the tree of a walk under
// way, long repeats with 60-byte replacements (where SlideWindow finds each key's equal from
// the last one's), and the wrap of the ring and its mirror. The distance hint is the one the
// compressor gives (the last match's) or any other, or none: the walks that start from the
// fingers must end where the walks from the root do, whether the finger is near the key, far
// from it or in another tree, and with the order kept from the start, written midway or chosen
// by the window (kept, dropped and written again).
TEST(MatchFinder, SlideWindowMatchesSingleSteps) {
    std::mt19937 rng(44);
    Bytes small(30000);
    for (auto& b : small)
        b = static_cast<std::uint8_t>('a' + vintu::test::Below(rng, 3));
    for (std::size_t k = 15000; k < 17000; ++k)
        small[k] = small[k - 2100];
    for (const Bytes& input :
         {vintu::test::TextWords(rng, 30000), vintu::test::LongRuns(rng, 30000), small}) {
        for (OrderMode mode : {OrderMode::FromStart, OrderMode::Midway}) {
            SCOPED_TRACE(static_cast<int>(mode));
            SlideAgainstSingleSteps(input, mode, rng);
        }
    }
    SlideAgainstSingleSteps(vintu::test::TextWords(rng, 150000), OrderMode::Chosen, rng);
}

TEST(MatchFinder, CommonLengthAgreesWithAPlainLoop) {
    std::mt19937 rng(61);
    std::vector<std::uint8_t> bufferA(160);
    std::vector<std::uint8_t> bufferB(160);
    for (int round = 0; round < 20000; ++round) {
        const unsigned offA = rng() % 32;
        const unsigned offB = rng() % 32;
        std::uint8_t* a = bufferA.data() + offA;
        std::uint8_t* b = bufferB.data() + offB;
        for (unsigned k = 0; k < MaxMatch + 1; ++k)
            a[k] = b[k] = static_cast<std::uint8_t>(rng());
        a[0] = static_cast<std::uint8_t>(rng());  // byte 0 is taken to agree
        const unsigned firstDiff =
            1 +
            rng() % (MaxMatch + 1);  // MaxMatch or more: only the byte past the strings, or none
        if (firstDiff <= MaxMatch) {
            for (unsigned k = firstDiff; k < MaxMatch + 1; ++k)
                b[k] = static_cast<std::uint8_t>(rng());
            b[firstDiff] = static_cast<std::uint8_t>(a[firstDiff] ^ (1u << (rng() % 8)));
        }
        // Callers may skip bytes they know agree: any start up to the first difference.
        const unsigned start = 1 + rng() % std::min(firstDiff, unsigned{MaxMatch});
        unsigned expected = start;
        while (expected < MaxMatch && a[expected] == b[expected])
            ++expected;
        int cmp = 7;
        const unsigned got = vintu::detail::CommonLength(a, b, cmp, start);
        ASSERT_EQ(got, expected) << "round " << round << " start " << start;
        ASSERT_EQ(vintu::detail::CommonLength(a, b, cmp), expected) << "round " << round;
        if (expected < MaxMatch) {
            ASSERT_EQ(cmp > 0, a[expected] > b[expected]) << "round " << round;
            ASSERT_NE(cmp, 0) << "round " << round;
        }
    }
}

// Hand-built trees: strings of 60 bytes placed at chosen positions, all starting with 'Q'
// unless said otherwise, ordered by their second byte.
class HandBuiltTrees : public testing::Test {
  protected:
    void SetUp() override {
        ResetTrees(ws);
        for (unsigned p = 0; p < WindowBytes; ++p)
            ws.window[p] = static_cast<std::uint8_t>(p * 7 + p / 256);
    }
    // Puts "Q" + `second` + the shared body, the body differing from `agree` bytes on.
    void Place(unsigned p, char first, char second, unsigned agree = MaxMatch) {
        ws.window[p] = static_cast<std::uint8_t>(first);
        ws.window[p + 1] = static_cast<std::uint8_t>(second);
        for (unsigned k = 2; k < MaxMatch + 1; ++k) {
            ws.window[p + k] = k < agree ? static_cast<std::uint8_t>('A' + k % 23)
                                         : static_cast<std::uint8_t>(p + k);
        }
    }
    unsigned Top(char first) const { return ws.treeRight[FirstRoot + std::uint8_t(first)]; }

    Workspace ws;
};

TEST_F(HandBuiltTrees, NewFirstByteStopsAtTheRoot) {
    Place(100, 'Q', 'm');
    InsertString(ws, 100);
    Place(200, 'Z', 'm');
    ws.matchOffset = 1234;
    InsertString(ws, 200);
    EXPECT_EQ(ws.matchLength, 0);
    EXPECT_EQ(Top('Z'), 200u);
    EXPECT_EQ(ws.treeParent[200], FirstRoot + 'Z');
    EXPECT_EQ(ws.treeLeft[200], NoNode);
    EXPECT_EQ(ws.treeRight[200], NoNode);
    EXPECT_EQ(Top('Q'), 100u);
}

TEST_F(HandBuiltTrees, EqualStringReplacesTheOldNodeWhichThenCannotBeDeleted) {
    Place(100, 'Q', 'm');
    Place(300, 'Q', 'c');
    Place(500, 'Q', 't');
    for (unsigned p : {100u, 300u, 500u})
        InsertString(ws, p);
    ASSERT_EQ(Top('Q'), 100u);
    Place(1000, 'Q', 'm');
    ws.window[1060] = static_cast<std::uint8_t>(ws.window[160] + 1);  // the 61st byte differs
    InsertString(ws, 1000);
    EXPECT_EQ(ws.matchLength, MaxMatch);
    EXPECT_EQ(ws.matchOffset, 899);
    EXPECT_EQ(Top('Q'), 1000u);
    EXPECT_EQ(ws.treeParent[1000], FirstRoot + 'Q');
    EXPECT_EQ(ws.treeLeft[1000], 300u);
    EXPECT_EQ(ws.treeRight[1000], 500u);
    EXPECT_EQ(ws.treeParent[300], 1000u);
    EXPECT_EQ(ws.treeParent[500], 1000u);
    EXPECT_EQ(ws.treeParent[100], NoNode);

    const std::vector<std::uint16_t> left(ws.treeLeft.get(), ws.treeLeft.get() + 4098);
    const std::vector<std::uint16_t> right(ws.treeRight.get(), ws.treeRight.get() + 4354);
    const std::vector<std::uint16_t> parent(ws.treeParent.get(), ws.treeParent.get() + 4098);
    DeleteString(ws, 100);
    EXPECT_EQ(left, std::vector<std::uint16_t>(ws.treeLeft.get(), ws.treeLeft.get() + 4098));
    EXPECT_EQ(right, std::vector<std::uint16_t>(ws.treeRight.get(), ws.treeRight.get() + 4354));
    EXPECT_EQ(parent, std::vector<std::uint16_t>(ws.treeParent.get(), ws.treeParent.get() + 4098));
    EXPECT_TRUE(TreesAreSound(ws));
}

// Two candidates of length 10 on the path, at distances 1000 and 400: the nearer wins,
// whichever comes first on the path.
TEST_F(HandBuiltTrees, NearerOfEquallyLongMatchesWins) {
    for (bool farFirst : {true, false}) {
        SCOPED_TRACE(farFirst);
        SetUp();
        const unsigned r = 2000;
        Place(r, 'Q', 'x', 10);
        ws.window[r + 10] = 'e';
        Place(r - 1000, 'Q', 'x', 10);
        ws.window[r - 1000 + 10] = farFirst ? 'a' : 'c';
        Place(r - 400, 'Q', 'x', 10);
        ws.window[r - 400 + 10] = farFirst ? 'c' : 'a';
        InsertString(ws, farFirst ? r - 1000 : r - 400);
        InsertString(ws, farFirst ? r - 400 : r - 1000);
        InsertString(ws, r);
        EXPECT_EQ(ws.matchLength, 10);
        EXPECT_EQ(ws.matchOffset, 399);
    }
}

// Length 5 at distance 400, then length 7 at distance 900 further down: the longer one wins;
// and a shorter nearer one after a longer one does not replace it.
TEST_F(HandBuiltTrees, LaterLongerMatchWinsAndShorterNearerOneDoesNot) {
    for (bool shortFirst : {true, false}) {
        SCOPED_TRACE(shortFirst);
        SetUp();
        const unsigned r = 2000;
        Place(r, 'Q', 'x', 20);
        Place(r - 400, 'Q', 'x', 5);
        Place(r - 900, 'Q', 'x', 7);
        // Both below r; the first inserted is the top, the second must lie on r's side of it.
        const int side = shortFirst ? -1 : +1;
        ws.window[r - 400 + 5] =
            static_cast<std::uint8_t>(ws.window[r + 5] + (shortFirst ? -1 : 1));
        ws.window[r - 900 + 7] = static_cast<std::uint8_t>(ws.window[r + 7] - 1);
        (void)side;
        InsertString(ws, shortFirst ? r - 400 : r - 900);
        InsertString(ws, shortFirst ? r - 900 : r - 400);
        ASSERT_EQ(ws.treeParent[shortFirst ? r - 900 : r - 400], shortFirst ? r - 400 : r - 900);
        InsertString(ws, r);
        EXPECT_EQ(ws.matchLength, 7);
        EXPECT_EQ(ws.matchOffset, 899);
    }
}

TEST_F(HandBuiltTrees, DeleteWithTwoChildrenWhoseLeftChildHasNoRightChild) {
    // p('m') with L('f', whose left is LL 'c') and R('t').
    Place(100, 'Q', 'm');
    Place(200, 'Q', 'f');
    Place(300, 'Q', 't');
    Place(400, 'Q', 'c');
    for (unsigned p : {100u, 200u, 300u, 400u})
        InsertString(ws, p);
    DeleteString(ws, 100);
    EXPECT_EQ(Top('Q'), 200u);
    EXPECT_EQ(ws.treeParent[200], FirstRoot + 'Q');
    EXPECT_EQ(ws.treeLeft[200], 400u);
    EXPECT_EQ(ws.treeRight[200], 300u);
    EXPECT_EQ(ws.treeParent[300], 200u);
    EXPECT_EQ(ws.treeParent[400], 200u);
    EXPECT_EQ(ws.treeParent[100], NoNode);
    EXPECT_TRUE(TreesAreSound(ws));
}

TEST_F(HandBuiltTrees, DeleteWithTwoChildrenTakesTheRightmostOfTheLeftSubtree) {
    // p('m') with L('f') whose right is LR('h') whose left is LRL('g'), and R('t').
    Place(100, 'Q', 'm');
    Place(200, 'Q', 'f');
    Place(300, 'Q', 't');
    Place(400, 'Q', 'h');
    Place(500, 'Q', 'g');
    for (unsigned p : {100u, 200u, 300u, 400u, 500u})
        InsertString(ws, p);
    ASSERT_EQ(ws.treeParent[500], 400u);
    DeleteString(ws, 100);
    EXPECT_EQ(Top('Q'), 400u);
    EXPECT_EQ(ws.treeParent[400], FirstRoot + 'Q');
    EXPECT_EQ(ws.treeLeft[400], 200u);
    EXPECT_EQ(ws.treeRight[400], 300u);
    EXPECT_EQ(ws.treeRight[200], 500u);
    EXPECT_EQ(ws.treeParent[500], 200u);
    EXPECT_EQ(ws.treeParent[200], 400u);
    EXPECT_EQ(ws.treeParent[300], 400u);
    EXPECT_TRUE(TreesAreSound(ws));
    // A leaf and a node with one child go too, and deleting twice does nothing.
    DeleteString(ws, 500);
    DeleteString(ws, 200);
    DeleteString(ws, 200);
    EXPECT_EQ(ws.treeLeft[400], NoNode);
    EXPECT_TRUE(TreesAreSound(ws));
    EXPECT_EQ(HeldPositions(ws), (std::vector<unsigned>{300, 400}));
}

// The SSE2 comparators of the walks against their plain forms and the expected answer, on
// strings that stand at the very end of their own heap buffers, so that a read past them is
// caught by AddressSanitizer.
namespace tw = vintu::detail::tree_walk;

// Two strings of `size` bytes that agree everywhere, bytes at and above 0x80 among them.
struct StringPair {
    explicit StringPair(std::size_t size) : a(size), b(size) {
        for (std::size_t i = 0; i < size; ++i)
            a[i] = b[i] = static_cast<std::uint8_t>(i * 37 + 0x85);
    }
    std::vector<std::uint8_t> a;
    std::vector<std::uint8_t> b;
};

// The values of a and b at the first difference: neighbours, either side of 0x80, both above it,
// and the extremes; each case is also run with a and b swapped.
constexpr std::uint8_t kDiffering[][2] = {{0x41, 0x42}, {0x7F, 0x80}, {0x80, 0xFF}, {0x00, 0xFF}};

TEST(TreeWalkComparators, CommonTailFindsTheFirstDifferenceAndItsOrder) {
    for (unsigned at = HeadEnd; at < MaxMatch; ++at) {
        for (const auto& values : kDiffering) {
            for (const bool aGreater : {false, true}) {
                StringPair pair(MaxMatch + 1);
                pair.a[at] = aGreater ? values[1] : values[0];
                pair.b[at] = aGreater ? values[0] : values[1];
                // Later bytes differ too, so that only the first difference counts.
                for (unsigned i = at + 1; i < MaxMatch + 1; i += 3)
                    pair.b[i] = static_cast<std::uint8_t>(pair.a[i] ^ (aGreater ? 0xFF : 0x01));
                SCOPED_TRACE(testing::Message() << "differ at " << at << ", a " << int{pair.a[at]}
                                                << ", b " << int{pair.b[at]});
                bool greater = !aGreater;
                EXPECT_EQ(tw::CommonTailPlain(pair.a.data(), pair.b.data(), greater), at);
                EXPECT_EQ(greater, aGreater);
#if defined(VINTU_SSE2)
                greater = !aGreater;
                EXPECT_EQ(tw::CommonTailSse2(pair.a.data(), pair.b.data(), greater), at);
                EXPECT_EQ(greater, aGreater);
#endif
            }
        }
    }
    // All 60 bytes agree (byte 60, past the strings, does not): the whole length.
    StringPair same(MaxMatch + 1);
    same.b[MaxMatch] = static_cast<std::uint8_t>(same.a[MaxMatch] + 1);
    bool greater;
    EXPECT_EQ(tw::CommonTailPlain(same.a.data(), same.b.data(), greater), unsigned{MaxMatch});
#if defined(VINTU_SSE2)
    EXPECT_EQ(tw::CommonTailSse2(same.a.data(), same.b.data(), greater), unsigned{MaxMatch});
#endif
}

TEST(TreeWalkComparators, FirstDifference16FindsTheFirstDifferingByte) {
    for (unsigned at = 0; at < 16; ++at) {
        for (const auto& values : kDiffering) {
            StringPair pair(16);
            pair.a[at] = values[0];
            pair.b[at] = values[1];
            // Later bytes differ too, in both words, so that only the first difference counts.
            for (unsigned i = at + 1; i < 16; i += 5)
                pair.b[i] = static_cast<std::uint8_t>(pair.a[i] ^ 0x81);
            SCOPED_TRACE(testing::Message() << "differ at " << at << ", a " << int{pair.a[at]}
                                            << ", b " << int{pair.b[at]});
            const std::uint64_t diffHigh =
                tw::LoadOrder(pair.a.data()) ^ tw::LoadOrder(pair.b.data());
            const std::uint64_t diffLow =
                tw::LoadOrder(pair.a.data() + 8) ^ tw::LoadOrder(pair.b.data() + 8);
            EXPECT_EQ(tw::FirstDifference16Plain(diffHigh, diffLow), at);
#if defined(VINTU_SSE2)
            EXPECT_EQ(tw::FirstDifference16Sse2(tw::Agree16Sse2(pair.a.data(), pair.b.data())), at);
#endif
        }
    }
}

TEST(TreeWalkComparators, SameStringSeesADifferenceAtEveryByte) {
    for (unsigned at = 0; at <= MaxMatch; ++at) {
        for (const auto& values : kDiffering) {
            StringPair pair(MaxMatch);
            if (at < MaxMatch) {
                pair.a[at] = values[0];
                pair.b[at] = values[1];
            }
            SCOPED_TRACE(testing::Message() << "differ at " << at << " (60: nowhere)");
            EXPECT_EQ(tw::SameStringPlain(pair.a.data(), pair.b.data()), at == MaxMatch);
#if defined(VINTU_SSE2)
            EXPECT_EQ(tw::SameStringSse2(pair.a.data(), pair.b.data()), at == MaxMatch);
#endif
        }
    }
}

TEST(TreeWalkComparators, Equal16MarksEachAgreeingByte) {
    // Every set of differing bytes in 16 would be 65536 cases; single ones, pairs and none show
    // each lane and its neighbours.
    for (unsigned first = 0; first <= 16; ++first) {
        for (unsigned second = first; second <= 16; ++second) {
            StringPair pair(16);
            unsigned expected = 0xFFFF;
            for (const unsigned at : {first, second}) {
                if (at == 16) continue;
                pair.b[at] = static_cast<std::uint8_t>(pair.a[at] ^ 0x80);
                expected &= ~(1u << at);
            }
            SCOPED_TRACE(testing::Message() << "differ at " << first << " and " << second);
            EXPECT_EQ(tw::Equal16Plain(pair.a.data(), pair.b.data()), expected);
#if defined(VINTU_SSE2)
            EXPECT_EQ(tw::Agree16Sse2(pair.a.data(), pair.b.data()), expected);
#endif
        }
    }
}

}  // namespace

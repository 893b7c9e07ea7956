// SPDX-License-Identifier: MIT
// The window's slide over the bytes of one code: for each byte, the string leaving the window is
// deleted, the byte stored (and mirrored after the ring, so that comparisons never wrap), and
// the key that now starts a full look-ahead inserted. Only the last insertion's match is used,
// as the code after a match starts there, so the others are walked without tracking the match.
//
// What keeps it exact: the steps are those of count times "delete, store, insert" in order,
// except that two insertions in different trees may run side by side when neither can see the
// other's work: the second key's tree differs from the first's, the string it deletes is not in
// the first's tree, and the byte it stores lies past the first key, where no string of the first
// tree is compared. Each tree still receives its own operations in position order, so its shape,
// and so every reported match, is the serial one. Fingers (below) only say where to look: the
// place found is the one place between the key's two neighbours in its tree's order, so a stale
// or far finger costs time and changes no link.
//
// The next code's first step: after a literal, without the trees' order kept, when the source
// lends the byte that follows and the two steps may run side by side as above, the next code's
// first step runs beside this one. Its key is walked from the root whatever this code turns out
// to be, so its match is kept in the workspace for the next call, which starts a step on. It
// took 4.5% off the tool's time on fireworks.jpeg, almost all literals.
//
// Fingers: a key inside a match has a string of its tree near it in the tree's order, and while
// the trees keep each node's two neighbours in that order, its walk can end from there
// (EndFromFinger) with a few comparisons instead of a walk of 11 to 13 steps from the root. The
// first finger tried is the string after the one the key before was linked below (it shares all
// but the first byte with this key, and tells the key's order against it without a comparison:
// the key before differed from it first past their second byte); the second is the string the
// match repeats, shifted along with the key. On 2 MB of text 86-92% of the inner keys end from a
// finger (75-82% on machine code), and compressing it takes 705 million instructions instead of
// 1,006. The order costs every step about 30 instructions of upkeep, which only the inner keys
// repay, so it is kept through a stretch of 32 Ki steps when at least half the keys of the
// stretch before lay inside matches, and written afresh from the trees when it is taken up
// again. The loop is compiled twice, with and without the order.
//
// How it is fast: the two walks alternate step by step, so that each one's loads and compares
// overlap the other's; each step is branchless for that reason, and the choices that are coin
// tosses are worked out rather than branched on. The walks whose match is not used skip the
// best-match upkeep (13%). The loop is short of registers, so the step stays inlined (called, it
// cost 13-18% more), the keys that end from a finger run in a loop of their own, the links and
// order lists are reached through the window's register at fixed offsets, and the next finger
// and its side share one value.
//
// The step ahead is not taken after a match or with the order kept: there it cost the next key
// its finger and ran 3-7% slower.
#include "match_tree_walk.hpp"

namespace vintu::detail {

using namespace tree_walk;

namespace {
constexpr std::uint32_t StretchSteps = 1u << 15;
constexpr std::uint32_t InnerPercent = 50;

// Counts the steps of the stretch under way, and at its end decides whether the next one keeps
// the trees' order.
void ChooseOrder(Workspace& ws, unsigned count, unsigned distance) {
    ws.stretchSteps += count;
    if (distance != 0) ws.stretchInner += count - 1;
    if (ws.stretchSteps < StretchSteps) return;
    const bool keep = ws.stretchInner * 100ull >= ws.stretchSteps * std::uint64_t{InnerPercent};
    if (keep && !ws.ordered) OrderTrees(TreeLinksOf(ws));
    ws.ordered = keep;
    ws.stretchSteps = 0;
    ws.stretchInner = 0;
}

template <bool Ordered>
void Slide(Workspace& ws, unsigned s, unsigned r, const std::uint8_t* bytes, unsigned count,
           unsigned distance, bool oneMore) {
    // Kept in a local, so that the stores to the trees do not make it reload.
    unsigned equalDistance = ws.equalDistance;
    struct WriteBack {
        Workspace& ws;
        const unsigned& distance;
        ~WriteBack() { ws.equalDistance = static_cast<std::uint16_t>(distance); }
    } writeBack{ws, equalDistance};
    TreeLinks t = TreeLinksOf(ws, &equalDistance);
    std::uint8_t* window = ws.window.get();
    // Said again, so that the compiler drops the order's upkeep where it is not kept.
    t.ordered = Ordered;
    unsigned j = 0;  // the steps begun
    // The string after the one the key of the step before was linked below, and above it, in
    // bit FingerAfter, whether that key went after it; NoNode when unknown. One value, so that it
    // takes one register.
    constexpr unsigned FingerAfter = NodeBits;
    unsigned lastFinger = NoNode;
    // Deletes the string at s, stores the next byte there and begins the walk that inserts the
    // next key.
    auto begin = [&](InsertWalk & w) __attribute__((always_inline)) {
        Delete(t, s);
        window[s] = bytes[j];
        if (s < MaxMatch - 1) window[s + WindowSize] = bytes[j];  // the mirror after the ring
        s = Wrap(s + 1);
        r = Wrap(r + 1);
        StartKey(w, t, r);
        ++j;
        const unsigned finger = lastFinger;  // the key before's, which only this key may use
        lastFinger = NoNode;
        if (w.full) return;
        // Keys inside a match end from a finger when the trees' order is kept: the string that
        // follows where the key before was linked, else the string the match repeats, shifted.
        if (Ordered && j < count) {
            auto fits = [&](unsigned f) {
                return t.parent(f) != NoNode && window[f] == window[w.r];
            };
            const unsigned shifted = finger & WindowMask;
            const unsigned source = Wrap(r - distance);
            // The key before differs from the string it was linked below first at a byte past
            // the first two (the shifted string is in the key's tree), so this key differs from
            // the shifted string one byte earlier, the same way: its order needs no comparison.
            if (finger != NoNode && fits(shifted) &&
                EndFromFinger(w, t, shifted, finger >> FingerAfter ? 1 : -1))
                return;
            if (distance != 0 && fits(source) &&
                EndFromFinger(w, t, source, OrderAgainst(w, t, source)))
                return;
        }
        StartAtRoot(w, t);
    };
    // Links a key before the next step begins: the place of the last key begun is the next
    // finger (an older key's, linked after a younger one beside it, is not).
    auto finishBefore = [&](const InsertWalk& w) __attribute__((always_inline)) {
        FinishWalk<false>(ws, t, w);
        if (Ordered && !w.full && w.p < WindowSize && w.r == r) {
            const bool after = w.link == &t.right(w.p);
            lastFinger = Wrap(w.p + 1) | unsigned{after} << FingerAfter;
        }
    };
    // A step may run beside the walk x when its key is in another tree and the string it
    // deletes (in the tree of the byte it overwrites) is not in x's tree. The byte it stores
    // lies past x's key, where no string of x's tree is compared: the 59 positions before it
    // are x's look-ahead, strings deleted since x began, and keys of other trees.
    auto besideX = [&](const InsertWalk& x) {
        const unsigned tree = window[x.r];
        return window[Wrap(r + 1)] != tree && (window[s] != tree || t.parent(s) == NoNode);
    };

    // The walk x is always under way; only the last step's walk is tracked.
    InsertWalk x;
    InsertWalk y;
    begin(x);
    for (;;) {
        if (j == count) {
            // Without the order most codes are literals, and the next code's first key is walked
            // from the root whatever this one's match: its step runs beside this walk when it
            // may, and the next call takes its match.
            if (!Ordered && count == 1 && oneMore && besideX(x)) {
                begin(y);
                RunTwo<true, true>(t, x, y);
                RunWalk<true>(t, x);
                FinishWalk<true>(ws, t, x);
                RunWalk<true>(t, y);
                ws.aheadMatch = FoundMatch(y);
                ws.stepAhead = true;
                LinkKey(t, y);
                return;
            }
            RunWalk<true>(t, x);
            FinishWalk<true>(ws, t, x);
            return;
        }
        if (x.next == NoNode) {
            // Inside a match most keys end at once, from a finger: a loop of its own, so that
            // the values it needs keep their registers.
            do {
                finishBefore(x);
                begin(x);
            } while (x.next == NoNode && j != count);
            continue;
        }
        if (!besideX(x)) {
            RunWalk<false>(t, x);
            finishBefore(x);
            begin(x);
            continue;
        }
        begin(y);
        if (j == count) {
            RunTwo<true>(t, x, y);
            RunWalk<false>(t, x);
            FinishWalk<false>(ws, t, x);
            RunWalk<true>(t, y);
            FinishWalk<true>(ws, t, y);
            return;
        }
        RunTwo<false>(t, x, y);
        if (x.next == NoNode) {
            FinishWalk<false>(ws, t, x);
            x = y;
        } else {
            finishBefore(y);
        }
    }
}

}  // namespace

void SlideWindow(Workspace& ws, unsigned s, unsigned r, const std::uint8_t* bytes, unsigned count,
                 unsigned distance, bool oneMore) {
    ChooseOrder(ws, count, distance);
    if (ws.stepAhead) {
        // The first step was taken with the last code's walk: for a literal, its match is the one
        // wanted now.
        ws.stepAhead = false;
        if (count == 1) {
            TakeMatch(ws, ws.aheadMatch);
            return;
        }
        s = Wrap(s + 1);
        r = Wrap(r + 1);
        ++bytes;
        --count;
    }
    if (ws.ordered) {
        Slide<true>(ws, s, r, bytes, count, distance, oneMore);
    } else {
        Slide<false>(ws, s, r, bytes, count, distance, oneMore);
    }
}

}  // namespace vintu::detail

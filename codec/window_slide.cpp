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
// and so every reported match, is the serial one.
//
// The next code's first step: a literal's slide is a single step, its walk from the root alone.
// Without the trees' order kept (most codes are literals then), when the source lends the byte
// that follows and the two steps may run side by side as above, the next code's first step runs
// beside it. That step is the same whatever this code turns out to be, as its key is walked from
// the root either way; its match is kept in the workspace for the next call, which starts a step
// on, and for a literal finds its match there and has nothing left to do. On fireworks.jpeg this
// took 4.5% off the tool's median time (11 interleaved rounds on one processor; 3% in memory)
// for 9.4% more instructions (73.7 -> 80.6 million: two tracked walks side by side spill their
// state); 24 MiB of text and of machine code took the same time for 0.3% and 3.0% more. Timed
// later in one process against the build before (bench/alternate.sh, five runs), the JPEG took
// 0.961 to 1.013 of the time, 0.986 in the median run: a gain of a percent or two. Taken
// after a match too, the step ahead made alice29.txt, kppkn.gtb and 2 MB of machine code 3-7%
// slower in memory; taken with the order kept as well, it cost the inner key after a literal
// that starts a match its finger (kppkn.gtb 3.9%, machine code 2.8% slower). The two walks one
// after the other rather than side by side spill less (1.8% fewer instructions) but were slower
// than no step ahead at all (fireworks.jpeg, 15 interleaved rounds: 1.037 of the time before,
// against 0.975 side by side). The step ahead's walk left under way when the literal's walk
// ends, its state kept in the workspace, to go on beside the step after it in the next call
// (so that every call has two walks, and the next call more than the match to take): on
// fireworks.jpeg 86.8 million instructions against 80.6 and 7.5% slower, as every call then
// pays the slide's set-up (alice29.txt 0.4%, 2 MB of machine code 2.6% slower).
//
// Fingers: a key inside a match has a string of its tree near it in the tree's order, and while
// the trees keep each node's two neighbours in that order, its walk can end from there
// (EndFromFinger) with a few comparisons instead of a walk of 11 to 13 steps from the root. The
// first finger tried is the string after the one the key before was linked below: that one
// shares the most with the key before, so its successor shares all but the first byte with this
// key. The second is the string the match repeats, shifted along with the key. A finger only
// says where to look: the place found is the one place between the key's two neighbours, so a
// finger that is stale, far or in another tree costs time and changes no link. On 2 MB of text
// 86-92% of the inner keys end from a finger (75-82% on machine code). The first finger also
// tells the key's order against it without a comparison: the key before differs from the string
// it went below first past their second byte (the shifted string is in this key's tree), so this
// key differs from the shifted one a byte earlier and the same way. That holds only for the key
// right after, so the finger is taken only from the last key begun.
//
// The order costs every step about 30 instructions of upkeep, which only the inner keys repay,
// so it is kept through a stretch of 32 Ki steps when at least half the keys of the stretch
// before lay inside matches, and written afresh from the trees (a walk of each in order, about
// 50 thousand instructions) when it is taken up again. The loop is compiled twice, with and
// without the order, so that a stretch without it runs the plain loop.
//
// How it is fast: the two walks alternate step by step, so that each one's loads and compares
// overlap the other's; each step is branchless for that reason. Skipping the best-match upkeep
// of the walks whose match is not used saves about 13%. The fingers took compression of 2 MB of
// text from 1,006 to 705 million instructions and of machine code from 1,165 to 1,059; a JPEG,
// almost all literals, runs without the order (86.4 -> 88.9 million; 93.2 with it kept). The
// step must stay inlined into the loop: called, it moved each walk's state through memory and
// cost 13-18% more. The loop is short of registers (a fifth of its instructions were loads and
// stores of spilled values), so: the keys that end from a finger run in a loop of their own,
// the trees' links and order lists sit at fixed offsets from the window and are reached through
// its register (three registers freed: the loop's loads and stores of spilled values fell from
// 117 to 61 million, its instructions on 2 MB of text from 694 to 662 million, on machine code
// from 1,083 to 1,038, though the time did not measurably move), a key's bytes are read from the
// window at its position, and the next finger and its side share one value. With the order kept
// a deletion needs no branch on the node's shape (match_tree_walk.hpp), and the choices that are
// coin tosses are worked out rather than branched on: compressing 2 MB of text then
// mispredicted 2.9 instead of 5.1 million branches, for about the same instructions (706 -> 692
// million), and 24 MiB of text took 0.89 instead of 1.15 s (machine code 1.28 instead of 1.55).
//
// Measured and dropped: interleaving walks with the branchy step (no gain), three walks at once
// (no gain), linking a match's inner strings next to the match source's shifted neighbour (right
// for only 35-53% of them in a simulation); a finger without the order kept, climbing from it to
// the subtree that holds the key and walking down from there (about as many nodes as the walk
// from the root); fingers for the tracked walks (after a literal the key before shares too
// little with the key: most fingers were in another tree), also from a table of the last
// position of each three-byte prefix (more instructions); the match source as the first finger
// (6% more instructions on text than the shifted neighbour first); tracked walks that keep no
// best match on the way and find it at the end from the key's neighbours and a climb over the
// equally long ones (the same matches; 5% more instructions and 40% more mispredicted branches
// on machine code, whose short matches are shared by many nodes on the path); the string after
// the key before's other neighbour as a known bound of the first finger's search (it was the
// finger's neighbour in 55% of the searches, but cost more instructions than it saved); the last
// key's place as the finger of the next code's first key (it ended only 43% of them on machine
// code, against the match source's better hit rate there, and cost more than it saved); 1 to 4,
// 6 and 8 steps from a finger again, with the branchless steps (4 stays the best); a slide of its
// own for the single byte of a literal, without the loop's state (the same instructions on
// text; tried again after the tracked step's byte compare: 0.5% fewer on text and 0.8% on
// machine code, 0.7% more on fireworks.jpeg, whose codes are nearly all literals); the compiler's
// profile-guided build and clang (both made branches of the coin tosses: 20-50% more
// mispredictions); the whole build for x86-64-v3 (movbe, lzcnt, BMI2: 3% fewer instructions, 1% or
// less off the time, not worth a second slide chosen at run time); a first stretch of 4 Ki steps,
// so that a small file takes the order up sooner (alice29.txt 1.1% and fireworks.jpeg 0.6% more
// instructions, html_x_4 0.9% and kppkn.gtb 5.8% fewer; 1 Ki steps was no better).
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

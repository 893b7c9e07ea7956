// SPDX-License-Identifier: MIT
// The workers' shares of the trees: a share holds the trees of the first bytes it owns and a copy
// of the window of its own, and steps through every position of the slide: it deletes the
// leaving string when that string's tree is its own, stores each byte into its window at the
// step the serial loop stores it, and inserts the key when the key's tree is its own, tracking
// every insertion's match (which positions the coder will code depends on the matches in other
// shares, so none can be skipped).
//
// What keeps it exact: a tree changes only by its own insertions and deletions, and which of
// them run at each step does not depend on the coding, so a share that runs its trees' operations
// in position order, comparing against a window that holds at each step what the serial loop's
// holds, builds the serial loop's trees link for link and reports the serial loop's matches.
//
// How it is fast: not much, yet. Every share passes over every position (16% of two workers'
// instructions on text, growing with their number), and its insertions are tracked and walked one
// at a time; with workers the instructions are about 1.5 times the serial loop's.
//
// Measured and dropped: running the steps without an owned tree as a bit mask over 64 steps at
// a time, with the window stored in runs (same speed); two tracked walks of different trees side
// by side, the steps between them run while the first is in flight when they delete nothing of
// its tree (13% more instructions, 10-30% slower with four workers: the bookkeeping of which
// step may run beside which walk costs more than the overlap gives).
#include "match_tree_walk.hpp"

namespace vintu::detail {

using namespace tree_walk;

namespace {
// Inserts the key at r and returns its match, as a share's insertions all do.
inline unsigned InsertTracked(const TreeLinks& t, unsigned r) {
    InsertWalk w;
    StartWalk(w, t, r);
    RunWalk<true>(t, w);
    LinkKey(t, w);
    return FoundMatch(w);
}
}  // namespace

void StartShare(TreeShare& share, const InputAhead& input, std::uint32_t* matches) {
    std::memset(share.window, 0, sizeof share.window);
    std::memset(share.window, FillByte, StartPosition);
    share.equalDistance = 0;
    const TreeLinks t{share.window, &share.equalDistance};
    ClearTrees(&t.right(0), &t.parent(0));
    for (unsigned i = 0; i < MaxMatch; ++i)
        share.window[StartPosition + i] = input.ring[i & input.ringMask];

    if (share.owns[FillByte]) {
        for (unsigned i = 1; i <= MaxMatch; ++i)
            InsertTracked(t, StartPosition - i);
    }
    if (share.owns[share.window[StartPosition]]) matches[0] = InsertTracked(t, StartPosition);
}

void RunShare(TreeShare& share, const InputAhead& input, std::uint64_t from, std::uint64_t to,
              std::uint32_t* matches, std::uint64_t matchMask) {
    unsigned equalDistance = share.equalDistance;
    const TreeLinks t{share.window, &equalDistance};
    std::uint8_t* window = share.window;
    for (std::uint64_t k = from; k < to; ++k) {
        const unsigned s = Wrap(static_cast<std::uint32_t>(k - 1));
        const unsigned r = Wrap(static_cast<std::uint32_t>(k + StartPosition));
        Delete(t, s);
        if (k + (MaxMatch - 1) < input.length) {
            const std::uint8_t byte = input.ring[(k + (MaxMatch - 1)) & input.ringMask];
            window[s] = byte;
            if (s < MaxMatch - 1) window[s + WindowSize] = byte;
        }
        if (k < input.length && share.owns[window[r]]) matches[k & matchMask] = InsertTracked(t, r);
    }
    share.equalDistance = equalDistance;
}

}  // namespace vintu::detail

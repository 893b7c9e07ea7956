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
// at a time from the root. Compressing 2 MB of text with four workers runs 1,364 million
// instructions in all, 2.1 times the serial loop's 636 million, which ends most keys inside a
// match from a finger.
//
// Measured and dropped: running the steps without an owned tree as a bit mask over 64 steps at
// a time, with the window stored in runs (same speed); two tracked walks of different trees side
// by side, the steps between them run while the first is in flight when they delete nothing of
// its tree (13% more instructions, 10-30% slower with four workers: the bookkeeping of which
// step may run beside which walk costs more than the overlap gives).
// Fingers, with each share keeping its trees' order (16 KB more a worker): the share's last
// match, shifted to the next key of its trees when it reaches that far, ended 57% of the keys of
// 2 MB of text. Their match must still be the one the walk from the root reports. A climb from the
// key's place over the ancestors that share the most with it finds it (exact on every key of 2 MB
// of text, 2 MB of machine code and html_x_4, each checked against the walk), but the climb, 6.5 to
// 7.5 levels and 4 to 6 string comparisons a key, cost nearly what the walk did: with four workers
// on the text 1,384 million instructions against 1,364; 1,334 million when the climb was skipped
// for a neighbour in the order whose own neighbour shares less, at the same time; 1,353 million
// with a longer such test, and on machine code 1,599 against 1,489. On top of the fingers, the
// steps gathered into lists of the share's insertions and deletions for each stretch of 256, the
// bytes between them stored in a loop of their own, to take the unpredictable branches off every
// step: 1,470 million against 1,334, as gathering the lists costs what the branches did.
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

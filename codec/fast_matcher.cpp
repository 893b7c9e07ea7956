// SPDX-License-Identifier: MIT
// The fast levels, 1 to 5: a greedy parse over hash chains of three-byte strings.
//
// Algorithm. Each block starts with empty chains and inserts the 4095 bytes of history before it
// (or the spaces the window starts with), so its items depend on the block and its history only:
// blocks may be parsed on any thread in any order and the stream stays the same. At each
// position the chain is walked newest first for at most `depth` candidates, which bounds the work
// a position costs whatever the input, and the longest match is kept, the nearest of equally
// long ones (its offset code is no longer). A match of `nice` bytes ends the walk. Matches stop
// at the block's end. Level 1 also steps over positions in a stretch with no match: after 32
// positions in a row without one it searches every other position, after 64 every third, and
// so on; the positions stepped over are coded as literals, unsearched and not inserted. The step
// depends on the block's bytes alone, so the stream stays the same on any thread.
//
// Why the stream stays readable: a candidate is compared only while its distance is within
// MaxBack of the position, so every match copies bytes already produced or the spaces the
// restorer's window starts with; a match is cut to the block, so it never passes the input's
// end; lengths are 3 to 60. The chains only say where to look: every match is the bytes compared.
//
// The levels' order. The exact stream (level 6) comes from full match trees, which find the
// longest match but not the nearest of equally long ones; on machine code, where short matches
// are many, the chains' nearer offsets win, and deeper walks (8 candidates or more) made streams
// smaller than level 6's on /usr/bin/node. So the fast levels walk 6 or 7 candidates and differ
// in the nice length too, chosen so that each is no larger than the one below it and no smaller
// than level 6 on the corpus, on large text and on large machine code.
//
// What restoring costs. The restorer spends about the same on every symbol, literal or match,
// so a stream restores as fast as level 6's only when it holds no more symbols, and a greedy
// parse holds fewest when it takes the longest match at every position, as level 6's trees do.
// A walk of 6 or 7 candidates misses some, so these levels' streams hold a few percent more
// symbols than level 6's and restore that much slower.
//
// Where the time goes: the coder, not the search, takes most of it (the model's count and code
// book over half of level 1's), so the levels' speeds differ little. On random bytes the search
// finds nothing at any position, which level 1's steps spare it.
//
// Dropped: a walk deep enough (about a thousand candidates) to hold no more symbols than level
// 6, whose nearer offsets then made the streams smaller than level 6's, against the levels'
// order; taking the farthest of equally long matches instead, which keeps the order only by
// spending bits on nothing; a lazy parse (one position ahead), which adds symbols and was larger
// and slower than the greedy one with more candidates; ending a match early where the next one
// then reaches further, which saved nothing once the walk was deep; inserting only the first
// string of a long match, much larger for little time; steps after fewer misses, which cost size
// on text and machine code and took no less time on random bytes.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "level_coder.hpp"
#include "match_chains.hpp"

namespace vintu::detail {

namespace {

struct FastTuning {
    unsigned depth;  // candidates walked at a position
    unsigned nice;   // a match this long ends the walk
    unsigned skip;   // after 2^skip positions in a row with no match, search every other one, ...
};

constexpr unsigned NoSkip = 31;  // a block has fewer positions than 2^31
constexpr FastTuning fastTuning[] = {
    {6, 24, 5},       // level 1
    {6, 60, NoSkip},  // level 2
    {7, 32, NoSkip},  // level 3
    {7, 40, NoSkip},  // level 4
    {7, 60, NoSkip},  // level 5
};

class FastParser final : public BlockParser {
  public:
    explicit FastParser(int level) : tune_(fastTuning[level - 1]) {}

    bool Independent() const override { return true; }

    std::size_t Parse(const BlockView& block, std::size_t done, const ModelView&,
                      std::vector<Item>& items) override {
        (void)done;
        chains_.Reset(block.at);
        const std::uint8_t* base = chains_.Base();
        const std::uint32_t first = BlockHistory;
        const std::uint32_t end = first + static_cast<std::uint32_t>(block.size);
        const unsigned back = MaxBack(block.position);
        // A string is inserted only when its three bytes are the block's or its history's, so
        // that what lies past the block cannot steer the search.
        for (std::uint32_t p = first - back; p < first && p + 2 < end; ++p)
            chains_.Insert(p);

        auto longest = [&](std::uint32_t p, unsigned& distance) {
            const unsigned limit = std::min<std::uint32_t>(MaxMatch, end - p);
            const std::uint32_t lowest =
                p - std::min<std::uint32_t>(back + (p - first), MaxDistance);
            unsigned best = MinMatch - 1;
            unsigned left = tune_.depth;
            for (std::uint32_t q = chains_.Head(p); q >= lowest && q < p && left != 0;
                 q = chains_.Next(q), --left) {
                if (base[q + best] != base[p + best]) continue;
                const unsigned n = CommonPrefix(base + q, base + p, limit);
                if (n > best) {
                    best = n;
                    distance = p - q;
                    if (n >= tune_.nice || n == limit) break;
                }
            }
            return best;
        };

        // Positions since the last match: past 2^skip of them the search steps over some,
        // which are coded as literals unsearched and not inserted.
        std::uint32_t misses = 0;
        for (std::uint32_t p = first; p < end;) {
            unsigned distance = 0;
            const unsigned length = end - p < MinMatch ? 0 : longest(p, distance);
            if (length < MinMatch) {
                if (end - p >= MinMatch) chains_.Insert(p);
                const std::uint32_t step =
                    std::min<std::uint32_t>(1 + (misses >> tune_.skip), end - p);
                for (std::uint32_t k = 0; k < step; ++k)
                    items.push_back(Item{1, base[p + k]});
                p += step;
                misses += step;
                continue;
            }
            misses = 0;
            items.push_back(
                Item{static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)});
            const std::uint32_t stop = p + length;
            const std::uint32_t insertEnd = std::min<std::uint32_t>(stop, end - 2);
            for (; p < insertEnd; ++p)
                chains_.Insert(p);
            p = stop;
        }
        return block.size;
    }

  private:
    FastTuning tune_;
    MatchChains<15> chains_;
};

}  // namespace

std::unique_ptr<BlockParser> MakeFastParser(int level) {
    return std::make_unique<FastParser>(level);
}

}  // namespace vintu::detail

// SPDX-License-Identifier: MIT
// The fast levels, 1 to 5: a greedy or lazy parse over hash chains of three-byte strings.
//
// Algorithm. Each block starts with empty chains and inserts the 4095 bytes of history before it
// (or the spaces the window starts with), so its items depend on the block and its history only,
// and blocks may be parsed on any thread in any order. At each position the chain is walked
// newest first for at most `depth` candidates (which bounds the work a position costs, whatever
// the input) and the longest match is kept, the nearest of equally long ones (its offset code is
// no longer). Levels 1 and 2 take it greedily; levels 3 to 5 look one position ahead and send a
// literal instead when the next position starts a longer match. Matches stop at the block's end.
//
// Why the stream stays readable: a candidate is compared only while its distance is within
// MaxBack of the position, so every match copies bytes already produced or the spaces the
// restorer's window starts with, and a match is cut to the block, so it never passes the input's
// end; lengths are 3 to 60.
//
// Optimizations and what was measured: level 1 inserts only the first positions of a long match
// (gzip's insert limit), as a string inside a long match is rarely the best later.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "match_chains.hpp"
#include "vintu/detail/level_coder.hpp"

namespace vintu::detail {

namespace {

struct FastTuning {
    unsigned depth;       // candidates walked at a position
    unsigned nice;        // a match this long ends the walk
    unsigned insertUpTo;  // a match longer than this has only its first position inserted
    bool lazy;            // look one position ahead
};

constexpr FastTuning fastTuning[] = {
    {16, 40, 40, false},  // level 1
    {16, 48, 48, false},  // level 2
    {20, 48, 48, false},  // level 3
    {24, 48, 48, false},  // level 4
    {32, 48, 48, false},  // level 5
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

        std::uint32_t p = first;
        unsigned distance = 0;
        unsigned length = 0;  // the match found at p, when it was looked for from p - 1
        bool known = false;
        while (p < end) {
            if (end - p < MinMatch) {
                items.push_back(Item{1, base[p]});
                ++p;
                continue;
            }
            if (!known) length = longest(p, distance);
            known = false;
            chains_.Insert(p);
            if (length < MinMatch) {
                items.push_back(Item{1, base[p]});
                ++p;
                continue;
            }
            if (tune_.lazy && length < tune_.nice && end - (p + 1) >= MinMatch) {
                unsigned nextDistance = 0;
                const unsigned next = longest(p + 1, nextDistance);
                if (next > length) {
                    items.push_back(Item{1, base[p]});
                    ++p;
                    length = next;
                    distance = nextDistance;
                    known = true;
                    continue;
                }
            }
            items.push_back(
                Item{static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)});
            const std::uint32_t stop = p + length;
            const std::uint32_t insertEnd =
                length <= tune_.insertUpTo ? std::min<std::uint32_t>(stop, end - 2) : p + 1;
            for (++p; p < insertEnd; ++p)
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

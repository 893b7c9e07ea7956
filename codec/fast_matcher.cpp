// SPDX-License-Identifier: MIT
// The fast levels, 1 to 5: a greedy parse over hash chains of three-byte strings.
//
// Algorithm. Each block starts with empty chains and inserts the 4095 bytes of history before it
// (or the spaces the window starts with), so its items depend on the block and its history only:
// blocks may be parsed on any thread in any order and the stream stays the same. At each
// position the chain is walked newest first for at most `depth` candidates, which bounds the work
// a position costs whatever the input, and the longest match is kept, the nearest of equally
// long ones (its offset code is no longer). A match of `nice` bytes ends the walk. Matches stop
// at the block's end. The levels differ in depth and nice length only, chosen so that each is
// no larger than the one below it and no smaller than the exact stream, summed over the corpus
// and 20 MB each of headers and machine code.
//
// Why the stream stays readable: a candidate is compared only while its distance is within
// MaxBack of the position, so every match copies bytes already produced or the spaces the
// restorer's window starts with; a match is cut to the block, so it never passes the input's
// end; lengths are 3 to 60. The chains only say where to look: every match is the bytes compared.
//
// What was measured (vintu_level_bench, 20 MB each of headers and of machine code, against
// level 6): the coder, not the search, takes most of the time. In a profile of level 1 the
// parse was 40% of compressing and the model's count and code book 55%, so the levels' speeds
// differ by 1-2% each and four threads run at 1.5-1.9 times one (the coder's thread is the
// bound). Depth moves the size most: 2 candidates gave +9.6% on the headers, 6 gave +2.5%, 16
// gave -0.1%. Dropped: a lazy parse (one position ahead), which with 4 candidates was both
// larger and slower than the greedy one with 16 (2 MB of headers: +0.95% at 104 MB/s against
// +0.36% at 110 MB/s); inserting only the first string of a match longer than the nice length,
// 2.3% larger on the headers for 2% less time.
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
};

constexpr FastTuning fastTuning[] = {
    {6, 32},   // level 1
    {8, 32},   // level 2
    {10, 32},  // level 3
    {12, 32},  // level 4
    {14, 32},  // level 5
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

        for (std::uint32_t p = first; p < end;) {
            unsigned distance = 0;
            const unsigned length = end - p < MinMatch ? 0 : longest(p, distance);
            if (length < MinMatch) {
                if (end - p >= MinMatch) chains_.Insert(p);
                items.push_back(Item{1, base[p]});
                ++p;
                continue;
            }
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

// SPDX-License-Identifier: MIT
// The small levels, 7 to 9: a forward optimal parse over short stretches, priced by the live
// adaptive model.
//
// Algorithm. The matches of a whole block are found first: at each position the hash chain is
// walked newest first for at most `depth` candidates, and each candidate longer than all before
// it is kept, so for every length the list holds the nearest match at least that long (the
// nearest has the shortest offset code). Then the block is parsed a stretch at a time: over the
// stretch and a margin after it, each position's cheapest way there is found from the positions
// before it (a literal, or any length of any match kept), priced with the code lengths the model
// gives each symbol now, and the offset code's fixed lengths. The cheapest path to the margin's
// end is kept up to the stretch's end and coded, which moves the model, and the next stretch is
// priced by the moved model.
//
// The adaptive code moves while a stretch is coded, and sending one symbol more often makes it
// cheaper: so each stretch is parsed again (levels 8 and 9) with each symbol priced at the mean
// of its code lengths over the coding of the parse before, and the model is run over each parse
// on a copy, counting the bits it would really spend; the cheaper parse is coded.
//
// Why the stream stays readable: a match is kept only from a candidate within MaxBack of its
// position, so it copies bytes already produced or the restorer's first spaces; lengths are 3 to
// 60 and a match never passes the end of the block, so never the end of the input.
//
// What was measured: under prices fixed for a whole input the parse came to 5.8-6.0% below the
// exact stream on text; the live model's prices and the second parse reach further (the level
// figures are in docs/BENCHMARKS.md).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "match_chains.hpp"
#include "vintu/detail/level_coder.hpp"

namespace vintu::detail {

namespace {

struct OptimalTuning {
    unsigned depth;    // candidates walked at a position
    unsigned passes;   // parses of each stretch
    unsigned stretch;  // bytes coded after each parse
    unsigned margin;   // bytes parsed past them
};

constexpr OptimalTuning optimalTuning[] = {
    {16, 1, 4096, 256},  // level 7
    {32, 2, 4096, 256},  // level 8
    {64, 3, 4096, 256},  // level 9
};

// Prices in sixteenths of a bit.
constexpr unsigned PriceUnit = 16;

struct Found {
    std::uint16_t length;
    std::uint16_t distance;
};

// The model's arrays copied, to run it over a parse without coding.
struct ModelCopy {
    Workspace ws;
    CodeBook book{};
    void From(const ModelView& model) {
        std::memcpy(ws.nodeWeight.get(), model.ws.nodeWeight.get(),
                    NodeWeightSize * sizeof(std::uint16_t));
        std::memcpy(ws.nodeParent.get(), model.ws.nodeParent.get(),
                    NodeParentSize * sizeof(std::uint16_t));
        std::memcpy(ws.nodeChild.get(), model.ws.nodeChild.get(),
                    NodeChildSize * sizeof(std::uint16_t));
        book = model.book;
    }
    unsigned Length(unsigned symbol) const { return book.depth[ws.nodeParent[symbol + NodeCount]]; }
    // Counts the symbol as the coder would, and returns the bits its code takes.
    unsigned Count(unsigned symbol) {
        const unsigned length = Length(symbol);
        UpdateForWriter(ws, book, symbol, length);
        return length;
    }
};

unsigned OffsetBits(unsigned distance) {
    return OffsetGroupLength((distance - 1) >> 6) + 6;
}

class OptimalParser final : public BlockParser {
  public:
    explicit OptimalParser(int level) : tune_(optimalTuning[level - DefaultLevel - 1]) {}

    bool Independent() const override { return false; }

    std::size_t Parse(const BlockView& block, std::size_t done, const ModelView& model,
                      std::vector<Item>& items) override {
        if (done == 0) FindMatches(block);
        const std::size_t stop = std::min<std::size_t>(done + tune_.stretch, block.size);
        const std::size_t end = std::min<std::size_t>(stop + tune_.margin, block.size);

        for (unsigned s = 0; s < SymbolCount; ++s)
            price_[s] = model.SymbolLength(s) * PriceUnit;
        std::uint64_t bestBits = std::numeric_limits<std::uint64_t>::max();
        std::size_t bestEnd = 0;
        for (unsigned pass = 0; pass < tune_.passes; ++pass) {
            ParseStretch(block, done, end);
            std::size_t reached = Path(done, stop);
            if (tune_.passes == 1) {
                items.insert(items.end(), path_.begin(), path_.end());
                return reached;
            }
            const std::uint64_t bits = Simulate(model);
            if (bits < bestBits) {
                bestBits = bits;
                best_ = path_;
                bestEnd = reached;
            }
        }
        items.insert(items.end(), best_.begin(), best_.end());
        return bestEnd;
    }

  private:
    void FindMatches(const BlockView& block) {
        chains_.Reset(block.at);
        const std::uint8_t* base = chains_.Base();
        const std::uint32_t first = BlockHistory;
        const std::uint32_t end = first + static_cast<std::uint32_t>(block.size);
        const unsigned back = MaxBack(block.position);
        for (std::uint32_t p = first - back; p < first && p + 2 < end; ++p)
            chains_.Insert(p);
        starts_.assign(block.size + 1, 0);
        found_.clear();
        for (std::uint32_t p = first; p < end; ++p) {
            starts_[p - first] = static_cast<std::uint32_t>(found_.size());
            if (end - p < MinMatch) continue;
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
                    found_.push_back(
                        Found{static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(p - q)});
                    if (n == limit) break;
                }
            }
            chains_.Insert(p);
        }
        starts_[block.size] = static_cast<std::uint32_t>(found_.size());
    }

    // The cheapest ways to each position from `done` to `end`, under price_.
    void ParseStretch(const BlockView& block, std::size_t done, std::size_t end) {
        const std::size_t n = end - done;
        cost_.assign(n + 1, std::numeric_limits<std::uint32_t>::max());
        from_.resize(n + 1);
        cost_[0] = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t here = cost_[i];
            const std::size_t at = done + i;
            const std::uint32_t literal = here + price_[block.at[at]];
            if (literal < cost_[i + 1]) {
                cost_[i + 1] = literal;
                from_[i + 1] = Item{1, block.at[at]};
            }
            unsigned length = MinMatch;
            const std::size_t room = n - i;
            for (std::uint32_t k = starts_[at]; k < starts_[at + 1]; ++k) {
                const Found f = found_[k];
                const std::uint32_t offset = here + OffsetBits(f.distance) * PriceUnit;
                const unsigned last = std::min<std::size_t>(f.length, room);
                for (; length <= last; ++length) {
                    const std::uint32_t c = offset + price_[length + LengthBias];
                    if (c < cost_[i + length]) {
                        cost_[i + length] = c;
                        from_[i + length] = Item{static_cast<std::uint16_t>(length), f.distance};
                    }
                }
            }
        }
    }

    // The cheapest path to the end, kept up to the first item that reaches `stop`, into path_;
    // returns where it ends.
    std::size_t Path(std::size_t done, std::size_t stop) {
        reversed_.clear();
        for (std::size_t i = cost_.size() - 1; i != 0; i -= from_[i].length)
            reversed_.push_back(from_[i]);
        path_.clear();
        std::size_t at = done;
        for (auto it = reversed_.rbegin(); it != reversed_.rend() && at < stop; ++it) {
            path_.push_back(*it);
            at += it->length;
        }
        return at;
    }

    // Runs a copy of the model over path_ and returns the bits it spends; sets price_ to each
    // symbol's mean code length over the run.
    std::uint64_t Simulate(const ModelView& model) {
        copy_.From(model);
        std::uint64_t bits = 0;
        std::uint32_t sum[SymbolCount] = {};
        unsigned samples = 0;
        auto sample = [&] {
            for (unsigned s = 0; s < SymbolCount; ++s)
                sum[s] += copy_.Length(s);
            ++samples;
        };
        sample();
        std::size_t k = 0;
        for (const Item& item : path_) {
            if (item.length == 1) {
                bits += copy_.Count(item.distance);
            } else {
                bits += copy_.Count(item.length + LengthBias) + OffsetBits(item.distance);
            }
            if (++k % 64 == 0) sample();
        }
        sample();
        for (unsigned s = 0; s < SymbolCount; ++s)
            price_[s] = (sum[s] * PriceUnit + samples / 2) / samples;
        return bits;
    }

    OptimalTuning tune_;
    MatchChains<16> chains_;
    std::vector<std::uint32_t> starts_;
    std::vector<Found> found_;
    std::vector<std::uint32_t> cost_;
    std::vector<Item> from_;
    std::vector<Item> reversed_;
    std::vector<Item> path_;
    std::vector<Item> best_;
    std::uint32_t price_[SymbolCount] = {};
    ModelCopy copy_;
};

}  // namespace

std::unique_ptr<BlockParser> MakeOptimalParser(int level) {
    return std::make_unique<OptimalParser>(level);
}

}  // namespace vintu::detail

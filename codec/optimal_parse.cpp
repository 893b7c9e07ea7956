// SPDX-License-Identifier: MIT
// The small levels, 7 to 9: a forward optimal parse over short stretches, priced by the live
// adaptive model.
//
// Algorithm. The matches of a whole block are found first. At each position two hash chains are
// walked newest first, that of the three-byte strings for at most `depth` candidates and that of
// the six-byte strings for at most `longDepth` (in binary data the short strings repeat so often
// that a bounded walk of their chain alone stops short of the long matches further back); each
// candidate longer than all before it in its chain is kept, and the two lists, nearest first,
// merge into the nearest match of each length (the nearest has the shortest offset code). Then
// the block is parsed a stretch at a time: over the stretch and a margin after it, the cheapest
// way to each position is found from the positions before it (a literal, or any length of any
// match kept), priced with the code length the model gives each symbol now, a few eighths more
// for the restorer's sake (below), the offset code's fixed lengths, and a sixteenth of a bit more
// for every item, so that of ways that cost alike the one of fewer items is taken. The cheapest
// path to the margin's end is kept up to the first item that reaches the stretch's end; the coder
// codes it, which moves the model, and the next stretch is priced by the moved model.
//
// Levels 8 and 9 parse each stretch again. After each parse a copy of the model is run over its
// items, counting the bits the code would really spend and each symbol's mean code length and
// mean ideal cost (log2 of the root's weight over the leaf's, in integers so that every machine
// prices alike) over the run; the next parses are priced by those means, alternately by length
// and by ideal cost, and the parse the model spends least on is coded. Every choice is made in
// integers from the input and the model alone, so the stream is the same on every machine.
//
// Why the stream stays readable: a match is kept only from a candidate within MaxBack of its
// position, so it copies bytes already produced or the restorer's first spaces; lengths are 3 to
// 60 and a match never passes the end of the block, so never the end of the input.
//
// How it is made fast: the matches are found once a block, at most MostFound a position. A walk
// compares a candidate only if the four bytes ending where the best so far ends agree, and the
// long strings' walk passes over the candidates the short strings' walk has weighed (every
// position of its chain is in the other's) and is not made when that walk reached the chain's
// end or the longest match: the same matches as a plain walk, in three quarters of its time. A
// parse is one sweep over the positions and the lengths each reaches; the ideal costs'
// logarithms are looked up in a table of every weight the model can hold. The search takes
// about half of the time, the parses the rest.
//
// The prices are right: the bits the first parse expects are within a few hundredths of a
// percent of those the model then spends, so the parse is near what pricing can reach. Level 7
// walks 64 candidates of the six-byte chain: with 16 it fell behind level 6 on inputs of a few
// long words in random order. Of equal ways to a position, the one from furthest on is kept,
// which keeps long runs of one byte from ending in odd lengths.
//
// Restoring. The restorer's time goes with the symbols and their code bits (an offset's bits are
// table look-ups), and a parse priced at what the bits cost holds more of both than level 6's
// stream and restores slower. So each symbol's bits are priced a few eighths above their cost
// (SymbolPrice, the tuning's surcharge): the parse gives up a little size for streams that
// restore faster than level 6's. Dropped: a smaller surcharge, which left machine code within
// the noise of level 6; a price on literals alone or on every item, which bought the same speed
// for the same size; one on the code bits past the restorer's index, which bought far less.
//
// Dropped, as each moved the size by a tenth of a percent or less: pricing each symbol by the
// model as it would stand later on (a use's cost less what it saves the later uses); pricing the
// positions of each sample of the last parse's run by the model as that run left it there, in
// place of the means; splicing the parses where all of them end an item; other stretch and
// margin lengths; walking the chains to the end; a fourth parse; biases for or against matches,
// or prices spread out or drawn together.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "level_coder.hpp"
#include "match_chains.hpp"

namespace vintu::detail {

namespace {

struct OptimalTuning {
    unsigned depth;      // candidates walked at a position in the chain of three-byte strings
    unsigned longDepth;  // and in the chain of six-byte strings
    unsigned passes;     // parses of each stretch
    unsigned stretch;    // bytes coded after each parse
    unsigned margin;     // bytes parsed past them
    unsigned surcharge;  // eighths of a symbol's cost added to its price
};

constexpr OptimalTuning optimalTuning[] = {
    {16, 64, 1, 4096, 256, 4},   // level 7
    {32, 64, 2, 4096, 256, 4},   // level 8
    {64, 256, 3, 4096, 256, 3},  // level 9
};

// Prices in 64ths of a bit.
constexpr unsigned PriceShift = 6;
constexpr unsigned PriceUnit = 1u << PriceShift;
// Added to the price of every item, so that of two ways within a sixteenth of a bit the one of
// fewer items is taken: each is a code the restorer reads and a count of its model.
constexpr unsigned ItemPrice = PriceUnit / 16;
// A symbol's bits are priced some eighths above what they cost, an offset's at their cost. The
// restorer's time goes with the symbols' code bits (each is a step of the walk down the tree and
// of the count's walk back up), while an offset's bits are two table look-ups whatever their
// number; so of two parses of nearly the same size, the one whose symbols take fewer bits is
// taken, and it restores faster.
constexpr std::uint32_t SymbolPrice(std::uint32_t cost, unsigned eighths) {
    return cost + cost * eighths / 8;
}
static_assert(SymbolPrice(8 * PriceUnit, 3) == 11 * PriceUnit);

// log2(x) in PriceUnits, for x >= 1, in integers so that every machine prices alike: the
// integer part from the leading bit, the fraction a bit at a time by squaring.
constexpr std::uint32_t FixedLog2(std::uint32_t x) {
    unsigned whole = 31 - static_cast<unsigned>(__builtin_clz(x));
    // x / 2^whole in [1, 2), with 30 bits of fraction
    std::uint64_t y = (std::uint64_t{x} << 30) >> whole;
    std::uint32_t result = whole << PriceShift;
    for (unsigned bit = PriceUnit >> 1; bit != 0; bit >>= 1) {
        y = (y * y) >> 30;
        if (y >= (std::uint64_t{2} << 30)) {
            y >>= 1;
            result |= bit;
        }
    }
    return result;
}
static_assert(FixedLog2(1) == 0 && FixedLog2(2) == PriceUnit && FixedLog2(1024) == 10 * PriceUnit);
static_assert(FixedLog2(3) == 101);  // log2(3) = 1.585

// FixedLog2 of every weight the model can hold (the root's at most WeightLimit), looked up: the
// means over a run take it for every symbol at each sample. Built on first use (once a process,
// a quarter of a millisecond), as a compiler's budget for constant evaluation may not reach 32,768
// of them.
struct Log2Table {
    std::uint16_t of[WeightLimit + 1];
};
const Log2Table& Log2Of() {
    static const Log2Table table = [] {
        Log2Table t{};
        for (std::uint32_t x = 1; x <= WeightLimit; ++x)
            t.of[x] = static_cast<std::uint16_t>(FixedLog2(x));
        return t;
    }();
    return table;
}

inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

struct Found {
    std::uint16_t length;
    std::uint16_t distance;
};

// The model's arrays copied, to run it over a parse without coding.
struct ModelCopy {
    Workspace ws;
    CodeBook book{};
    const Log2Table& log2 = Log2Of();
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
    // What the symbol would cost an ideal code of the model's weights, in PriceUnits.
    std::uint32_t Entropy(unsigned symbol) const {
        return log2.of[ws.nodeWeight[RootNode]] -
               log2.of[ws.nodeWeight[ws.nodeParent[symbol + NodeCount]]];
    }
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

        copy_.From(model);
        for (unsigned s = 0; s < SymbolCount; ++s) {
            depthCost_[s] = copy_.Length(s) * PriceUnit;
            entropyCost_[s] = copy_.Entropy(s);
        }
        std::uint64_t bestBits = std::numeric_limits<std::uint64_t>::max();
        std::size_t bestEnd = 0;
        for (unsigned pass = 0; pass < tune_.passes; ++pass) {
            const std::uint32_t* cost = pass % 2 == 0 ? depthCost_ : entropyCost_;
            for (unsigned s = 0; s < SymbolCount; ++s)
                price_[s] = SymbolPrice(cost[s], tune_.surcharge);
            ParseStretch(block, done, end);
            const std::size_t reached = Path(done, stop);
            if (tune_.passes == 1) {
                items.insert(items.end(), path_.begin(), path_.end());
                return reached;
            }
            const std::uint64_t bits = Simulate(model);
            if (bits < bestBits) {
                bestBits = bits;
                best_.swap(path_);
                bestEnd = reached;
                // The next two passes price by the means over this parse's coding.
                std::copy(std::begin(meanDepth_), std::end(meanDepth_), depthCost_);
                std::copy(std::begin(meanEntropy_), std::end(meanEntropy_), entropyCost_);
            }
        }
        items.insert(items.end(), best_.begin(), best_.end());
        return bestEnd;
    }

  private:
    void FindMatches(const BlockView& block) {
        chains_.Reset(block.at);
        longChains_.Reset(block.at);
        const std::uint32_t first = BlockHistory;
        const std::uint32_t end = first + static_cast<std::uint32_t>(block.size);
        const unsigned back = MaxBack(block.position);
        for (std::uint32_t p = first - back; p < first && p + 2 < end; ++p) {
            chains_.Insert(p);
            if (p + LongBytes <= end) longChains_.Insert(p);
        }
        starts_.assign(block.size + 1, 0);
        found_.clear();
        for (std::uint32_t p = first; p < end; ++p) {
            starts_[p - first] = static_cast<std::uint32_t>(found_.size());
            if (end - p < MinMatch) continue;
            const unsigned limit = std::min<std::uint32_t>(MaxMatch, end - p);
            const std::uint32_t lowest =
                p - std::min<std::uint32_t>(back + (p - first), MaxDistance);
            // The short strings' chain gives the near matches, the long strings' the long ones
            // further back, which a walk of the short chain alone would not reach through the
            // many short ones in binary data; the two lists, nearest first, merge into the
            // nearest match of each length.
            near_.clear();
            const std::uint32_t seen = Walk(chains_, p, lowest, p, limit, tune_.depth, near_);
            far_.clear();
            if (limit >= LongBytes) {
                if (seen > lowest) Walk(longChains_, p, lowest, seen, limit, tune_.longDepth, far_);
                longChains_.Insert(p);
            }
            chains_.Insert(p);
            unsigned best = MinMatch - 1;
            std::size_t a = 0;
            std::size_t b = 0;
            while (a < near_.size() || b < far_.size()) {
                const bool takeNear =
                    b == far_.size() || (a < near_.size() && near_[a].distance <= far_[b].distance);
                const Found f = takeNear ? near_[a++] : far_[b++];
                if (f.length > best) {
                    best = f.length;
                    found_.push_back(f);
                }
            }
            // At most MostFound a position, the longest, so that a block's list stays within a
            // bound whatever the input: a longer match serves every shorter length too.
            const std::size_t from = starts_[p - first];
            if (found_.size() - from > MostFound)
                found_.erase(found_.begin() + static_cast<std::ptrdiff_t>(from),
                             found_.end() - MostFound);
        }
        starts_[block.size] = static_cast<std::uint32_t>(found_.size());
    }

    // The candidates of p's chain within reach, nearest first, each longer than those before;
    // those from `seen` on are passed over (the short strings' walk has weighed them). Returns
    // the nearest position a walk of the long strings' chain need weigh no more: the last
    // candidate walked if the depth ran out, else `lowest` (the chain was walked to the end, or
    // the longest match was found and nothing further can better it).
    template <class Chains>
    static std::uint32_t Walk(const Chains& chains, std::uint32_t p, std::uint32_t lowest,
                              std::uint32_t seen, unsigned limit, unsigned depth,
                              std::vector<Found>& out) {
        const std::uint8_t* base = chains.Base();
        unsigned best = MinMatch - 1;
        std::uint32_t q = chains.Head(p);
        std::uint32_t last = p;
        for (; q >= lowest && q < p && depth != 0; q = chains.Next(q), --depth) {
            last = q;
            // Every position of the long strings' chain is in the short strings' chain, so one
            // at or past `seen` was weighed there against a match at least as near.
            if (q >= seen) continue;
            // A candidate longer than best agrees on the bytes up to best, so the four that end
            // there are compared first (one byte while best is 2, lest q - 1 be read).
            if (best >= 3 ? Load32(base + q + best - 3) != Load32(base + p + best - 3)
                          : base[q + best] != base[p + best])
                continue;
            const unsigned n = CommonPrefix(base + q, base + p, limit);
            if (n > best) {
                best = n;
                out.push_back(
                    Found{static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(p - q)});
                if (n == limit) return lowest;
            }
        }
        return depth == 0 ? last : lowest;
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
            const std::uint32_t literal = here + price_[block.at[at]] + ItemPrice;
            if (literal < cost_[i + 1]) {
                cost_[i + 1] = literal;
                from_[i + 1] = Item{1, block.at[at]};
            }
            unsigned length = MinMatch;
            const std::size_t room = n - i;
            for (std::uint32_t k = starts_[at]; k < starts_[at + 1]; ++k) {
                const Found f = found_[k];
                const std::uint32_t offset = here + OffsetBits(f.distance) * PriceUnit + ItemPrice;
                const unsigned last = std::min<std::size_t>(f.length, room);
                for (; length <= last; ++length) {
                    const std::uint32_t c = offset + price_[length + LengthBias];
                    // Of equal ways to a position the one from furthest on is kept, so that the
                    // path's last items are its shortest: what the stretch's forced end costs
                    // (on a run, one odd length) falls past the stretch and is parsed again.
                    if (c <= cost_[i + length]) {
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

    // Runs a copy of the model over path_ and returns the bits it spends; keeps each symbol's
    // mean code length and mean ideal cost over the run.
    std::uint64_t Simulate(const ModelView& model) {
        copy_.From(model);
        std::uint64_t bits = 0;
        std::uint32_t depthSum[SymbolCount] = {};
        std::uint32_t entropySum[SymbolCount] = {};
        unsigned samples = 0;
        auto sample = [&] {
            for (unsigned s = 0; s < SymbolCount; ++s) {
                depthSum[s] += copy_.Length(s);
                entropySum[s] += copy_.Entropy(s);
            }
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
        for (unsigned s = 0; s < SymbolCount; ++s) {
            meanDepth_[s] = (depthSum[s] * PriceUnit + samples / 2) / samples;
            meanEntropy_[s] = (entropySum[s] + samples / 2) / samples;
        }
        return bits;
    }

    OptimalTuning tune_;
    static constexpr unsigned LongBytes = 6;
    static constexpr std::size_t MostFound = 16;
    MatchChains<16> chains_;
    MatchChains<16, LongBytes> longChains_;
    std::vector<Found> near_;
    std::vector<Found> far_;
    std::vector<std::uint32_t> starts_;
    std::vector<Found> found_;
    std::vector<std::uint32_t> cost_;
    std::vector<Item> from_;
    std::vector<Item> reversed_;
    std::vector<Item> path_;
    std::vector<Item> best_;
    std::uint32_t price_[SymbolCount] = {};  // what the parse prices each symbol at
    std::uint32_t depthCost_[SymbolCount] = {};
    std::uint32_t entropyCost_[SymbolCount] = {};
    std::uint32_t meanDepth_[SymbolCount] = {};
    std::uint32_t meanEntropy_[SymbolCount] = {};
    ModelCopy copy_;
};

}  // namespace

std::unique_ptr<BlockParser> MakeOptimalParser(int level) {
    return std::make_unique<OptimalParser>(level);
}

}  // namespace vintu::detail

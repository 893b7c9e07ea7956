// SPDX-License-Identifier: MIT
// The adaptive Huffman model: the starting tree, the count of each coded symbol with its node
// exchanges, and the rebuild from halved leaf weights.
//
// What it does. The 314 literal/length symbols are the leaves of one tree of 627 nodes, held by
// position: nodeWeight and nodeChild per position, nodeParent per position and per leaf. The
// children of a node sit side by side, the even position for bit 0. Counting a symbol adds one
// to the weight of its leaf and of every node above it; when a node has become heavier than the
// one after it, it is exchanged with the last node of the run it now outweighs. When the root
// reaches WeightLimit, the tree is rebuilt from the leaf weights halved and rounded up.
//
// What keeps it exact. The writer and the reader run this model in lockstep, from the same
// starting tree through the same counts, so that both hold the same tree at every symbol; the
// codes are the paths in that tree. The weights stay in non-decreasing order of position (the
// sentinel after the root ends every run), which keeps it a Huffman tree. Which equally heavy
// node an exchange picks, and where the rebuild places each parent among the leaves of equal
// weight, decide the codes of every later symbol, so both are part of the output: a different
// but equally good tree would change the bits.
//
// How it is made fast. Each side keeps beside the tree what spares it a walk: the writer's CodeBook
// (the depth of every position and its code up to 16 bits), so a code is looked up and not walked
// up from the leaf; the reader's CodeIndex (the depth of every position and a table of what the
// next IndexBits bits lead to), so most codes are read in one look. Both know the leaf's depth
// before the count starts, so the count climbs a known number of levels without waiting on the last
// parent link, and it stops below the root, whose weight rises last and which nothing can outweigh.
// An exchange rewrites only what it changes: the codes below the two nodes in the book, the depths
// and table entries in the index only when the two nodes sit at different depths or within
// IndexBits of the root. Two nodes equally deep (97% of the exchanges) leave every node below them
// at its position and its depth, so the entries that began with the bits of one are now due to the
// other as they stand: the two runs of entries change places, and only an entry that names one of
// the two itself, a leaf, is rewritten. At IndexBits - 1, where 56-71% of those near the root are,
// each run is one word. RunEnd compares eight weights at a time with SSE2 (runs are short, 1.8 to 6
// nodes, so one compare ends most of them, but among the rare symbols of binary data a run of light
// nodes can be dozens long). LinkChildren picks the spare slot of a leaf with a mask: whether an
// exchanged node is a leaf is a coin toss on binary data, and the branch g++ makes of the plain
// choice mispredicted. The rebuild is one merge of the halved leaves with the new parents.
//
// Where the time goes: replayed alone over the 8.6 million symbols of 24 MiB of machine code
// (6.6 levels and 0.52 exchanges each), the reader's counts take 22-23 ns a symbol of the tool's
// 30-31. What is left is the branches whose outcome is the data: the end of the count (its
// depth, about 5 ns when mispredicted) and each exchange (near 80 cycles with the climb above
// it). The parent links' chain of loads is not the bound: climbs of successive symbols overlap.
//
// The writer's model split in two, for the fast levels' coder with workers, is described in
// huffman_model.hpp; its replay does what ExchangeKeepingBook does without the weights or the
// run scan, so both sides hold the same tree at every symbol.
//
// Dropped: branch-free forms of the count and the exchange (the data decides those branches,
// and a mispredicted one still costs less than the work done on every path); a jump by depth
// into an unrolled climb (fewer mispredictions, slower); the reader's count inlined into the
// restoring loop, which then ran out of registers; and a writer's book that holds the codes near
// the root whole and each deeper one below an ancestor five deep, so that an exchange near the
// root rewrites a few dozen codes instead of its subtrees (the exact loop took more instructions
// and level 1 on random bytes no less time: the subtrees' rewrites were never what cost).
#include "huffman_model.hpp"

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "pick.hpp"
#include "run_end.hpp"
#include "simd.hpp"

namespace vintu::detail {

namespace {
// Points the parent links of the children of the node at `position` back at it. A leaf has one
// link; its second write goes to the spare entry at the end of nodeParent. The choice is made
// without a branch (Pick): whether an exchanged node is a leaf is a coin toss on binary data.
inline void LinkChildren(std::uint16_t* nodeParent, const std::uint16_t* nodeChild,
                         unsigned position) {
    unsigned c = nodeChild[position];
    nodeParent[c] = static_cast<std::uint16_t>(position);
    nodeParent[Pick(c < NodeCount, c + 1, SpareParent)] = static_cast<std::uint16_t>(position);
}

// The run scan in the form the build's switch picks.
inline unsigned RunEnd(const std::uint16_t* nodeWeight, unsigned n, std::uint16_t weight) {
#if defined(VINTU_SSE2)
    return RunEndSse2(nodeWeight, n, weight);
#else
    return RunEndPlain(nodeWeight, n, weight);
#endif
}

// Node n has just become weight k, heavier than the node after it: moves it past the run of
// nodes it now outweighs by exchanging it with the last of them, and returns where it went.
// This is the exchange of the tree alone; the two below also keep the reader's index or the
// writer's book.
[[gnu::always_inline]] inline void ExchangeLinks(std::uint16_t* nodeChild,
                                                 std::uint16_t* nodeParent, unsigned n,
                                                 unsigned l) {
    const unsigned i = nodeChild[n];
    const unsigned j = nodeChild[l];
    nodeChild[l] = static_cast<std::uint16_t>(i);
    nodeChild[n] = static_cast<std::uint16_t>(j);
    LinkChildren(nodeParent, nodeChild, l);
    LinkChildren(nodeParent, nodeChild, n);
}

inline unsigned ExchangePastRun(Workspace& ws, unsigned n, std::uint16_t k) {
    std::uint16_t* nodeWeight = ws.nodeWeight.get();
    unsigned l = RunEnd(nodeWeight, n, static_cast<std::uint16_t>(k - 1));
    nodeWeight[n] = nodeWeight[l];
    nodeWeight[l] = k;
    ExchangeLinks(ws.nodeChild.get(), ws.nodeParent.get(), n, l);
    return l;
}

// Sets the depth of the node at `position` and of everything below it, in the index or the
// count's log.
template <class SideTable>
void SetDepths(const std::uint16_t* nodeChild, SideTable& table, unsigned position,
               unsigned depth) {
    table.depth[position] = static_cast<std::uint16_t>(depth);
    unsigned c = nodeChild[position];
    if (c < NodeCount) {
        SetDepths(nodeChild, table, c, depth + 1);
        SetDepths(nodeChild, table, c + 1, depth + 1);
    }
}

// Writes the entries of the node at `position`, `depth` below the root and reached by the bits
// `prefix`: all the entries that begin with those bits.
void IndexBelow(const std::uint16_t* nodeChild, CodeIndex& index, unsigned position, unsigned depth,
                unsigned prefix) {
    index.prefix[position] = static_cast<std::uint8_t>(prefix);
    unsigned c = nodeChild[position];
    if (c >= NodeCount) {
        auto entry = static_cast<std::uint16_t>(IndexLeaf | depth << IndexLengthShift | position);
        unsigned span = 1u << (IndexBits - depth);
        std::uint16_t* first = index.firstBits + (prefix << (IndexBits - depth));
        for (unsigned k = 0; k < span; ++k)
            first[k] = entry;
    } else if (depth + 1 == IndexBits) {
        constexpr unsigned atDepth = IndexBits << IndexLengthShift;
        index.firstBits[prefix * 2] = static_cast<std::uint16_t>(atDepth | c);
        index.firstBits[prefix * 2 + 1] = static_cast<std::uint16_t>(atDepth | (c + 1));
    } else {
        IndexBelow(nodeChild, index, c, depth + 1, prefix * 2);
        IndexBelow(nodeChild, index, c + 1, depth + 1, prefix * 2 + 1);
    }
}

// Rewrites the entries under a node less than IndexBits deep. Its own bits stay as they are: an
// exchange moves what two positions hold, not the positions.
void Reindex(const Workspace& ws, CodeIndex& index, unsigned position) {
    IndexBelow(ws.nodeChild.get(), index, position, index.depth[position], index.prefix[position]);
}

// Sets the bits that lead to the node at `position`, `depth` below the root, and to each node
// below it that is less than IndexBits deep.
void PrefixBelow(const std::uint16_t* nodeChild, CodeIndex& index, unsigned position,
                 unsigned depth, unsigned prefix) {
    index.prefix[position] = static_cast<std::uint8_t>(prefix);
    unsigned c = nodeChild[position];
    if (c < NodeCount && depth + 1 < IndexBits) {
        PrefixBelow(nodeChild, index, c, depth + 1, prefix * 2);
        PrefixBelow(nodeChild, index, c + 1, depth + 1, prefix * 2 + 1);
    }
}

// Keeps the index after the exchange of the nodes at n and l, both `depth` (less than
// IndexBits) below the root. The nodes below them keep their positions and their depths, so the
// entries that began with the bits of one of them are now due to the other, as they stand: the
// two runs of entries change places. Only an entry that names n or l itself, a leaf, must name
// its new place, and the nodes now below each, less than IndexBits deep, the bits that lead to
// them. Two nodes IndexBits - 1 deep, the most common case, have two entries each: one 32-bit
// word, swapped and, for a leaf, replaced by a mask.
void SwapEntries(const std::uint16_t* nodeChild, CodeIndex& index, unsigned n, unsigned l,
                 unsigned depth) {
    const unsigned shift = IndexBits - depth;
    std::uint16_t* entriesN = index.firstBits + (unsigned{index.prefix[n]} << shift);
    std::uint16_t* entriesL = index.firstBits + (unsigned{index.prefix[l]} << shift);
    if (depth == IndexBits - 1) {
        std::uint32_t pairN;
        std::uint32_t pairL;
        std::memcpy(&pairN, entriesN, sizeof pairN);
        std::memcpy(&pairL, entriesL, sizeof pairL);
        constexpr std::uint32_t leafHere = IndexLeaf | (IndexBits - 1) << IndexLengthShift;
        const std::uint32_t leafN = 0u - static_cast<std::uint32_t>(nodeChild[n] >= NodeCount);
        const std::uint32_t leafL = 0u - static_cast<std::uint32_t>(nodeChild[l] >= NodeCount);
        const std::uint32_t toN = (pairL & ~leafN) | ((leafHere | n) * 0x10001u & leafN);
        const std::uint32_t toL = (pairN & ~leafL) | ((leafHere | l) * 0x10001u & leafL);
        std::memcpy(entriesN, &toN, sizeof toN);
        std::memcpy(entriesL, &toL, sizeof toL);
        return;
    }
    const unsigned span = 1u << shift;
    for (unsigned k = 0; k < span; ++k) {
        const std::uint16_t entry = entriesN[k];
        entriesN[k] = entriesL[k];
        entriesL[k] = entry;
    }
    for (const unsigned p : {n, l}) {
        const unsigned c = nodeChild[p];
        if (c >= NodeCount) {
            std::uint16_t* entries = p == n ? entriesN : entriesL;
            auto entry = static_cast<std::uint16_t>(IndexLeaf | depth << IndexLengthShift | p);
            for (unsigned k = 0; k < span; ++k)
                entries[k] = entry;
        } else {
            const unsigned prefix = unsigned{index.prefix[p]} * 2;
            PrefixBelow(nodeChild, index, c, depth + 1, prefix);
            PrefixBelow(nodeChild, index, c + 1, depth + 1, prefix + 1);
        }
    }
}

// ExchangePastRun, keeping the index: depths change under the two exchanged nodes only when
// they are at different depths, which is rare, and entries only when one of them is near the
// root.
[[gnu::noinline]] unsigned ExchangeKeepingIndex(Workspace& ws, CodeIndex& index, unsigned n,
                                                std::uint16_t k) {
    unsigned l = ExchangePastRun(ws, n, k);
    unsigned depthN = index.depth[n];
    unsigned depthL = index.depth[l];
    if (depthN == depthL) {
        if (depthN < IndexBits) SwapEntries(ws.nodeChild.get(), index, n, l, depthN);
        return l;
    }
    SetDepths(ws.nodeChild.get(), index, n, depthN);
    SetDepths(ws.nodeChild.get(), index, l, depthL);
    if (depthN < IndexBits) Reindex(ws, index, n);
    if (depthL < IndexBits) Reindex(ws, index, l);
    return l;
}

// Sets the depth and code of the node at `position` and of everything below it. Codes of
// positions deeper than 16 are never read, so their lost high bits do not matter.
void SetCodes(const std::uint16_t* nodeChild, CodeBook& book, unsigned position, unsigned depth,
              unsigned code) {
    book.depth[position] = static_cast<std::uint16_t>(depth);
    book.code[position] = static_cast<std::uint16_t>(code);
    unsigned c = nodeChild[position];
    if (c < NodeCount) {
        SetCodes(nodeChild, book, c, depth + 1, code << 1);
        SetCodes(nodeChild, book, c + 1, depth + 1, code << 1 | 1);
    }
}

// Rewrites the codes below the node at `position`, whose own code stays: an exchange moves what
// two positions hold, not the positions.
void RecodeBelow(const std::uint16_t* nodeChild, CodeBook& book, unsigned position) {
    unsigned c = nodeChild[position];
    if (c < NodeCount) {
        const unsigned depth = book.depth[position] + 1u;
        const unsigned code = unsigned{book.code[position]} << 1;
        SetCodes(nodeChild, book, c, depth, code);
        SetCodes(nodeChild, book, c + 1, depth, code | 1);
    }
}

// The last step of a count: the parent of a node one below the root is the root, so the walk
// up need not load that link, and nothing can outweigh the root (it outweighs each child, and
// the sentinel follows it), so it is never moved.
inline void CountRoot(std::uint16_t* nodeWeight) {
    ++nodeWeight[RootNode];
}

// ExchangePastRun, keeping the book.
[[gnu::noinline]] unsigned ExchangeKeepingBook(Workspace& ws, CodeBook& book, unsigned n,
                                               std::uint16_t k) {
    unsigned l = ExchangePastRun(ws, n, k);
    RecodeBelow(ws.nodeChild.get(), book, n);
    RecodeBelow(ws.nodeChild.get(), book, l);
    return l;
}
// The count from the leaf at `position`, `depth` below the root, counted down by depth, shared
// by the writer and the reader: `table` is what that side keeps beside the tree (its book or its
// index, both with the depth of every position) and ExchangeKeeping the exchange that keeps it.
// The loop's end is known before the links are followed, so the walk up need not wait for them
// to be read to stop.
template <class SideTable,
          unsigned (*ExchangeKeeping)(Workspace&, SideTable&, unsigned, std::uint16_t)>
inline void CountUp(Workspace& ws, SideTable& table, unsigned position, unsigned depth) {
    std::uint16_t* nodeWeight = ws.nodeWeight.get();
    const std::uint16_t* nodeParent = ws.nodeParent.get();
    unsigned n = position;
    for (;;) {
        auto k = static_cast<std::uint16_t>(nodeWeight[n] + 1);
        nodeWeight[n] = k;
        if (k > nodeWeight[n + 1]) {
            n = ExchangeKeeping(ws, table, n, k);
            depth = table.depth[n];
        }
        if (depth == 1) break;
        n = nodeParent[n];
        --depth;
    }
    CountRoot(nodeWeight);
}
}  // namespace

void InitModel(Workspace& ws) {
    std::uint16_t* nodeWeight = ws.nodeWeight.get();
    std::uint16_t* nodeChild = ws.nodeChild.get();
    std::uint16_t* nodeParent = ws.nodeParent.get();
    for (unsigned s = 0; s < SymbolCount; ++s) {
        nodeWeight[s] = 1;
        nodeChild[s] = static_cast<std::uint16_t>(s + NodeCount);
        nodeParent[s + NodeCount] = static_cast<std::uint16_t>(s);
    }
    for (unsigned n = SymbolCount, i = 0; n < NodeCount; ++n, i += 2) {
        nodeWeight[n] = static_cast<std::uint16_t>(nodeWeight[i] + nodeWeight[i + 1]);
        nodeChild[n] = static_cast<std::uint16_t>(i);
        nodeParent[i] = nodeParent[i + 1] = static_cast<std::uint16_t>(n);
    }
    nodeWeight[NodeCount] = 0xFFFF;
    nodeParent[RootNode] = 0;
}

void RebuildModel(Workspace& ws) {
    std::uint16_t* nodeWeight = ws.nodeWeight.get();
    std::uint16_t* nodeChild = ws.nodeChild.get();
    std::uint16_t* nodeParent = ws.nodeParent.get();

    // The leaves in their order, weights halved and rounded up: still in order of weight.
    std::uint16_t leafWeight[SymbolCount];
    std::uint16_t leafChild[SymbolCount];
    unsigned j = 0;
    for (unsigned n = 0; n < NodeCount; ++n) {
        if (nodeChild[n] >= NodeCount) {
            leafWeight[j] = static_cast<std::uint16_t>((nodeWeight[n] + 1u) / 2);
            leafChild[j] = nodeChild[n];
            ++j;
        }
    }
    assert(j == SymbolCount);

    // The lightest nodes are paired in turn, two by two from the bottom, and each parent goes
    // after every node that weighs no more. Parents come out in order of weight, so the new
    // order is a merge of the leaves and the parents: each place takes the next leaf unless the
    // next parent, once both its children are placed, weighs less.
    unsigned leaf = 0;
    unsigned parent = 0;  // the next parent: of the nodes at 2 * parent and 2 * parent + 1
    for (unsigned n = 0; n < NodeCount; ++n) {
        const bool parentReady = 2 * parent + 1 < n;
        const unsigned f =
            parentReady ? unsigned{nodeWeight[2 * parent]} + nodeWeight[2 * parent + 1] : 0;
        if (leaf < SymbolCount && (!parentReady || leafWeight[leaf] <= f)) {
            nodeWeight[n] = leafWeight[leaf];
            nodeChild[n] = leafChild[leaf];
            ++leaf;
        } else {
            nodeWeight[n] = static_cast<std::uint16_t>(f);
            nodeChild[n] = static_cast<std::uint16_t>(2 * parent);
            ++parent;
        }
    }

    for (unsigned n = 0; n < NodeCount; ++n)
        LinkChildren(nodeParent, nodeChild, n);
}

void BookModel(const Workspace& ws, CodeBook& book) {
    SetCodes(ws.nodeChild.get(), book, RootNode, 0, 0);
}

void UpdateForWriter(Workspace& ws, CodeBook& book, unsigned symbol, unsigned depth) {
    std::uint16_t* nodeWeight = ws.nodeWeight.get();
    const std::uint16_t* nodeParent = ws.nodeParent.get();
    if (nodeWeight[RootNode] == WeightLimit) [[unlikely]] {
        RebuildModel(ws);
        BookModel(ws, book);
        depth = book.depth[nodeParent[symbol + NodeCount]];
    }
    assert(depth == book.depth[nodeParent[symbol + NodeCount]]);

    CountUp<CodeBook, ExchangeKeepingBook>(ws, book, nodeParent[symbol + NodeCount], depth);
}

namespace {
// ExchangePastRun, logging the exchange and keeping the depths.
[[gnu::noinline]] unsigned ExchangeKeepingLog(Workspace& ws, CountLog& log, unsigned n,
                                              std::uint16_t k) {
    const unsigned l = ExchangePastRun(ws, n, k);
    log.entries[log.count++] = LogExchange | n << 16 | l;
    const unsigned depthN = log.depth[n];
    const unsigned depthL = log.depth[l];
    if (depthN != depthL) {
        SetDepths(ws.nodeChild.get(), log, n, depthN);
        SetDepths(ws.nodeChild.get(), log, l, depthL);
    }
    return l;
}
}  // namespace

void StartCountLog(const Workspace& ws, CountLog& log) {
    SetDepths(ws.nodeChild.get(), log, RootNode, 0);
}

void CountLogged(Workspace& ws, CountLog& log, unsigned symbol) {
    std::uint16_t* nodeWeight = ws.nodeWeight.get();
    const std::uint16_t* nodeParent = ws.nodeParent.get();
    log.entries[log.count++] = LogSymbol | symbol;
    if (nodeWeight[RootNode] == WeightLimit) [[unlikely]] {
        RebuildModel(ws);
        StartCountLog(ws, log);
        log.entries[log.count++] = LogRebuild;
        auto* words = reinterpret_cast<unsigned char*>(log.entries + log.count);
        std::memcpy(words, ws.nodeChild.get(), NodeCount * sizeof(std::uint16_t));
        std::memcpy(words + NodeCount * sizeof(std::uint16_t), nodeParent,
                    NodeParentSize * sizeof(std::uint16_t));
        log.count += LogTreeWords;
    }
    const unsigned position = nodeParent[symbol + NodeCount];
    CountUp<CountLog, ExchangeKeepingLog>(ws, log, position, log.depth[position]);
}

void AdoptTree(Workspace& tree, CodeBook& book, const std::uint32_t* words) {
    const auto* links = reinterpret_cast<const unsigned char*>(words);
    std::memcpy(tree.nodeChild.get(), links, NodeCount * sizeof(std::uint16_t));
    std::memcpy(tree.nodeParent.get(), links + NodeCount * sizeof(std::uint16_t),
                NodeParentSize * sizeof(std::uint16_t));
    BookModel(tree, book);
}

void ReplayExchange(Workspace& tree, CodeBook& book, unsigned n, unsigned l) {
    ExchangeLinks(tree.nodeChild.get(), tree.nodeParent.get(), n, l);
    RecodeBelow(tree.nodeChild.get(), book, n);
    RecodeBelow(tree.nodeChild.get(), book, l);
}

void IndexModel(const Workspace& ws, CodeIndex& index) {
    SetDepths(ws.nodeChild.get(), index, RootNode, 0);
    IndexBelow(ws.nodeChild.get(), index, RootNode, 0, 0);
}

void UpdateForReader(Workspace& ws, CodeIndex& index, unsigned position, unsigned depth) {
    std::uint16_t* nodeWeight = ws.nodeWeight.get();
    const std::uint16_t* nodeParent = ws.nodeParent.get();
    if (nodeWeight[RootNode] == WeightLimit) [[unlikely]] {
        // The rebuild moves the leaves.
        const unsigned symbol = ws.nodeChild[position] - NodeCount;
        RebuildModel(ws);
        IndexModel(ws, index);
        position = nodeParent[symbol + NodeCount];
        depth = index.depth[position];
    }
    assert(depth == index.depth[position] && ws.nodeChild[position] >= NodeCount);

    CountUp<CodeIndex, ExchangeKeepingIndex>(ws, index, position, depth);
}

}  // namespace vintu::detail

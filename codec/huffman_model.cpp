// The adaptive Huffman model's tree operations: the starting tree, the per-symbol update with
// its node exchanges, and the rebuild from halved leaf weights.
#include "vintu/detail/huffman_model.hpp"

#include <cassert>

// VINTU_NO_SIMD selects the plain code everywhere, so that it can be tested on x86-64 too.
#if defined(__SSE2__) && !defined(VINTU_NO_SIMD)
#define VINTU_SSE2 1
#include <emmintrin.h>
#endif

namespace vintu::detail {

std::atomic<void (*)(unsigned length)> longCodeObserver{nullptr};

void NoteLongCode(unsigned length) {
    if (auto* observer = longCodeObserver.load()) observer(length);
}

namespace {
// Points the parent links of the children of the node at `position` back at it. A leaf has one
// link; its second write goes to the spare entry at the end of nodeParent. (g++ still branches
// on the choice; forcing a conditional move measured no faster.)
inline void LinkChildren(std::uint16_t* nodeParent, const std::uint16_t* nodeChild,
                         unsigned position) {
    unsigned c = nodeChild[position];
    nodeParent[c] = static_cast<std::uint16_t>(position);
    nodeParent[c < NodeCount ? c + 1 : SpareParent] = static_cast<std::uint16_t>(position);
}

// The last position of the run of nodes after n that weigh `weight`, or n when there is none.
// Weights are in order, so the run is all that is lighter than weight + 1; the sentinel ends it.
inline unsigned RunEnd(const std::uint16_t* nodeWeight, unsigned n, std::uint16_t weight) {
    unsigned l = n + 1;
#if defined(VINTU_SSE2)
    // Eight weights in one compare; the sentinel's slot is the last that may be read.
    if (l + 8 <= NodeWeightSize) {
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nodeWeight + l));
        auto same = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(next, _mm_set1_epi16(static_cast<short>(weight)))));
        if (same != 0xFFFF) return n + static_cast<unsigned>(__builtin_ctz(~same)) / 2;
        l += 8;
    }
#endif
    while (nodeWeight[l] == weight)
        ++l;
    return l - 1;
}

// Node n has just become weight k, heavier than the node after it: moves it past the run of
// nodes it now outweighs by exchanging it with the last of them, and returns where it went.
inline unsigned MovePastRun(Workspace& ws, unsigned n, std::uint16_t k) {
    std::uint16_t* nodeWeight = ws.nodeWeight.get();
    std::uint16_t* nodeChild = ws.nodeChild.get();
    std::uint16_t* nodeParent = ws.nodeParent.get();
    unsigned l = RunEnd(nodeWeight, n, static_cast<std::uint16_t>(k - 1));
    nodeWeight[n] = nodeWeight[l];
    nodeWeight[l] = k;

    unsigned i = nodeChild[n];
    unsigned j = nodeChild[l];
    nodeChild[l] = static_cast<std::uint16_t>(i);
    nodeChild[n] = static_cast<std::uint16_t>(j);
    LinkChildren(nodeParent, nodeChild, l);
    LinkChildren(nodeParent, nodeChild, n);
    return l;
}

// Sets the depth of the node at `position` and of everything below it.
void SetDepths(const std::uint16_t* nodeChild, CodeIndex& index, unsigned position,
               unsigned depth) {
    index.depth[position] = static_cast<std::uint16_t>(depth);
    unsigned c = nodeChild[position];
    if (c < NodeCount) {
        SetDepths(nodeChild, index, c, depth + 1);
        SetDepths(nodeChild, index, c + 1, depth + 1);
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
        index.firstBits[prefix * 2] = static_cast<std::uint16_t>(c);
        index.firstBits[prefix * 2 + 1] = static_cast<std::uint16_t>(c + 1);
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

// MovePastRun, keeping the index: depths change under the two exchanged nodes only when they
// are at different depths, and entries only when one of them is near the root.
[[gnu::noinline]] unsigned MovePastRun(Workspace& ws, CodeIndex& index, unsigned n,
                                       std::uint16_t k) {
    unsigned l = MovePastRun(ws, n, k);
    unsigned depthN = index.depth[n];
    unsigned depthL = index.depth[l];
    if (depthN != depthL) {
        SetDepths(ws.nodeChild.get(), index, n, depthN);
        SetDepths(ws.nodeChild.get(), index, l, depthL);
    }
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

// MovePastRun, keeping the book.
[[gnu::noinline]] unsigned MovePastRun(Workspace& ws, CodeBook& book, unsigned n, std::uint16_t k) {
    unsigned l = MovePastRun(ws, n, k);
    RecodeBelow(ws.nodeChild.get(), book, n);
    RecodeBelow(ws.nodeChild.get(), book, l);
    return l;
}
// The walk of UpdateModel from the leaf at `position`, `depth` below the root, counted down by
// depth and keeping what the writer or the reader holds beside the tree (its depth of every
// position, and whatever its MovePastRun keeps): the loop's end is known before the links are
// followed, so the walk up need not wait for them to be read to stop.
template <class Kept>
inline void CountUp(Workspace& ws, Kept& kept, unsigned position, unsigned depth) {
    std::uint16_t* nodeWeight = ws.nodeWeight.get();
    const std::uint16_t* nodeParent = ws.nodeParent.get();
    unsigned n = position;
    for (;;) {
        auto k = static_cast<std::uint16_t>(nodeWeight[n] + 1);
        nodeWeight[n] = k;
        if (k > nodeWeight[n + 1]) {
            n = MovePastRun(ws, kept, n, k);
            depth = kept.depth[n];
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

void UpdateModel(Workspace& ws, unsigned symbol) {
    std::uint16_t* nodeWeight = ws.nodeWeight.get();
    const std::uint16_t* nodeParent = ws.nodeParent.get();
    if (nodeWeight[RootNode] == WeightLimit) RebuildModel(ws);

    unsigned n = nodeParent[symbol + NodeCount];
    do {
        auto k = static_cast<std::uint16_t>(nodeWeight[n] + 1);
        nodeWeight[n] = k;
        if (k > nodeWeight[n + 1]) n = MovePastRun(ws, n, k);
        n = nodeParent[n];
    } while (n != 0);
}

void BookModel(const Workspace& ws, CodeBook& book) {
    SetCodes(ws.nodeChild.get(), book, RootNode, 0, 0);
}

// The writer's count: the walk of CountUp, keeping the book.
void UpdateModel(Workspace& ws, CodeBook& book, unsigned symbol, unsigned depth) {
    std::uint16_t* nodeWeight = ws.nodeWeight.get();
    const std::uint16_t* nodeParent = ws.nodeParent.get();
    if (nodeWeight[RootNode] == WeightLimit) [[unlikely]] {
        RebuildModel(ws);
        BookModel(ws, book);
        depth = book.depth[nodeParent[symbol + NodeCount]];
    }
    assert(depth == book.depth[nodeParent[symbol + NodeCount]]);

    CountUp(ws, book, nodeParent[symbol + NodeCount], depth);
}

void IndexModel(const Workspace& ws, CodeIndex& index) {
    SetDepths(ws.nodeChild.get(), index, RootNode, 0);
    IndexBelow(ws.nodeChild.get(), index, RootNode, 0, 0);
}

void UpdateModel(Workspace& ws, CodeIndex& index, unsigned symbol, unsigned depth) {
    UpdateLeaf(ws, index, ws.nodeParent[symbol + NodeCount], depth);
}

// The reader's count: the walk of CountUp, keeping the index.
void UpdateLeaf(Workspace& ws, CodeIndex& index, unsigned position, unsigned depth) {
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

    CountUp(ws, index, position, depth);
}

}  // namespace vintu::detail

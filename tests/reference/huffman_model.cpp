// SPDX-License-Identifier: MIT
// The adaptive Huffman model's tree operations: the starting tree, the per-symbol update with
// its node exchanges, and the rebuild from halved leaf weights.
#include "vintu/detail/huffman_model.hpp"

#include <cassert>
#include <cstring>

namespace vintu::detail {

std::atomic<void (*)(unsigned length)> longCodeObserver{nullptr};

void NoteLongCode(unsigned length) {
    if (auto* observer = longCodeObserver.load()) observer(length);
}

namespace {
// Points the parent links of the children of the node at `position` back at it.
inline void LinkChildren(std::uint16_t* nodeParent, const std::uint16_t* nodeChild,
                         unsigned position) {
    unsigned c = nodeChild[position];
    nodeParent[c] = static_cast<std::uint16_t>(position);
    if (c < NodeCount) nodeParent[c + 1] = static_cast<std::uint16_t>(position);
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

    // Gather the leaves at the bottom in their order, weights halved and rounded up.
    unsigned j = 0;
    for (unsigned n = 0; n < NodeCount; ++n) {
        if (nodeChild[n] >= NodeCount) {
            nodeWeight[j] = static_cast<std::uint16_t>((nodeWeight[n] + 1u) / 2);
            nodeChild[j] = nodeChild[n];
            ++j;
        }
    }
    assert(j == SymbolCount);

    // Pair the lightest nodes in turn, inserting each parent where its weight keeps the order.
    for (unsigned n = SymbolCount, i = 0; n < NodeCount; ++n, i += 2) {
        auto f = static_cast<std::uint16_t>(nodeWeight[i] + nodeWeight[i + 1]);
        unsigned k = n - 1;
        while (nodeWeight[k] > f)
            --k;
        ++k;
        std::memmove(&nodeWeight[k + 1], &nodeWeight[k], (n - k) * sizeof(std::uint16_t));
        std::memmove(&nodeChild[k + 1], &nodeChild[k], (n - k) * sizeof(std::uint16_t));
        nodeWeight[k] = f;
        nodeChild[k] = static_cast<std::uint16_t>(i);
    }

    for (unsigned n = 0; n < NodeCount; ++n)
        LinkChildren(nodeParent, nodeChild, n);
}

void UpdateModel(Workspace& ws, unsigned symbol) {
    std::uint16_t* nodeWeight = ws.nodeWeight.get();
    std::uint16_t* nodeChild = ws.nodeChild.get();
    std::uint16_t* nodeParent = ws.nodeParent.get();
    if (nodeWeight[RootNode] == WeightLimit) RebuildModel(ws);

    unsigned n = nodeParent[symbol + NodeCount];
    do {
        auto k = static_cast<std::uint16_t>(nodeWeight[n] + 1);
        nodeWeight[n] = k;
        unsigned l = n + 1;
        if (k > nodeWeight[l]) {
            // Move the node past the run of nodes now lighter than it (the sentinel at the
            // end stops the scan), exchanging it with the last of them.
            while (k > nodeWeight[l])
                ++l;
            --l;
            nodeWeight[n] = nodeWeight[l];
            nodeWeight[l] = k;

            unsigned i = nodeChild[n];
            unsigned j = nodeChild[l];
            nodeChild[l] = static_cast<std::uint16_t>(i);
            nodeChild[n] = static_cast<std::uint16_t>(j);
            LinkChildren(nodeParent, nodeChild, l);
            LinkChildren(nodeParent, nodeChild, n);
            n = l;
        }
        n = nodeParent[n];
    } while (n != 0);
}

}  // namespace vintu::detail

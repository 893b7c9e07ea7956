// SPDX-License-Identifier: MIT
// The model's count in its plain reference form, kept with the tests: it follows the parent links
// from the symbol's leaf and keeps nothing beside the tree, with a plain scan and exchange of its
// own. It is the standard the codec's writer's and reader's counts (which also keep their book
// or index) must equal, step for step.
#pragma once

#include <cstdint>

#include "constants.hpp"
#include "huffman_model.hpp"
#include "workspace.hpp"

namespace vintu::test {

inline void UpdatePlainReference(detail::Workspace& ws, unsigned symbol) {
    using detail::NodeCount;
    std::uint16_t* weight = ws.nodeWeight.get();
    std::uint16_t* parent = ws.nodeParent.get();
    std::uint16_t* child = ws.nodeChild.get();
    // A leaf's child entry is its symbol + NodeCount and has one parent link; a node's two.
    auto link = [&](unsigned position) {
        const unsigned c = child[position];
        parent[c] = static_cast<std::uint16_t>(position);
        if (c < NodeCount) parent[c + 1] = static_cast<std::uint16_t>(position);
    };
    if (weight[detail::RootNode] == detail::WeightLimit) detail::RebuildModel(ws);

    unsigned n = parent[symbol + NodeCount];
    do {
        const auto k = static_cast<std::uint16_t>(weight[n] + 1);
        weight[n] = k;
        if (k > weight[n + 1]) {
            // Past the run of nodes it now outweighs (the sentinel after the root ends it), by an
            // exchange with the last of them.
            unsigned l = n + 1;
            while (weight[l + 1] < k)
                ++l;
            weight[n] = weight[l];
            weight[l] = k;
            const std::uint16_t i = child[n];
            child[n] = child[l];
            child[l] = i;
            link(n);
            link(l);
            n = l;
        }
        n = parent[n];
    } while (n != 0);
}

}  // namespace vintu::test

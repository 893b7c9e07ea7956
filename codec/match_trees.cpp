// SPDX-License-Identifier: MIT
// Tree insertion and deletion: every window position sits in one of 256 binary search trees,
// one per first byte, ordered by the bytes that follow. Inserting a position walks its tree from
// the root, comparing the key with each node's string, and links the key where the walk ends (or
// puts it in the place of an equal string); the longest match seen on the way, and among equally
// long ones the nearest, is the one reported. Beside the links, while the window's slide keeps it
// (window_slide.cpp), each node holds its two neighbours in its tree's order, set as it is
// linked and mended as it leaves, so that a walk can end from a nearby node.
//
// What keeps it exact: the shape of each tree decides which of several equally long matches a
// walk meets, and so which offset is sent; every link is part of the output. Every insertion,
// replacement and deletion must therefore set the links exactly as the first implementation did,
// in the same order; the golden streams and bench/exactness.sh check it.
//
// How it is fast: a walk is a chain of dependent loads with a direction at each node that is as
// good as random, so each step loads both children while the node's string is compared (bytes 1
// to 16 as one 128-bit number held in registers), and picks the next node arithmetically; a
// node sharing 16 bytes with the key takes the longer comparison, without a branch. In a long
// repeat each key's equal lies as far back as the last one's, so that walk ends at once.
//
// Other orders of the same work (comparisons started at the shared prefix, wider compares, a
// table of first nodes) were no faster: the chain of dependent loads is the bound, not the
// compares.
#include "match_tree_walk.hpp"

namespace vintu::detail {

using namespace tree_walk;

void ResetTrees(Workspace& ws) {
    ClearTrees(ws.treeRight.get(), ws.treeParent.get());
    ws.ordered = false;
    ws.stretchSteps = 0;
    ws.stretchInner = 0;
    ws.stepAhead = false;
}

void InsertString(Workspace& ws, unsigned r) {
    unsigned equalDistance = ws.equalDistance;
    const TreeLinks t = TreeLinksOf(ws, &equalDistance);
    InsertWalk w;
    StartWalk(w, t, r);
    RunWalk<true>(t, w);
    FinishWalk<true>(ws, t, w);
    ws.equalDistance = static_cast<std::uint16_t>(equalDistance);
}

void DeleteString(Workspace& ws, unsigned p) {
    Delete(TreeLinksOf(ws), p);
}

}  // namespace vintu::detail

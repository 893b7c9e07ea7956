// SPDX-License-Identifier: MIT
// The match trees: insertion with match search, replacement of a node by an identical string,
// and deletion. Links are 16-bit node numbers; NoNode marks an absent child, and writes to the
// parent of NoNode land in a scratch slot that is never read as a real link.
#include "vintu/detail/match_finder.hpp"

namespace vintu::detail {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "CommonLength finds the first differing byte from the low end of a word");

void ResetTrees(Workspace& ws) {
    for (unsigned b = 0; b < 256; ++b)
        ws.treeRight[FirstRoot + b] = NoNode;
    for (unsigned p = 0; p <= NoNode; ++p)
        ws.treeParent[p] = NoNode;
}

void InsertString(Workspace& ws, unsigned r) {
    std::uint16_t* treeLeft = ws.treeLeft.get();
    std::uint16_t* treeRight = ws.treeRight.get();
    std::uint16_t* treeParent = ws.treeParent.get();
    const std::uint8_t* window = ws.window.get();
    const std::uint8_t* key = window + r;

    int cmp = 1;
    unsigned p = FirstRoot + key[0];
    treeRight[r] = treeLeft[r] = NoNode;
    unsigned matchLength = 0;
    unsigned matchOffset = static_cast<std::uint16_t>(ws.matchOffset);

    for (;;) {
        std::uint16_t* link = cmp >= 0 ? &treeRight[p] : &treeLeft[p];
        if (*link == NoNode) {
            *link = static_cast<std::uint16_t>(r);
            treeParent[r] = static_cast<std::uint16_t>(p);
            ws.matchLength = static_cast<std::int16_t>(matchLength);
            ws.matchOffset = static_cast<std::int16_t>(matchOffset);
            return;
        }
        p = *link;
        unsigned i = CommonLength(key, window + p, cmp);
        if (i > 2) {
            unsigned distance = Wrap(r - p) - 1u;  // -1 wraps only when r = p, never here
            if (i > matchLength) {
                matchOffset = distance;
                matchLength = i;
            } else if (i == matchLength && distance < matchOffset) {
                matchOffset = distance;
            }
            if (matchLength >= MaxMatch) break;
        }
    }

    // A string equal in all its bytes: r takes p's place and p leaves the tree.
    ws.matchLength = static_cast<std::int16_t>(matchLength);
    ws.matchOffset = static_cast<std::int16_t>(matchOffset);
    treeParent[r] = treeParent[p];
    treeLeft[r] = treeLeft[p];
    treeRight[r] = treeRight[p];
    treeParent[treeLeft[p]] = static_cast<std::uint16_t>(r);
    treeParent[treeRight[p]] = static_cast<std::uint16_t>(r);
    unsigned parent = treeParent[p];
    if (treeRight[parent] == p) {
        treeRight[parent] = static_cast<std::uint16_t>(r);
    } else {
        treeLeft[parent] = static_cast<std::uint16_t>(r);
    }
    treeParent[p] = NoNode;
}

void DeleteString(Workspace& ws, unsigned p) {
    std::uint16_t* treeLeft = ws.treeLeft.get();
    std::uint16_t* treeRight = ws.treeRight.get();
    std::uint16_t* treeParent = ws.treeParent.get();
    if (treeParent[p] == NoNode) return;

    unsigned q;
    if (treeRight[p] == NoNode) {
        q = treeLeft[p];
    } else if (treeLeft[p] == NoNode) {
        q = treeRight[p];
    } else {
        // Two children: the rightmost node of the left subtree takes p's place.
        q = treeLeft[p];
        if (treeRight[q] != NoNode) {
            do
                q = treeRight[q];
            while (treeRight[q] != NoNode);
            treeRight[treeParent[q]] = treeLeft[q];
            treeParent[treeLeft[q]] = treeParent[q];
            treeLeft[q] = treeLeft[p];
            treeParent[treeLeft[p]] = static_cast<std::uint16_t>(q);
        }
        treeRight[q] = treeRight[p];
        treeParent[treeRight[p]] = static_cast<std::uint16_t>(q);
    }
    treeParent[q] = treeParent[p];
    unsigned parent = treeParent[p];
    if (treeRight[parent] == p) {
        treeRight[parent] = static_cast<std::uint16_t>(q);
    } else {
        treeLeft[parent] = static_cast<std::uint16_t>(q);
    }
    treeParent[p] = NoNode;
}

}  // namespace vintu::detail

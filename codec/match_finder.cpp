// The match trees: insertion with match search, replacement of a node by an identical string,
// and deletion. Links are 16-bit node numbers; NoNode marks an absent child, and writes to the
// parent of NoNode land in a scratch slot that is never read as a real link.
#include "vintu/detail/match_finder.hpp"

#include <cstring>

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

    // Bytes 1 to 16 of the key, compared with each node's in two words; with the bytes
    // reversed, words compare as the strings do bytewise.
    std::uint64_t key0;
    std::uint64_t key1;
    std::memcpy(&key0, key + 1, 8);
    std::memcpy(&key1, key + 9, 8);
    const std::uint64_t keyOrder0 = __builtin_bswap64(key0);
    const std::uint64_t keyOrder1 = __builtin_bswap64(key1);

    unsigned p = FirstRoot + key[0];
    unsigned next = treeRight[p];  // the first step from a root goes right
    std::uint16_t* link = &treeRight[p];
    treeRight[r] = treeLeft[r] = NoNode;

    // The best match so far as (length << 12) | (4095 - distance): one comparison picks the
    // longer match, and among equally long ones the nearer. The distance is at most 4094.
    unsigned best = 0;

    // The walk is a chain of dependent loads with an unpredictable direction at each node, so
    // both children are loaded while the node's string is compared, and the comparison picks
    // one without a branch.
    while (next != NoNode) {
        p = next;
        const unsigned left = treeLeft[p];
        const unsigned right = treeRight[p];
        std::uint64_t node0;
        std::uint64_t node1;
        std::memcpy(&node0, window + p + 1, 8);
        std::memcpy(&node1, window + p + 9, 8);
        const std::uint64_t diff0 = key0 ^ node0;
        const std::uint64_t diff1 = key1 ^ node1;
        unsigned i;
        std::uint64_t greater;  // all ones when the key is the greater string
        if ((diff0 | diff1) != 0) {
            const std::uint64_t second = 0 - static_cast<std::uint64_t>(diff0 == 0);
            const std::uint64_t diff = diff0 | (diff1 & second);
            const std::uint64_t keyOrder = keyOrder0 ^ ((keyOrder0 ^ keyOrder1) & second);
            const std::uint64_t nodeOrder = __builtin_bswap64(node0 ^ ((node0 ^ node1) & second));
            i = 1 + static_cast<unsigned>(second & 8) +
                (static_cast<unsigned>(__builtin_ctzll(diff)) >> 3);
            greater = 0 - static_cast<std::uint64_t>(keyOrder > nodeOrder);
        } else {
            int cmp;
            i = CommonLength(key, window + p, cmp, 17);
            if (i >= MaxMatch) {
                best = (MaxMatch << 12) | (WindowMask - Wrap(r - p - 1u));
                break;
            }
            greater = 0 - static_cast<std::uint64_t>(cmp > 0);
        }
        unsigned candidate = (i << 12) | (WindowMask - Wrap(r - p - 1u));
        candidate &= 0u - static_cast<unsigned>(i > 2);
        best = candidate > best ? candidate : best;
        link = (greater != 0 ? treeRight : treeLeft) + p;
        next = left ^ ((left ^ right) & static_cast<unsigned>(greater));
    }

    // A match length of 0 leaves the offset as it was.
    ws.matchLength = static_cast<std::int16_t>(best >> 12);
    if (best != 0) ws.matchOffset = static_cast<std::int16_t>(WindowMask - (best & WindowMask));
    if (best >> 12 < MaxMatch) {
        *link = static_cast<std::uint16_t>(r);
        treeParent[r] = static_cast<std::uint16_t>(p);
        return;
    }

    // A string equal in all its bytes: r takes p's place and p leaves the tree.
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

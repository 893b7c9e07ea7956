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

namespace {
__extension__ using Word128 = unsigned __int128;

// Eight bytes as a number, the first byte most significant.
inline std::uint64_t LoadOrder(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return __builtin_bswap64(word);
}
}  // namespace

void InsertString(Workspace& ws, unsigned r) {
    std::uint16_t* treeLeft = ws.treeLeft.get();
    std::uint16_t* treeRight = ws.treeRight.get();
    std::uint16_t* treeParent = ws.treeParent.get();
    const std::uint8_t* window = ws.window.get();
    const std::uint8_t* key = window + r;

    // Bytes 1 to 16 of the key as one 128-bit number, most significant byte first, so that
    // numbers compare as the strings do bytewise.
    std::uint64_t word;
    std::memcpy(&word, key + 1, 8);
    const Word128 keyBytes = Word128{__builtin_bswap64(word)} << 64 | LoadOrder(key + 9);

    unsigned p = FirstRoot + key[0];
    unsigned next = treeRight[p];
    treeRight[r] = treeLeft[r] = NoNode;
    bool greater = true;  // the first step from a root goes right

    // The best match so far as (length << 12) | (4095 - distance): one comparison picks the
    // longer match, and among equally long ones the nearer. The distance is at most 4094.
    unsigned best = 0;

    // The walk is a chain of dependent loads with an unpredictable direction at each node, so
    // both children are loaded while the node's string is compared and the comparison picks
    // one without a branch; the loop body is kept to a few dozen instructions.
    while (next != NoNode) {
        p = next;
        const unsigned left = treeLeft[p];
        const unsigned right = treeRight[p];
        std::memcpy(&word, window + p + 1, 8);
        const Word128 nodeBytes =
            Word128{__builtin_bswap64(word)} << 64 | LoadOrder(window + p + 9);
        const Word128 diff = keyBytes ^ nodeBytes;
        unsigned i;
        if (diff != 0) {
            const auto high = static_cast<std::uint64_t>(diff >> 64);
            const auto low = static_cast<std::uint64_t>(diff);
            const auto highZeros = static_cast<unsigned>(__builtin_clzll(high | 1));
            const auto lowZeros = 64 + static_cast<unsigned>(__builtin_clzll(low | 1));
            const unsigned zeros =
                highZeros + ((lowZeros - highZeros) & (0u - static_cast<unsigned>(high == 0)));
            i = 1 + (zeros >> 3);
            greater = keyBytes > nodeBytes;
        } else {
            int cmp;
            i = CommonLength(key, window + p, cmp, 17);
            greater = cmp > 0;
            if (i >= MaxMatch) {
                best = (i << 12) | ((p - r) & WindowMask);
                break;
            }
        }
        const unsigned candidate = (i << 12) | ((p - r) & WindowMask);
        best = candidate > best ? candidate : best;
        next = greater ? right : left;
    }

    // Shorter strings than MinMatch are no match; a match length of 0 leaves the offset as it
    // was.
    if (best >> 12 < MinMatch) best = 0;
    ws.matchLength = static_cast<std::int16_t>(best >> 12);
    if (best != 0) ws.matchOffset = static_cast<std::int16_t>(WindowMask - (best & WindowMask));
    if (best >> 12 < MaxMatch) {
        (greater ? treeRight : treeLeft)[p] = static_cast<std::uint16_t>(r);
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
    const unsigned parent = treeParent[p];
    if (parent == NoNode) return;

    const unsigned left = treeLeft[p];
    const unsigned right = treeRight[p];
    unsigned q;
    if (left != NoNode && right != NoNode) {
        // Two children: the rightmost node of the left subtree takes p's place.
        q = left;
        if (treeRight[q] != NoNode) {
            do
                q = treeRight[q];
            while (treeRight[q] != NoNode);
            treeRight[treeParent[q]] = treeLeft[q];
            treeParent[treeLeft[q]] = treeParent[q];
            treeLeft[q] = static_cast<std::uint16_t>(left);
            treeParent[left] = static_cast<std::uint16_t>(q);
        }
        treeRight[q] = static_cast<std::uint16_t>(right);
        treeParent[right] = static_cast<std::uint16_t>(q);
    } else {
        q = left + right - NoNode;  // the one child, or NoNode
    }
    treeParent[q] = static_cast<std::uint16_t>(parent);
    // The parent's link to p, chosen without a branch (a root has only its right link, and
    // that one always leads to p).
    const std::uintptr_t rightLink = reinterpret_cast<std::uintptr_t>(&treeRight[parent]);
    const std::uintptr_t leftLink =
        reinterpret_cast<std::uintptr_t>(treeLeft) + parent * sizeof(std::uint16_t);
    *reinterpret_cast<std::uint16_t*>(treeRight[parent] == p ? rightLink : leftLink) =
        static_cast<std::uint16_t>(q);
    treeParent[p] = NoNode;
}

}  // namespace vintu::detail

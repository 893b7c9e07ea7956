// SPDX-License-Identifier: MIT
// The walks of the match trees, shared by the units that run them: the tree insertion and
// deletion (match_trees.cpp) and the window's slide (window_slide.cpp). Internal to the codec;
// the design notes are in those units.
// Links are 16-bit node numbers; NoNode marks an absent child, and writes to the parent of NoNode
// land in a scratch slot that is never read as a real link.
#pragma once

#include <cassert>
#include <cstring>
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "match_finder.hpp"
#include "pick.hpp"
#include "simd.hpp"

namespace vintu::detail::tree_walk {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "CommonLength finds the first differing byte from the low end of a word");

// Every tree empty, and no node in any.
inline void ClearTrees(std::uint16_t* right, std::uint16_t* parent) {
    for (unsigned b = 0; b < RootCount; ++b)
        right[FirstRoot + b] = NoNode;
    for (unsigned p = 0; p <= NoNode; ++p)
        parent[p] = NoNode;
}

__extension__ using Word128 = unsigned __int128;

// Eight bytes as a number, the first byte most significant.
inline std::uint64_t LoadOrder(const std::uint8_t* bytes) {
#if defined(__wasm_simd128__)
    // WebAssembly has no byte swap: a scalar one is 21 instructions, a shuffle of the load one.
    const v128_t word = wasm_v128_load64_zero(bytes);
    return wasm_u64x2_extract_lane(
        wasm_i8x16_shuffle(word, word, 7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15), 0);
#else
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return __builtin_bswap64(word);
#endif
}

// The string comparisons of the walks come in a plain form and an SSE2 form that must agree;
// the walks call the one the build's switch picks, and the unit test holds both to the answer.

// Bit k set where byte k of the 16 bytes at a and b agrees: what Equal16Sse2 marks, as a mask.
inline unsigned Equal16Plain(const std::uint8_t* a, const std::uint8_t* b) {
    unsigned same = 0;
    for (unsigned k = 0; k < 16; ++k)
        same |= unsigned{a[k] == b[k]} << k;
    return same;
}

#if defined(VINTU_SSE2)
// 0xFF in each byte where the 16 bytes at a and b agree.
inline __m128i Equal16Sse2(const std::uint8_t* a, const std::uint8_t* b) {
    __m128i x;
    __m128i y;
    std::memcpy(&x, a, 16);
    std::memcpy(&y, b, 16);
    return _mm_cmpeq_epi8(x, y);
}

// What Equal16Plain gives, from Equal16Sse2's bytes.
inline unsigned Agree16Sse2(const std::uint8_t* a, const std::uint8_t* b) {
    return static_cast<unsigned>(_mm_movemask_epi8(Equal16Sse2(a, b)));
}
#endif

// The tails (bytes HeadEnd to MaxMatch - 1) of the strings at a and b, whose bytes 1 to 16
// agree: the number of leading bytes they share from byte 1 on (MaxMatch when all agree), and in
// greater whether a is the greater at the first difference (any value when all agree).
inline unsigned CommonTailPlain(const std::uint8_t* a, const std::uint8_t* b, bool& greater) {
    int cmp;
    const unsigned i = CommonLength(a, b, cmp, HeadEnd);
    greater = cmp > 0;
    return i;
}

#if defined(VINTU_SSE2)
// CommonTailPlain without a branch: these strings are often long repeats that differ anywhere.
// It reads byte MaxMatch of both strings when all agree.
inline unsigned CommonTailSse2(const std::uint8_t* a, const std::uint8_t* b, bool& greater) {
    auto same = [a, b](unsigned from) { return std::uint64_t{Agree16Sse2(a + from, b + from)}; };
    // Bit k stands for byte HeadEnd + k; bit TailEnd, set, for the end. The last compare
    // overlaps the one before: its bits for bytes already covered are shifted out.
    constexpr unsigned last = MaxMatch - 16;
    constexpr unsigned overlap = HeadEnd + 32 - last;
    const std::uint64_t differ =
        ~(same(HeadEnd) | same(HeadEnd + 16) << 16 | (same(last) >> overlap) << 32) |
        std::uint64_t{1} << TailEnd;
    const unsigned i = HeadEnd + static_cast<unsigned>(__builtin_ctzll(differ));
    greater = a[i] > b[i];  // byte MaxMatch, read at the end, is inside the window
    return i;
}
#endif

// Which of bytes 1 to 16 of two strings is the first to differ, counted from 0, from what the
// walk holds already: diffHigh and diffLow, the XOR of the strings' two words (most significant
// byte first), not both 0.
inline unsigned FirstDifference16Plain(std::uint64_t diffHigh, std::uint64_t diffLow) {
    // The first differing word, chosen by a mask rather than a branch.
    const std::uint64_t lowMask = 0 - static_cast<std::uint64_t>(diffHigh == 0);
    const std::uint64_t first = diffHigh | (diffLow & lowMask);
    const unsigned zeros =
        static_cast<unsigned>(__builtin_clzll(first)) + static_cast<unsigned>(lowMask & 64);
    return zeros >> 3;
}

#if defined(VINTU_SSE2)
// FirstDifference16Plain's answer from Agree16Sse2's mask of two strings that differ: one compare
// and a scan of its mask take half the instructions of the words' leading zeros with the choice
// of word.
inline unsigned FirstDifference16Sse2(unsigned same) {
    return static_cast<unsigned>(__builtin_ctz(~same));
}
#endif

inline unsigned CommonTail(const std::uint8_t* a, const std::uint8_t* b, bool& greater) {
#if defined(VINTU_SSE2)
    return CommonTailSse2(a, b, greater);
#else
    return CommonTailPlain(a, b, greater);
#endif
}

// Whether the strings at a and b agree in all MaxMatch bytes.
inline bool SameStringPlain(const std::uint8_t* a, const std::uint8_t* b) {
    return std::memcmp(a, b, MaxMatch) == 0;
}

#if defined(VINTU_SSE2)
inline bool SameStringSse2(const std::uint8_t* a, const std::uint8_t* b) {
    auto same = [a, b](unsigned from) { return Equal16Sse2(a + from, b + from); };
    const __m128i all = _mm_and_si128(_mm_and_si128(same(0), same(16)),
                                      _mm_and_si128(same(32), same(MaxMatch - 16)));
    return _mm_movemask_epi8(all) == 0xFFFF;
}
#endif

inline bool SameString(const std::uint8_t* a, const std::uint8_t* b) {
#if defined(VINTU_SSE2)
    return SameStringSse2(a, b);
#else
    return SameStringPlain(a, b);
#endif
}

// One insertion walk in progress. Bytes 1 to 16 of the key are held as two numbers, most
// significant byte first, so that they compare as the strings do bytewise.
struct InsertWalk {
    std::uint64_t keyHigh;
    std::uint64_t keyLow;
    unsigned r;  // the key's position; its bytes are read from the window there
    unsigned p;  // the node last compared
    unsigned next;
    std::uint16_t* link;  // the link of p that the walk left it by, where the key goes if p is last
    // The best match so far, as a reported match (constants.hpp) with its length less one: the
    // steps find the count of bytes after the first that agree.
    unsigned best;
    bool full;  // p holds all MaxMatch bytes of the key
};

// a if choice, else b, told to the compiler as a coin toss so that it picks with a conditional
// move rather than a branch, which would make the other walk wait for its misprediction. It is a
// hint: where the choice sits inside a branch anyway (EndFromFinger), g++ may still branch.
inline unsigned Choose(bool choice, unsigned a, unsigned b) {
    return __builtin_expect_with_probability(choice, true, 0.5) ? a : b;
}

inline std::uint16_t* ChooseLink(bool choice, std::uint16_t* a, std::uint16_t* b) {
    return __builtin_expect_with_probability(choice, true, 0.5) ? a : b;
}

// The trees' links, and their order when it is kept, at fixed offsets from the window
// (TreeLeftOffset and the others): one register reaches the window and every link. The
// accessors take a node (or a root, for right) and give its entry.
struct TreeLinks {
    std::uint8_t* window;
    unsigned* equalDistance;
    // Whether each node's neighbours in its tree's order are kept: the one before node n at
    // order(2n), the one after it at order(2n + 1), NoNode at the ends.
    bool ordered = false;

    std::uint16_t& left(unsigned n) const { return At(TreeLeftOffset, n); }
    std::uint16_t& right(unsigned n) const { return At(TreeRightOffset, n); }
    std::uint16_t& parent(unsigned n) const { return At(TreeParentOffset, n); }
    std::uint16_t& order(unsigned i) const { return At(TreeOrderOffset, i); }
    // The left link when side is 0, the right one when it is 1.
    std::uint16_t& child(unsigned n, unsigned side) const {
        return At(Choose(side != 0, TreeRightOffset, TreeLeftOffset), n);
    }

  private:
    // Worked out from the window at each use, not kept as pointers, so that no link array takes
    // a register of its own.
    std::uint16_t& At(std::size_t offset, unsigned i) const {
        return *reinterpret_cast<std::uint16_t*>(window + offset + 2 * std::size_t{i});
    }
};

// Begins the insertion of the key at r: ended at once when its equal is known, else not yet
// placed (StartAtRoot places it at its tree's root).
[[gnu::always_inline]] inline void StartKey(InsertWalk& w, const TreeLinks& t, unsigned r) {
    const std::uint8_t* const key = t.window + r;
    w.keyHigh = LoadOrder(key + 1);
    w.keyLow = LoadOrder(key + 9);
    w.r = r;
    w.link = nullptr;  // set where the key is placed
    t.right(r) = t.left(r) = NoNode;
    w.best = 0;
    w.full = false;
    // In a long repeat the key's equal is known: the walk would end there, at the only node
    // equal in all its bytes, so it ends at once.
    if (const unsigned distance = *t.equalDistance; distance != 0) {
        const unsigned q = Wrap(r - distance);
        if (t.parent(q) != NoNode && SameString(key, t.window + q)) {
            w.p = q;
            w.next = NoNode;
            w.full = true;
            w.best = unsigned{MaxMatch - 1} << MatchLengthShift | (WindowSize - distance);
        } else {
            *t.equalDistance = 0;
        }
    }
}

[[gnu::always_inline]] inline void StartAtRoot(InsertWalk& w, const TreeLinks& t) {
    w.p = FirstRoot + t.window[w.r];
    w.next = t.right(w.p);
    w.link = &t.right(w.p);
}

[[gnu::always_inline]] inline void StartWalk(InsertWalk& w, const TreeLinks& t, unsigned r) {
    StartKey(w, t, r);
    if (!w.full) StartAtRoot(w, t);
}

// One node of a walk. The walk is a chain of dependent loads with an unpredictable direction
// at each node, so both children are loaded while the node's string is compared and the
// comparison picks one without a branch. Without Track the match length is not worked out:
// only the direction matters. A node that shares bytes 1 to 16 with the key needs the longer
// comparison: unless Long, the step is then not taken and false returned. With SSE2 a tracked
// step also compares the 16 bytes as bytes, off the chain of the direction: the mask says whether
// they differ and where, in place of the words' differences and their leading zeros (44
// instructions a step down to 32; compressing 2 MB of machine code 1,022 million down to 954).
// Loading a node ahead, longer comparisons first and other layouts of the links all ran more
// instructions than this step (975 million against 954 on the machine code above).
template <bool Track, bool Long>
[[gnu::always_inline]] inline bool StepWalk(InsertWalk& w, const TreeLinks& t) {
    const unsigned p = w.next;
    // A walk steps only onto real nodes, whose links are nodes or NoNode.
    assert(p < WindowSize);
    const unsigned left = t.left(p);
    const unsigned right = t.right(p);
    assert(left <= NoNode && right <= NoNode);
    const std::uint64_t nodeHigh = LoadOrder(t.window + p + 1);
    const std::uint64_t nodeLow = LoadOrder(t.window + p + 9);
    const std::uint64_t diffHigh = w.keyHigh ^ nodeHigh;
    const std::uint64_t diffLow = w.keyLow ^ nodeLow;
#if defined(VINTU_SSE2)
    // A tracked step's mask of the agreeing bytes gives its length, and also whether bytes 1 to
    // 16 differ at all, in place of the words' differences.
    unsigned same = 0;
    if constexpr (Track) same = Agree16Sse2(t.window + w.r + 1, t.window + p + 1);
    const bool differ = Track ? same != 0xFFFF : (diffHigh | diffLow) != 0;
#else
    const bool differ = (diffHigh | diffLow) != 0;
#endif
    unsigned agree;  // the bytes after the first that the key shares with p's string
    if (__builtin_expect(differ, 1)) {
        const bool greater =
            (Word128{w.keyHigh} << 64 | w.keyLow) > (Word128{nodeHigh} << 64 | nodeLow);
        w.p = p;
        w.next = Choose(greater, right, left);
        w.link = ChooseLink(greater, &t.right(p), &t.left(p));
        if constexpr (!Track) return true;
#if defined(VINTU_SSE2)
        agree = FirstDifference16Sse2(same);
#else
        agree = FirstDifference16Plain(diffHigh, diffLow);
#endif
    } else {
        if constexpr (!Long) return false;
        bool greater;
        agree = CommonTail(t.window + w.r, t.window + p, greater) - 1;
        w.p = p;
        w.full = agree >= MaxMatch - 1;
        w.next = w.full ? NoNode : Choose(greater, right, left);
        w.link = ChooseLink(greater, &t.right(p), &t.left(p));
        if constexpr (!Track) return true;
    }
    const unsigned candidate = (agree << MatchLengthShift) | ((p - w.r) & MatchDistanceMask);
    w.best = candidate > w.best ? candidate : w.best;
    return true;
}

// The order of the key against the string at node p: 1 when the key is the greater, -1 when the
// smaller, 0 when they agree in all MaxMatch bytes. All the bytes compared without a branch took
// 0.5 million of 2.8 million mispredictions off 2 MB of text but added 5% to the time, so the
// tail keeps its branch.
[[gnu::always_inline]] inline int OrderAgainst(const InsertWalk& w, const TreeLinks& t,
                                               unsigned p) {
    const std::uint64_t nodeHigh = LoadOrder(t.window + p + 1);
    const std::uint64_t nodeLow = LoadOrder(t.window + p + 9);
    // The order is a coin toss: worked out, not branched on.
    if (__builtin_expect(((nodeHigh ^ w.keyHigh) | (nodeLow ^ w.keyLow)) != 0, 1)) {
        const bool greater =
            (Word128{w.keyHigh} << 64 | w.keyLow) > (Word128{nodeHigh} << 64 | nodeLow);
        return 2 * static_cast<int>(greater) - 1;
    }
    bool greater;
    if (CommonTail(t.window + w.r, t.window + p, greater) >= MaxMatch) return 0;
    return greater ? 1 : -1;
}

// How far along the trees' order a finger may lie from the key's place: 4 took the fewest
// instructions on text and on machine code of 1 to 6 and 8 tried.
inline constexpr unsigned FingerSteps = 4;

// Ends an untracked walk, just started at its root, where it would end, found from the finger f:
// a node of the key's tree whose string lies near the key's in the tree's order, and order, the
// key's order against f's string (as OrderAgainst gives it). The key's place lies between two
// nodes that are neighbours in that order, and of two neighbours one is below the other, its near
// link free: the key goes there, as a walk from the root would put it. Returns false, leaving the
// walk as it was, when the key's neighbours are not within FingerSteps of f.
[[gnu::always_inline]] inline bool EndFromFinger(InsertWalk& w, const TreeLinks& t, unsigned f,
                                                 int order) {
    assert(f < WindowSize && t.parent(f) != NoNode && t.window[f] == t.window[w.r]);
    assert(order == OrderAgainst(w, t, f));
    if (order != 0) {
        const unsigned ahead = order > 0;
        unsigned n = 0;
        for (;;) {
            const unsigned g = t.order(2 * f + ahead);
            if (g == NoNode) break;
            const int beyond = OrderAgainst(w, t, g);
            if (beyond == 0) {
                f = g;
                order = 0;
                break;
            }
            if (beyond != order) {
                // The key lies between f and g, below the one whose near link is free: a coin
                // toss, which g++ compiles as a branch despite Choose's hint. Masks in its place
                // took 21 million more instructions on 2 MB of text for 0.1 million fewer
                // mispredictions, and were slower.
                const bool taken = t.child(f, ahead) != NoNode;
                f = Choose(taken, g, f);
                order = static_cast<int>(
                    Choose(taken, static_cast<unsigned>(-order), static_cast<unsigned>(order)));
                break;
            }
            if (++n == FingerSteps) return false;
            f = g;
        }
    }
    w.p = f;
    w.next = NoNode;
    if (order == 0) {
        w.full = true;
        return true;
    }
    w.link = order > 0 ? &t.right(f) : &t.left(f);
    assert(*w.link == NoNode);
    return true;
}

// The match a tracked walk found, as the match finder reports it; 0 when it is shorter than
// MinMatch and so no match. g++ makes a branch of the choice, which was no slower than Pick.
inline unsigned FoundMatch(const InsertWalk& w) {
    return w.best >> MatchLengthShift < MinMatch - 1 ? 0 : w.best + (1u << MatchLengthShift);
}

// Links the key where its walk ended, or puts it in the place of an equal string.
[[gnu::always_inline]] inline void LinkKey(const TreeLinks& t, const InsertWalk& w) {
    const unsigned r = w.r;
    const unsigned p = w.p;
    assert(r < WindowSize && p < NodeLimit);
    if (!w.full) {
        *w.link = static_cast<std::uint16_t>(r);
        t.parent(r) = static_cast<std::uint16_t>(p);
        if (t.ordered) {
            if (p >= FirstRoot) {
                t.order(2 * r) = t.order(2 * r + 1) = NoNode;
            } else {
                // r goes next to p on the side of its link: after p when it is p's right child.
                const unsigned side = w.link == &t.right(p);
                const unsigned near = t.order(2 * p + side);
                t.order(2 * r + side) = static_cast<std::uint16_t>(near);
                t.order(2 * r + 1 - side) = static_cast<std::uint16_t>(p);
                t.order(2 * near + 1 - side) = static_cast<std::uint16_t>(r);
                t.order(2 * p + side) = static_cast<std::uint16_t>(r);
            }
        }
        return;
    }
    if (t.ordered) {
        const unsigned prior = t.order(2 * p);
        const unsigned next = t.order(2 * p + 1);
        t.order(2 * r) = static_cast<std::uint16_t>(prior);
        t.order(2 * r + 1) = static_cast<std::uint16_t>(next);
        t.order(2 * prior + 1) = static_cast<std::uint16_t>(r);
        t.order(2 * next) = static_cast<std::uint16_t>(r);
    }

    // A string equal in all its bytes: r takes p's place and p leaves the tree.
    *t.equalDistance = Wrap(r - p);
    t.parent(r) = t.parent(p);
    t.left(r) = t.left(p);
    t.right(r) = t.right(p);
    t.parent(t.left(p)) = static_cast<std::uint16_t>(r);
    t.parent(t.right(p)) = static_cast<std::uint16_t>(r);
    unsigned parent = t.parent(p);
    if (t.right(parent) == p) {
        t.right(parent) = static_cast<std::uint16_t>(r);
    } else {
        t.left(parent) = static_cast<std::uint16_t>(r);
    }
    t.parent(p) = NoNode;
}

// Links the key, and with Track reports the match.
template <bool Track>
[[gnu::always_inline]] inline void FinishWalk(Workspace& ws, const TreeLinks& t,
                                              const InsertWalk& w) {
    if constexpr (Track) TakeMatch(ws, FoundMatch(w));
    LinkKey(t, w);
}

// Runs a walk to its end.
template <bool Track>
[[gnu::always_inline]] inline void RunWalk(const TreeLinks& t, InsertWalk& w) {
    while (w.next != NoNode)
        StepWalk<Track, true>(w, t);
}

// Advances two walks in different trees alternately, so that each one's loads and comparisons
// overlap the other's, until one of them ends. TrackY tracks the second, y; TrackX the first.
template <bool TrackY, bool TrackX = false>
[[gnu::always_inline]] inline void RunTwo(const TreeLinks& t, InsertWalk& x, InsertWalk& y) {
    while (x.next != NoNode && y.next != NoNode) {
        StepWalk<TrackX, true>(x, t);
        StepWalk<TrackY, true>(y, t);
    }
}

// Without the order kept, the node that takes the place of a node with two children must be
// found by a climb down, so that shape keeps its branch: the branchless form below measured
// slower there.
[[gnu::always_inline]] inline void Delete(const TreeLinks& t, unsigned p) {
    assert(p < WindowSize);
    const unsigned parent = t.parent(p);
    if (parent == NoNode) return;
    // A node with a parent is in a tree: its parent (a node or a root) links to it.
    assert(parent < NodeLimit);
    assert(t.right(parent) == p || (parent < WindowSize && t.left(parent) == p));

    unsigned prior = NoNode;
    if (t.ordered) {
        prior = t.order(2 * p);
        const unsigned next = t.order(2 * p + 1);
        t.order(2 * prior + 1) = static_cast<std::uint16_t>(next);
        t.order(2 * next) = static_cast<std::uint16_t>(prior);
    }
    const unsigned left = t.left(p);
    const unsigned right = t.right(p);
    unsigned q;
    if (t.ordered) {
        // With the order kept, the node that takes p's place when p has two children is p's
        // neighbour before it, the rightmost node of its left subtree; it leaves its own place
        // to its left subtree (unless it is p's left child) and takes over p's subtrees.
        // Whether p has two children is a coin toss, so the writes of the shape that does not
        // apply go to the scratch slots of NoNode instead of a branch: on 2 MB of text 0.9
        // million fewer mispredicted branches for 84 million more instructions, and faster.
        // Other branchless forms (a link's own value written back, masks worked out once, Pick
        // in inline assembly) took more instructions for no gain.
        const bool two = (left != NoNode) & (right != NoNode);
        q = Pick(two, prior, left + right - NoNode);  // else the one child, or NoNode
        assert(!two || t.right(q) == NoNode);
        const bool lifted = two & (q != left);
        const unsigned qParent = t.parent(q);
        const unsigned qLeft = t.left(q);
        t.right(Pick(lifted, qParent, NoNode)) = static_cast<std::uint16_t>(qLeft);
        t.parent(Pick(lifted, qLeft, NoNode)) = static_cast<std::uint16_t>(qParent);
        t.left(Pick(lifted, q, NoNode)) = static_cast<std::uint16_t>(left);
        t.parent(Pick(lifted, left, NoNode)) = static_cast<std::uint16_t>(q);
        t.right(Pick(two, q, NoNode)) = static_cast<std::uint16_t>(right);
        t.parent(Pick(two, right, NoNode)) = static_cast<std::uint16_t>(q);
    } else if (left != NoNode && right != NoNode) {
        // Two children: the rightmost node of the left subtree takes p's place. It leaves its
        // own place to its left subtree and takes over p's subtrees.
        q = left;
        if (t.right(q) != NoNode) {
            do
                q = t.right(q);
            while (t.right(q) != NoNode);
            t.right(t.parent(q)) = t.left(q);
            t.parent(t.left(q)) = t.parent(q);
            t.left(q) = static_cast<std::uint16_t>(left);
            t.parent(left) = static_cast<std::uint16_t>(q);
        }
        t.right(q) = static_cast<std::uint16_t>(right);
        t.parent(right) = static_cast<std::uint16_t>(q);
    } else {
        q = left + right - NoNode;  // the one child, or NoNode
    }
    t.parent(q) = static_cast<std::uint16_t>(parent);
    // The parent's link to p (a root has only its right link, and that one always leads to p).
    std::uint16_t* link = t.right(parent) == p ? &t.right(parent) : &t.left(parent);
    *link = static_cast<std::uint16_t>(q);
    t.parent(p) = NoNode;
}

// The hint of the key's equal is taken from and left in `equalDistance`; deletion needs none.
inline TreeLinks TreeLinksOf(Workspace& ws, unsigned* equalDistance = nullptr) {
    return TreeLinks{ws.window.get(), equalDistance, ws.ordered};
}

// Writes each node's neighbours in its tree's order from the trees as they stand, whether or not
// t says the order is kept.
inline void OrderTrees(const TreeLinks& t) {
    for (unsigned b = 0; b < RootCount; ++b) {
        unsigned n = t.right(FirstRoot + b);
        if (n == NoNode) continue;
        while (t.left(n) != NoNode)
            n = t.left(n);
        unsigned prior = NoNode;
        for (;;) {
            t.order(2 * n) = static_cast<std::uint16_t>(prior);
            t.order(2 * prior + 1) = static_cast<std::uint16_t>(n);
            prior = n;
            if (t.right(n) != NoNode) {
                n = t.right(n);
                while (t.left(n) != NoNode)
                    n = t.left(n);
                continue;
            }
            // Up to the first node reached from its left child: the next in order, or the root.
            unsigned child = n;
            unsigned parent = t.parent(child);
            while (parent < WindowSize && t.right(parent) == child) {
                child = parent;
                parent = t.parent(child);
            }
            if (parent >= WindowSize) break;
            n = parent;
        }
        t.order(2 * prior + 1) = NoNode;
    }
}

}  // namespace vintu::detail::tree_walk

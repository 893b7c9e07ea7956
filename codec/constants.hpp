// SPDX-License-Identifier: MIT
// Constants shared by every part of the codec, and the 16-bit wraparound helpers. The window's
// geometry is set here once: every bit width, node number and limit derived from WindowSize and
// MaxMatch is worked out from them below, with the relations the code relies on checked.
#pragma once

#include <cstdint>

namespace vintu::detail {

inline constexpr unsigned WindowBits = 12;
inline constexpr std::uint16_t WindowSize = 1u << WindowBits;  // ring length, 4096
inline constexpr std::uint16_t WindowMask = WindowSize - 1;    // positions wrap with it
inline constexpr std::uint16_t MaxMatch = 60;      // longest match, and the look-ahead length
inline constexpr std::uint16_t MinMatch = 3;       // shorter matches are sent as literals
inline constexpr std::uint16_t SymbolCount = 314;  // 256 literals + 58 match lengths
inline constexpr std::uint16_t NodeCount = 2 * SymbolCount - 1;
inline constexpr std::uint16_t RootNode = NodeCount - 1;
inline constexpr std::uint16_t WeightLimit = 0x8000;  // root weight that triggers a rebuild

// The window starts out filled with spaces up to the first write position.
inline constexpr std::uint8_t FillByte = 0x20;
inline constexpr std::uint16_t StartPosition = WindowSize - MaxMatch;

// Symbols 256 and up are match lengths 3 to 60.
inline constexpr std::uint16_t FirstLengthSymbol = 256;
inline constexpr std::uint16_t LengthBias = FirstLengthSymbol - MinMatch;  // 253

static_assert((WindowSize & WindowMask) == 0, "the window length is a power of two");
static_assert(NodeCount == 627 && RootNode == 626);
static_assert(SymbolCount == 256 + MaxMatch - MinMatch + 1);
static_assert(LengthBias + MaxMatch == SymbolCount - 1);

// The match trees' node numbers: positions 0 to WindowSize - 1 are the nodes, NoNode marks an
// absent one (its slots are scratch, written and never read as links), and the 256 roots, one
// per first byte, follow it: FirstRoot + b roots the tree for byte b.
inline constexpr std::uint16_t NoNode = WindowSize;
inline constexpr std::uint16_t FirstRoot = NoNode + 1;
inline constexpr unsigned RootCount = 256;
inline constexpr unsigned NodeLimit = FirstRoot + RootCount;  // every number a link may hold
static_assert(NodeLimit <= UINT16_MAX, "links are 16-bit numbers");
// The bits that hold a node or NoNode (not a root): a value may carry flags above them.
inline constexpr unsigned NodeBits = WindowBits + 1;
static_assert(NoNode < 1u << NodeBits && (NoNode & WindowMask) == 0);

// A match as the match finder reports it: (length << MatchLengthShift) | (WindowSize - distance)
// for a string distance positions back (1 to WindowSize - 1; the offset sent is distance - 1),
// 0 for none. One comparison picks the longer match, and among equally long ones the nearer.
inline constexpr unsigned MatchLengthShift = WindowBits;
inline constexpr std::uint32_t MatchDistanceMask = WindowMask;
static_assert(std::uint64_t{MaxMatch} << MatchLengthShift >> MatchLengthShift == MaxMatch &&
                  (std::uint64_t{MaxMatch} << MatchLengthShift | MatchDistanceMask) <= UINT32_MAX,
              "a match's length and distance fit one 32-bit number");

// The walks compare a key with a node in bytes 1 to 16 (the head, two 8-byte words) and, when
// those agree, in the bytes from HeadEnd on (the tail) in three 16-byte compares, the last
// starting at MaxMatch - 16 and overlapping the one before; a whole string is four such compares.
inline constexpr unsigned HeadEnd = 17;                  // the first byte past the head
inline constexpr unsigned TailEnd = MaxMatch - HeadEnd;  // the tail's bytes, and its end bit
static_assert(MaxMatch > HeadEnd + 32 && MaxMatch <= 64,
              "the tail takes three 16-byte compares, and a whole string four");

// The longest symbol code the model can build. Its tree keeps the sibling property (nodes in
// order of weight, siblings side by side), so it is a Huffman tree for its weights, and in a
// Huffman tree the sibling of a node on a leaf's path weighs at least as much as either child
// of that node. Along the path root = v0 ... vd = leaf the weights therefore grow at least as
// w(v[i-1]) >= w(v[i]) + w(v[i+1]) from w(vd) >= 1 and w(v[d-1]) >= 2: the root of a tree with
// a leaf d deep weighs at least the Fibonacci number F(d + 2). A code is sent from a tree whose
// root weighs at most WeightLimit (the update that would pass it rebuilds first), and
// F(23) = 28657 <= 32768 < F(24) = 46368, so no code is longer than 21 bits.
inline constexpr unsigned LongestSymbolCode = 21;
// An offset: a group code of at most 8 bits and 6 low bits.
inline constexpr unsigned LongestOffsetCode = 14;

constexpr unsigned Fibonacci(unsigned n) {
    return n < 3 ? 1 : Fibonacci(n - 1) + Fibonacci(n - 2);
}
static_assert(Fibonacci(LongestSymbolCode + 2) <= WeightLimit &&
              Fibonacci(LongestSymbolCode + 3) > WeightLimit);

// Positions and node numbers are 16-bit quantities that wrap within the window.
constexpr std::uint16_t Wrap(std::uint32_t position) {
    return static_cast<std::uint16_t>(position & WindowMask);
}

}  // namespace vintu::detail

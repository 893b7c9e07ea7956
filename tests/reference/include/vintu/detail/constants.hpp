// SPDX-License-Identifier: MIT
// Constants shared by every part of the codec, and the 16-bit wraparound helpers.
#pragma once

#include <cstdint>

namespace vintu::detail {

inline constexpr std::uint16_t WindowSize = 4096;  // ring length; positions wrap with WindowMask
inline constexpr std::uint16_t WindowMask = WindowSize - 1;
inline constexpr std::uint16_t MaxMatch = 60;      // longest match, and the look-ahead length
inline constexpr std::uint16_t MinMatch = 3;       // shorter matches are sent as literals
inline constexpr std::uint16_t NoNode = 4096;      // an absent node in the match trees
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

// Positions and node numbers are 16-bit quantities that wrap within the window.
constexpr std::uint16_t Wrap(std::uint32_t position) {
    return static_cast<std::uint16_t>(position & WindowMask);
}

}  // namespace vintu::detail

// SPDX-License-Identifier: MIT
// The codec's workspace: the seven arrays one Compress or Uncompress call owns, obtained in a
// fixed order on entry and released in reverse order on exit (members die in reverse order of
// declaration). The arrays come zero-filled, so what the codec reads before writing is 0x00.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vintu/detail/constants.hpp"

namespace vintu::detail {

// Extents of the arrays.
inline constexpr std::size_t TreeLeftSize = WindowSize + 2;         // nodes 0-4095, NoNode, 4097
inline constexpr std::size_t TreeParentSize = WindowSize + 2;       // nodes 0-4095 and NoNode
inline constexpr std::size_t TreeRightSize = WindowSize + 1 + 257;  // nodes, NoNode, 256 roots
inline constexpr std::size_t WindowBytes = WindowSize + MaxMatch;   // ring + mirror + 1 byte
inline constexpr std::size_t NodeWeightSize = NodeCount + 1;        // nodes and the sentinel
inline constexpr std::size_t NodeParentSize = NodeCount + SymbolCount + 1;
inline constexpr std::size_t NodeChildSize = NodeCount + 1;
static_assert(TreeRightSize == 4354 && WindowBytes == 4156 && NodeParentSize == 942);

// Bytes past the end of the window that may be read (never used) by word-at-a-time loads.
inline constexpr std::size_t WindowSlack = 16;

// One block obtained from the system, released when the owner dies.
class Block {
  public:
    Block() = default;
    explicit Block(std::size_t bytes);
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block();
    void* data() const { return data_; }

  private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

template <class T>
class Array {
  public:
    explicit Array(std::size_t entries, std::size_t slackBytes = 0)
        : block_(entries * sizeof(T) + slackBytes) {}
    T* get() const { return static_cast<T*>(block_.data()); }
    T& operator[](std::size_t i) const { return get()[i]; }

  private:
    Block block_;
};

struct Workspace {
    Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    Array<std::uint16_t> treeLeft;
    Array<std::uint16_t> treeParent;
    Array<std::uint16_t> treeRight;
    Array<std::uint8_t> window;
    Array<std::uint16_t> nodeWeight;
    Array<std::uint16_t> nodeParent;
    Array<std::uint16_t> nodeChild;

    std::int32_t bytesIn = 0;
    std::int16_t matchOffset = 0;
    std::int16_t matchLength = 0;
};

// Test hooks: replace how blocks are obtained and released (nullptr restores the default).
// An obtain hook returns zero-filled memory or nullptr for a failed request.
struct MemoryHooks {
    void* (*obtain)(std::size_t bytes) = nullptr;
    void (*release)(void* block, std::size_t bytes) = nullptr;
};
void SetMemoryHooks(MemoryHooks hooks) noexcept;

}  // namespace vintu::detail

// SPDX-License-Identifier: MIT
// The codec's workspace: the four blocks one Compress or Uncompress call owns (the window with
// the match trees, and the three arrays of the Huffman model), obtained in a fixed order on
// entry and released in reverse order on exit (members die in reverse order of declaration). The
// arrays come zero-filled, so what the codec reads before writing is 0x00.
#pragma once

#include <cstddef>
#include <cstdint>

#include "constants.hpp"

namespace vintu::detail {

// Extents of the arrays.
inline constexpr std::size_t TreeLeftSize = WindowSize + 2;         // nodes 0-4095, NoNode, 4097
inline constexpr std::size_t TreeParentSize = WindowSize + 2;       // nodes 0-4095 and NoNode
inline constexpr std::size_t TreeRightSize = WindowSize + 1 + 257;  // nodes, NoNode, 256 roots
inline constexpr std::size_t WindowBytes = WindowSize + MaxMatch;   // ring + mirror + 1 byte
inline constexpr std::size_t NodeWeightSize = NodeCount + 1;        // nodes and the sentinel
inline constexpr std::size_t NodeParentSize = NodeCount + SymbolCount + 1;
inline constexpr std::size_t SpareParent = NodeCount + SymbolCount;  // written, never read
inline constexpr std::size_t NodeChildSize = NodeCount + 1;
static_assert(TreeRightSize == 4354 && WindowBytes == 4156 && NodeParentSize == 942);

// Bytes past the end of the window that may be read (never used) by word-at-a-time loads.
inline constexpr std::size_t WindowSlack = 16;
// The window's block also holds the match trees: after the slack, the left, parent and right
// links, then each node's neighbours in its tree's order (two 16-bit entries for each node and
// for NoNode), which only the compressor's own trees keep. All sit at fixed offsets from the
// window, so that the slide reaches them through the window's register alone.
inline constexpr std::size_t TreeOrderSize = 2 * (WindowSize + 1);
inline constexpr std::size_t TreeLeftOffset = WindowBytes + WindowSlack;
inline constexpr std::size_t TreeParentOffset = TreeLeftOffset + TreeLeftSize * 2;
inline constexpr std::size_t TreeRightOffset = TreeParentOffset + TreeParentSize * 2;
inline constexpr std::size_t TreeOrderOffset = TreeRightOffset + TreeRightSize * 2;
inline constexpr std::size_t WindowBlockBytes = TreeOrderOffset + TreeOrderSize * 2;
static_assert(TreeLeftOffset % alignof(std::uint16_t) == 0);
static_assert(WindowBlockBytes == 45660);

// A caller's allocator for the blocks of one workspace, as the C interface takes it: allocate
// returns nullptr when it cannot serve a request, which is then thrown as std::bad_alloc (the
// memory failure handler is for the process's own allocation only).
struct BlockAllocator {
    void* (*allocate)(void* opaque, std::size_t bytes);
    void (*release)(void* opaque, void* block);
    void* opaque;
};

// One block obtained from the system (or from a caller's allocator), released when the owner
// dies.
class Block {
  public:
    Block() = default;
    explicit Block(std::size_t bytes, const BlockAllocator* allocator = nullptr);
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block();
    void* data() const { return data_; }

  private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
    const BlockAllocator* allocator_ = nullptr;
};

template <class T>
class Array {
  public:
    explicit Array(std::size_t entries, std::size_t slackBytes = 0,
                   const BlockAllocator* allocator = nullptr)
        : block_(entries * sizeof(T) + slackBytes, allocator) {}
    T* get() const { return static_cast<T*>(block_.data()); }
    T& operator[](std::size_t i) const { return get()[i]; }

  private:
    Block block_;
};

// 16-bit entries that live inside another array's block, at an even offset.
class Entries16 {
  public:
    explicit Entries16(std::uint8_t* first) : first_(reinterpret_cast<std::uint16_t*>(first)) {}
    std::uint16_t* get() const { return first_; }
    std::uint16_t& operator[](std::size_t i) const { return first_[i]; }

  private:
    std::uint16_t* first_;
};

struct Workspace {
    // The allocator, if any, must outlive the workspace.
    explicit Workspace(const BlockAllocator* allocator = nullptr);
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    Array<std::uint8_t> window;  // with the trees after it
    Array<std::uint16_t> nodeWeight;
    Array<std::uint16_t> nodeParent;
    Array<std::uint16_t> nodeChild;
    // The trees' links and their order, in the window's block.
    Entries16 treeLeft{window.get() + TreeLeftOffset};
    Entries16 treeParent{window.get() + TreeParentOffset};
    Entries16 treeRight{window.get() + TreeRightOffset};
    Entries16 treeOrder{window.get() + TreeOrderOffset};

    std::int32_t bytesIn = 0;
    std::int16_t matchOffset = 0;
    std::int16_t matchLength = 0;
    // How far back the last key that replaced its equal found it, or 0: in a long repeat each
    // key's equal lies that far back. Only a hint, checked before it is used.
    std::uint16_t equalDistance = 0;
    // Whether the trees' order (treeOrder) is kept, and what decides it: the steps of the
    // stretch of input under way and how many of them lay inside matches.
    bool ordered = false;
    std::uint32_t stretchSteps = 0;
    std::uint32_t stretchInner = 0;
    // Whether the window's slide has taken the first step of the next code already, beside the
    // last walk of the code before, and the match it found there, as the walks report it.
    bool stepAhead = false;
    std::uint32_t aheadMatch = 0;
};

// How the process's own blocks are obtained (zero-filled, or nullptr when the request fails) and
// released: calloc and free, in a unit of their own (system_blocks.cpp), so that a test program
// can link its own pair in their place to watch or fail the requests.
void* ObtainSystemBlock(std::size_t bytes) noexcept;
void ReleaseSystemBlock(void* block, std::size_t bytes) noexcept;

}  // namespace vintu::detail

// SPDX-License-Identifier: MIT
// Obtaining and releasing the workspace blocks, with the hooks tests use to watch or fail them.
#include "vintu/detail/workspace.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include "vintu/vintu.hpp"

namespace vintu {
namespace {
std::atomic<MemoryFailureHandler> memoryFailureHandler{nullptr};
}  // namespace

// Returns the handler that was set before, so a caller can put it back; null means none.
MemoryFailureHandler SetMemoryFailureHandler(MemoryFailureHandler handler) noexcept {
    return memoryFailureHandler.exchange(handler);
}

namespace detail {
namespace {
std::atomic<void* (*)(std::size_t)> obtainHook{nullptr};
std::atomic<void (*)(void*, std::size_t)> releaseHook{nullptr};
}  // namespace

// A block looks up the release hook when it is destroyed, not when it is made, so change the hooks
// only while no block is live.
void SetMemoryHooks(MemoryHooks hooks) noexcept {
    obtainHook.store(hooks.obtain);
    releaseHook.store(hooks.release);
}

Block::Block(std::size_t bytes) : bytes_(bytes) {
    auto* obtain = obtainHook.load();
    // calloc zeroes the memory; what a hook returns is used as it comes.
    data_ = obtain ? obtain(bytes) : std::calloc(bytes, 1);
    if (data_ == nullptr) {
        // The handler only observes: there is no retry, and if it returns, bad_alloc still
        // follows.
        if (auto* handler = memoryFailureHandler.load()) handler(bytes);
        throw std::bad_alloc();
    }
}

Block::~Block() {
    if (data_ == nullptr) return;
    if (auto* release = releaseHook.load()) {
        release(data_, bytes_);
    } else {
        std::free(data_);
    }
}

// If one block throws, the members already built are destroyed, which releases their memory.
Workspace::Workspace()
    : treeLeft(TreeLeftSize),
      treeParent(TreeParentSize),
      treeRight(TreeRightSize),
      window(WindowBytes, WindowSlack),
      nodeWeight(NodeWeightSize),
      nodeParent(NodeParentSize),
      nodeChild(NodeChildSize) {}

}  // namespace detail
}  // namespace vintu

// SPDX-License-Identifier: MIT
// Obtaining and releasing the workspace blocks, and what a failed request does.
#include "workspace.hpp"

#include <atomic>
#include <cstring>
#include <new>

#include "vintu/vintu.hpp"

namespace vintu {
namespace {
// One handler serves the whole process; it is atomic because one thread may replace it while
// another's request is failing.
std::atomic<MemoryFailureHandler> memoryFailureHandler{nullptr};
}  // namespace

MemoryFailureHandler SetMemoryFailureHandler(MemoryFailureHandler handler) noexcept {
    return memoryFailureHandler.exchange(handler);
}

namespace detail {

Block::Block(std::size_t bytes, const BlockAllocator* allocator)
    : bytes_(bytes), allocator_(allocator) {
    if (allocator != nullptr) {
        data_ = allocator->allocate(allocator->opaque, bytes);
        if (data_ == nullptr) throw std::bad_alloc();
        // A caller's memory may hold old bytes, while a system block already comes zero-filled.
        std::memset(data_, 0, bytes);
        return;
    }
    data_ = ObtainSystemBlock(bytes);
    if (data_ == nullptr) {
        // Loaded once, so the pointer tested is the pointer called; if the handler returns, the
        // throw still follows.
        if (auto* handler = memoryFailureHandler.load()) handler(bytes);
        throw std::bad_alloc();
    }
}

Block::~Block() {
    if (data_ == nullptr) return;
    if (allocator_ != nullptr) {
        allocator_->release(allocator_->opaque, data_);
        return;
    }
    ReleaseSystemBlock(data_, bytes_);
}

// If a later block throws, the members already built release theirs. The window passes 0 slack
// because WindowBlockBytes already counts it.
Workspace::Workspace(const BlockAllocator* allocator)
    : window(WindowBlockBytes, 0, allocator),
      nodeWeight(NodeWeightSize, 0, allocator),
      nodeParent(NodeParentSize, 0, allocator),
      nodeChild(NodeChildSize, 0, allocator) {}

}  // namespace detail
}  // namespace vintu

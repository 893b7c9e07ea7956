// SPDX-License-Identifier: MIT
// What the two stream contexts share: their memory, obtained from the caller's allocator or
// from malloc, and the checks of the buffers a stream call is given.
#pragma once

#include <cstdlib>
#include <new>
#include <utility>

#include "vintu/detail/workspace.hpp"
#include "vintu/vintu.h"

namespace vintu::detail {

inline BlockAllocator ChooseAllocator(const vintu_allocator* allocator) {
    if (allocator != nullptr && allocator->allocate != nullptr && allocator->release != nullptr)
        return {allocator->allocate, allocator->release, allocator->opaque};
    return {[](void*, std::size_t bytes) { return std::malloc(bytes); },
            [](void*, void* block) { std::free(block); }, nullptr};
}

// Builds a context in memory from its allocator; nullptr when any of its memory cannot be had.
template <class Context, class... Args>
Context* CreateContext(const vintu_allocator* allocator, Args&&... args) noexcept {
    const BlockAllocator from = ChooseAllocator(allocator);
    void* place = from.allocate(from.opaque, sizeof(Context));
    if (place == nullptr) return nullptr;
    try {
        return new (place) Context(from, std::forward<Args>(args)...);
    } catch (...) {
        from.release(from.opaque, place);
        return nullptr;
    }
}

template <class Context>
void FreeContext(Context* context) noexcept {
    if (context == nullptr) return;
    const BlockAllocator from = context->allocator;
    context->~Context();
    from.release(from.opaque, context);
}

inline bool BuffersValid(const vintu_out_buffer* out, const vintu_in_buffer* in) {
    return out != nullptr && in != nullptr && out->pos <= out->size && in->pos <= in->size &&
           (out->dst != nullptr || out->size == 0) && (in->src != nullptr || in->size == 0);
}

}  // namespace vintu::detail

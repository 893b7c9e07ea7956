// SPDX-License-Identifier: MIT
// What the C interface's units share: the contexts' memory, obtained from the caller's allocator
// or from malloc, the checks of the buffers a stream call is given, and the reading of
// vintu_params.
#pragma once

#include <cstdlib>
#include <new>
#include <utility>

#include "vintu/vintu.h"
#include "workspace.hpp"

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

// What a compressing call or context was asked for, and the one reading of vintu_params: false
// for parameters this library cannot honour, an unknown struct_size or level.
struct Choice {
    unsigned workers = 0;
    int level = VINTU_LEVEL_DEFAULT;
};

inline bool ReadParams(const vintu_params* params, Choice& choice) {
    if (params == nullptr) return true;
    if (params->struct_size != sizeof(vintu_params)) return false;
    if (params->level != 0 && (params->level < VINTU_LEVEL_MIN || params->level > VINTU_LEVEL_MAX))
        return false;
    choice.workers = params->workers;
    if (params->level != 0) choice.level = params->level;
    return true;
}

inline bool BuffersValid(const vintu_out_buffer* out, const vintu_in_buffer* in) {
    return out != nullptr && in != nullptr && out->pos <= out->size && in->pos <= in->size &&
           (out->dst != nullptr || out->size == 0) && (in->src != nullptr || in->size == 0);
}

}  // namespace vintu::detail

// SPDX-License-Identifier: MIT
// The workspace's blocks watched or failed by a test: a program linked with watched_blocks.cpp
// obtains and releases them through the hooks set here, in place of the codec's calloc and free
// (system_blocks.cpp), while the codec's own handling of a failed request runs as ever.
#pragma once

#include <cstddef>

namespace vintu::test {

// An obtain hook returns zero-filled memory or nullptr for a failed request; a hook left null
// is calloc or free.
struct MemoryHooks {
    void* (*obtain)(std::size_t bytes) = nullptr;
    void (*release)(void* block, std::size_t bytes) = nullptr;
};
void SetMemoryHooks(MemoryHooks hooks) noexcept;

}  // namespace vintu::test

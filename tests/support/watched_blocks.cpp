// SPDX-License-Identifier: MIT
// The codec's two block functions, defined by the test program so that the linker takes these
// and leaves the library's system_blocks.cpp out.
#include "watched_blocks.hpp"

#include <atomic>
#include <cstdlib>

#include "workspace.hpp"

namespace vintu {
namespace {
std::atomic<void* (*)(std::size_t)> obtainHook{nullptr};
std::atomic<void (*)(void*, std::size_t)> releaseHook{nullptr};
}  // namespace

void test::SetMemoryHooks(MemoryHooks hooks) noexcept {
    obtainHook.store(hooks.obtain);
    releaseHook.store(hooks.release);
}

void* detail::ObtainSystemBlock(std::size_t bytes) noexcept {
    auto* obtain = obtainHook.load();
    return obtain != nullptr ? obtain(bytes) : std::calloc(bytes, 1);
}

void detail::ReleaseSystemBlock(void* block, std::size_t bytes) noexcept {
    if (auto* release = releaseHook.load()) {
        release(block, bytes);
    } else {
        std::free(block);
    }
}

}  // namespace vintu

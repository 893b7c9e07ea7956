// SPDX-License-Identifier: MIT
// Preloaded into a tool run by the memory-failure test: fails the Nth request (N from the
// environment) among those whose size is one the tool or the codec asks for, and serves
// everything else from the C library. Counting only those sizes keeps start-up allocations of
// the runtime out of the count.
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t bytes);
extern "C" void* __libc_calloc(std::size_t count, std::size_t bytes);

namespace {

bool Watched(std::size_t bytes) {
    // The two transfer buffers, then the workspace arrays.
    constexpr std::size_t sizes[] = {4096, 45660, 1256, 1884};
    for (std::size_t size : sizes) {
        if (bytes == size) return true;
    }
    return false;
}

bool FailThisOne(std::size_t bytes) {
    static long remaining = [] {
        const char* text = std::getenv("VINTU_TEST_FAIL_REQUEST");
        return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
    }();
    return Watched(bytes) && remaining > 0 && --remaining == 0;
}

}  // namespace

extern "C" void* malloc(std::size_t bytes) {
    return FailThisOne(bytes) ? nullptr : __libc_malloc(bytes);
}

extern "C" void* calloc(std::size_t count, std::size_t bytes) {
    return FailThisOne(count * bytes) ? nullptr : __libc_calloc(count, bytes);
}

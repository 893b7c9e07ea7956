// SPDX-License-Identifier: MIT
// SuggestedWorkers: the processors this process may run on, which a container or a pinned job
// restricts. This is the codec's one unit that asks the system anything: Linux and Windows have
// their own calls, behind guards, and every other platform takes the standard library's count.
#include <thread>

#include "vintu/vintu.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bit>
#include <cstdint>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace vintu {
namespace {

unsigned ProcessorCount() {
#if defined(_WIN32)
    // The affinity mask covers one processor group; for a process spread over several the
    // masks come back empty, and every active processor counts.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    }
    const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (active > 0) return static_cast<unsigned>(active);
#elif defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
#endif
    const unsigned all = std::thread::hardware_concurrency();
    return all != 0 ? all : 1;
}

}  // namespace

unsigned SuggestedWorkers() noexcept {
    // One processor leaves nothing to share.
    const unsigned processors = ProcessorCount();
    return processors < 2 ? 0 : processors;
}

}  // namespace vintu

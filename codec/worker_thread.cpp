// SPDX-License-Identifier: MIT
// The codec's threads and the processor count, on the C++ standard library. This is the codec's
// one unit that asks the system anything: the processors a process may run on have a Linux and
// a Windows form, behind guards, and every other platform takes the standard library's count.
#include "vintu/detail/worker_thread.hpp"

#include <new>
#include <system_error>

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

namespace vintu::detail {

unsigned ProcessorCount() {
    // The processors this process may run on, which a container or a pinned job restricts.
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

void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

bool WorkerThread::Start(void (*body)(void*), void* argument) {
    try {
        thread_ = std::thread(body, argument);
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void WorkerThread::Join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace vintu::detail

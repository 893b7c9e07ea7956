// Threads for the codec's workers, on POSIX threads (on Windows those of the compiler's runtime).
// This is the codec's one unit that asks the system anything: the processor count and the
// yield have a Windows form beside the POSIX one.
#include "vintu/detail/worker_thread.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bit>
#include <cstdint>
#else
#include <sched.h>
#include <unistd.h>
#endif

#include <cstddef>

namespace vintu::detail {

namespace {
// Waits spin this many times before they give the processor away.
constexpr unsigned SpinsBeforeYield = 64;
// A worker's stack holds its trees or model, about 30 KB at most.
constexpr std::size_t StackBytes = std::size_t{256} << 10;
}  // namespace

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
    return active > 0 ? static_cast<unsigned>(active) : 1;
#else
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
#endif
}

void Spin(unsigned& spins) {
    if (++spins < SpinsBeforeYield) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
#if defined(_WIN32)
        SwitchToThread();
#else
        sched_yield();
#endif
    }
}

bool WorkerThread::Start(void* (*body)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, StackBytes);
    started_ = pthread_create(&thread_, &attributes, body, argument) == 0;
    pthread_attr_destroy(&attributes);
    return started_;
}

void WorkerThread::Join() {
    if (started_) pthread_join(thread_, nullptr);
    started_ = false;
}

}  // namespace vintu::detail

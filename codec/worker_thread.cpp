// The codec's threads and the processor count, on the C++ standard library; the one call that
// is not in it (the processors a process may run on) is behind a Linux guard.
#include "vintu/detail/worker_thread.hpp"

#include <new>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

namespace vintu::detail {

unsigned ProcessorCount() {
#if defined(__linux__)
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

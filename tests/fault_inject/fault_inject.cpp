// SPDX-License-Identifier: MIT
// Preloaded into tool runs by the fault sweep: makes the Nth call of one chosen function fail or
// come back early, and can report how many calls of each function a run made.
//
//   VINTU_FAULT_CALL   open, read, write, lseek, fstat, ftruncate, close or malloc (the memory
//                      requests: malloc, calloc and realloc, counted together)
//   VINTU_FAULT_N      which call, counting from 1
//   VINTU_FAULT_KIND   eio, enospc, eintr, eagain, enomem: the call fails with that error and
//                      does nothing; short: a read or write moves half the bytes asked for (at
//                      least one); zero: a read returns 0 at once, and the next one reads on
//   VINTU_FAULT_COUNTS a file that receives "name count" lines at exit, for every function
//
// Calls are counted in every thread. The real functions are found with dlsym(RTLD_NEXT), except
// for the memory requests, which call the C library's own entry points (dlsym may allocate).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t bytes);
extern "C" void* __libc_calloc(std::size_t count, std::size_t bytes);
extern "C" void* __libc_realloc(void* block, std::size_t bytes);

namespace {

enum Call { Open, Read, Write, Lseek, Fstat, Ftruncate, Close, Memory, CallCount };
constexpr const char* CallNames[CallCount] = {"open",  "read",      "write", "lseek",
                                              "fstat", "ftruncate", "close", "malloc"};

enum class Kind { None, Error, Short, Zero };

struct Plan {
    int call = -1;
    long n = 0;
    Kind kind = Kind::None;
    int error = 0;
};

std::atomic<long> counts[CallCount];

// Read without allocating: getenv and strcmp only.
Plan ReadPlan() {
    Plan plan;
    const char* call = std::getenv("VINTU_FAULT_CALL");
    const char* n = std::getenv("VINTU_FAULT_N");
    const char* kind = std::getenv("VINTU_FAULT_KIND");
    if (call == nullptr || n == nullptr || kind == nullptr) return plan;
    for (int c = 0; c < CallCount; ++c) {
        if (std::strcmp(call, CallNames[c]) == 0) plan.call = c;
    }
    plan.n = std::strtol(n, nullptr, 10);
    struct Named {
        const char* name;
        Kind kind;
        int error;
    };
    constexpr Named kinds[] = {{"eio", Kind::Error, EIO},       {"enospc", Kind::Error, ENOSPC},
                               {"eintr", Kind::Error, EINTR},   {"eagain", Kind::Error, EAGAIN},
                               {"enomem", Kind::Error, ENOMEM}, {"short", Kind::Short, 0},
                               {"zero", Kind::Zero, 0}};
    for (const Named& k : kinds) {
        if (std::strcmp(kind, k.name) == 0) {
            plan.kind = k.kind;
            plan.error = k.error;
        }
    }
    return plan;
}

const Plan& ThePlan() {
    static const Plan plan = ReadPlan();
    return plan;
}

// Counts the call and says what to do with it.
Kind Decide(Call call, int& error) {
    const long number = counts[call].fetch_add(1, std::memory_order_relaxed) + 1;
    const Plan& plan = ThePlan();
    if (plan.call != call || plan.n != number) return Kind::None;
    error = plan.error;
    return plan.kind;
}

template <class Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// A read or a write as the plan has it: failed, of nothing, of half the bytes, or passed on.
template <class Function, class Buffer>
ssize_t Transfer(Call call, Function real, int fd, Buffer buffer, std::size_t count) {
    int error = 0;
    switch (Decide(call, error)) {
        case Kind::Error:
            errno = error;
            return -1;
        case Kind::Zero:
            return 0;
        case Kind::Short:
            return real(fd, buffer, count > 1 ? count / 2 : count);
        case Kind::None:
            break;
    }
    return real(fd, buffer, count);
}

void ReportCounts() {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    const char* path = std::getenv("VINTU_FAULT_COUNTS");
    if (path == nullptr) return;
    char text[512];
    int used = 0;
    for (int c = 0; c < CallCount; ++c) {
        used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "%s %ld\n",
                              CallNames[c], counts[c].load());
    }
    static auto realOpen = Real<int (*)(const char*, int, ...)>("open");
    static auto realWrite = Real<ssize_t (*)(int, const void*, std::size_t)>("write");
    static auto realClose = Real<int (*)(int)>("close");
    const int fd = realOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    realWrite(fd, text, static_cast<std::size_t>(used));
    realClose(fd);
}

__attribute__((destructor)) void AtExit() {
    ReportCounts();
}

int OpenWith(const char* name, int flags, mode_t mode) {
    static auto realOpen = Real<int (*)(const char*, int, ...)>("open");
    int error = 0;
    if (Decide(Open, error) == Kind::Error) {
        errno = error;
        return -1;
    }
    return realOpen(name, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    return OpenWith(name, flags, mode);
}

int open64(const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    return OpenWith(name, flags, mode);
}

ssize_t read(int fd, void* buffer, std::size_t count) {
    static auto realRead = Real<ssize_t (*)(int, void*, std::size_t)>("read");
    return Transfer(Read, realRead, fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, std::size_t count) {
    static auto realWrite = Real<ssize_t (*)(int, const void*, std::size_t)>("write");
    return Transfer(Write, realWrite, fd, buffer, count);
}

off_t lseek(int fd, off_t offset, int whence) {
    static auto realLseek = Real<off_t (*)(int, off_t, int)>("lseek");
    int error = 0;
    if (Decide(Lseek, error) == Kind::Error) {
        errno = error;
        return -1;
    }
    return realLseek(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) {
    return lseek(fd, offset, whence);
}

int fstat(int fd, struct stat* st) {
    static auto realFstat = Real<int (*)(int, struct stat*)>("fstat");
    int error = 0;
    if (Decide(Fstat, error) == Kind::Error) {
        errno = error;
        return -1;
    }
    return realFstat(fd, st);
}

int fstat64(int fd, struct stat64* st) {
    return fstat(fd, reinterpret_cast<struct stat*>(st));
}

int ftruncate(int fd, off_t length) {
    static auto realFtruncate = Real<int (*)(int, off_t)>("ftruncate");
    int error = 0;
    if (Decide(Ftruncate, error) == Kind::Error) {
        errno = error;
        return -1;
    }
    return realFtruncate(fd, length);
}

int ftruncate64(int fd, off_t length) {
    return ftruncate(fd, length);
}

int close(int fd) {
    static auto realClose = Real<int (*)(int)>("close");
    int error = 0;
    if (Decide(Close, error) == Kind::Error) {
        // Linux releases the descriptor even when close reports an error.
        realClose(fd);
        errno = error;
        return -1;
    }
    return realClose(fd);
}

void _exit(int status) {
    ReportCounts();
    static auto realExit = Real<void (*)(int)>("_exit");
    realExit(status);
    __builtin_unreachable();
}

void* malloc(std::size_t bytes) {
    int error = 0;
    if (Decide(Memory, error) == Kind::Error) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(bytes);
}

void* calloc(std::size_t count, std::size_t bytes) {
    int error = 0;
    if (Decide(Memory, error) == Kind::Error) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, bytes);
}

void* realloc(void* block, std::size_t bytes) {
    int error = 0;
    if (Decide(Memory, error) == Kind::Error) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, bytes);
}

}  // extern "C"

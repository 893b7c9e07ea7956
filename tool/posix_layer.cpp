// SPDX-License-Identifier: MIT
// The tool's system layer on the POSIX calls. Interrupted calls are repeated; short reads and
// writes are continued, so callers see whole blocks, the end of the file, or an error code.
#include "system_layer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace vintu::tool {
namespace {

int consoleFd = STDOUT_FILENO;

Result Failed() {
    return Result{-1, errno != 0 ? errno : EIO};
}

// Writes to a descriptor without checking: for the console and for diagnostics only.
void WriteQuietly(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t done = ::write(fd, text, length);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        text += done;
        length -= static_cast<std::size_t>(done);
    }
}

}  // namespace

Result OpenForReading(const char* name) {
    int fd;
    do
        fd = ::open(name, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? Failed() : Result{fd, 0};
}

Result OpenForWriting(const char* name, unsigned permissions) {
    int fd;
    do
        fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, static_cast<mode_t>(permissions & 0777));
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? Failed() : Result{fd, 0};
}

Result TruncateFile(int fd) {
    int rc;
    do
        rc = ::ftruncate(fd, 0);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? Failed() : Result{};
}

namespace {

void TakeFacts(const struct stat& st, FileFacts& facts) {
    facts.device = static_cast<std::uint64_t>(st.st_dev);
    facts.inode = static_cast<std::uint64_t>(st.st_ino);
    facts.length = static_cast<std::int64_t>(st.st_size);
    facts.regular = S_ISREG(st.st_mode);
    facts.directory = S_ISDIR(st.st_mode);
    facts.permissions = static_cast<unsigned>(st.st_mode & 0777);
}

}  // namespace

Result QueryFile(int fd, FileFacts& facts) {
    struct stat st {};
    int rc;
    do
        rc = ::fstat(fd, &st);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return Failed();
    TakeFacts(st, facts);
    return Result{};
}

Result QueryName(const char* name, FileFacts& facts) {
    struct stat st {};
    int rc;
    do
        rc = ::stat(name, &st);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return Failed();
    TakeFacts(st, facts);
    return Result{};
}

Result ReadBlock(int fd, std::uint8_t* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        ssize_t done = ::read(fd, buffer + got, count - got);
        if (done < 0) {
            if (errno == EINTR) continue;
            return Failed();
        }
        if (done == 0) break;  // the end of the file, for now
        got += static_cast<std::size_t>(done);
    }
    return Result{static_cast<std::int64_t>(got), 0};
}

Result WriteBlock(int fd, const std::uint8_t* buffer, std::size_t count) {
    std::size_t put = 0;
    while (put < count) {
        ssize_t done = ::write(fd, buffer + put, count - put);
        if (done < 0) {
            if (errno == EINTR) continue;
            return Failed();
        }
        // A write that accepts nothing and reports no error would repeat for ever.
        if (done == 0) return Result{static_cast<std::int64_t>(put), EIO};
        put += static_cast<std::size_t>(done);
    }
    return Result{static_cast<std::int64_t>(put), 0};
}

Result SeekToStart(int fd) {
    off_t at;
    do
        at = ::lseek(fd, 0, SEEK_SET);
    while (at < 0 && errno == EINTR);
    return at < 0 ? Failed() : Result{};
}

Result CloseFile(int fd) {
    // A close interrupted by a signal has already released the descriptor on Linux; repeating
    // it could close a descriptor opened meanwhile, so EINTR is taken as done.
    if (::close(fd) < 0 && errno != EINTR) return Failed();
    return Result{};
}

bool CanRewind(int fd) {
    off_t at;
    do
        at = ::lseek(fd, 0, SEEK_CUR);
    while (at < 0 && errno == EINTR);
    return at >= 0;
}

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

Result OpenNew(const char* name, unsigned permissions) {
    int fd;
    do
        fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    static_cast<mode_t>(permissions & 0777));
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? Failed() : Result{fd, 0};
}

Result OpenSpool(const char* folder) {
    int fd;
    do
        fd = ::open(folder, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return Result{fd, 0};
    // A file system without unnamed files: a named one, its name removed at once.
    std::string pattern = std::string(folder) + "/vintu-spool-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Failed();
    ::unlink(pattern.c_str());
    return Result{fd, 0};
}

const char* SpoolFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

Result RemoveName(const char* name) {
    return ::unlink(name) < 0 ? Failed() : Result{};
}

Result RenameName(const char* from, const char* to) {
    return ::rename(from, to) < 0 ? Failed() : Result{};
}

double SecondsNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

namespace {

// Written only while removeArmed is 0, so the handler never sees half a name.
char removeName[4096];
volatile std::sig_atomic_t removeArmed = 0;

extern "C" void RemoveAndEnd(int signal) {
    if (removeArmed != 0) ::unlink(removeName);
    // SA_RESETHAND has put the default action back; the signal, blocked while this runs, ends
    // the process as soon as the handler returns.
    ::raise(signal);
}

}  // namespace

void RemoveOnSignals() {
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::sigaction(signal, &action, nullptr);
}

void RemoveOnSignal(const char* name) {
    removeArmed = 0;
    if (name == nullptr || std::strlen(name) >= sizeof removeName) return;
    std::memcpy(removeName, name, std::strlen(name) + 1);
    removeArmed = 1;
}

Result ReopenStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is taken, and every lower one is open: it is fd itself.
        int opened;
        do
            opened = ::open("/dev/null", O_RDWR);
        while (opened < 0 && errno == EINTR);
        if (opened < 0) return Failed();
        if (opened != fd) {
            ::close(opened);
            return Result{-1, EBADF};
        }
    }
    return Result{};
}

void IgnoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

void IgnoreFileSizeLimit() {
    // Otherwise the process would end without its failure line; the write reports EFBIG.
    ::signal(SIGXFSZ, SIG_IGN);
}

void SetConsole(int fd) {
    consoleFd = fd;
}

void WriteConsole(const char* text, std::size_t length) {
    WriteQuietly(consoleFd, text, length);
}

void WriteDiagnostic(const char* name, const char* reason) {
    constexpr const char prefix[] = "vintu: ";
    WriteQuietly(STDERR_FILENO, prefix, sizeof prefix - 1);
    WriteQuietly(STDERR_FILENO, name, std::strlen(name));
    WriteQuietly(STDERR_FILENO, ": ", 2);
    WriteQuietly(STDERR_FILENO, reason, std::strlen(reason));
    WriteQuietly(STDERR_FILENO, "\n", 1);
}

void WriteError(const char* text, std::size_t length) {
    WriteQuietly(STDERR_FILENO, text, length);
}

void WriteOutputText(const char* text, std::size_t length) {
    WriteQuietly(STDOUT_FILENO, text, length);
}

void* ObtainMemory(std::size_t bytes) {
    return std::malloc(bytes);
}

void ReleaseMemory(void* block) {
    std::free(block);
}

void ExitProcess(int status) {
    ::_exit(status);
}

}  // namespace vintu::tool

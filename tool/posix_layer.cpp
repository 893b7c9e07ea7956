// SPDX-License-Identifier: MIT
// The tool's system layer on the POSIX calls. Interrupted calls are repeated; short reads and
// writes are continued, so callers see whole blocks, the end of the file, or an error code.
#include "system_layer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

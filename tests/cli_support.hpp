// SPDX-License-Identifier: MIT
// Running the built tool from tests: a scratch folder per test, the tool started with fork and
// execv, and its standard output, standard error and exit status captured byte for byte.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// VINTU_SANITIZED: the tests run under ASan or TSan, whose runtime must come first and brings
// its own allocator, so no preloaded library can stand in for the system's calls.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VINTU_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VINTU_SANITIZED 1
#endif
#endif

namespace vintu::clitest {

using Bytes = std::string;

// How the child's standard descriptors are set up. By default standard input is /dev/null and
// standard output and error are captured.
struct RunOptions {
    std::string workDir;           // empty: the test's own folder
    const Bytes* input = nullptr;  // fed to standard input through a pipe
    int stdinFd = -1;              // or this descriptor as standard input
    int stdoutFd = -1;             // this descriptor as standard output instead of capturing it
    int stderrFd = -1;             // this descriptor as standard error instead of capturing it
    pid_t* startedPid = nullptr;   // set to the tool's process id once it has started
    bool closeStdin = false;
    bool closeStdout = false;
    bool closeStderr = false;
    std::vector<std::string> environment;  // NAME=value entries added to the tool's environment
    bool oneProcessor = false;             // the tool may run on one processor only
    long long fileSizeLimit = -1;          // bytes, as `ulimit -f` sets it; -1: unchanged
    int timeoutSeconds = 0;                // the tool is killed after this long; 0: no limit

    RunOptions& InDir(const std::string& dir) { return workDir = dir, *this; }
    RunOptions& Feed(const Bytes& bytes) { return input = &bytes, *this; }
    RunOptions& StdoutTo(int fd) { return stdoutFd = fd, *this; }
    RunOptions& StderrTo(int fd) { return stderrFd = fd, *this; }
    RunOptions& StdinFrom(int fd) { return stdinFd = fd, *this; }
    RunOptions& TellPid(pid_t* pid) { return startedPid = pid, *this; }
    RunOptions& Setenv(const std::string& entry) { return environment.push_back(entry), *this; }
    RunOptions& OneProcessor() { return oneProcessor = true, *this; }
    RunOptions& FileSizeLimit(long long bytes) { return fileSizeLimit = bytes, *this; }
    RunOptions& Timeout(int seconds) { return timeoutSeconds = seconds, *this; }
    RunOptions& Close(bool in, bool out, bool err) {
        closeStdin = in, closeStdout = out, closeStderr = err;
        return *this;
    }
};

struct RunResult {
    int status = -1;        // the exit status, or 128 + signal number if a signal ended the tool
    bool timedOut = false;  // killed when its time ran out
    Bytes out;
    Bytes err;
};

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options = {});

// Polls ready every millisecond until it holds; false if it still does not after the seconds
// given, so that a tool that ended early fails the test instead of holding it up for ever.
bool WaitFor(const std::function<bool()>& ready, int seconds = 120);

// Whether this test runs under valgrind, which the tools it starts then run under too.
bool UnderValgrind();

// A fresh folder, removed with everything in it when the object dies.
class ScratchDir {
  public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A pseudo-terminal for the tool to see as its terminal: the tool gets the terminal side, the
// test reads what was written there from the other. Both are closed when the object dies.
class Pty {
  public:
    Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty();
    int terminal() const { return terminal_; }
    Bytes Drain();  // what the tool wrote so far, output processing undone (no CR added)

  private:
    int controller_ = -1;
    int terminal_ = -1;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);  // fails the test if the file cannot be read
bool Exists(const std::string& path);     // without following a final symlink

// Inputs of a few shapes.
Bytes Ascending(std::size_t size);  // 0, 1, ..., 255, 0, 1, ...
Bytes RandomBytes(std::size_t size, std::uint32_t seed);
Bytes Text(std::size_t size, std::uint32_t seed);

// The 4-byte size header and the header of a given file's bytes.
Bytes Header(std::int32_t value);
std::int32_t HeaderOf(const Bytes& compressed);

// The failure line the tool writes, and the usage line.
Bytes FailureLine(int code, const char* location);
extern const Bytes UsageLine;

// Compresses data with the tool in dir, checking that the run succeeds; returns the file bytes.
Bytes CompressWithTool(const ScratchDir& dir, const Bytes& data);

}  // namespace vintu::clitest

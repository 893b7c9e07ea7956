// SPDX-License-Identifier: MIT
// Running the built tool for the command-line tests; see cli_support.hpp.
#include "cli_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vintu::clitest {
namespace {

// dup2 onto the same number would leave close-on-exec set.
void MoveTo(int from, int to) {
    // The copy that dup2 makes does not have the close-on-exec flag, while its source keeps it.
    // After execve the tool therefore holds 0, 1 and 2 but not the pipe ends they came from.
    if (from == to) {
        ::fcntl(to, F_SETFD, 0);
    } else {
        ::dup2(from, to);
    }
}

}  // namespace

const Bytes UsageLine = "Usage:vintu e(compression)|d(uncompression) infile outfile\r\n";

// Forks, sets up the child's descriptors and limits, and executes the tool. The parent then feeds
// input and collects both outputs in one poll loop, since handling them one after another could
// block for good once a pipe is full. It returns after the child has been waited for.
RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options) {
    // A child that stops reading its input must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> words{VINTU_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    // These are pointers into words, which must not change from here on. All of this is built
    // before the fork because tests call RunTool from threads, and a child of such a process
    // should not allocate memory.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The caller's settings come before the inherited ones, so a lookup that takes the first match
    // finds the caller's TMPDIR.
    std::vector<std::string> entries = options.environment;
    for (char** e = environ; *e != nullptr; ++e)
        entries.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    // A negative descriptor means that the caller gave none, and the output is then captured
    // through a pipe.
    const bool captureOut = options.stdoutFd < 0;
    const bool captureErr = options.stderrFd < 0;
    if (captureOut && ::pipe2(outPipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    if (captureErr && ::pipe2(errPipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    if (options.input != nullptr && ::pipe2(inPipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);  // ignored signals would stay ignored across exec
        // 126 stands for a setup that failed and 127 for a tool that could not be executed, which
        // keeps both apart from the tool's own 0 and 1.
        if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(126);
        if (options.input != nullptr) {
            MoveTo(inPipe[0], 0);
        } else {
            MoveTo(options.stdinFd >= 0 ? options.stdinFd : devNull, 0);
        }
        MoveTo(captureOut ? outPipe[1] : options.stdoutFd, 1);
        MoveTo(captureErr ? errPipe[1] : options.stderrFd, 2);
        if (options.oneProcessor) {
            cpu_set_t one;
            if (::sched_getaffinity(0, sizeof one, &one) != 0) ::_exit(126);
            // Takes the lowest processor this process may use, as processor 0 may not be among
            // them: with 2 and 3 allowed, first ends at 2.
            int first = 0;
            while (!CPU_ISSET(first, &one))
                ++first;
            CPU_ZERO(&one);
            CPU_SET(first, &one);
            if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(126);
        }
        if (options.fileSizeLimit >= 0) {
            // Soft and hard limit are the same, so the tool cannot raise it without privileges.
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        if (options.closeStdin) ::close(0);
        if (options.closeStdout) ::close(1);
        if (options.closeStderr) ::close(2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) ADD_FAILURE() << "fork";
    // Stored atomically because another thread may read it while this call is still running.
    if (options.startedPid != nullptr) __atomic_store_n(options.startedPid, pid, __ATOMIC_SEQ_CST);
    ::close(devNull);
    // As long as the parent holds a write end, its reads would never see the end of the output,
    // and the loop below would not finish.
    if (captureOut) ::close(outPipe[1]);
    if (captureErr) ::close(errPipe[1]);
    // Writing must not block: the tool may be waiting for its own output to be read before it
    // takes more input.
    if (options.input != nullptr) {
        ::close(inPipe[0]);
        ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    }

    RunResult result;
    std::size_t fed = 0;
    int outFd = captureOut ? outPipe[0] : -1, errFd = captureErr ? errPipe[0] : -1;
    int inFd = options.input != nullptr ? inPipe[1] : -1;
    // With nothing to send, closing the pipe at once is what tells the tool that its input has
    // ended.
    if (inFd >= 0 && options.input->empty()) {
        ::close(inFd);
        inFd = -1;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
        // poll skips entries with a negative descriptor, so a finished stream needs no other
        // handling.
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        int wait = -1;
        if (options.timeoutSeconds > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 && !result.timedOut) {
                // Its descriptors close with it, so the loop then ends.
                ::kill(pid, SIGKILL);
                result.timedOut = true;
            }
            // The cast cuts off fractions: 5.7 ms left count as 5, and the added 1 makes poll wake
            // after the deadline and not just before it. After the kill there is no limit, as the
            // pipes are about to close.
            wait = result.timedOut ? -1 : static_cast<int>(left.count()) + 1;
        }
        const int ready = ::poll(fds, 3, wait);
        if (ready == 0) continue;
        if (ready < 0) {
            if (errno == EINTR) continue;
            ADD_FAILURE() << "poll";
            break;
        }
        char chunk[65536];
        for (int k = 0; k < 2; ++k) {
            // Any event leads to a read, a bare hang-up too, as the read of 0 bytes is what closes
            // the stream.
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            ssize_t got = ::read(fds[k].fd, chunk, sizeof chunk);
            if (got > 0) {
                (k == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                (k == 0 ? outFd : errFd) = -1;
            }
        }
        if (inFd >= 0 && fds[2].revents != 0) {
            ssize_t put = ::write(inFd, options.input->data() + fed, options.input->size() - fed);
            if (put > 0) fed += static_cast<std::size_t>(put);
            // A tool that stops reading early gives EPIPE here. That only ends the feeding and is
            // no failure of the test, while EAGAIN and EINTR are tried again.
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || fed == options.input->size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A run killed at its timeout by SIGKILL, 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool WaitFor(const std::function<bool()>& ready, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the clock, so one that already holds succeeds even with 0
    // seconds.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::usleep(1000);
    }
    return true;
}

bool UnderValgrind() {
    // Valgrind preloads its own libraries, whose names contain "vgpreload", into the program it
    // runs.
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vintu-cli-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards. An empty
    // TMPDIR counts as unset.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error_code remove_all does not throw on file system errors, which would end the
    // program from inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Pty::Pty() {
    controller_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller_ < 0 || ::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
    }
    terminal_ = ::open(::ptsname(controller_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) ADD_FAILURE() << "cannot open the terminal side";
    // Raw output, so that the bytes read back are the bytes the tool wrote.
    termios modes{};
    if (terminal_ >= 0 && ::tcgetattr(terminal_, &modes) == 0) {
        // With OPOST on, a "\n" from the tool could be read back as "\r\n".
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(terminal_, TCSANOW, &modes);
    }
    ::fcntl(controller_, F_SETFL, O_NONBLOCK);
}

Pty::~Pty() {
    if (terminal_ >= 0) ::close(terminal_);
    if (controller_ >= 0) ::close(controller_);
}

Bytes Pty::Drain() {
    Bytes text;
    char chunk[4096];
    // The controller does not block, so the loop ends when nothing is waiting. Each call returns
    // only what came since the last one.
    for (ssize_t got; (got = ::read(controller_, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) ADD_FAILURE() << "cannot write " << path;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Bytes Ascending(std::size_t size) {
    Bytes data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i & 0xFF);
    return data;
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    Bytes data(size, '\0');
    std::uint32_t x = seed;
    for (auto& c : data) {
        // The unsigned product wraps at 32 bits. The byte is taken from bit 16 up because the low
        // bits of such a generator repeat quickly. Seed 3 gives x = 3310558080, and its first byte
        // is 83.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return data;
}

Bytes Text(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"the ",    "window ", "slides ", "over ", "a ",
                                        "block ",  "of ",     "text, ",  "and ",  "matches\n",
                                        "repeat ", "often; ", "rarely ", "new. "};
    Bytes data;
    std::uint32_t x = seed;
    while (data.size() < size) {
        x = x * 1103515245u + 12345u;
        // Seed 3 gives 50515 after the shift, and 50515 % 14 = 3 picks "over ".
        data += words[(x >> 16) % (sizeof words / sizeof words[0])];
    }
    // The last word may go past size and is cut to fit.
    data.resize(size);
    return data;
}

Bytes Header(std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    Bytes header(4, '\0');
    // Lowest byte first: 35000, which is 0x88B8, becomes B8 88 00 00.
    for (int i = 0; i < 4; ++i)
        header[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (8 * i));
    return header;
}

std::int32_t HeaderOf(const Bytes& compressed) {
    if (compressed.size() < 4) {
        ADD_FAILURE() << "no size header in " << compressed.size() << " bytes";
        return -1;
    }
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        // Going through uint8_t stops a byte such as B8 from being sign-extended and setting all
        // the higher bits.
        bits |= std::uint32_t{static_cast<std::uint8_t>(compressed[static_cast<std::size_t>(i)])}
                << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

Bytes FailureLine(int code, const char* location) {
    char line[64];
    // Codes are padded to three digits, 5 becoming 005, and a line over 63 characters is cut.
    std::snprintf(line, sizeof line, "Runtime error %03d at %s.\r\n", code, location);
    return line;
}

Bytes CompressWithTool(const ScratchDir& dir, const Bytes& data) {
    // c.in and c.v stay in dir, so a caller that lists its folder should pass a different one.
    WriteFile(dir / "c.in", data);
    RunResult run = RunTool({"e", dir / "c.in", dir / "c.v"});
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadFile(dir / "c.v");
}

}  // namespace vintu::clitest

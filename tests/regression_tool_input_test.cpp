// SPDX-License-Identifier: MIT
// Regression tests for inputs that grow, stall or come back, and for what the system can refuse:
// a file appended to while it is compressed (by another process, or by the tool's own marks), a
// read that finds nothing in the middle of the input and data again afterwards, interrupted calls,
// the file size limit, a failure before the output is examined when the output is standard
// output, and the permissions of the output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"

namespace vintu::clitest {
namespace {

constexpr int Limit = 60;  // seconds: a run that hangs is killed and fails the test

// Restores a compressed file with the tool and returns what came out.
Bytes Restored(const ScratchDir& dir, const std::string& compressed) {
    RunResult run = RunTool({"d", compressed, dir / "restored"}, RunOptions().Timeout(Limit));
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadFile(dir / "restored");
}

// The run ended, its header counts some first bytes of what the file holds now, and the output
// restores to exactly those.
void ExpectAPrefixOf(const ScratchDir& dir, const RunResult& run, const Bytes& original) {
    ASSERT_FALSE(run.timedOut) << "the run did not end";
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes now = ReadFile(dir / "in");
    const std::int32_t header = HeaderOf(ReadFile(dir / "out.v"));
    ASSERT_GE(header, static_cast<std::int32_t>(original.size()));
    ASSERT_LE(header, static_cast<std::int32_t>(now.size()));
    EXPECT_TRUE(Restored(dir, dir / "out.v") == now.substr(0, static_cast<std::size_t>(header)));
}

RunOptions Processors(bool one) {
    RunOptions options;
    options.Timeout(Limit);
    if (one) options.OneProcessor();
    return options;
}

TEST(RegressionGrowingInput, FileAppendedToByAnotherProcessOnOneAndManyProcessors) {
    for (bool one : {true, false}) {
        SCOPED_TRACE(one ? "one processor" : "many processors");
        ScratchDir dir;
        const Bytes original = Text(300000, 5);
        WriteFile(dir / "in", original);
        std::atomic<bool> stop{false};
        // A log being written: a line every 0.2 ms until the run is over.
        std::thread writer([&] {
            int fd = ::open((dir / "in").c_str(), O_WRONLY | O_APPEND);
            const Bytes line = "another line of the log, appended while it is compressed\n";
            while (fd >= 0 && !stop.load()) {
                if (::write(fd, line.data(), line.size()) < 0) break;
                ::usleep(200);
            }
            if (fd >= 0) ::close(fd);
        });
        RunResult run = RunTool({"e", dir / "in", dir / "out.v"}, Processors(one));
        stop = true;
        writer.join();
        ExpectAPrefixOf(dir, run, original);
    }
}

TEST(RegressionGrowingInput, MarksAppendedToTheInputItselfOnOneAndManyProcessors) {
    for (bool one : {true, false}) {
        SCOPED_TRACE(one ? "one processor" : "many processors");
        ScratchDir dir;
        const Bytes original = Text(100000, 6);
        WriteFile(dir / "in", original);
        // vintu e in out.v >> in
        int marks = ::open((dir / "in").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(marks, 0);
        RunResult run = RunTool({"e", dir / "in", dir / "out.v"}, Processors(one).StdoutTo(marks));
        ::close(marks);
        ExpectAPrefixOf(dir, run, original);
        EXPECT_GT(ReadFile(dir / "in").size(), original.size()) << "no marks were appended";
    }
}

// --- Faults made by the preloaded fault library -----------------------------------------------

bool FaultsCanBeInjected() {
#ifdef VINTU_SANITIZED
    return false;  // the sanitizer runtime must come first and has its own allocator
#else
    return !UnderValgrind();
#endif
}

RunOptions Fault(const char* call, const char* kind, int n) {
    RunOptions options;
    options.Timeout(Limit)
        .Setenv("LD_PRELOAD=" VINTU_FAULT_INJECT)
        .Setenv(std::string("VINTU_FAULT_CALL=") + call)
        .Setenv(std::string("VINTU_FAULT_KIND=") + kind)
        .Setenv("VINTU_FAULT_N=" + std::to_string(n));
    return options;
}

TEST(RegressionStalledInput, ReadOfNothingThenDataEndsTheInputWhenCompressing) {
    if (!FaultsCanBeInjected()) GTEST_SKIP() << "the fault library cannot be preloaded here";
    const Bytes data = Text(100000, 8);
    for (bool one : {true, false}) {
        // The nth read of the input finds nothing; the blocks before it are what is compressed.
        for (int n : {1, 2, 7, 24, 25}) {
            SCOPED_TRACE(std::string(one ? "one processor" : "many processors") + ", read " +
                         std::to_string(n));
            ScratchDir dir;
            WriteFile(dir / "in", data);
            RunOptions options = Fault("read", "zero", n);
            if (one) options.OneProcessor();
            RunResult run = RunTool({"e", dir / "in", dir / "out.v"}, options);
            ASSERT_FALSE(run.timedOut);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::size_t kept = std::size_t{4096} * static_cast<std::size_t>(n - 1);
            const Bytes compressed = ReadFile(dir / "out.v");
            EXPECT_EQ(HeaderOf(compressed), static_cast<std::int32_t>(kept));
            EXPECT_TRUE(Restored(dir, dir / "out.v") == data.substr(0, kept));
            EXPECT_TRUE(ReadFile(dir / "in") == data);
        }
    }
}

TEST(RegressionStalledInput, ReadOfNothingThenDataIsAFailureWhenRestoring) {
    if (!FaultsCanBeInjected()) GTEST_SKIP() << "the fault library cannot be preloaded here";
    ScratchDir dir;
    const Bytes data = Text(100000, 8);
    const Bytes compressed = CompressWithTool(dir, data);
    WriteFile(dir / "in.v", compressed);
    const int blocks = static_cast<int>((compressed.size() - 4 + 4095) / 4096);
    // Read 1 is the size header's; reads 2 to blocks + 1 are the blocks of the stream.
    for (int n = 1; n <= blocks + 2; ++n) {
        SCOPED_TRACE("read " + std::to_string(n));
        RunResult run = RunTool({"d", dir / "in.v", dir / "out"}, Fault("read", "zero", n));
        ASSERT_FALSE(run.timedOut);
        if (n == 1) {
            EXPECT_EQ(run.status, 100);
            EXPECT_EQ(run.out, FailureLine(100, "0001:000F"));
        } else if (n <= blocks + 1) {
            EXPECT_EQ(run.status, 100);
            EXPECT_TRUE(run.out.ends_with(FailureLine(100, "0002:0003"))) << run.out;
            EXPECT_EQ(run.err,
                      "vintu: " + dir / "in.v" +
                          ": the compressed data ends before the length in its size header\n");
        } else {
            // The read that finds the end finds nothing anyway, and nothing is read after it.
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(ReadFile(dir / "out") == data);
        }
    }
}

TEST(RegressionInterruptedCalls, EveryQueryAndSeekIsRepeated) {
    if (!FaultsCanBeInjected()) GTEST_SKIP() << "the fault library cannot be preloaded here";
    ScratchDir dir;
    const Bytes data = Text(30000, 2);
    const Bytes reference = CompressWithTool(dir, data);
    struct Case {
        const char* call;
        int n;
    };
    // Standard output, the input and the output are queried; a pipe's count is put right with
    // one seek.
    for (const Case& c :
         std::vector<Case>{{"fstat", 1}, {"fstat", 2}, {"fstat", 3}, {"fstat", 4}, {"lseek", 1}}) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.n));
        RunResult run =
            RunTool({"e", "/dev/stdin", dir / "out.v"}, Fault(c.call, "eintr", c.n).Feed(data));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(ReadFile(dir / "out.v") == reference);
    }
}

// --- What the system refuses --------------------------------------------------------------------

TEST(RegressionFileSizeLimit, WriteOverTheLimitIsFailureStop27) {
    ScratchDir dir;
    const Bytes data = Text(100000, 3);
    const Bytes compressed = CompressWithTool(dir, data);
    WriteFile(dir / "in", data);
    WriteFile(dir / "in.v", compressed);
    struct Case {
        const char* mode;
        const char* input;
        long long limit;
        const char* location;
    };
    const long long lastBlock = 4 + (static_cast<long long>(compressed.size()) - 5) / 4096 * 4096;
    const std::vector<Case> cases = {
        {"e", "in", 8192, "0002:0004"},       // a full block
        {"e", "in", lastBlock, "0002:0005"},  // the final flush
        {"d", "in.v", 50000, "0002:0004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ", limit " + std::to_string(c.limit));
        RunResult run = RunTool({c.mode, c.input, "out"},
                                RunOptions().InDir(dir.path()).FileSizeLimit(c.limit));
        EXPECT_EQ(run.status, EFBIG);
        EXPECT_TRUE(run.out.ends_with(FailureLine(EFBIG, c.location))) << run.out;
        EXPECT_EQ(run.err, "vintu: out: File too large\n");
    }
}

TEST(RegressionStandardOutput, FailureBeforeTheOutputIsOpenedStaysOutOfTheData) {
    ScratchDir dir;
    for (const char* mode : {"e", "d"}) {
        RunResult run = RunTool({mode, "missing", "/dev/stdout"}, RunOptions().InDir(dir.path()));
        EXPECT_EQ(run.status, ENOENT) << mode;
        EXPECT_EQ(run.out, "") << mode;  // the data
        EXPECT_EQ(run.err,
                  FailureLine(ENOENT, "0001:0002") + "vintu: missing: No such file or directory\n")
            << mode;
    }
}

TEST(RegressionPermissions, OutputIsNoMoreReadableThanTheInput) {
    struct Case {
        mode_t input;
        mode_t umask;
        mode_t output;
    };
    const std::vector<Case> cases = {
        {0600, 022, 0600}, {0640, 022, 0640}, {0644, 077, 0600}, {0755, 022, 0755}};
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteFile(dir / "in", Text(5000, 1));
        ASSERT_EQ(::chmod((dir / "in").c_str(), c.input), 0);
        auto modeOf = [&](const char* name) {
            struct stat st {};
            EXPECT_EQ(::stat((dir / name).c_str(), &st), 0);
            return st.st_mode & 0777;
        };
        const mode_t saved = ::umask(c.umask);
        RunResult packed = RunTool({"e", "in", "out.v"}, RunOptions().InDir(dir.path()));
        const mode_t packedMode = modeOf("out.v");
        // The compressed file as private as its input, then restored.
        ::chmod((dir / "out.v").c_str(), c.input);
        RunResult restored = RunTool({"d", "out.v", "out"}, RunOptions().InDir(dir.path()));
        ::umask(saved);
        ASSERT_EQ(packed.status, 0);
        ASSERT_EQ(restored.status, 0);
        EXPECT_EQ(packedMode, c.output) << "compressed, from " << std::oct << c.input;
        EXPECT_EQ(modeOf("out"), c.output) << "restored, from " << std::oct << c.input;
    }
}

}  // namespace
}  // namespace vintu::clitest

// SPDX-License-Identifier: MIT
// Regression tests for the tool's faults that lost data or reported a failure as success: the
// output being the input, stale size headers, inputs the header cannot describe, short and failed
// writes, truncated compressed files, standard output as the output, and closed descriptors.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vintu/streaming.hpp>
#include <vintu/vintu.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"

namespace vintu::clitest {
namespace {

// The size check comes first because the subtraction after it is unsigned and would wrap when the
// tail is the longer one. An empty tail matches every text.
bool EndsWith(const Bytes& text, const Bytes& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// --- The output is the input -------------------------------------------------------------------

TEST(RegressionSameFile, RefusedByPathHardLinkAndSymlinkWithTheInputKept) {
    struct Case {
        const char* how;
        const char* outName;
    };
    // The names are resolved in the scratch directory, where each run is started. All four reach
    // the same inode, so comparing path strings would catch only the first.
    const std::vector<Case> cases = {{"same path", "f"},
                                     {"other spelling", "./sub/../f"},
                                     {"hard link", "link"},
                                     {"symlink", "sym"}};
    // The shared input is itself a compressed file, so mode d gets something it could restore,
    // while mode e accepts it as plain bytes.
    for (const char* mode : {"e", "d"}) {
        for (const auto& c : cases) {
            ScratchDir dir;
            const Bytes content = CompressWithTool(dir, Text(9000, 1));
            WriteFile(dir / "f", content);
            // The spelling "./sub/../f" resolves only if sub exists, since the kernel looks up
            // each component on the way.
            ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
            ASSERT_EQ(::link((dir / "f").c_str(), (dir / "link").c_str()), 0);
            // A relative link target is taken from the link's own directory, so "f" means the file
            // beside it.
            ASSERT_EQ(::symlink("f", (dir / "sym").c_str()), 0);
            RunResult run = RunTool({mode, "f", c.outName}, RunOptions().InDir(dir.path()));
            EXPECT_EQ(run.status, 1) << mode << ", " << c.how;
            // The refusal puts neither marks nor a failure line on standard output; the message on
            // standard error is the only sign.
            EXPECT_EQ(run.out, "") << mode << ", " << c.how;
            EXPECT_EQ(run.err, std::string("vintu: ") + c.outName +
                                   ": is the input file itself; refusing to overwrite it\n")
                << mode << ", " << c.how;
            // Opening the output with truncation before the comparison of the two files would
            // already have emptied the input, and it would show here.
            EXPECT_TRUE(ReadFile(dir / "f") == content) << mode << ", " << c.how;
        }
    }
}

// --- The size header says how many bytes were compressed ---------------------------------------

// Compresses data from a regular file, for comparison.
struct Reference {
    // Includes the four header bytes; tests that need only the stream skip them with substr(4).
    Bytes compressed;
    // What the tool wrote to standard output during the run.
    Bytes marks;
};
// Leaves ref.in and ref.v behind in dir, and some tests go on to use them as inputs. A second call
// in the same directory overwrites both, but a Reference already returned keeps its own bytes.
Reference CompressRegular(const ScratchDir& dir, const Bytes& data) {
    WriteFile(dir / "ref.in", data);
    RunResult run = RunTool({"e", dir / "ref.in", dir / "ref.v"});
    EXPECT_EQ(run.status, 0);
    return {ReadFile(dir / "ref.v"), run.out};
}

// Overwrites the file "restored" in dir on every call. The contents are compared inside
// EXPECT_TRUE, so a mismatch prints the short message and not the binary data.
void ExpectRestores(const ScratchDir& dir, const std::string& compressed, const Bytes& data) {
    RunResult run = RunTool({"d", compressed, dir / "restored"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir / "restored") == data) << "restored bytes differ";
}

TEST(RegressionSizeHeader, PipeInputGetsTheCountRead) {
    // The sizes cover no input at all, a single byte, a little more than one 4096-byte block, and
    // a count that does not fit in 16 bits.
    for (std::size_t size : {0, 1, 5000, 70000}) {
        ScratchDir dir;
        const Bytes data = Text(size, 9);
        const Reference ref = CompressRegular(dir, data);
        RunResult run = RunTool({"e", "/dev/stdin", dir / "p.v"}, RunOptions().Feed(data));
        EXPECT_EQ(run.status, 0) << size << ": " << run.err;
        // Whole blocks are read from a pipe too, so even the marks are those of a file.
        EXPECT_EQ(run.out, ref.marks) << size;
        const Bytes compressed = ReadFile(dir / "p.v");
        // A pipe has no length to ask for beforehand, so the right number can only come from
        // counting what was read.
        EXPECT_EQ(HeaderOf(compressed), static_cast<std::int32_t>(size));
        EXPECT_TRUE(compressed == ref.compressed) << size;
        ExpectRestores(dir, dir / "p.v", data);
    }
}

TEST(RegressionSizeHeader, FifoInputGetsTheCountRead) {
    ScratchDir dir;
    const Bytes data = RandomBytes(20000, 4) + Text(30000, 4);
    const Reference ref = CompressRegular(dir, data);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, and RunTool returns only after
    // the tool has ended, so the writer needs a thread of its own. It uses dir and data by
    // reference and must be joined before they go out of scope.
    std::thread writer([&] {
        int fd = ::open((dir / "fifo").c_str(), O_WRONLY);  // waits for the tool to open it
        if (fd < 0) return;
        for (std::size_t done = 0; done < data.size();) {
            // Pieces of 1000 bytes do not line up with 4096-byte blocks, so a read by the tool may
            // return less than it asked for. Marks equal to the reference show that such reads are
            // put together into whole blocks.
            ssize_t put =
                ::write(fd, data.data() + done, std::min<std::size_t>(1000, data.size() - done));
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        ::close(fd);
    });
    RunResult run = RunTool({"e", dir / "fifo", dir / "f.v"});
    writer.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ref.marks);
    EXPECT_TRUE(ReadFile(dir / "f.v") == ref.compressed);
    ExpectRestores(dir, dir / "f.v", data);
}

TEST(RegressionSizeHeader, ProcFileReportingNoLengthGetsTheCountRead) {
    ScratchDir dir;
    // Files under /proc report a length of zero although reading them yields text, so a header
    // taken from the reported length would say 0.
    const Bytes data = ReadFile("/proc/version");
    ASSERT_FALSE(data.empty());
    RunResult run = RunTool({"e", "/proc/version", dir / "v.v"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(HeaderOf(ReadFile(dir / "v.v")), static_cast<std::int32_t>(data.size()));
    ExpectRestores(dir, dir / "v.v", data);
}

TEST(RegressionSizeHeader, PipeIntoStandardOutputThatIsAFile) {
    ScratchDir dir;
    const Bytes data = Text(10000, 2);
    const Reference ref = CompressRegular(dir, data);
    // Standard output is a regular file here, which can be rewound to correct the header, unlike
    // the pipe in the next test. The descriptor stays the test's own and is closed after the run.
    int out = ::open((dir / "s.v").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    RunResult run =
        RunTool({"e", "/dev/stdin", "/dev/stdout"}, RunOptions().Feed(data).StdoutTo(out));
    ::close(out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, ref.marks);  // the marks move to standard error
    EXPECT_TRUE(ReadFile(dir / "s.v") == ref.compressed);
}

// A run killed while it reads a pipe left a header of 0, which restored as an empty file with
// status 0. Until the count is known the header says 2^31 - 1, so what is left reads as cut.
TEST(RegressionSizeHeader, RunKilledOnAPipeInputLeavesAFileThatReadsAsCut) {
    ScratchDir dir;
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const Bytes first = RandomBytes(100000, 12);
    pid_t pid = 0;
    RunResult run;
    std::thread tool([&] {
        run = RunTool({"e", "/dev/stdin", dir / "killed.v"},
                      RunOptions().StdinFrom(input[0]).TellPid(&pid));
    });
    for (std::size_t put = 0; put < first.size();) {
        ssize_t n = ::write(input[1], first.data() + put, first.size() - put);
        ASSERT_GT(n, 0);
        put += static_cast<std::size_t>(n);
    }
    // The input is still open: the tool waits for more, its output part-way written.
    EXPECT_TRUE(WaitFor([&] {
        struct stat st {};
        return ::stat((dir / "killed.v").c_str(), &st) == 0 && st.st_size >= 4096;
    })) << "the output did not grow";
    ::kill(__atomic_load_n(&pid, __ATOMIC_SEQ_CST), SIGKILL);
    tool.join();
    ::close(input[0]);
    ::close(input[1]);
    EXPECT_EQ(run.status, 128 + SIGKILL);
    EXPECT_EQ(HeaderOf(ReadFile(dir / "killed.v")), INT32_MAX);
    RunResult restore = RunTool({"d", dir / "killed.v", dir / "back"});
    EXPECT_EQ(restore.status, 100);
    EXPECT_TRUE(EndsWith(restore.out, FailureLine(100, "0002:0003"))) << restore.out;
}

// A pipe into a pipe used to end with ESPIPE at 0001:000C after a stream behind a header of 0;
// the stream now waits in the spool, in memory or past its bound in a temporary file.
TEST(RegressionSizeHeader, PipeIntoPipeGetsTheBytesOfAFile) {
    for (const Bytes& data : {Text(10000, 2), RandomBytes(1200000, 5) + Text(300000, 5)}) {
        ScratchDir dir;
        const Reference ref = CompressRegular(dir, data);
        RunResult run = RunTool({"e", "/dev/stdin", "/dev/stdout"},
                                RunOptions().Feed(data).Setenv("TMPDIR=" + dir.path()));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out == ref.compressed) << data.size();
        EXPECT_EQ(run.err, ref.marks);
    }
}

// Past the spool's memory, a temporary file that cannot be made is a failure stop, as any
// failed write is, and nothing reaches the output.
TEST(RegressionSizeHeader, SpoolThatCannotBeWrittenIsAFailure) {
    ScratchDir dir;
    const Bytes data = RandomBytes(1500000, 6);
    RunResult run = RunTool({"e", "/dev/stdin", "/dev/stdout"},
                            RunOptions().Feed(data).Setenv("TMPDIR=" + (dir / "missing")));
    EXPECT_EQ(run.status, ENOENT);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(EndsWith(run.err, FailureLine(ENOENT, "0004:0002") + "vintu: " + (dir / "missing") +
                                      ": No such file or directory\n"))
        << run.err;
}

// A file that grows while it is compressed into a pipe needs its header put right, which a pipe
// cannot take: ESPIPE at 0001:000C after all the data. The tool is held by the full pipe, a
// block's worth of code bytes into the file, while the file grows.
TEST(RegressionSizeHeader, OutputThatCannotBeRewrittenIsAFailure) {
    ScratchDir dir;
    const Bytes before = Text(400000, 2);
    WriteFile(dir / "growing", before);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    RunResult run;
    std::thread tool([&] {
        run = RunTool({"e", dir / "growing", "/dev/stdout"}, RunOptions().StdoutTo(out[1]));
    });
    // The header comes before any of the input is read.
    EXPECT_TRUE(WaitFor([&] {
        int held = 0;
        return ::ioctl(out[0], FIONREAD, &held) == 0 && held >= 4;
    })) << "no header came";
    int fd = ::open((dir / "growing").c_str(), O_WRONLY | O_APPEND);
    EXPECT_GE(fd, 0);
    const Bytes appended = RandomBytes(7000, 3);
    EXPECT_EQ(::write(fd, appended.data(), appended.size()), static_cast<ssize_t>(appended.size()));
    ::close(fd);
    ::close(out[1]);
    Bytes stream;
    char chunk[4096];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;)
        stream.append(chunk, static_cast<std::size_t>(got));
    tool.join();
    ::close(out[0]);
    EXPECT_EQ(run.status, ESPIPE);
    // Everything was written, but behind a header that could not be put right.
    EXPECT_EQ(HeaderOf(stream), static_cast<std::int32_t>(before.size()));
    EXPECT_TRUE(EndsWith(run.err, FailureLine(ESPIPE, "0001:000C") +
                                      "vintu: /dev/stdout: cannot go back to correct the size "
                                      "header: Illegal seek\n"))
        << run.err;
}

// The tool is held at its first mark by a full pipe on standard output while the input changes.
// A regular file is read up to 8 KB ahead of the codec's requests before that mark, so the change
// comes after the first 16 KB, which stay as they were throughout: whenever the tool reads them,
// it reads the same.
struct Change {
    const char* name;
    Bytes before;
    // Must be at least 16384, so that the bytes the tool may already have read stay the same.
    std::size_t keep;  // the file is cut to this length, then
    Bytes appended;    // these bytes are added at its end
};

// Fills a pipe, starts the tool with that pipe as standard output, changes the input while the
// tool is stuck on its first mark, then drains the pipe to let it finish. Returns the compressed
// file and hands back the exit status through the last parameter.
Bytes CompressWhileChanging(const ScratchDir& dir, const Change& change, int& status) {
    WriteFile(dir / "changing", change.before);
    int marks[2];
    // Close-on-exec keeps these two descriptors from staying open in a program that is started
    // later.
    EXPECT_EQ(::pipe2(marks, O_CLOEXEC), 0);
    ::fcntl(marks[1], F_SETPIPE_SZ, 4096);
    ::fcntl(marks[1], F_SETFL, O_NONBLOCK);
    const Bytes filler(4096, 'x');
    // In non-blocking mode a write to a full pipe returns -1 instead of waiting, which ends the
    // loop.
    while (::write(marks[1], filler.data(), filler.size()) > 0) {
    }
    // A write of 4096 bytes is all or nothing on a pipe, so the loop above can stop with some room
    // left. Single bytes use up that rest; otherwise the tool's first mark could still fit and
    // nothing would hold it.
    while (::write(marks[1], filler.data(), 1) > 0) {
    }
    ::fcntl(marks[1], F_SETFL, 0);

    // Blocking mode is back on by now. The flag belongs to the open pipe end and not to one
    // descriptor, so the tool would share it, and its mark would fail at once instead of waiting.
    RunResult run;
    // The thread stores its result in run, which is read only after the join, so no lock is
    // needed.
    std::thread tool([&] {
        run = RunTool({"e", dir / "changing", dir / "changing.v"}, RunOptions().StdoutTo(marks[1]));
    });
    // The output appears only after the input's length has been taken.
    while (!Exists(dir / "changing.v"))
        ::usleep(1000);
    // Append mode puts the added bytes at the end as it stands after the cut, with no seek needed.
    int fd = ::open((dir / "changing").c_str(), O_WRONLY | O_APPEND);
    EXPECT_GE(fd, 0);
    // For the growing case keep equals the current length, and this changes nothing.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(change.keep)), 0);
    // With nothing to append, both sides of the comparison are 0.
    EXPECT_EQ(::write(fd, change.appended.data(), change.appended.size()),
              static_cast<ssize_t>(change.appended.size()));
    ::close(fd);
    ::close(marks[1]);
    char sink[4096];
    // The first read frees the tool, so it must come after the change is complete. The loop ends
    // at end of file, which needs every write end closed: the test's own was closed just above,
    // and the tool's goes when it exits.
    while (::read(marks[0], sink, sizeof sink) > 0) {
    }
    tool.join();
    ::close(marks[0]);
    status = run.status;
    return ReadFile(dir / "changing.v");
}

TEST(RegressionSizeHeader, FileThatChangesLengthWhileCompressed) {
    const Bytes before = Text(40960, 1);
    // The input starts at 40960 bytes, ten blocks of 4096. Growing ends at 47960 bytes; 20500 is
    // five blocks and 20 bytes; 16384 is exactly four blocks, so there the end is met with no
    // partial block before it.
    const std::vector<Change> cases = {
        {"grows", before, before.size(), RandomBytes(7000, 3)},
        {"shrinks", before, 20500, ""},
        {"shrinks to a block's end", before, 16384, ""},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        int status = -1;
        const Bytes compressed = CompressWhileChanging(dir, c, status);
        // The expected content is built by the same cut and append that were applied to the file.
        const Bytes after = c.before.substr(0, c.keep) + c.appended;
        EXPECT_EQ(status, 0) << c.name;
        // The length when the tool started was 40960 in every case, so a header still holding that
        // number fails here.
        EXPECT_EQ(HeaderOf(compressed), static_cast<std::int32_t>(after.size())) << c.name;
        WriteFile(dir / "again.v", compressed);
        ExpectRestores(dir, dir / "again.v", after);
    }
}

// --- Inputs the header cannot describe ---------------------------------------------------------

TEST(RegressionInput, DirectoryStopsBeforeTheOutputIsCreated) {
    for (const char* mode : {"e", "d"}) {
        ScratchDir dir;
        ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
        RunResult run = RunTool({mode, "folder", "out"}, RunOptions().InDir(dir.path()));
        EXPECT_EQ(run.status, EISDIR) << mode;
        EXPECT_EQ(run.out, FailureLine(EISDIR, "0001:0004")) << mode;
        EXPECT_EQ(run.err, "vintu: folder: Is a directory\n") << mode;
        // The absence of the file shows that the input is examined before the output is opened.
        EXPECT_FALSE(Exists(dir / "out")) << mode;
    }
}

TEST(RegressionInput, SparseTwoGibFileIsRefusedBeforeTheOutputIsCreated) {
    ScratchDir dir;
    int fd = ::open((dir / "big").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so the file takes almost no disk space. 2147483648 is
    // one more than the largest signed 32-bit number. The shift is done in off_t because the value
    // does not fit in an int.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);
    ::close(fd);
    RunResult run = RunTool({"e", "big", "big.v"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(run.status, EFBIG);
    EXPECT_EQ(run.out, FailureLine(EFBIG, "0001:0005"));
    EXPECT_EQ(run.err,
              "vintu: big: 2147483648 bytes or more, longer than the size header can hold\n");
    EXPECT_FALSE(Exists(dir / "big.v"));
}

TEST(RegressionInput, UnreadableInputStopsBeforeTheOutputIsCreated) {
    // Permission bits do not stop root from reading, so the expected EACCES would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    ScratchDir dir;
    WriteFile(dir / "secret", "abc");
    ASSERT_EQ(::chmod((dir / "secret").c_str(), 0), 0);
    RunResult run = RunTool({"e", "secret", "out"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(run.status, EACCES);
    EXPECT_EQ(run.out, FailureLine(EACCES, "0001:0002"));
    EXPECT_EQ(run.err, "vintu: secret: Permission denied\n");
    EXPECT_FALSE(Exists(dir / "out"));
}

TEST(RegressionInput, MissingOutputFolderStopsWithTheInputKept) {
    ScratchDir dir;
    WriteFile(dir / "in", "abc");
    RunResult run = RunTool({"e", "in", "nowhere/out"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(run.status, ENOENT);
    // Error number and diagnostic concern the output path here, although a missing input gives
    // ENOENT as well.
    EXPECT_EQ(run.out, FailureLine(ENOENT, "0001:0006"));
    EXPECT_EQ(run.err, "vintu: nowhere/out: No such file or directory\n");
    EXPECT_EQ(ReadFile(dir / "in"), "abc");
}

// --- Short and failed writes -------------------------------------------------------------------

TEST(RegressionWrite, FullDeviceIsAFailureInBothModes) {
    ScratchDir dir;
    const Bytes small = CompressWithTool(dir, Text(3000, 8));
    WriteFile(dir / "small.v", small);
    const Bytes large = CompressWithTool(dir, Text(50000, 8));
    WriteFile(dir / "large.v", large);
    WriteFile(dir / "plain", Text(3000, 8));
    struct Case {
        const char* mode;
        const char* input;
        int status;
        const char* location;
        Bytes diagnostic;
    };
    // Every write to /dev/full fails with ENOSPC. Compressing already fails at the header and ends
    // with 101. The two restores differ in size: 3000 bytes stop at 0002:0005, the location also
    // expected for a failed final write further down, and 50000 bytes at 0002:0004, as when the
    // disk fills in the middle of a run.
    const std::vector<Case> cases = {
        {"e", "plain", 101, "0001:000B",
         "vintu: /dev/full: cannot write the size header: No space left on device\n"},
        {"d", "small.v", ENOSPC, "0002:0005", "vintu: /dev/full: No space left on device\n"},
        {"d", "large.v", ENOSPC, "0002:0004", "vintu: /dev/full: No space left on device\n"},
    };
    for (const auto& c : cases) {
        RunResult run = RunTool({c.mode, c.input, "/dev/full"}, RunOptions().InDir(dir.path()));
        EXPECT_EQ(run.status, c.status) << c.input;
        // Marks may come before the failure line, so only the end of the output is compared.
        EXPECT_TRUE(EndsWith(run.out, FailureLine(c.status, c.location))) << c.input << run.out;
        EXPECT_EQ(run.err, c.diagnostic) << c.input;
    }
}

TEST(RegressionWrite, DiskFullInTheMiddleOfARunIsAFailure) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    ScratchDir dir;
    ASSERT_EQ(::mkdir((dir / "small").c_str(), 0755), 0);
    if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    // Random bytes hardly compress, so the result is far larger than the 65536 bytes the small
    // file system can hold.
    const Bytes data = RandomBytes(300000, 21);
    WriteFile(dir / "in", data);
    RunResult full = RunTool({"e", dir / "in", dir / "small/out.v"});
    RunResult fine = RunTool({"e", dir / "in", dir / "out.v"});
    // Both files are read into memory before the unmount, which discards whatever the tmpfs holds.
    const Bytes partial = ReadFile(dir / "small/out.v");
    const Bytes whole = ReadFile(dir / "out.v");

    ::unlink((dir / "small/out.v").c_str());
    // Called for the file c.v that it leaves in dir, which the next run restores. Removing out.v
    // just before gave the small file system its full 64 KiB back.
    CompressWithTool(dir, Text(300000, 5));
    RunResult restore = RunTool({"d", dir / "c.v", dir / "small/restored"});
    const Bytes restored = ReadFile(dir / "small/restored");
    ::umount((dir / "small").c_str());

    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(full.status, ENOSPC);
    EXPECT_TRUE(EndsWith(full.out, FailureLine(ENOSPC, "0002:0004"))) << full.out;
    EXPECT_EQ(full.err, "vintu: " + dir / "small/out.v" + ": No space left on device\n");
    // What fits stays, up to the last byte the file system accepted: short writes go on.
    EXPECT_EQ(partial.size(), 65536u);
    EXPECT_TRUE(partial == whole.substr(0, partial.size()));

    EXPECT_EQ(restore.status, ENOSPC);
    EXPECT_TRUE(EndsWith(restore.out, FailureLine(ENOSPC, "0002:0004"))) << restore.out;
    EXPECT_EQ(restored.size(), 65536u);
    // The text is generated anew, so the check relies on Text returning the same bytes for the
    // same arguments.
    EXPECT_TRUE(restored == Text(300000, 5).substr(0, restored.size()));
}

// A write that the file system accepts only in part, when it is the last one of the run, is
// where an unexamined count would lose the end of the file and still report success.
TEST(RegressionWrite, ShortFinalWriteIsRetriedAndItsFailureReported) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    // Random bytes whose compressed file is 4 + 4096 + r bytes with r in 4093 to 4096: the final
    // flush starts 4 bytes into the second page and needs a third one to end.
    auto compressedSize = [](const Bytes& input) {
        std::size_t pos = 0, produced = 0;
        // Hands over one byte per call whatever the buffer could take; a transferred count of 0
        // tells the codec that the input has ended.
        auto source = [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
            transferred = pos < input.size() ? 1 : 0;
            if (transferred != 0) *buffer = static_cast<std::uint8_t>(input[pos++]);
        };
        // Adds one per call, counting each call as one byte of output. The size header is not
        // included, which is why 4 is added for the file size.
        auto sink = [&](std::uint8_t*, std::uint16_t, std::uint16_t&) { ++produced; };
        std::int32_t count = 0;
        Compress(count, source, sink);
        return produced;
    };
    // The bounds are 8189 and 8192, so with the header the file has 8193 to 8196 bytes. After the
    // header and one full block, 4100 bytes are in place and 4092 more fit in 8 KiB, so the final
    // write is cut short by 1 to 4 bytes.
    constexpr std::size_t Low = 4096 + 4093, High = 4096 + 4096;
    Bytes data;
    std::size_t fileSize = 0;
    // Random bytes cost about nine bits each; close in on the size, a byte at a time at the end.
    for (std::uint32_t seed = 77; seed < 87 && data.empty(); ++seed) {
        std::size_t n = 7000;
        for (int step = 0; step < 60; ++step) {
            const Bytes candidate = RandomBytes(n, seed);
            const std::size_t produced = compressedSize(candidate);
            if (produced >= Low && produced <= High) {
                data = candidate;
                fileSize = 4 + produced;
                break;
            }
            // Each step covers four fifths of the distance, less than the roughly eight ninths
            // that nine bits per byte would call for, so the search tends to close in without
            // jumping past the range. A distance of 100 moves n by 80; a distance of 1 would round
            // to 0 and is raised to 1 so that the search keeps moving.
            n = produced < Low ? n + std::max<std::size_t>(1, (Low - produced) * 4 / 5)
                               : n - std::max<std::size_t>(1, (produced - High) * 4 / 5);
        }
    }
    // With an empty input the run would fit on the small file system and test nothing.
    ASSERT_FALSE(data.empty()) << "no input of the needed compressed size";

    ScratchDir dir;
    ASSERT_EQ(::mkdir((dir / "small").c_str(), 0755), 0);
    if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=8k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    WriteFile(dir / "in", data);
    RunResult run = RunTool({"e", dir / "in", dir / "small/out.v"});
    const Bytes partial = ReadFile(dir / "small/out.v");
    ::umount((dir / "small").c_str());

    EXPECT_EQ(run.status, ENOSPC) << "a file of " << fileSize << " bytes on 8 KiB";
    EXPECT_TRUE(EndsWith(run.out, FailureLine(ENOSPC, "0002:0005"))) << run.out;
    // The part that was accepted stays in the file, filling both pages to the last byte.
    EXPECT_EQ(partial.size(), 8192u);
}

// --- Truncated or damaged compressed files -----------------------------------------------------

TEST(RegressionTruncated, EveryShortenedCompressedFileIsAFailure) {
    ScratchDir dir;
    const Bytes data = Text(150, 3);  // several codes, few runs of the tool
    const Bytes compressed = CompressWithTool(dir, data);
    ASSERT_GT(compressed.size(), 8u);
    // Covers every cut from an empty file to one with only its last byte missing.
    for (std::size_t length = 0; length < compressed.size(); ++length) {
        WriteFile(dir / "cut.v", compressed.substr(0, length));
        RunResult run = RunTool({"d", "cut.v", "out"}, RunOptions().InDir(dir.path()));
        ASSERT_EQ(run.status, 100) << "cut to " << length << " of " << compressed.size();
        // Below 4 bytes the header itself is incomplete. From 4 on it can be read and the stream
        // is what ends early; at exactly 4 there is no stream at all.
        EXPECT_TRUE(EndsWith(run.out, FailureLine(100, length < 4 ? "0001:000F" : "0002:0003")))
            << length;
    }
    // The uncut file must still restore, which shows that the failures above come from the cutting
    // alone.
    WriteFile(dir / "whole.v", compressed);
    ExpectRestores(dir, dir / "whole.v", data);
}

TEST(RegressionTruncated, HeaderLargerThanItsStreamIsAFailure) {
    ScratchDir dir;
    const Bytes data = Text(5000, 6);
    const Bytes compressed = CompressWithTool(dir, data);
    for (std::int32_t header : {5000 + 1000, 1 << 20, INT32_MAX}) {
        // Only the header is replaced; the stream behind it is complete, so the shortage comes
        // purely from the length claimed.
        WriteFile(dir / "big.v", Header(header) + compressed.substr(4));
        RunResult run = RunTool({"d", "big.v", "out"}, RunOptions().InDir(dir.path()));
        EXPECT_EQ(run.status, 100) << header;
        // The marks of the stream's blocks and of the one read past its end; the second such
        // read is the failure.
        const std::size_t blocks = (compressed.size() - 4 + 4095) / 4096;
        // Adding 4095 before dividing rounds up to whole blocks: a stream of 3000 bytes counts as
        // one, so two plus signs are expected before the line end.
        EXPECT_EQ(run.out, Bytes(blocks, '+') + "+\r\n" + FailureLine(100, "0002:0003")) << header;
        EXPECT_EQ(run.err,
                  "vintu: big.v: the compressed data ends before the length in its size header\n");
        // Only whole blocks already restored reach the file, and they are the true bytes.
        const Bytes written = ReadFile(dir / "out");
        EXPECT_LE(written.size(), 8192u) << header;
        // substr stops at the end of data, so a file with more than the 5000 true bytes would
        // compare unequal too.
        EXPECT_TRUE(written == data.substr(0, written.size())) << header;
    }
}

// --- Standard output and the standard descriptors ----------------------------------------------

TEST(RegressionStandardOutput, OutputToStandardOutputKeepsTheMarksOut) {
    ScratchDir dir;
    const Bytes data = Text(20000, 4) + RandomBytes(6000, 4);
    const Reference ref = CompressRegular(dir, data);
    RunResult packed = RunTool({"e", dir / "ref.in", "/dev/stdout"});
    EXPECT_EQ(packed.status, 0);
    EXPECT_TRUE(packed.out == ref.compressed);
    EXPECT_EQ(packed.err, ref.marks);

    RunResult restored = RunTool({"d", dir / "ref.v", "/dev/stdout"});
    EXPECT_EQ(restored.status, 0);
    EXPECT_TRUE(restored.out == data);
    const std::size_t blocks = (ref.compressed.size() - 4 + 4095) / 4096;
    // One mark for each block of the stream, rounded up, and one more before the line end: a
    // stream of 4096 bytes gives two, and one of 4097 gives three.
    EXPECT_EQ(restored.err, Bytes(blocks, '+') + "+\r\n");
}

TEST(RegressionStandardOutput, FailureLineGoesToStandardErrorWhenOutputIsStandardOutput) {
    ScratchDir dir;
    const Bytes compressed = CompressWithTool(dir, Text(20000, 4));
    WriteFile(dir / "cut.v", compressed.substr(0, compressed.size() / 2));
    RunResult run = RunTool({"d", dir / "cut.v", "/dev/stdout"});
    EXPECT_EQ(run.status, 100);
    // Restored bytes may already be on standard output, so it is searched for the failure text and
    // not expected to be empty.
    EXPECT_EQ(run.out.find("Runtime error"), Bytes::npos);
    EXPECT_TRUE(EndsWith(run.err, FailureLine(100, "0002:0003") + "vintu: " + dir / "cut.v" +
                                      ": the compressed data ends before the length in its size "
                                      "header\n"));
}

TEST(RegressionStandardDescriptors, ClosedDescriptorsAreReopenedAndTheRunSucceeds) {
    if (UnderValgrind()) GTEST_SKIP() << "valgrind itself opens files on closed descriptors";
    struct Case {
        const char* name;
        RunOptions options;
    };
    // The arguments of Close stand for standard input, output and error. A newly opened file gets
    // the lowest free descriptor, so with 1 or 2 closed the tool's own files could land there and
    // receive marks or messages.
    const std::vector<Case> cases = {
        {"standard output closed", RunOptions().Close(false, true, false)},
        {"standard output and error closed", RunOptions().Close(false, true, true)},
        {"all three closed", RunOptions().Close(true, true, true)},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const Bytes data = Text(9000, 1);
        const Reference ref = CompressRegular(dir, data);
        RunResult run = RunTool({"e", dir / "ref.in", dir / "out.v"}, c.options);
        EXPECT_EQ(run.status, 0) << c.name;
        // Marks written into the output file would make it differ from the reference, which was
        // made with all descriptors open.
        EXPECT_TRUE(ReadFile(dir / "out.v") == ref.compressed) << c.name;
        run = RunTool({"d", dir / "out.v", dir / "back"}, c.options);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_TRUE(ReadFile(dir / "back") == data) << c.name;
        // A failure stop with nowhere to show its lines still ends with its code, and its
        // lines land in no file of the run.
        run = RunTool({"e", dir / "missing", dir / "x"}, c.options);
        EXPECT_EQ(run.status, ENOENT) << c.name;
        // Replaces ref.in and ref.v, which is harmless because ref holds copies and out.v is a
        // separate file.
        const Bytes large = CompressRegular(dir, Text(60000, 2)).compressed;
        WriteFile(dir / "cut.v", large.substr(0, large.size() - 1));
        run = RunTool({"d", dir / "cut.v", dir / "cut"}, c.options);
        EXPECT_EQ(run.status, 100) << c.name;
        const Bytes cut = ReadFile(dir / "cut");
        EXPECT_TRUE(cut == Text(60000, 2).substr(0, cut.size())) << c.name;
        // The compressed input must be unchanged as well, since it too could have been opened on a
        // standard descriptor.
        EXPECT_TRUE(ReadFile(dir / "cut.v") == large.substr(0, large.size() - 1)) << c.name;
    }
}

TEST(RegressionStandardDescriptors, MarksIntoABrokenPipeAreIgnored) {
    ScratchDir dir;
    const Bytes data = Text(30000, 8);
    const Reference ref = CompressRegular(dir, data);
    int broken[2];
    ASSERT_EQ(::pipe(broken), 0);
    ::close(broken[0]);
    // With the read end closed, a write raises SIGPIPE, which by default ends the process, or
    // fails with EPIPE if the signal is ignored. Status 0 and an intact file show that neither
    // stops the run.
    RunResult run = RunTool({"e", dir / "ref.in", dir / "out.v"}, RunOptions().StdoutTo(broken[1]));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir / "out.v") == ref.compressed);
    // The same write end serves both runs, so it is closed only after the second.
    run = RunTool({"d", dir / "out.v", dir / "back"}, RunOptions().StdoutTo(broken[1]));
    ::close(broken[1]);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir / "back") == data);
}

}  // namespace
}  // namespace vintu::clitest

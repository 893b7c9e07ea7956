// SPDX-License-Identifier: MIT
// Command-line behaviour of the tool: arguments, the usage line, exit statuses, the failure line,
// the size header, the progress marks byte for byte, and round trips of real files.
#include <vintu/streaming.hpp>
#include <vintu/vintu.hpp>

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace vintu::clitest {
namespace {

std::vector<std::string> Listing(const ScratchDir& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.path().c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

TEST(CliArguments, WrongArgumentCountPrintsUsageAndTouchesNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"e", "in"}, {"e", "in", "out", "extra"}, {"d"}};
    for (const auto& args : cases) {
        ScratchDir dir;
        RunResult run = RunTool(args, RunOptions().InDir(dir.path()));
        EXPECT_EQ(run.status, 1) << args.size() << " arguments";
        EXPECT_EQ(run.out, UsageLine) << args.size() << " arguments";
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(Listing(dir).empty()) << args.size() << " arguments";
    }
}

TEST(CliArguments, BadModeLetterIsSilentAndTouchesNothing) {
    for (const char* mode : {"x", "xe", "", "c", "1"}) {
        ScratchDir dir;
        WriteFile(dir / "in", "abc");
        RunResult run = RunTool({mode, "in", "out"}, RunOptions().InDir(dir.path()));
        EXPECT_EQ(run.status, 1) << "mode '" << mode << "'";
        EXPECT_EQ(run.out, "") << "mode '" << mode << "'";
        EXPECT_EQ(run.err, "") << "mode '" << mode << "'";
        EXPECT_FALSE(Exists(dir / "out")) << "mode '" << mode << "'";
        EXPECT_EQ(ReadFile(dir / "in"), "abc");
    }
}

TEST(CliArguments, OnlyTheFirstLetterOfTheModeCounts) {
    ScratchDir dir;
    const Bytes data = Text(5000, 7);
    WriteFile(dir / "in", data);
    const Bytes reference = CompressWithTool(dir, data);
    for (const char* mode : {"e", "E", "eXtra", "Expand"}) {
        RunResult run = RunTool({mode, dir / "in", dir / "out"});
        EXPECT_EQ(run.status, 0) << mode;
        EXPECT_EQ(ReadFile(dir / "out"), reference) << mode;
    }
    for (const char* mode : {"d", "D", "dump", "Depart"}) {
        RunResult run = RunTool({mode, dir / "c.v", dir / "back"});
        EXPECT_EQ(run.status, 0) << mode;
        EXPECT_EQ(ReadFile(dir / "back"), data) << mode;
    }
}

TEST(CliFailures, MissingInputStopsBeforeTheOutputIsCreated) {
    for (const char* mode : {"e", "d"}) {
        ScratchDir dir;
        RunResult run = RunTool({mode, "missing", "out"}, RunOptions().InDir(dir.path()));
        EXPECT_EQ(run.status, 2) << mode;
        EXPECT_EQ(run.out, FailureLine(2, "0001:0002")) << mode;
        EXPECT_EQ(run.err, "vintu: missing: No such file or directory\n") << mode;
        EXPECT_FALSE(Exists(dir / "out")) << mode;
    }
}

TEST(CliFailures, InputShorterThanTheSizeHeaderLeavesAnEmptyOutput) {
    for (std::size_t size = 0; size < 4; ++size) {
        ScratchDir dir;
        WriteFile(dir / "short.v", Bytes("\x05\x00\x00", size));
        RunResult run = RunTool({"d", "short.v", "out"}, RunOptions().InDir(dir.path()));
        EXPECT_EQ(run.status, 100) << size << " bytes";
        EXPECT_EQ(run.out, FailureLine(100, "0001:000F")) << size << " bytes";
        EXPECT_EQ(run.err, "vintu: short.v: too short to hold the size header\n");
        ASSERT_TRUE(Exists(dir / "out"));
        EXPECT_EQ(ReadFile(dir / "out"), "");
    }
}

// A preloaded allocator fails each memory request of the run in turn: the two buffers, then
// the four blocks of the codec's workspace; one more request than there are lets it complete.
TEST(CliFailures, MemoryThatCannotBeObtainedIsFailureStop203) {
#ifdef VINTU_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime has its own allocator";
#else
    if (UnderValgrind()) GTEST_SKIP() << "valgrind has its own allocator";
    ScratchDir dir;
    WriteFile(dir / "in", "abc");
    std::vector<Bytes> locations;
    for (int request = 1; request <= 6; ++request) {
        SCOPED_TRACE(request);
        RunResult run = RunTool({"e", "in", "out"},
                                RunOptions()
                                    .InDir(dir.path())
                                    .Setenv("LD_PRELOAD=" VINTU_FAILING_ALLOCATOR)
                                    .Setenv("VINTU_TEST_FAIL_REQUEST=" + std::to_string(request)));
        ASSERT_EQ(run.status, 203) << run.out << run.err;
        ASSERT_EQ(run.out.size(), FailureLine(203, "0000:0000").size()) << run.out;
        const Bytes location = run.out.substr(21, 9);
        EXPECT_EQ(run.out, FailureLine(203, location.c_str()));
        EXPECT_EQ(run.err.rfind("vintu: memory: cannot obtain ", 0), 0u) << run.err;
        locations.push_back(location);
    }
    // The input buffer, the output buffer, then every array of the workspace.
    std::vector<Bytes> expected{"0001:0009", "0001:000A"};
    expected.insert(expected.end(), 4, "0003:0001");
    EXPECT_EQ(locations, expected);

    RunResult run = RunTool({"e", "in", "out"}, RunOptions()
                                                    .InDir(dir.path())
                                                    .Setenv("LD_PRELOAD=" VINTU_FAILING_ALLOCATOR)
                                                    .Setenv("VINTU_TEST_FAIL_REQUEST=7"));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadFile(dir / "out"), Bytes("\x03\x00\x00\x00\xF6\xFB\xBD\xE0", 8));
#endif
}

TEST(CliRestore, HeaderOfZeroOrLessRestoresNothingAndReadsNothing) {
    for (std::int32_t header : {0, -1, -4096, INT32_MIN}) {
        ScratchDir dir;
        WriteFile(dir / "in.v", Header(header) + "\xF6\x80 any bytes at all");
        RunResult run = RunTool({"d", "in.v", "out"}, RunOptions().InDir(dir.path()));
        EXPECT_EQ(run.status, 0) << header;
        EXPECT_EQ(run.out, "") << header;  // no block was read, so no mark
        EXPECT_EQ(run.err, "") << header;
        EXPECT_EQ(ReadFile(dir / "out"), "") << header;
    }
}

TEST(CliRestore, HandBuiltStreamsRestore) {
    struct Case {
        Bytes file;
        Bytes restored;
    };
    const std::vector<Case> cases = {
        {Header(10) + Bytes("\xF6\xC9\x00\x00", 4), Bytes(10, 'a')},
        {Header(1) + "\xF6\x80", "a"},
        {Header(3) + "\xF6\xFB\xBD\xE0", "abc"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteFile(dir / "in.v", c.file);
        RunResult run = RunTool({"d", dir / "in.v", dir / "out"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "++\r\n");  // one short block, then the read past the end
        EXPECT_EQ(ReadFile(dir / "out"), c.restored);
    }
}

// The marks as the callbacks' rules give them for the codec's own order of requests: a "+" for
// every block read, and "+" with a line end for every read that finds the input exhausted.
Bytes ExpectedCompressMarks(const Bytes& data) {
    Bytes marks;
    std::size_t pos = 0, blockEnd = 0;
    bool exhausted = false;
    auto source = [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
        if (pos == blockEnd || exhausted) {
            if (pos == data.size()) {
                marks += "+\r\n";
                exhausted = true;
                transferred = 0;
                return;
            }
            marks += "+";
            blockEnd = std::min(data.size(), pos + 4096);
        }
        *buffer = static_cast<std::uint8_t>(data[pos++]);
        transferred = 1;
    };
    auto sink = [](std::uint8_t*, std::uint16_t, std::uint16_t&) {};
    std::int32_t count = 0;
    Compress(count, source, sink);
    return marks;
}

TEST(CliMarks, CompressingPrintsTheDocumentedMarks) {
    struct Case {
        const char* name;
        Bytes data;
        Bytes marks;
        Bytes file;  // empty: not pinned
    };
    const std::vector<Case> cases = {
        // The first request finds nothing; the one code sent afterwards asks once more.
        {"empty", "", "+\r\n+\r\n", Bytes("\x00\x00\x00\x00\xC6\x00", 6)},
        // Two marks and a line end, then one more request for each of the three literals.
        {"abc", "abc", "++\r\n+\r\n+\r\n+\r\n", Bytes("\x03\x00\x00\x00\xF6\xFB\xBD\xE0", 8)},
        // Two blocks, the empty read, then one code after the end of the input.
        {"ascending 5000", Ascending(5000), "+++\r\n+\r\n", ""},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteFile(dir / "in", c.data);
        RunResult run = RunTool({"e", dir / "in", dir / "out"});
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.out, c.marks) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(ExpectedCompressMarks(c.data), c.marks) << c.name;
        if (!c.file.empty()) {
            EXPECT_EQ(ReadFile(dir / "out"), c.file) << c.name;
        }
    }
}

// The marks come as the codec's requests reach each block, one a block and one for the empty
// read that ends the input, and the file is the one the library makes.
TEST(CliMarks, CompressingMarksFollowTheBlocksRead) {
    for (std::size_t size : {1, 59, 60, 61, 4095, 4096, 4097, 8191, 8192, 8193, 12289, 16384, 24576,
                             24577, 40000, 100000}) {
        for (std::uint32_t seed : {0u, 3u}) {
            const Bytes data = seed == 0 ? Ascending(size) : Text(size, seed);
            ScratchDir dir;
            WriteFile(dir / "in", data);
            RunResult run = RunTool({"e", dir / "in", dir / "out"});
            ASSERT_EQ(run.status, 0) << size;
            const Bytes expected = ExpectedCompressMarks(data);
            EXPECT_EQ(run.out, expected) << size << " bytes, seed " << seed;
            // Every block of the input shows, then the empty read ends the line.
            const std::size_t blocks = (size + 4095) / 4096;
            EXPECT_EQ(run.out.substr(0, blocks + 3), Bytes(blocks + 1, '+') + "\r\n")
                << size << " bytes";
            const std::vector<std::uint8_t> packed =
                vintu::Pack(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), size));
            EXPECT_TRUE(ReadFile(dir / "out") == Bytes(packed.begin(), packed.end()))
                << size << " bytes, seed " << seed;
        }
    }
}

TEST(CliMarks, RestoringMarksOneBlockPerReadAndEndTheLineOnce) {
    struct Case {
        const char* name;
        Bytes data;
    };
    // Compressed sizes on both sides of the block boundaries of the stream after the header.
    const std::vector<Case> cases = {
        {"ascending 5000", Ascending(5000)},  // 429 bytes: one block
        {"random 6000", RandomBytes(6000, 11)},
        {"random 9000", RandomBytes(9000, 12)},
        {"text 40000", Text(40000, 5)},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const Bytes compressed = CompressWithTool(dir, c.data);
        const std::size_t blocks = (compressed.size() - 4 + 4095) / 4096;
        RunResult run = RunTool({"d", dir / "c.v", dir / "out"});
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.out, Bytes(blocks, '+') + "+\r\n") << c.name << ", " << compressed.size();
        EXPECT_EQ(ReadFile(dir / "out"), c.data) << c.name;
    }
    ScratchDir dir;
    EXPECT_EQ(CompressWithTool(dir, Ascending(5000)).size(), 429u);
    const Bytes twoBlocks = CompressWithTool(dir, RandomBytes(6000, 11));
    ASSERT_GT(twoBlocks.size(), 4u + 4096u);
    ASSERT_LE(twoBlocks.size(), 4u + 8192u);
    RunResult run = RunTool({"d", dir / "c.v", dir / "out"});
    EXPECT_EQ(run.out, "+++\r\n");
}

TEST(CliRoundTrip, EveryCorpusFileSurvivesTheTool) {
    const std::string corpus = VINTU_CORPUS_DIR;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(corpus.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    ASSERT_FALSE(names.empty()) << "no files in " << corpus;
    for (const auto& name : names) {
        ScratchDir dir;
        const Bytes original = ReadFile(corpus + "/" + name);
        RunResult packed = RunTool({"e", corpus + "/" + name, dir / "f.v"});
        ASSERT_EQ(packed.status, 0) << name << ": " << packed.err;
        const Bytes compressed = ReadFile(dir / "f.v");
        EXPECT_EQ(HeaderOf(compressed), static_cast<std::int32_t>(original.size())) << name;
        RunResult restored = RunTool({"d", dir / "f.v", dir / "f"});
        ASSERT_EQ(restored.status, 0) << name << ": " << restored.err;
        EXPECT_EQ(restored.err, "");
        EXPECT_TRUE(ReadFile(dir / "f") == original) << name << " differs after the round trip";
    }
}

TEST(CliRoundTrip, OutputIsTruncatedWhenItExists) {
    ScratchDir dir;
    WriteFile(dir / "in", "abc");
    WriteFile(dir / "out", Bytes(10000, 'z'));
    ASSERT_EQ(RunTool({"e", dir / "in", dir / "out"}).status, 0);
    EXPECT_EQ(ReadFile(dir / "out"), Bytes("\x03\x00\x00\x00\xF6\xFB\xBD\xE0", 8));
    WriteFile(dir / "back", Bytes(10000, 'z'));
    ASSERT_EQ(RunTool({"d", dir / "out", dir / "back"}).status, 0);
    EXPECT_EQ(ReadFile(dir / "back"), "abc");
}

}  // namespace
}  // namespace vintu::clitest

// SPDX-License-Identifier: MIT
// The option form of the command line against real files, pipes and a terminal: its bytes are
// the fixed form's, refusals leave every file as it was, failed and interrupted runs leave no
// part behind, -t finds a cut file, pipes run end to end, and the fixed form's calls that do
// not begin with '-' stay what they were.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <vintu/vintu.h>

#include "cli_support.hpp"

namespace vintu::clitest {
namespace {

using Listing = std::map<std::string, Bytes>;

// Every file in the folder with its bytes; folders as a name alone.
Listing Snapshot(const ScratchDir& dir) {
    // The map keeps the names sorted, so two listings compare equal whatever order the folder
    // iterator gives. The iterator does not go into subfolders: what lies inside one is not part
    // of a listing.
    Listing files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename();
        // Only regular files are opened. A FIFO also gets the "<folder>" text, since reading it
        // here would wait for a writer. A hard link counts as a regular file and is listed with
        // its own copy of the bytes.
        files[name] = entry.is_regular_file() ? ReadFile(entry.path()) : Bytes("<folder>");
    }
    return files;
}

// Gives the names in map order, each with a space after it, the last one too. A folder with f and
// f.v gives "f f.v " and an empty one gives "", so expected strings need that closing space.
std::string Names(const Listing& files) {
    std::string names;
    for (const auto& [name, bytes] : files)
        names += name + " ";
    return names;
}

// The fixed form's file for data, made by the fixed form.
Bytes FixedFormFile(const Bytes& data) {
    // The work is done in a scratch folder of its own, because CompressWithTool leaves its input
    // and output behind. Made in the caller's folder, those two files would show up in its
    // Snapshot and Names.
    ScratchDir dir;
    return CompressWithTool(dir, data);
}

// 35000 bytes: words that repeat and so give many matches, then 5000 pseudo-random bytes that give
// few. The seeds are fixed, so the bytes are the same in every run.
const Bytes Sample = Text(30000, 11) + RandomBytes(5000, 11);

// --- The bytes are the fixed form's ------------------------------------------------------------

TEST(OptionForm, CompressesToTheFixedFormsBytesWhereverTheOutputGoes) {
    // One reference serves all the cases: whichever way the options send the data, the compressed
    // bytes have to be equal to it.
    const Bytes reference = FixedFormFile(Sample);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool feed;           // the sample comes through a pipe on standard input
        const char* output;  // the file that gets it; nullptr: standard output
    };
    const std::vector<Case> cases = {
        {"FILE becomes FILE.v", {"-k", "f"}, false, "f.v"},
        {"level 6 named", {"-6", "f"}, false, "f.v"},
        {"four threads", {"-T", "4", "f"}, false, "f.v"},
        {"threads as many as suggested", {"--threads=0", "f"}, false, "f.v"},
        {"-o", {"-o", "named.bin", "f"}, false, "named.bin"},
        {"-o joined", {"-onamed.bin", "f"}, false, "named.bin"},
        {"-c", {"-c", "f"}, false, nullptr},
        {"--stdout", {"--stdout", "f"}, false, nullptr},
        {"- is standard input", {"-"}, true, nullptr},
        {"no file is standard input", {"-q"}, true, nullptr},
        {"standard input into -o", {"-o", "from_pipe.v"}, true, "from_pipe.v"},
        {"options after the file", {"-", "-6"}, true, nullptr},
        {"-- ends the options", {"-k", "--", "-f"}, false, "-f.v"},
    };
    // Each case gets a fresh folder. In a shared one the f.v of the first case would make the next
    // case that writes f.v fail with "already exists".
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteFile(dir / "f", Sample);
        // A file whose name looks like an option, for the case with "--". If the tool still read
        // "-f" as an option there, no "-f.v" would appear and the ReadFile below would report it.
        WriteFile(dir / "-f", Sample);
        RunOptions options = RunOptions().InDir(dir.path());
        // Without Feed and without a descriptor of its own, RunTool connects standard input to
        // /dev/null, so a case that wrongly read standard input would get empty data and not hang.
        if (c.feed) options.Feed(Sample);
        RunResult run = RunTool(c.args, options);
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.what;
        // Exactly one place may receive the stream. When a file is expected, standard output has
        // to stay empty, so a tool that wrote to both would fail the case.
        if (c.output == nullptr) {
            // EXPECT_TRUE with == instead of EXPECT_EQ keeps a mismatch from printing tens of
            // thousands of binary bytes into the test log.
            EXPECT_TRUE(run.out == reference) << c.what;
        } else {
            EXPECT_EQ(run.out, "") << c.what;
            EXPECT_TRUE(ReadFile(dir / c.output) == reference) << c.what;
        }
        // This covers removal as well as change, since ReadFile reports a failure when it cannot
        // open the file.
        EXPECT_TRUE(ReadFile(dir / "f") == Sample) << c.what << ": the input is kept";
    }
}

TEST(OptionForm, RestoresWhatTheFixedFormWrote) {
    const Bytes compressed = FixedFormFile(Sample);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool feed;
        const char* output;
    };
    // f.v and g.bin hold the same stream. f.v is for the cases where the output name comes from
    // dropping the suffix, g.bin for those where -o or -c names the output and the suffix must not
    // matter.
    const std::vector<Case> cases = {
        {"FILE.v becomes FILE", {"-d", "f.v"}, false, "f"},
        {"--decompress", {"--decompress", "f.v"}, false, "f"},
        {"-o takes any suffix", {"-d", "-o", "back", "g.bin"}, false, "back"},
        {"-dc clustered", {"-dc", "g.bin"}, false, nullptr},
        {"standard input", {"-d"}, true, nullptr},
        {"standard input, -", {"-d", "-"}, true, nullptr},
    };
    // The folder starts without a file f, so restoring f.v to its default name meets nothing that
    // it would have to refuse to overwrite.
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteFile(dir / "f.v", compressed);
        WriteFile(dir / "g.bin", compressed);
        RunOptions options = RunOptions().InDir(dir.path());
        if (c.feed) options.Feed(compressed);
        RunResult run = RunTool(c.args, options);
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.what;
        if (c.output == nullptr) {
            EXPECT_TRUE(run.out == Sample) << c.what;
        } else {
            EXPECT_EQ(run.out, "") << c.what;
            EXPECT_TRUE(ReadFile(dir / c.output) == Sample) << c.what;
        }
        EXPECT_TRUE(ReadFile(dir / "f.v") == compressed) << c.what << ": the input is kept";
    }
}

// Every level round-trips; -6 and its default are the exact stream.
TEST(OptionForm, EveryLevelRoundTripsAndSixIsTheFixedFormsStream) {
    const Bytes reference = FixedFormFile(Sample);
    for (const char* level :
         {"-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9", "--fast", "--best"}) {
        ScratchDir dir;
        // No folder is set, so the tool runs in the test's own working directory. That leaves
        // nothing there because -c and the pipes keep the data on standard input and output.
        RunResult packed = RunTool({level, "-c"}, RunOptions().Feed(Sample));
        EXPECT_EQ(packed.status, 0) << level << ": " << packed.err;
        // The std::string makes this a comparison of characters; two const char pointers would
        // compare addresses. Only -6 is held to the exact bytes, while the other levels may give
        // any stream that restores to the sample.
        if (std::string(level) == "-6") {
            EXPECT_TRUE(packed.out == reference);
        }
        // The restoring call is not told the level, so every level has to give a stream that
        // decodes without that knowledge.
        RunResult back = RunTool({"-dc"}, RunOptions().Feed(packed.out));
        EXPECT_EQ(back.status, 0) << level << ": " << back.err;
        EXPECT_TRUE(back.out == Sample) << level;
    }
}

// --- Pipes end to end --------------------------------------------------------------------------

// Standard input of unknown length into a pipe: the stream waits in the spool, in memory or past
// its bound in a temporary file, and then follows its true header.
TEST(OptionForm, PipeIntoPipeGivesTheFixedFormsFile) {
    // Three sizes: nothing at all, 1000 bytes, and 1350000 bytes that start with 1300000
    // pseudo-random ones. For the empty one RunTool closes the pipe at once, so the tool sees the
    // end of input on its first read.
    for (const Bytes& data : {Bytes(), Text(1000, 3), RandomBytes(1300000, 3) + Text(50000, 3)}) {
        ScratchDir dir;
        const Bytes reference = FixedFormFile(data);
        // TMPDIR points into the scratch folder, so a temporary file of the tool would be created
        // where the Snapshot below can see it. The reference was made before, in a different
        // folder.
        RunResult run = RunTool({"-c"}, RunOptions().Feed(data).Setenv("TMPDIR=" + dir.path()));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out == reference) << data.size();
        EXPECT_TRUE(Snapshot(dir).empty()) << "the spool leaves no file: " << Names(Snapshot(dir));
    }
}

// A shell pipeline through both forms: the fixed form's pipe into a pipe, then the option form
// restoring from a pipe into a pipe.
TEST(OptionForm, ShellPipelineThroughBothFormsRoundTrips) {
    ScratchDir dir;
    // 1400000 bytes, far more than a pipe holds, so the programs in the pipeline have to read and
    // write at the same time. The random part comes first here, the repeating text after it.
    const Bytes data = RandomBytes(200000, 8) + Text(1200000, 8);
    WriteFile(dir / "f", data);
    const Bytes reference = FixedFormFile(data);
    const std::string tool = VINTU_TOOL_PATH;
    // The paths stand in single quotes so that the shell takes them as they are. The && lets the
    // second pipeline start only after the first has written f.v to its end.
    const std::string command =
        "cd '" + dir.path() + "' && cat f | '" + tool +
        "' e /dev/stdin /dev/stdout 2>/dev/null | cat > f.v && cat f.v | '" + tool +
        "' -d | cat > back";
    // A pipeline's status is that of its last command, here cat, so a zero does not show that the
    // tool succeeded. The two comparisons of the files below are what proves that.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(ReadFile(dir / "f.v") == reference);
    EXPECT_TRUE(ReadFile(dir / "back") == data);
}

// --- Refusals ----------------------------------------------------------------------------------

TEST(OptionForm, RefusalsSayWhyAndLeaveEveryFileUnchanged) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // A nullptr means the wording is not fixed: the message then only has to begin with
        // "vintu: " and end with the pointer to the help.
        const char* err;  // standard error, exactly
    };
    const char* const tryHelp = "Try 'vintu --help' for more information.\n";
    const std::vector<Case> cases = {
        {"existing output", {"-k", "f"}, "vintu: f.v: already exists; use -f to overwrite\n"},
        {"existing output of -o",
         {"-o", "g", "f"},
         "vintu: g: already exists; use -f to overwrite\n"},
        {"restoring over an existing file",
         {"-d", "f.v"},
         "vintu: f: already exists; use -f to overwrite\n"},
        {"restoring another suffix",
         {"-d", "g"},
         "vintu: g: does not end in .v; use -o or -c to name the output\n"},
        {"restoring a bare .v",
         {"-d", ".v"},
         "vintu: .v: does not end in .v; use -o or -c to name the output\n"},
        {"compressing a .v file",
         {"-k", "f.v"},
         "vintu: f.v: already has the .v suffix; use -f to compress it again\n"},
        {"the input as -o",
         {"-o", "f", "f"},
         "vintu: f: is the input file itself; refusing to overwrite it\n"},
        {"the input as -o, forced",
         {"-f", "-o", "./f", "f"},
         "vintu: ./f: is the input file itself; refusing to overwrite it\n"},
        {"a hard link as -o, forced",
         {"-df", "-o", "link", "f.v"},
         "vintu: link: is the input file itself; refusing to overwrite it\n"},
        {"missing input", {"-k", "missing"}, "vintu: missing: No such file or directory\n"},
        {"a folder as input", {"-k", "sub"}, "vintu: sub: is a directory\n"},
        {"a folder as output", {"-f", "-o", "sub", "f"}, "vintu: sub: is a directory\n"},
        {"a missing folder for the output",
         {"-o", "nowhere/out", "f"},
         "vintu: nowhere/out: No such file or directory\n"},
        {"-o with two inputs",
         {"-o", "x", "f", "g"},
         "vintu: -o names the output of a single input\nTry 'vintu --help' for more "
         "information.\n"},
        {"the fixed form's mode as an option", {"-e", "f", "out"}, nullptr},
        {"a word that is no option", {"--compress", "f"}, nullptr},
        {"-T without a number", {"-k", "f", "-T"}, nullptr},
        {"-T with words", {"-T", "many", "f"}, nullptr},
    };
    // Every case starts from the same six entries: f, g, f.v, .v, link and sub. They are made anew
    // each time, so a case that did change something could not affect the next one.
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteFile(dir / "f", Sample);
        WriteFile(dir / "g", "g's own bytes");
        // A real compressed file and not filler, so that restoring it would succeed if the tool
        // did not refuse. The refusal can then only come from the names.
        WriteFile(dir / "f.v", FixedFormFile(Sample));
        WriteFile(dir / ".v", "abc");
        // A second name for the same file as f.v. Comparing path strings cannot tell that output
        // and input are one file here, so this case fails unless the tool looks at the files
        // themselves.
        ASSERT_EQ(::link((dir / "f.v").c_str(), (dir / "link").c_str()), 0);
        ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
        // Taken after all the setup and before the run, so the comparison at the end sees only
        // what the tool did.
        const Listing before = Snapshot(dir);
        RunResult run = RunTool(c.args, RunOptions().InDir(dir.path()));
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        if (c.err != nullptr) {
            EXPECT_EQ(run.err, c.err) << c.what;
        } else {
            // A wrong option is named, and the help is pointed to.
            EXPECT_TRUE(run.err.starts_with("vintu: ") && run.err.ends_with(tryHelp))
                << c.what << ": " << run.err;
        }
        // Equal maps mean the same names with the same bytes, so one check finds a new file, a
        // removed one, a changed one and a leftover part.
        EXPECT_TRUE(Snapshot(dir) == before) << c.what << ": " << Names(Snapshot(dir));
    }
}

// With -f an existing output is replaced, and only once the new one is complete.
TEST(OptionForm, ForceReplacesAnExistingOutput) {
    ScratchDir dir;
    WriteFile(dir / "f", Sample);
    // The old content is 3 bytes long and no valid stream, so it cannot be mistaken for the new
    // output.
    WriteFile(dir / "f.v", "old");
    RunResult run = RunTool({"-f", "f"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(dir / "f.v") == FixedFormFile(Sample));
    // Just two names: no temporary part is left beside the output, and the input stays although -k
    // was not given.
    EXPECT_EQ(Names(Snapshot(dir)), "f f.v ");
}

// A device or a FIFO holds nothing to lose: it is written into without -f, and stays.
TEST(OptionForm, DeviceAndFifoOutputsAreWrittenIntoAndKept) {
    ScratchDir dir;
    WriteFile(dir / "f", Sample);
    // /dev/null exists already, so a tool that treated it like a regular file would refuse with
    // "already exists", as no -f is given.
    RunResult null = RunTool({"-k", "-o", "/dev/null", "f"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(null.status, 0) << null.err;
    ASSERT_EQ(::mkfifo((dir / "out.fifo").c_str(), 0600), 0);
    Bytes received;
    // Opening a FIFO for reading waits until someone opens it for writing, and RunTool does not
    // return before the tool has ended. The reader therefore needs its own thread, or neither side
    // would ever get to open it.
    std::thread reader([&] {
        received = ReadFile(dir / "out.fifo");  // waits for the tool to open it
    });
    RunResult fifo = RunTool({"-k", "-o", "out.fifo", "f"}, RunOptions().InDir(dir.path()));
    // The join comes before received is looked at, as the other thread writes to it. The reader
    // ends when the tool closes the FIFO, which it sees as the end of the file.
    reader.join();
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_TRUE(received == FixedFormFile(Sample));
    // The FIFO is still there under its own name and was not replaced by a regular file. Snapshot
    // lists it without opening it.
    EXPECT_EQ(Names(Snapshot(dir)), "f out.fifo ");
    // Every write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
    RunResult full = RunTool({"-k", "-o", "/dev/full", "f"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "vintu: /dev/full: No space left on device\n");
    // Removing the output after a failed run must not extend to a device: here the run failed, and
    // the name still has to exist.
    EXPECT_TRUE(Exists("/dev/full"));
}

// --- Failed and interrupted runs ---------------------------------------------------------------

// A write that fails part-way (the file size limit here, as a full disk would) removes the part
// written and never a file that was there before; the next file still runs.
TEST(OptionForm, FailedRunRemovesItsOutputAndKeepsAnOldOne) {
    // Pseudo-random bytes hardly shrink, so the output of these 300000 is sure to run into the
    // limit of 100000 below. Repeating text might fit under it, and nothing would fail.
    const Bytes big = RandomBytes(300000, 9);
    for (bool existing : {false, true}) {
        ScratchDir dir;
        WriteFile(dir / "big", big);
        WriteFile(dir / "small", "abc");
        if (existing) WriteFile(dir / "big.v", "old");
        // With an old big.v in place -f is needed, or the run would be refused before it wrote
        // anything. Without one, -k is a plain run.
        std::vector<std::string> args = {existing ? "-f" : "-k", "big", "small"};
        // Going over this limit raises SIGXFSZ, which by default kills the process. Status 1 and
        // the message below are only possible if the tool outlives that signal and sees the failed
        // write.
        RunResult run = RunTool(args, RunOptions().InDir(dir.path()).FileSizeLimit(100000));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "vintu: big.v: File too large\n");
        if (existing) {
            EXPECT_EQ(ReadFile(dir / "big.v"), "old");
        } else {
            EXPECT_FALSE(Exists(dir / "big.v"));
        }
        // small.v is well under the limit and has to be complete, while the status stays 1 for the
        // file that failed before it.
        EXPECT_TRUE(ReadFile(dir / "small.v") == FixedFormFile("abc"));
        EXPECT_EQ(Names(Snapshot(dir)),
                  existing ? "big big.v small small.v " : "big small small.v ");
    }
}

TEST(OptionForm, CutFileFailsAndLeavesNoOutput) {
    const Bytes compressed = FixedFormFile(Sample);
    // The lengths sit around the borders: nothing, one byte short of the 4-byte header, the header
    // with no data after it, half the file, and all but the last byte.
    for (std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{4}, compressed.size() / 2,
                             compressed.size() - 1}) {
        ScratchDir dir;
        WriteFile(dir / "cut.v", compressed.substr(0, keep));
        RunResult run = RunTool({"-d", "cut.v"}, RunOptions().InDir(dir.path()));
        EXPECT_EQ(run.status, 1) << keep;
        // The border is at 4. With 3 bytes the header itself cannot be read; with exactly 4 it
        // can, and the complaint changes to the data that should follow it.
        EXPECT_EQ(run.err, keep < 4 ? "vintu: cut.v: too short to hold the size header\n"
                                    : "vintu: cut.v: the compressed data ends before the length "
                                      "in its size header\n")
            << keep;
        // Neither "cut" nor a part under another name may remain, even when half of the data could
        // be restored before the end was noticed.
        EXPECT_EQ(Names(Snapshot(dir)), "cut.v ") << keep;
    }
}

// Whether a file other than the output named holds more than a size header.
bool PartHoldsData(const ScratchDir& dir, const std::string& output) {
    // The part's name is not assumed, so the tool may choose any. More than 4 bytes means that
    // compressed data has followed the header. A folder would count too, since its "<folder>" text
    // is 8 bytes long, so the folder looked at should hold none.
    for (const auto& [name, bytes] : Snapshot(dir))
        if (name != output && bytes.size() > 4) return true;
    return false;
}

// Killed part-way while it reads a pipe that has not ended: the part is removed, an old output
// stays, and the run ends as the signal ends it.
TEST(OptionForm, InterruptedRunLeavesNoPartialFile) {
    // Eight runs: four signals, each with and without an old output. SIGPIPE can be tested this
    // way only because RunTool sets it back to its default in the child.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        for (bool existing : {false, true}) {
            ScratchDir dir;
            if (existing) WriteFile(dir / "out.v", "old");
            int input[2];
            // Close-on-exec keeps both pipe ends out of the tool, apart from the copy RunTool
            // makes as its standard input.
            ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
            // More than a Linux pipe holds by default, which is 65536 bytes. The feeder can only
            // finish once the tool has read at least 200000 - 65536 = 134464 of them.
            const Bytes first = RandomBytes(200000, 4);
            pid_t pid = 0;
            RunResult run;
            std::vector<std::string> args = {"-o", "out.v"};
            if (existing) args.push_back("-f");
            // RunTool returns only when the tool has ended, so it runs in a thread while this one
            // waits for the part and sends the signal. Through TellPid the process number is known
            // before that.
            std::thread tool([&] {
                run =
                    RunTool(args, RunOptions().InDir(dir.path()).StdinFrom(input[0]).TellPid(&pid));
            });
            std::thread feeder([&] {
                for (std::size_t put = 0; put < first.size();) {
                    // A write to a pipe may take less than it was given, so the loop goes on from
                    // put until all is through. On an error it stops and leaves it to the checks
                    // below to fail.
                    ssize_t n = ::write(input[1], first.data() + put, first.size() - put);
                    if (n <= 0) break;
                    put += static_cast<std::size_t>(n);
                }
            });
            // The write end stays open after this, so the tool gets no end of input and is still
            // waiting for more when the signal arrives.
            feeder.join();
            // Its part holds more than the header once the first bytes are through.
            EXPECT_TRUE(WaitFor([&] { return PartHoldsData(dir, "out.v"); })) << "no part appeared";
            ::kill(__atomic_load_n(&pid, __ATOMIC_SEQ_CST), signal);
            tool.join();
            ::close(input[0]);
            ::close(input[1]);
            // RunTool reports a death by signal as 128 plus its number: SIGINT, 2, gives 130 and
            // SIGTERM, 15, gives 143.
            EXPECT_EQ(run.status, 128 + signal) << strsignal(signal);
            // Without an old output the folder has to be empty. With one, out.v alone remains, and
            // its bytes are checked next.
            EXPECT_EQ(Names(Snapshot(dir)), existing ? "out.v " : "") << strsignal(signal);
            if (existing) {
                EXPECT_EQ(ReadFile(dir / "out.v"), "old");
            }
        }
    }
}

// --- Many files, --rm, -t ----------------------------------------------------------------------

TEST(OptionForm, ManyFilesEachRunAndTheStatusIsTheWorst) {
    ScratchDir dir;
    WriteFile(dir / "a", "first");
    WriteFile(dir / "b", Sample);
    // The name that does not exist stands in the middle, so b.v shows that the run goes on after a
    // failure, and the status shows that a later success does not hide it.
    RunResult run = RunTool({"-v", "a", "missing", "b"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(ReadFile(dir / "a.v") == FixedFormFile("first"));
    EXPECT_TRUE(ReadFile(dir / "b.v") == FixedFormFile(Sample));
    // -v: the ratio and the speed of each file, and the failure in its place.
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> found;
        std::size_t at = 0;
        // Each step takes the text up to the next newline and goes on behind it: "x\ny\n" gives
        // "x" with at 0 and end 1, then "y" with at 2 and end 3. Text after the last newline would
        // not be collected.
        for (std::size_t end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1)
            found.push_back(run.err.substr(at, end - at));
        return found;
    }();
    // ASSERT and not EXPECT, because lines[0] to lines[2] are used below and would be out of range
    // if there were fewer.
    ASSERT_EQ(lines.size(), 3u) << run.err;
    // Ratio and speed differ from machine to machine, so only the fixed beginning and end of the
    // line are compared.
    EXPECT_TRUE(lines[0].starts_with("a:\t") && lines[0].ends_with(" MB/s -- written to a.v"))
        << lines[0];
    EXPECT_EQ(lines[1], "vintu: missing: No such file or directory");
    EXPECT_TRUE(lines[2].starts_with("b:\t") && lines[2].find("% -- ") != std::string::npos)
        << lines[2];

    // With -c several inputs go to the one output in the order they are named, with nothing
    // between them.
    RunResult good = RunTool({"-d", "-c", "a.v", "b.v"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(good.out == "first" + Sample);
}

TEST(OptionForm, RmRemovesTheInputOnlyAfterACompleteRun) {
    ScratchDir dir;
    WriteFile(dir / "f", Sample);
    RunResult run = RunTool({"--rm", "f"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Names(Snapshot(dir)), "f.v ");
    // The way back: f was removed by the run before, so its name is free and the restore needs no
    // -f.
    RunResult back = RunTool({"-d", "--rm", "f.v"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(Names(Snapshot(dir)), "f ");
    EXPECT_TRUE(ReadFile(dir / "f") == Sample);
    // A failed run keeps it, and -k after --rm keeps it too.
    WriteFile(dir / "cut.v", FixedFormFile(Sample).substr(0, 100));
    // 100 bytes hold the header and the beginning of the data, so the run fails only after it has
    // started to restore.
    EXPECT_EQ(RunTool({"-d", "--rm", "cut.v"}, RunOptions().InDir(dir.path())).status, 1);
    // The restore above removed f.v, so this run can write it again without -f.
    EXPECT_EQ(RunTool({"--rm", "-k", "f"}, RunOptions().InDir(dir.path())).status, 0);
    // All three inputs and outputs are accounted for, and there is no "cut" from the failed
    // restore.
    EXPECT_EQ(Names(Snapshot(dir)), "cut.v f f.v ");
}

TEST(OptionForm, TestFindsEveryCutFileAndWritesNothing) {
    const Bytes compressed = FixedFormFile(Sample);
    ScratchDir dir;
    WriteFile(dir / "good.v", compressed);
    // One cut inside the 4-byte header, one early in the data, and one that loses only the last
    // byte, which a check of anything less than the full stream could miss.
    for (std::size_t keep : {std::size_t{2}, std::size_t{100}, compressed.size() - 1})
        WriteFile(dir / ("cut" + std::to_string(keep) + ".v"), compressed.substr(0, keep));
    const Listing before = Snapshot(dir);
    RunResult good = RunTool({"-t", "good.v"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out + good.err, "");
    // The names come from the listing taken above, so a further cut length added to the loop is
    // tested here with no other change.
    for (const auto& [name, bytes] : before) {
        if (name == "good.v") continue;
        // The cut file is named first and a good one after it, so the good one must not set the
        // status back to 0.
        RunResult run = RunTool({"--test", name, "good.v"}, RunOptions().InDir(dir.path()));
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.out, "") << name;
        EXPECT_TRUE(run.err.starts_with("vintu: " + name + ": ")) << run.err;
    }
    // The same check when the data comes from a pipe; the message then says "standard input" where
    // a file's name would stand.
    RunResult piped = RunTool({"-t"}, RunOptions().Feed(compressed.substr(0, 5000)));
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err,
              "vintu: standard input: the compressed data ends before the length in its size "
              "header\n");
    // Compared once after all the runs: -t has made, changed and removed nothing, whether it found
    // a file good or cut.
    EXPECT_TRUE(Snapshot(dir) == before);
}

// --- Help, version, and the fixed form beside it -----------------------------------------------

TEST(OptionForm, HelpAndVersionGoToStandardOutputWithStatusZero) {
    for (const char* option : {"-h", "--help"}) {
        RunResult run = RunTool({option});
        EXPECT_EQ(run.status, 0) << option;
        // Only the first line and the mention of the fixed form are compared, so the rest of the
        // help text can change without touching this test.
        EXPECT_TRUE(run.out.starts_with("Usage: vintu [OPTION]... [FILE]...\n")) << option;
        EXPECT_NE(run.out.find("vintu e|d INFILE OUTFILE"), std::string::npos);
        EXPECT_EQ(run.err, "") << option;
    }
    for (const char* option : {"-V", "--version"}) {
        RunResult run = RunTool({option});
        EXPECT_EQ(run.status, 0) << option;
        // The macro is a string literal that the compiler joins with its neighbours, so the
        // expected text follows the library header and needs no change for a new version.
        EXPECT_EQ(run.out, "vintu " VINTU_VERSION_STRING "\n") << option;
        EXPECT_EQ(run.err, "") << option;
    }
}

// A first argument that does not begin with '-' is the fixed form's, '-' as a file included.
TEST(OptionForm, CallsThatDoNotBeginWithADashKeepTheFixedForm) {
    ScratchDir dir;
    WriteFile(dir / "f", Sample);
    const Bytes reference = FixedFormFile(Sample);
    // With no arguments there is no first '-', so this is the fixed form: the usage line on
    // standard output and status 1, not a read of standard input.
    RunResult bare = RunTool({}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.out, UsageLine);
    // A file name alone does not select the option form either, although "-k f" would compress
    // that file.
    RunResult named = RunTool({"f"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out, UsageLine);
    RunResult extract = RunTool({"extract", "f", "out"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(extract.status, 0);
    EXPECT_TRUE(ReadFile(dir / "out") == reference) << "'extract' is 'e', as ever";
    // The first argument decides the form. As that is "e", the later "-" is a plain name and does
    // not stand for standard output.
    RunResult dash = RunTool({"e", "f", "-"}, RunOptions().InDir(dir.path()));
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_TRUE(ReadFile(dir / "-") == reference) << "'-' is a file named '-'";
    EXPECT_FALSE(dash.out.empty()) << "the marks stay on standard output";
}

// --- A terminal --------------------------------------------------------------------------------

// Progress goes to standard error only when it is a terminal, and not with -q; it is cleared at
// the end. The input comes slowly so that the line is drawn at least once.
TEST(OptionForm, ProgressOnATerminalOnlyAndClearedAtTheEnd) {
    // Four runs, every mix of quiet and terminal; only a terminal without -q may show anything.
    for (bool quiet : {false, true}) {
        for (bool terminal : {true, false}) {
            ScratchDir dir;
            Pty pty;
            int input[2];
            ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
            // Standard error goes to this pipe in the runs without a terminal. As RunTool is then
            // given a descriptor in every run, it captures no standard error itself, run.err stays
            // empty, and the text is fetched below.
            int errPipe[2];
            ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
            RunResult run;
            std::vector<std::string> args = {"-o", "out.v"};
            if (quiet) args.push_back("-q");
            std::thread tool([&] {
                run = RunTool(args, RunOptions()
                                        .InDir(dir.path())
                                        .StdinFrom(input[0])
                                        .StderrTo(terminal ? pty.terminal() : errPipe[1]));
            });
            const Bytes part = Text(100000, 5);
            // Three parts with 0.35 seconds after each keep the run going for a little over a
            // second.
            for (int k = 0; k < 3; ++k) {
                // 100000 bytes are more than the pipe holds by default, so this write waits until
                // the tool has read some of them, and then returns the full count.
                EXPECT_EQ(::write(input[1], part.data(), part.size()),
                          static_cast<ssize_t>(part.size()));
                ::usleep(350000);
            }
            ::close(input[1]);
            // The close before this gives the tool its end of input. Joining first would wait for
            // a run that is itself waiting for more data.
            tool.join();
            ::close(input[0]);
            ::close(errPipe[1]);
            Bytes err = terminal ? pty.Drain() : Bytes();
            if (!terminal) {
                char chunk[4096];
                // The loop ends when read returns 0, and that needs every write end to be closed:
                // the tool's went with the tool, and the test's own was closed just above.
                for (ssize_t got; (got = ::read(errPipe[0], chunk, sizeof chunk)) > 0;)
                    err.append(chunk, static_cast<std::size_t>(got));
            }
            ::close(errPipe[0]);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, "");
            if (terminal && !quiet) {
                EXPECT_TRUE(err.starts_with("\rvintu: standard input: ")) << err;
                EXPECT_NE(err.find("/s"), std::string::npos) << err;
                // Cleared: spaces over the line, and the cursor back at its start.
                EXPECT_TRUE(err.ends_with(" \r")) << err;
                // The line is redrawn in place with carriage returns; a newline would leave old
                // progress lines standing on the screen.
                EXPECT_EQ(err.find('\n'), std::string::npos) << err;
            } else {
                EXPECT_EQ(err, "") << "quiet " << quiet << ", terminal " << terminal;
            }
            // The progress display must not affect the data: the output is the fixed form's file
            // for all 300000 bytes.
            EXPECT_TRUE(ReadFile(dir / "out.v") == FixedFormFile(part + part + part));
        }
    }
}

// Compressed data is not written to a terminal unless -f says so; restored data is.
TEST(OptionForm, CompressedDataIsNotWrittenToATerminal) {
    ScratchDir dir;
    WriteFile(dir / "f", "abc");
    WriteFile(dir / "f.v", FixedFormFile("abc"));
    // One terminal serves all the runs in this test. Each Drain takes away what the run before it
    // wrote, so the next one starts from nothing.
    Pty pty;
    RunResult refused =
        RunTool({"-c", "f"}, RunOptions().InDir(dir.path()).StdoutTo(pty.terminal()));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "vintu: standard output: is a terminal; compressed data is not written to a "
              "terminal (use -f)\n");
    // The refusal has to come before the first byte: not even the size header may reach the
    // terminal.
    EXPECT_EQ(pty.Drain(), "");
    RunResult forced =
        RunTool({"-cf", "f"}, RunOptions().InDir(dir.path()).StdoutTo(pty.terminal()));
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(pty.Drain() == FixedFormFile("abc"));
    RunResult restored =
        RunTool({"-dc", "f.v"}, RunOptions().InDir(dir.path()).StdoutTo(pty.terminal()));
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(pty.Drain(), "abc");
    // Nothing is ever typed on this terminal, so a tool that tried to read from it would wait. The
    // refusal has to come before the first read.
    RunResult fromTerminal =
        RunTool({"-d"}, RunOptions().InDir(dir.path()).StdinFrom(pty.terminal()));
    EXPECT_EQ(fromTerminal.status, 1);
    EXPECT_EQ(fromTerminal.err,
              "vintu: standard input: is a terminal; compressed data is not read from a "
              "terminal\n");
}

}  // namespace
}  // namespace vintu::clitest

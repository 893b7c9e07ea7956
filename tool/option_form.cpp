// SPDX-License-Identifier: MIT
// The option form: `vintu OPTION... [FILE]...`, in the manner of the common compressors. Each file
// is handled in turn by RunFile: the input is opened and checked, the output chosen and checked,
// then one codec call runs between FileSource and FileSink, and the output is put in place.
//
// What keeps data safe: an output named by a file is written under a temporary name beside it
// and renamed over the target only once the run is complete, so a refused, failed or killed run
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE) removes only the file it made and leaves one that was there
// before as it was; an existing output needs -f; the input is never the output. A failure throws
// FileFailure, which ends the one file's run and lets the next one go on; the status is the
// worst. Nothing but data goes to standard output, and progress goes to standard error only
// when it is a terminal.
#include "option_form.hpp"

#include <vintu/streaming.hpp>
#include <vintu/vintu.hpp>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "file_callbacks.hpp"
#include "option_files.hpp"
#include "spool.hpp"
#include "system_layer.hpp"

namespace vintu::tool {
namespace {

constexpr char Suffix[] = ".v";
constexpr std::size_t SuffixLength = sizeof Suffix - 1;
constexpr char StandardInput[] = "standard input";
constexpr char StandardOutput[] = "standard output";

constexpr char HelpText[] =
    "Usage: vintu [OPTION]... [FILE]...\n"
    "       vintu e|d INFILE OUTFILE\n"
    "Compress FILEs (by default), or restore them, in the vintu format.\n"
    "FILE becomes FILE.v, and FILE.v becomes FILE again; the input is kept.\n"
    "With no FILE, or when FILE is -, read standard input and write standard output.\n"
    "\n"
    "  -d, --decompress  restore\n"
    "  -t, --test        check that each FILE restores completely; write nothing\n"
    "  -c, --stdout      write to standard output\n"
    "  -o OUT            write the output of the single FILE to OUT\n"
    "  -f, --force       overwrite existing outputs; write compressed data to a terminal\n"
    "  -k, --keep        keep the inputs (the default)\n"
    "      --rm          remove each input after its run has completed\n"
    "  -1 ... -9         how hard to look for matches: -1 fastest, -9 smallest (default -6)\n"
    "      --fast        -1\n"
    "      --best        -9\n"
    "  -T, --threads N   search for matches on N threads (0: as many as the processors suggest)\n"
    "  -q, --quiet       no progress line\n"
    "  -v, --verbose     the ratio and the speed of each file\n"
    "  -h, --help        this text\n"
    "  -V, --version     the version\n"
    "\n"
    "Exit status: 0 when every file went well, 1 when any was refused or failed, or the\n"
    "options were wrong. The fixed form `vintu e|d INFILE OUTFILE` is described in vintu(1).\n";

enum class Direction { Compress, Restore, Test };

struct Settings {
    Direction direction = Direction::Compress;
    bool toStdout = false;
    bool force = false;
    bool removeInput = false;
    bool quiet = false;
    bool verbose = false;
    const char* output = nullptr;
    int level = DefaultLevel;
    unsigned workers = 0;
    std::vector<const char*> files;
};

enum class Parsed { Run, Help, Version, Wrong };

void WriteText(const std::string& text) {
    WriteError(text.data(), text.size());
}

Parsed WrongUsage(const std::string& what) {
    WriteText("vintu: " + what + "\nTry 'vintu --help' for more information.\n");
    return Parsed::Wrong;
}

bool ParseThreads(const char* text, unsigned& workers) {
    if (*text == '\0') return false;
    unsigned value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > 1000) return false;
        value = value * 10 + static_cast<unsigned>(*c - '0');
    }
    workers = value == 0 ? SuggestedWorkers() : value;
    return true;
}

// GNU style: short options cluster (-dc, -9v), -o and -T take the rest of their word or the
// next one, options and files may come in any order, and "--" ends the options.
Parsed Parse(int argc, char** argv, Settings& settings) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (optionsEnded || word[0] != '-' || word[1] == '\0') {
            settings.files.push_back(word);
            continue;
        }
        if (word[1] == '-') {
            const std::string name = word + 2;
            if (name.empty()) {
                optionsEnded = true;
            } else if (name == "decompress" || name == "uncompress") {
                settings.direction = Direction::Restore;
            } else if (name == "test") {
                settings.direction = Direction::Test;
            } else if (name == "stdout" || name == "to-stdout") {
                settings.toStdout = true;
            } else if (name == "force") {
                settings.force = true;
            } else if (name == "keep") {
                settings.removeInput = false;
            } else if (name == "rm") {
                settings.removeInput = true;
            } else if (name == "quiet") {
                settings.quiet = true, settings.verbose = false;
            } else if (name == "verbose") {
                settings.verbose = true, settings.quiet = false;
            } else if (name == "fast") {
                settings.level = MinLevel;
            } else if (name == "best") {
                settings.level = MaxLevel;
            } else if (name == "help") {
                return Parsed::Help;
            } else if (name == "version") {
                return Parsed::Version;
            } else if (name == "threads" || name.starts_with("threads=")) {
                const char* value = name == "threads" ? (i + 1 < argc ? argv[++i] : nullptr)
                                                      : word + 2 + sizeof "threads=" - 1;
                if (value == nullptr) return WrongUsage("option '--threads' needs a number");
                if (!ParseThreads(value, settings.workers)) {
                    return WrongUsage(std::string("'") + value + "' is not a number of threads");
                }
            } else {
                return WrongUsage("unknown option '" + std::string(word) + "'");
            }
            continue;
        }
        for (const char* c = word + 1; *c != '\0'; ++c) {
            switch (*c) {
                case 'd':
                    settings.direction = Direction::Restore;
                    break;
                case 't':
                    settings.direction = Direction::Test;
                    break;
                case 'c':
                    settings.toStdout = true;
                    break;
                case 'f':
                    settings.force = true;
                    break;
                case 'k':
                    settings.removeInput = false;
                    break;
                case 'q':
                    settings.quiet = true, settings.verbose = false;
                    break;
                case 'v':
                    settings.verbose = true, settings.quiet = false;
                    break;
                case 'h':
                    return Parsed::Help;
                case 'V':
                    return Parsed::Version;
                case 'o':
                case 'T': {
                    const char* value = c[1] != '\0' ? c + 1 : (i + 1 < argc ? argv[++i] : nullptr);
                    if (value == nullptr) {
                        return WrongUsage(std::string("option '-") + *c + "' needs a value");
                    }
                    if (*c == 'o') {
                        settings.output = value;
                    } else if (!ParseThreads(value, settings.workers)) {
                        return WrongUsage(std::string("'") + value +
                                          "' is not a number of threads");
                    }
                    c = " ";  // the value took the rest of the word
                    break;
                }
                default:
                    if (*c >= '1' && *c <= '9') {
                        settings.level = *c - '0';
                        break;
                    }
                    return WrongUsage(std::string("unknown option '-") + *c + "'");
            }
        }
    }
    if (settings.files.empty()) settings.files.push_back("-");
    if (settings.output != nullptr) {
        if (settings.files.size() > 1) return WrongUsage("-o names the output of a single input");
        if (settings.toStdout) return WrongUsage("-o and -c cannot both name the output");
        if (settings.direction == Direction::Test) return WrongUsage("-t writes no output for -o");
    }
    return Parsed::Run;
}

bool SameFile(const FileFacts& a, const FileFacts& b) {
    return a.device == b.device && a.inode == b.inode;
}

bool EndsWithSuffix(const std::string& name) {
    return name.size() > SuffixLength &&
           name.compare(name.size() - SuffixLength, SuffixLength, Suffix) == 0;
}

// A spool's failure, as the option form reports failures.
void ThrowSpoolFailure(int code, Location, const char* name, const char* reason) {
    if (reason != nullptr) ThrowFailure(name, reason);
    ThrowError(name, code);
}

// One file's run, from opening its input to putting its output in place. Whatever it opened or
// made is released or removed by the destructor unless the run completed.
class FileRun {
  public:
    FileRun(const Settings& settings, const char* file) : settings_(settings), file_(file) {}
    FileRun(const FileRun&) = delete;
    FileRun& operator=(const FileRun&) = delete;
    ~FileRun() { Abandon(); }

    void Run();

  private:
    void OpenInput();
    void ChooseOutput();
    void OpenNamedOutput();
    std::int64_t Compress(FileSource& source, FileSink& sink);  // returns the bytes written
    void Restore(FileSource& source, FileSink& sink);
    void Finish();
    void Abandon();
    void Report(double seconds) const;

    const Settings& settings_;
    const char* file_;
    bool fromStdin_ = false;
    const char* inName_ = nullptr;
    int inFile_ = -1;
    FileFacts inFacts_;
    bool toStdout_ = false;
    std::string outName_;  // the output's name as shown; empty for -t
    int outFile_ = -1;
    std::string partName_;  // the temporary name written under, while there is one
    std::int64_t bytesIn_ = 0, bytesOut_ = 0;
};

void FileRun::OpenInput() {
    fromStdin_ = std::strcmp(file_, "-") == 0;
    inName_ = fromStdin_ ? StandardInput : file_;
    if (fromStdin_) {
        inFile_ = 0;
    } else {
        Result opened = OpenForReading(file_);
        if (!opened.ok()) ThrowError(file_, opened.error);
        inFile_ = static_cast<int>(opened.value);
    }
    if (Result r = QueryFile(inFile_, inFacts_); !r.ok()) ThrowError(inName_, r.error);
    if (inFacts_.directory) ThrowFailure(inName_, "is a directory");
    if (settings_.direction == Direction::Compress && inFacts_.regular &&
        inFacts_.length > MaxHeaderCount) {
        ThrowFailure(inName_, "2147483648 bytes or more, longer than the size header can hold");
    }
    if (settings_.direction != Direction::Compress && fromStdin_ && IsTerminal(0)) {
        ThrowFailure(inName_, "is a terminal; compressed data is not read from a terminal");
    }
}

void FileRun::ChooseOutput() {
    if (settings_.direction == Direction::Test) return;
    toStdout_ = settings_.toStdout || (fromStdin_ && settings_.output == nullptr);
    if (toStdout_) {
        outName_ = StandardOutput;
        outFile_ = 1;
        FileFacts outFacts;
        if (QueryFile(1, outFacts).ok() && inFacts_.regular && SameFile(outFacts, inFacts_)) {
            ThrowFailure(StandardOutput, "is the input file itself; refusing to overwrite it");
        }
    } else if (settings_.output != nullptr) {
        outName_ = settings_.output;
    } else if (settings_.direction == Direction::Compress) {
        if (EndsWithSuffix(file_) && !settings_.force) {
            ThrowFailure(file_, "already has the .v suffix; use -f to compress it again");
        }
        outName_ = std::string(file_) + Suffix;
    } else {
        if (!EndsWithSuffix(file_)) {
            ThrowFailure(file_, "does not end in .v; use -o or -c to name the output");
        }
        outName_.assign(file_, std::strlen(file_) - SuffixLength);
    }
    if (!toStdout_) OpenNamedOutput();
    if (settings_.direction == Direction::Compress && IsTerminal(outFile_) && !settings_.force) {
        ThrowFailure(outName_.c_str(),
                     "is a terminal; compressed data is not written to a terminal (use -f)");
    }
}

void FileRun::OpenNamedOutput() {
    const char* name = outName_.c_str();
    FileFacts existing;
    if (QueryName(name, existing).ok()) {
        if (SameFile(existing, inFacts_)) {
            ThrowFailure(name, "is the input file itself; refusing to overwrite it");
        }
        if (existing.directory) ThrowFailure(name, "is a directory");
        if (!existing.regular) {
            // A device or a FIFO holds no data to lose: it is written into as it is, without
            // -f, and never removed.
            Result opened = OpenForWriting(name);
            if (!opened.ok()) ThrowError(name, opened.error);
            outFile_ = static_cast<int>(opened.value);
            return;
        }
        if (!settings_.force) ThrowFailure(name, "already exists; use -f to overwrite");
    }
    // Never more readable than the input; data from a pipe or a device has no such bits.
    const unsigned permissions = inFacts_.regular ? inFacts_.permissions : 0666;
    for (int attempt = 0;; ++attempt) {
        partName_ = outName_ + ".vintu-part";
        if (attempt > 0) partName_ += std::to_string(attempt);
        RemoveOnSignal(partName_.c_str());
        Result opened = OpenNew(partName_.c_str(), permissions);
        if (opened.ok()) {
            outFile_ = static_cast<int>(opened.value);
            return;
        }
        RemoveOnSignal(nullptr);
        // A part left by a run that was killed outright is not ours to remove.
        if (opened.error != EEXIST || attempt == 99) {
            partName_.clear();
            ThrowError(name, opened.error);
        }
    }
}

std::int64_t FileRun::Compress(FileSource& source, FileSink& sink) {
    const CompressOptions options{.workers = settings_.workers, .level = settings_.level};
    // Standard output is never rewound: it may be a file opened for appending.
    const bool rewinds = !toStdout_ && CanRewind(outFile_);
    // A /proc file is regular but reports 0; an empty file compresses the same either way.
    const bool lengthKnown = inFacts_.regular && inFacts_.length > 0;
    if (!lengthKnown && !rewinds) {
        Spool spool(SpoolFolder(), ThrowSpoolFailure);
        std::int32_t count = 0;
        vintu::Compress(count, source, spool, options);
        return spool.Deliver(outFile_, outName_.c_str(), count);
    }
    // Until the count is known, a header that reads as cut: 2^31 - 1 bytes.
    const auto header = static_cast<std::int32_t>(lengthKnown ? inFacts_.length : MaxHeaderCount);
    const auto bytes = EncodeSizeHeader(header);
    if (Result put = WriteBlock(outFile_, bytes.data(), bytes.size()); !put.ok()) {
        ThrowError(outName_.c_str(), put.error);
    }
    std::int32_t count = 0;
    vintu::Compress(count, source, sink, options);
    sink.Flush();
    if (count != header) {
        if (!rewinds) ThrowFailure(inName_, "changed its length during the run");
        if (Result r = SeekToStart(outFile_); !r.ok()) ThrowError(outName_.c_str(), r.error);
        const auto right = EncodeSizeHeader(count);
        if (Result put = WriteBlock(outFile_, right.data(), right.size()); !put.ok()) {
            ThrowError(outName_.c_str(), put.error);
        }
    }
    return static_cast<std::int64_t>(SizeHeaderBytes) + sink.BytesWritten();
}

void FileRun::Restore(FileSource& source, FileSink& sink) {
    std::array<std::uint8_t, SizeHeaderBytes> header;
    std::uint16_t got = 0;
    source(header.data(), static_cast<std::uint16_t>(header.size()), got);
    if (got < header.size()) ThrowFailure(inName_, "too short to hold the size header");
    try {
        UncompressChecked(DecodeSizeHeader(header), source, sink);
    } catch (const StreamError&) {
        ThrowFailure(inName_, "the compressed data ends before the length in its size header");
    }
    sink.Flush();
}

void FileRun::Run() {
    OpenInput();
    ChooseOutput();
    const double started = SecondsNow();
    {
        const bool compressing = settings_.direction == Direction::Compress;
        Progress progress(!settings_.quiet && IsTerminal(2), inName_,
                          inFacts_.regular ? inFacts_.length : -1);
        try {
            FileSource source(inFile_, inName_, compressing ? MaxHeaderCount : INT64_MAX, progress);
            FileSink sink(settings_.direction == Direction::Test ? -1 : outFile_, outName_.c_str());
            if (compressing) {
                bytesOut_ = Compress(source, sink);
            } else {
                Restore(source, sink);
                bytesOut_ = sink.BytesWritten();
            }
            bytesIn_ = source.BytesRead();
        } catch (...) {
            progress.Clear();
            throw;
        }
        progress.Clear();
    }
    Finish();
    if (settings_.verbose) Report(SecondsNow() - started);
}

void FileRun::Finish() {
    if (outFile_ > 2) {
        const int file = outFile_;
        outFile_ = -1;
        if (Result r = CloseFile(file); !r.ok()) ThrowError(outName_.c_str(), r.error);
    }
    if (!partName_.empty()) {
        if (Result r = RenameName(partName_.c_str(), outName_.c_str()); !r.ok()) {
            ThrowError(outName_.c_str(), r.error);
        }
        partName_.clear();
        RemoveOnSignal(nullptr);
    }
    if (inFile_ > 2) {
        const int file = inFile_;
        inFile_ = -1;
        CloseFile(file);
    }
    if (settings_.removeInput && !fromStdin_ && settings_.direction != Direction::Test) {
        if (Result r = RemoveName(file_); !r.ok()) ThrowError(file_, r.error);
    }
}

void FileRun::Abandon() {
    if (outFile_ > 2) CloseFile(outFile_);
    outFile_ = -1;
    if (!partName_.empty()) {
        RemoveName(partName_.c_str());
        RemoveOnSignal(nullptr);
        partName_.clear();
    }
    if (inFile_ > 2) CloseFile(inFile_);
    inFile_ = -1;
}

// As the common compressors print it: the share saved of the larger side, then the rate.
void FileRun::Report(double seconds) const {
    const std::int64_t plain = settings_.direction == Direction::Compress ? bytesIn_ : bytesOut_;
    const std::int64_t packed = settings_.direction == Direction::Compress ? bytesOut_ : bytesIn_;
    const double saved =
        plain > 0 ? 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(plain)) : 0.0;
    const double rate = seconds > 0 ? static_cast<double>(plain) / seconds / 1e6 : 0.0;
    char line[600];
    if (settings_.direction == Direction::Test) {
        std::snprintf(line, sizeof line, "%.400s:\t%5.1f%% -- %.1f MB/s -- OK\n", inName_, saved,
                      rate);
    } else {
        std::snprintf(line, sizeof line, "%.400s:\t%5.1f%% -- %.1f MB/s -- %s %.150s\n", inName_,
                      saved, rate,
                      settings_.removeInput && !fromStdin_ ? "replaced with" : "written to",
                      outName_.c_str());
    }
    WriteText(line);
}

}  // namespace

int RunOptionForm(int argc, char** argv, const char* versionText) {
    Settings settings;
    switch (Parse(argc, argv, settings)) {
        case Parsed::Wrong:
            return 1;
        case Parsed::Help:
            WriteOutputText(HelpText, sizeof HelpText - 1);
            return 0;
        case Parsed::Version: {
            const std::string line = std::string(versionText) + "\n";
            WriteOutputText(line.data(), line.size());
            return 0;
        }
        case Parsed::Run:
            break;
    }
    // Before anything is opened, so that no file can become standard output.
    if (Result r = ReopenStandardDescriptors(); !r.ok()) {
        WriteDiagnostic("/dev/null", ErrorText(r.error));
        return 1;
    }
    IgnoreFileSizeLimit();
    RemoveOnSignals();
    int status = 0;
    for (const char* file : settings.files) {
        try {
            FileRun run(settings, file);
            run.Run();
        } catch (const FileFailure& failure) {
            WriteDiagnostic(failure.name.c_str(), failure.reason.c_str());
            status = 1;
        } catch (const std::bad_alloc&) {
            WriteDiagnostic("memory", "cannot obtain the codec's workspace");
            status = 1;
        }
    }
    return status;
}

}  // namespace vintu::tool

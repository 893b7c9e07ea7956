// SPDX-License-Identifier: MIT
// vintu: the command-line tool, in its fixed form `vintu e|d IN OUT`: checks the arguments, opens
// both files, writes or reads the 4-byte size header around one codec call, flushes, releases and
// closes. Every file operation and memory request is checked at once, and a failure ends the run
// with a failure stop. A first argument that begins with '-' is the option form's
// (option_form.cpp) instead.
#include <vintu/vintu.h>
#include <vintu/streaming.hpp>
#include <vintu/vintu.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "file_callbacks.hpp"
#include "option_form.hpp"
#include "spool.hpp"
#include "system_layer.hpp"

namespace vintu::tool {
namespace {

// The release, kept in the binary for `strings vintu` and for whoever meets the file later.
[[gnu::used]] constexpr char VersionText[] = "vintu " VINTU_VERSION_STRING;

// Sites of the run sequence, numbered in the order the run reaches them.
constexpr std::uint16_t Unit = 1;
constexpr Location ReopenStandardSite{Unit, 0x01};
constexpr Location OpenInputSite{Unit, 0x02};
constexpr Location QueryInputSite{Unit, 0x03};
constexpr Location InputIsDirectorySite{Unit, 0x04};
constexpr Location InputTooLongSite{Unit, 0x05};
constexpr Location CreateOutputSite{Unit, 0x06};
constexpr Location QueryOutputSite{Unit, 0x07};
constexpr Location TruncateOutputSite{Unit, 0x08};
constexpr Location ObtainInBufferSite{Unit, 0x09};
constexpr Location ObtainOutBufferSite{Unit, 0x0A};
constexpr Location WriteHeaderSite{Unit, 0x0B};
constexpr Location SeekHeaderSite{Unit, 0x0C};
constexpr Location RewriteHeaderSite{Unit, 0x0D};
constexpr Location ReadHeaderSite{Unit, 0x0E};
constexpr Location ShortHeaderSite{Unit, 0x0F};
constexpr Location CloseInputSite{Unit, 0x10};
constexpr Location CloseOutputSite{Unit, 0x11};
// The codec's workspace is its own unit: its requests are made from inside the codec.
constexpr Location WorkspaceSite{3, 0x01};

constexpr char UsageLine[] = "Usage:vintu e(compression)|d(uncompression) infile outfile\r\n";

// A reason with the system's text appended, for the diagnostic line.
struct Reason {
    char text[160];
    Reason(const char* what, int error) {
        std::snprintf(text, sizeof text, "%s: %s", what, ErrorText(error));
    }
};

void WriteHeader(int outFile, const char* outName, std::int32_t value, Location where) {
    const auto bytes = EncodeSizeHeader(value);
    Result put = WriteBlock(outFile, bytes.data(), bytes.size());
    if (!put.ok())
        FailureStop(101, where, outName, Reason("cannot write the size header", put.error).text);
}

[[noreturn]] void StopForWorkspace(std::size_t bytes) {
    char reason[80];
    std::snprintf(reason, sizeof reason, "cannot obtain %zu bytes for the codec workspace", bytes);
    FailureStop(203, WorkspaceSite, "memory", reason);
}

std::uint8_t* ObtainBuffer(Location where, const char* which) {
    auto* buffer = static_cast<std::uint8_t*>(ObtainMemory(IoBlockSize));
    if (buffer == nullptr) FailureStop(203, where, "memory", which);
    return buffer;
}

// Whether the output named is the file standard output already writes to, as /dev/stdout is.
// Decided by name before anything can fail, so that no failure line lands in the data; a name
// that cannot be looked up yet is not standard output.
bool IsStandardOutput(const char* outName) {
    FileFacts standardOutput, named;
    return QueryFile(1, standardOutput).ok() && QueryName(outName, named).ok() &&
           standardOutput.device == named.device && standardOutput.inode == named.inode;
}

int Run(int argc, char** argv) {
    // Options begin with '-'; the fixed form's first argument is a mode letter.
    if (argc >= 2 && argv[1][0] == '-') return RunOptionForm(argc, argv, VersionText);
    IgnoreBrokenPipes();
    IgnoreFileSizeLimit();
    if (argc == 4 && IsStandardOutput(argv[3])) SetConsole(2);
    // Before anything is opened, so that no file can become standard output.
    if (Result r = ReopenStandardDescriptors(); !r.ok()) {
        FailureStop(r.error, ReopenStandardSite, "/dev/null");
    }
    SetMemoryFailureHandler(StopForWorkspace);

    if (argc != 4) {
        WriteConsole(UsageLine, sizeof UsageLine - 1);
        return 1;
    }
    const char mode = argv[1][0];
    if (mode != 'D' && mode != 'E' && mode != 'd' && mode != 'e') return 1;
    const bool compressing = mode == 'E' || mode == 'e';
    const char* inName = argv[2];
    const char* outName = argv[3];

    Result opened = OpenForReading(inName);
    if (!opened.ok()) FailureStop(opened.error, OpenInputSite, inName);
    const int inFile = static_cast<int>(opened.value);
    FileFacts inFacts;
    if (Result r = QueryFile(inFile, inFacts); !r.ok())
        FailureStop(r.error, QueryInputSite, inName);
    // A directory opens for reading but cannot be read; say so before the output is touched.
    if (inFacts.directory) FailureStop(EISDIR, InputIsDirectorySite, inName);
    if (compressing && inFacts.regular && inFacts.length > MaxHeaderCount) {
        FailureStop(EFBIG, InputTooLongSite, inName,
                    "2147483648 bytes or more, longer than the size header can hold");
    }

    // Never more readable than the input; data from a pipe or a device has no such bits.
    opened = OpenForWriting(outName, inFacts.regular ? inFacts.permissions : 0666);
    if (!opened.ok()) FailureStop(opened.error, CreateOutputSite, outName);
    const int outFile = static_cast<int>(opened.value);
    FileFacts outFacts;
    if (Result r = QueryFile(outFile, outFacts); !r.ok()) {
        FailureStop(r.error, QueryOutputSite, outName);
    }
    // The output is opened without truncating it, so that this check comes first.
    if (outFacts.device == inFacts.device && outFacts.inode == inFacts.inode) {
        WriteDiagnostic(outName, "is the input file itself; refusing to overwrite it");
        return 1;
    }
    // Marks in the middle of the data would spoil an output that is standard output itself.
    FileFacts standardOutput;
    if (QueryFile(1, standardOutput).ok() && standardOutput.device == outFacts.device &&
        standardOutput.inode == outFacts.inode) {
        SetConsole(2);
    }
    if (outFacts.regular) {
        if (Result r = TruncateFile(outFile); !r.ok()) {
            FailureStop(r.error, TruncateOutputSite, outName);
        }
    }

    std::uint8_t* inBuffer = ObtainBuffer(ObtainInBufferSite, "cannot obtain the input buffer");
    std::uint8_t* outBuffer = ObtainBuffer(ObtainOutBufferSite, "cannot obtain the output buffer");
    ReadInput readInput(inFile, inName, inBuffer,
                        compressing ? InputKind::Plain : InputKind::CodeStream);
    WriteOutput writeOutput(outFile, outName, outBuffer);

    // A /proc file is regular but reports 0; an empty file compresses the same either way.
    const bool lengthKnown = inFacts.regular && inFacts.length > 0;
    if (compressing && !lengthKnown && !CanRewind(outFile)) {
        // Neither the length nor a way back to the header: the stream waits in the spool until
        // its count is known, and then follows the true header.
        Spool spool(SpoolFolder(), FailureStop);
        std::int32_t count = 0;
        Compress(count, readInput, spool);
        spool.Deliver(outFile, outName, count);
    } else if (compressing) {
        // A pipe or a device reports no length: the header starts as 2^31 - 1, so that a run
        // that never ends leaves a file that reads as cut, and is put right below.
        const auto header =
            static_cast<std::int32_t>(lengthKnown ? inFacts.length : MaxHeaderCount);
        WriteHeader(outFile, outName, header, WriteHeaderSite);
        std::int32_t count = 0;
        // On the tool's own thread alone. With the walks inside matches ending from a finger,
        // four match workers take 5-27% off the serial loop's wall time on an idle machine on
        // 24 MiB of text and 28-43% on machine code, for about three times its processor time,
        // and less on a busy one: more than the one and a half times the processor time a run
        // may take, for too little. Callers of the library may still ask for them.
        Compress(count, readInput, writeOutput);
        writeOutput.Flush();
        // The header must say how many bytes were compressed, not how long the input once was.
        if (count != header) {
            if (Result r = SeekToStart(outFile); !r.ok()) {
                FailureStop(r.error, SeekHeaderSite, outName,
                            Reason("cannot go back to correct the size header", r.error).text);
            }
            WriteHeader(outFile, outName, count, RewriteHeaderSite);
        }
    } else {
        std::array<std::uint8_t, SizeHeaderBytes> bytes;
        Result got = ReadBlock(inFile, bytes.data(), bytes.size());
        if (!got.ok()) FailureStop(got.error, ReadHeaderSite, inName);
        if (got.value < static_cast<std::int64_t>(SizeHeaderBytes)) {
            FailureStop(100, ShortHeaderSite, inName, "too short to hold the size header");
        }
        Uncompress(DecodeSizeHeader(bytes), readInput, writeOutput);
        writeOutput.Flush();
    }

    ReleaseMemory(outBuffer);
    ReleaseMemory(inBuffer);
    if (Result r = CloseFile(inFile); !r.ok()) FailureStop(r.error, CloseInputSite, inName);
    if (Result r = CloseFile(outFile); !r.ok()) FailureStop(r.error, CloseOutputSite, outName);
    return 0;
}

}  // namespace
}  // namespace vintu::tool

#if defined(_WIN32)
// The wide entry point, so that any file name Windows holds reaches the run intact.
int wmain(int argc, wchar_t** argv) {
    return vintu::tool::Run(argc, vintu::tool::Utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
    return vintu::tool::Run(argc, argv);
}
#endif

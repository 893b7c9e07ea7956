// SPDX-License-Identifier: MIT
// The tool's own thin layer over the system: files by descriptor, the console, memory, exit, and
// the one failure stop. Every call reports failure with an error code in the C runtime's errno
// numbering and leaves the decision to the caller, which checks it at once; nothing here
// buffers. posix_layer.cpp implements it on the POSIX calls, windows_layer.cpp on Win32, where
// descriptors 0, 1 and 2 are the standard handles and the codes are Win32 errors mapped to
// errno values, so a code means the same on both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vintu::tool {

// A program location shown in the failure line as UUUU:SSSS: unit number, then site number.
struct Location {
    std::uint16_t unit;
    std::uint16_t site;
};

// The result of a file operation: a value (descriptor, byte count, length) or an error code.
struct Result {
    std::int64_t value = 0;
    int error = 0;  // 0 on success, else the system's code
    bool ok() const { return error == 0; }
};

// What the system knows about an open file, enough to tell files apart and to see its kind.
struct FileFacts {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t length = 0;
    bool regular = false;
    bool directory = false;
    unsigned permissions = 0;  // the read, write and execute bits of owner, group and others
};

Result OpenForReading(const char* name);
// Creates the file or opens it as it is, without truncating: the caller first makes sure it is
// not the input, then truncates it with TruncateFile. A file created gets permissions less the
// process's umask; an existing one keeps its own.
Result OpenForWriting(const char* name, unsigned permissions = 0666);
Result TruncateFile(int fd);
Result QueryFile(int fd, FileFacts& facts);
// The same facts for a file by name, following symbolic links as opening it would.
Result QueryName(const char* name, FileFacts& facts);
// Reads until count bytes have arrived or the file reports its end; value is the count read.
Result ReadBlock(int fd, std::uint8_t* buffer, std::size_t count);
// Writes all count bytes, going on after short writes; value is count on success.
Result WriteBlock(int fd, const std::uint8_t* buffer, std::size_t count);
Result SeekToStart(int fd);
Result CloseFile(int fd);
// Whether the output can go back to its start to put the size header right: a regular file or
// a disk device can, a pipe, a socket or a terminal cannot.
bool CanRewind(int fd);
// Whether the descriptor is a terminal (a console on Windows).
bool IsTerminal(int fd);

// The option form's files. OpenNew creates a file that must not exist yet (EEXIST otherwise),
// with permissions less the umask, so that a run can tell the files it made from those that
// were there. OpenSpool makes a temporary file in folder that no name refers to: the system
// removes it when it is closed or the process ends, however it ends.
Result OpenNew(const char* name, unsigned permissions);
Result OpenSpool(const char* folder);
// Where a spool goes: $TMPDIR, or /tmp (the system's temporary folder on Windows).
const char* SpoolFolder();
Result RemoveName(const char* name);
// Replaces to, if it exists, with from in one step.
Result RenameName(const char* from, const char* to);

// Seconds from a fixed point, for rates and for pacing the progress line.
double SecondsNow();

// A run killed by SIGINT, SIGTERM, SIGHUP or SIGPIPE (Ctrl+C or the console closing on Windows)
// first removes the file named by the last call to RemoveOnSignal, if any, then ends as the
// signal would have ended it. RemoveOnSignal(nullptr) keeps the file; the name is copied.
void RemoveOnSignals();
void RemoveOnSignal(const char* name);

// Reopens any of descriptors 0, 1 and 2 that is closed on /dev/null, so that no file the tool
// opens later can take one of their numbers. Returns the error of a failed reopen.
Result ReopenStandardDescriptors();
// Makes a write to a closed pipe fail with EPIPE instead of ending the process.
void IgnoreBrokenPipes();
// Makes a write past the process's file size limit fail with EFBIG instead of ending the process.
void IgnoreFileSizeLimit();

// The console is where the progress marks and the failure line go: standard output, or standard
// error when the output file is standard output itself. Writes go out at once; a console that
// cannot be written is not a file operation, so its failures are ignored.
void SetConsole(int fd);
void WriteConsole(const char* text, std::size_t length);
// A diagnostic line "vintu: NAME: reason" on standard error.
void WriteDiagnostic(const char* name, const char* reason);
// Text on standard error as it is, for the option form's messages and progress line.
void WriteError(const char* text, std::size_t length);
// Text on standard output as it is, for the option form's help and version.
void WriteOutputText(const char* text, std::size_t length);
const char* ErrorText(int error);

void* ObtainMemory(std::size_t bytes);
void ReleaseMemory(void* block);

[[noreturn]] void ExitProcess(int status);

// The failure stop: "Runtime error NNN at UUUU:SSSS." and CR LF on the console, the diagnostic
// "vintu: NAME: reason" on standard error (reason defaults to the system's text for code), then
// exit with code as the status. Nothing is cleaned up. Nothing else writes that line. The same
// on every platform, as ErrorText is: tool/failure_line.cpp, on the calls above.
[[noreturn]] void FailureStop(int code, Location where, const char* name,
                              const char* reason = nullptr);

#if defined(_WIN32)
// Windows hands the arguments over in UTF-16; the run sequence and this layer take file names in
// UTF-8. The strings live until the process ends.
char** Utf8Arguments(int argc, wchar_t** argv);
#endif

}  // namespace vintu::tool

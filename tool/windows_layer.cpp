// SPDX-License-Identifier: MIT
// The tool's system layer on Win32, the counterpart of posix_layer.cpp behind the same interface.
//
// Descriptors: 0, 1 and 2 stand for the standard handles; the files the tool opens get numbers
// from 3 on, indexes into a small table of handles, so the run sequence and the callbacks keep
// their int descriptors. Error codes: every Win32 error is mapped to the C runtime's errno value
// for it, so the failure line shows the numbers it shows on POSIX (2 for a missing file, 13 for
// access denied, 28 for a full disk, 32 for a pipe nobody reads ...). The table is ours; an error
// it does not list becomes EIO.
//
// Files are opened through CreateFileW and read and written with ReadFile and WriteFile, which
// never translate line ends: the files and the marks pass byte for byte. Names arrive in UTF-8
// (see Utf8Arguments) and are turned back into UTF-16; a name whose full path is too long for
// the plain calls gets the \\?\ prefix. Both files are opened sharing reading, writing and
// deletion with everyone, as a POSIX open would, so the output can be opened on the input
// itself and refused by the same-file check instead of failing with a sharing violation.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system_layer.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h names its A and W variants through macros; ours is the tool's own console writer.
#undef WriteConsole

namespace vintu::tool {
namespace {

constexpr int FirstFileNumber = 3;
constexpr int FileSlots = 16;
HANDLE openFiles[FileSlots] = {};

int consoleFd = 1;

// The C runtime's errno value for a Win32 error.
int ErrnoFromWin32(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_NO_MORE_FILES:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_NAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return ENOENT;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_ACCESS_DENIED:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_SHARING_BUFFER_EXCEEDED:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_FAIL_I24:
        case ERROR_DRIVE_LOCKED:
        case ERROR_SEEK_ON_DEVICE:
        case ERROR_NOT_LOCKED:
        case ERROR_LOCK_FAILED:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_TARGET_HANDLE:
        case ERROR_DIRECT_ACCESS_HANDLE:
            return EBADF;
        case ERROR_ARENA_TRASHED:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_INVALID_BLOCK:
        case ERROR_OUTOFMEMORY:
        case ERROR_NOT_ENOUGH_QUOTA:
            return ENOMEM;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_INVALID_FUNCTION:
        case ERROR_INVALID_ACCESS:
        case ERROR_INVALID_DATA:
        case ERROR_INVALID_PARAMETER:
        case ERROR_NEGATIVE_SEEK:
        case ERROR_NOT_SUPPORTED:
            return EINVAL;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_BUSY:
        case ERROR_BUSY_DRIVE:
            return EBUSY;
        case ERROR_DEV_NOT_EXIST:
            return ENODEV;
        default:
            return EIO;
    }
}

Result Failed(DWORD error) {
    return Result{-1, ErrnoFromWin32(error)};
}

Result Failed() {
    return Failed(GetLastError());
}

HANDLE HandleOf(int fd) {
    switch (fd) {
        case 0:
            return GetStdHandle(STD_INPUT_HANDLE);
        case 1:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        case 2:
            return GetStdHandle(STD_ERROR_HANDLE);
        default:
            if (fd < FirstFileNumber || fd >= FirstFileNumber + FileSlots) return nullptr;
            return openFiles[fd - FirstFileNumber];
    }
}

bool ValidHandle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

std::wstring Widen(const char* text, std::size_t length) {
    if (length == 0) return {};
    const int wide = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), result.data(), wide);
    return result;
}

// The name for CreateFileW: as given while its full path fits the plain calls, otherwise the
// full path behind \\?\, which lifts the limit and takes the name literally.
std::wstring FileName(const char* name) {
    std::wstring wide = Widen(name, std::strlen(name));
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed < MAX_PATH) return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return wide;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

Result Adopt(HANDLE handle) {
    for (int slot = 0; slot < FileSlots; ++slot) {
        if (openFiles[slot] == nullptr) {
            openFiles[slot] = handle;
            return Result{FirstFileNumber + slot, 0};
        }
    }
    CloseHandle(handle);
    return Result{-1, EMFILE};
}

constexpr DWORD ShareWithEveryone = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What QueryFile reports, for any open handle.
Result FactsOf(HANDLE handle, FileFacts& facts) {
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return Failed();
    if (type != FILE_TYPE_DISK) {
        // A pipe, the console or another device has no file index; each open handle stands
        // for itself, under a volume number no disk file has (serial numbers are 32-bit).
        facts.device = UINT64_MAX;
        facts.inode = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
        facts.length = 0;
        facts.regular = false;
        facts.directory = false;
        return Result{};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return Failed();
    // The volume serial number and the file index name the file itself, whatever the path or
    // hard link it was opened by.
    facts.device = info.dwVolumeSerialNumber;
    facts.inode = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    facts.length =
        static_cast<std::int64_t>(std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
    facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.regular = !facts.directory;
    return Result{};
}

// Writes without checking: for the console and for diagnostics only.
void WriteQuietly(int fd, const char* text, std::size_t length) {
    HANDLE handle = HandleOf(fd);
    if (!ValidHandle(handle)) return;
    while (length > 0) {
        DWORD done = 0;
        const DWORD chunk = length > 0x10000 ? 0x10000 : static_cast<DWORD>(length);
        if (!WriteFile(handle, text, chunk, &done, nullptr) || done == 0) return;
        text += done;
        length -= done;
    }
}

// A diagnostic on a console is written as UTF-16, so that names outside the console's code page
// show as they are; anywhere else it goes out as the UTF-8 bytes.
void WriteDiagnosticText(const std::string& text) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (ValidHandle(handle) && GetConsoleMode(handle, &mode)) {
        const std::wstring wide = Widen(text.data(), text.size());
        DWORD done = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
        return;
    }
    WriteQuietly(2, text.data(), text.size());
}

}  // namespace

char** Utf8Arguments(int argc, wchar_t** argv) {
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts.resize(static_cast<std::size_t>(argc));
    pointers.assign(static_cast<std::size_t>(argc) + 1, nullptr);
    for (int i = 0; i < argc; ++i) {
        const int wide = static_cast<int>(std::wcslen(argv[i]));
        std::string& text = texts[static_cast<std::size_t>(i)];
        if (wide > 0) {
            const int bytes =
                WideCharToMultiByte(CP_UTF8, 0, argv[i], wide, nullptr, 0, nullptr, nullptr);
            text.assign(static_cast<std::size_t>(bytes), '\0');
            WideCharToMultiByte(CP_UTF8, 0, argv[i], wide, text.data(), bytes, nullptr, nullptr);
        }
        pointers[static_cast<std::size_t>(i)] = text.data();
    }
    return pointers.data();
}

Result OpenForReading(const char* name) {
    // Backup semantics let a directory open as well, so that the run can refuse it as a
    // directory (EISDIR) just as it does on POSIX, rather than with a plain access denial.
    HANDLE handle = CreateFileW(FileName(name).c_str(), GENERIC_READ, ShareWithEveryone, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed();
    return Adopt(handle);
}

// The output gets the permissions its folder passes on: Windows has no mode bits to copy.
Result OpenForWriting(const char* name, unsigned /*permissions*/) {
    const std::wstring wide = FileName(name);
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, ShareWithEveryone, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A directory cannot be opened for writing: say so as POSIX does.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return Result{-1, EISDIR};
        }
        return Failed(error);
    }
    return Adopt(handle);
}

Result QueryName(const char* name, FileFacts& facts) {
    HANDLE handle = CreateFileW(FileName(name).c_str(), FILE_READ_ATTRIBUTES, ShareWithEveryone,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed();
    const Result result = FactsOf(handle, facts);
    CloseHandle(handle);
    return result;
}

Result TruncateFile(int fd) {
    HANDLE handle = HandleOf(fd);
    if (!ValidHandle(handle)) return Result{-1, EBADF};
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
        return Failed();
    }
    return Result{};
}

Result QueryFile(int fd, FileFacts& facts) {
    HANDLE handle = HandleOf(fd);
    if (!ValidHandle(handle)) return Result{-1, EBADF};
    return FactsOf(handle, facts);
}

Result ReadBlock(int fd, std::uint8_t* buffer, std::size_t count) {
    HANDLE handle = HandleOf(fd);
    if (!ValidHandle(handle)) return Result{-1, EBADF};
    std::size_t got = 0;
    while (got < count) {
        DWORD done = 0;
        if (!ReadFile(handle, buffer + got, static_cast<DWORD>(count - got), &done, nullptr)) {
            const DWORD error = GetLastError();
            // A pipe whose writer has gone reports its end as a broken pipe.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
            return Failed(error);
        }
        if (done == 0) break;  // the end of the file, for now
        got += done;
    }
    return Result{static_cast<std::int64_t>(got), 0};
}

Result WriteBlock(int fd, const std::uint8_t* buffer, std::size_t count) {
    HANDLE handle = HandleOf(fd);
    if (!ValidHandle(handle)) return Result{-1, EBADF};
    std::size_t put = 0;
    while (put < count) {
        DWORD done = 0;
        if (!WriteFile(handle, buffer + put, static_cast<DWORD>(count - put), &done, nullptr)) {
            return Failed();
        }
        // A write that accepts nothing and reports no error would repeat for ever.
        if (done == 0) return Result{static_cast<std::int64_t>(put), EIO};
        put += done;
    }
    return Result{static_cast<std::int64_t>(put), 0};
}

Result SeekToStart(int fd) {
    HANDLE handle = HandleOf(fd);
    if (!ValidHandle(handle)) return Result{-1, EBADF};
    // Moving the pointer of a pipe or a device is not refused by the system, only meaningless.
    if (GetFileType(handle) != FILE_TYPE_DISK) return Result{-1, ESPIPE};
    LARGE_INTEGER start{};
    return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) ? Result{} : Failed();
}

Result CloseFile(int fd) {
    if (fd >= 0 && fd < FirstFileNumber) return Result{};  // the standard handles stay
    HANDLE handle = HandleOf(fd);
    if (!ValidHandle(handle)) return Result{-1, EBADF};
    openFiles[fd - FirstFileNumber] = nullptr;
    return CloseHandle(handle) ? Result{} : Failed();
}

bool CanRewind(int fd) {
    HANDLE handle = HandleOf(fd);
    return ValidHandle(handle) && GetFileType(handle) == FILE_TYPE_DISK;
}

bool IsTerminal(int fd) {
    HANDLE handle = HandleOf(fd);
    DWORD mode = 0;
    return ValidHandle(handle) && GetConsoleMode(handle, &mode) != 0;
}

// The output gets the permissions its folder passes on, as OpenForWriting's does.
Result OpenNew(const char* name, unsigned /*permissions*/) {
    HANDLE handle = CreateFileW(FileName(name).c_str(), GENERIC_WRITE, ShareWithEveryone, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed();
    return Adopt(handle);
}

const char* SpoolFolder() {
    static std::string folder;
    wchar_t wide[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 1, wide);
    if (length == 0 || length > MAX_PATH + 1) return ".";
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0,
                                          nullptr, nullptr);
    folder.assign(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), folder.data(), bytes, nullptr,
                        nullptr);
    return folder.c_str();
}

// Deleted by the system when its handle closes, which the end of the process does too.
Result OpenSpool(const char* folder) {
    wchar_t name[MAX_PATH + 1];
    if (GetTempFileNameW(FileName(folder).c_str(), L"vin", 0, name) == 0) return Failed();
    HANDLE handle =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        DeleteFileW(name);
        return Failed(error);
    }
    return Adopt(handle);
}

Result RemoveName(const char* name) {
    return DeleteFileW(FileName(name).c_str()) ? Result{} : Failed();
}

Result RenameName(const char* from, const char* to) {
    return MoveFileExW(FileName(from).c_str(), FileName(to).c_str(), MOVEFILE_REPLACE_EXISTING)
               ? Result{}
               : Failed();
}

double SecondsNow() {
    LARGE_INTEGER now{}, frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

namespace {

// Written only while removeArmed is 0; the console's handler runs on a thread of its own.
wchar_t removeName[32768];
volatile LONG removeArmed = 0;

BOOL WINAPI RemoveAndEnd(DWORD /*event*/) {
    // The part is open with deletion shared: it goes once the process's handles close.
    if (InterlockedCompareExchange(&removeArmed, 0, 0) != 0) DeleteFileW(removeName);
    return FALSE;  // the next handler, the system's, ends the process
}

}  // namespace

void RemoveOnSignals() {
    SetConsoleCtrlHandler(RemoveAndEnd, TRUE);
}

void RemoveOnSignal(const char* name) {
    InterlockedExchange(&removeArmed, 0);
    if (name == nullptr) return;
    const std::wstring wide = FileName(name);
    if (wide.size() >= sizeof removeName / sizeof removeName[0]) return;
    std::memcpy(removeName, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    InterlockedExchange(&removeArmed, 1);
}

Result ReopenStandardDescriptors() {
    // Handles are not numbered like descriptors: no file the tool opens can become a standard
    // handle, and a missing one only makes the console writes go nowhere.
    return Result{};
}

void IgnoreBrokenPipes() {
    // There is no signal: a write to a pipe nobody reads fails with ERROR_NO_DATA, EPIPE.
}

void IgnoreFileSizeLimit() {
    // There is no per-process file size limit, nor a signal for one.
}

void SetConsole(int fd) {
    consoleFd = fd;
}

void WriteConsole(const char* text, std::size_t length) {
    WriteQuietly(consoleFd, text, length);
}

void WriteDiagnostic(const char* name, const char* reason) {
    std::string line = "vintu: ";
    line += name;
    line += ": ";
    line += reason;
    line += "\n";
    WriteDiagnosticText(line);
}

void WriteError(const char* text, std::size_t length) {
    WriteQuietly(2, text, length);
}

void WriteOutputText(const char* text, std::size_t length) {
    WriteQuietly(1, text, length);
}

void* ObtainMemory(std::size_t bytes) {
    return std::malloc(bytes);
}

void ReleaseMemory(void* block) {
    std::free(block);
}

void ExitProcess(int status) {
    ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace vintu::tool

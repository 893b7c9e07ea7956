// SPDX-License-Identifier: MIT
// The failure stop and the text of an error code, the same on every platform: the stop writes the
// failure line through the system layer's console, the diagnostic through its standard error,
// and exits through it. The Windows layer maps its errors to the C runtime's errno values, so
// the C runtime's text serves both.
#include <cstdint>
#include <cstring>

#include "system_layer.hpp"

namespace vintu::tool {
namespace {

void PutHex4(char* at, std::uint16_t value) {
    for (int i = 3; i >= 0; --i) {
        at[i] = "0123456789ABCDEF"[value & 0xF];
        value = static_cast<std::uint16_t>(value >> 4);
    }
}

}  // namespace

const char* ErrorText(int error) {
    return std::strerror(error);
}

void FailureStop(int code, Location where, const char* name, const char* reason) {
    // "Runtime error NNN at UUUU:SSSS." CR LF; codes are below 1000 (errno values, 100, 101, 203).
    char line[] = "Runtime error 000 at 0000:0000.\r\n";
    unsigned shown = static_cast<unsigned>(code) % 1000;
    line[14] = static_cast<char>('0' + shown / 100);
    line[15] = static_cast<char>('0' + shown / 10 % 10);
    line[16] = static_cast<char>('0' + shown % 10);
    PutHex4(line + 21, where.unit);
    PutHex4(line + 26, where.site);
    WriteConsole(line, sizeof line - 1);
    WriteDiagnostic(name, reason != nullptr ? reason : ErrorText(code));
    ExitProcess(code);
}

}  // namespace vintu::tool

// SPDX-License-Identifier: MIT
// The layout of the C interface's buffer structs as this build lays them out. The JavaScript
// side writes vintu_in_buffer and vintu_out_buffer into the module's memory itself; it checks
// these bytes once at load, so a change of layout fails loudly instead of corrupting data.
#include <cstddef>

#include "vintu/vintu.h"

namespace {

// sizeof, then the offsets of the pointer, size and pos: first vintu_in_buffer, then
// vintu_out_buffer.
constexpr unsigned char BufferLayout[8] = {
    sizeof(vintu_in_buffer),          offsetof(vintu_in_buffer, src),
    offsetof(vintu_in_buffer, size),  offsetof(vintu_in_buffer, pos),
    sizeof(vintu_out_buffer),         offsetof(vintu_out_buffer, dst),
    offsetof(vintu_out_buffer, size), offsetof(vintu_out_buffer, pos)};

}  // namespace

extern "C" __attribute__((used)) const unsigned char* vintu_web_layout(void) {
    return BufferLayout;
}

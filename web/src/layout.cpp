// SPDX-License-Identifier: MIT
// The layout of the C interface's structs that the JavaScript side writes into the module's
// memory itself (vintu_in_buffer, vintu_out_buffer, vintu_params), as this build lays them out.
// It checks these bytes once at load, so a change of layout fails loudly instead of corrupting
// data or being refused call by call.
#include <cstddef>

#include "vintu/vintu.h"

namespace {

// sizeof, then the offsets of the pointer, size and pos: first vintu_in_buffer, then
// vintu_out_buffer; then sizeof(vintu_params) and the offsets of its struct_size, level and
// workers.
constexpr unsigned char StructLayout[12] = {sizeof(vintu_in_buffer),
                                            offsetof(vintu_in_buffer, src),
                                            offsetof(vintu_in_buffer, size),
                                            offsetof(vintu_in_buffer, pos),
                                            sizeof(vintu_out_buffer),
                                            offsetof(vintu_out_buffer, dst),
                                            offsetof(vintu_out_buffer, size),
                                            offsetof(vintu_out_buffer, pos),
                                            sizeof(vintu_params),
                                            offsetof(vintu_params, struct_size),
                                            offsetof(vintu_params, level),
                                            offsetof(vintu_params, workers)};

}  // namespace

extern "C" __attribute__((used)) const unsigned char* vintu_web_layout(void) {
    return StructLayout;
}

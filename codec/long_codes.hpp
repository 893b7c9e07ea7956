// SPDX-License-Identifier: MIT
// Called with the length of every symbol code longer than 16 bits that the compressor emits.
// It does nothing in the library (long_codes.cpp, a unit of its own), so that a test or a check
// program that defines it is linked with its own in that unit's place and sees every long code.
#pragma once

namespace vintu::detail {

void NoteLongCode(unsigned length) noexcept;

}  // namespace vintu::detail

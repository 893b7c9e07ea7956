// SPDX-License-Identifier: MIT
// A small SHA-256 for pinning whole compressed streams by their digest in tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vintu::test {

// Lower-case hexadecimal digest of the bytes.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace vintu::test

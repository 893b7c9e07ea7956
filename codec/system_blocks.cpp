// SPDX-License-Identifier: MIT
// The process's own memory for the workspace blocks, alone in its unit: a test program that
// defines these two functions itself is linked with its pair in place of this one.
#include <cstdlib>

#include "workspace.hpp"

namespace vintu::detail {

void* ObtainSystemBlock(std::size_t bytes) noexcept {
    return std::calloc(bytes, 1);
}

void ReleaseSystemBlock(void* block, std::size_t) noexcept {
    std::free(block);
}

}  // namespace vintu::detail

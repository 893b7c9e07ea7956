// SPDX-License-Identifier: MIT
// The library's NoteLongCode, alone in its unit (long_codes.hpp says why).
#include "long_codes.hpp"

namespace vintu::detail {

void NoteLongCode(unsigned) noexcept {}

}  // namespace vintu::detail

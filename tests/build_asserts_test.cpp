// SPDX-License-Identifier: MIT
// Built only when VINTU_ASSERTS is on: fails if NDEBUG reached the build after all, or if a
// failed assertion does not stop the process.
#include <gtest/gtest.h>

#include <cassert>

namespace {

TEST(AssertingBuild, AssertionsStopTheProcess) {
#ifdef NDEBUG
    FAIL() << "NDEBUG is defined in a build configured with VINTU_ASSERTS";
#else
    volatile int two = 2;
    EXPECT_DEATH(assert(two == 3), "two == 3");
#endif
}

}  // namespace

// SPDX-License-Identifier: MIT
// A choice without a branch, for the codec's choices that are coin tosses. Internal to the codec.
#pragma once

namespace vintu::detail {

// a if c, else b, worked out with a mask. g++ makes a branch of the conditional forms (even
// under __builtin_expect_with_probability) where the choice is an index of a load or store, and
// a branch on a coin toss mispredicts half the time.
[[gnu::always_inline]] inline unsigned Pick(bool c, unsigned a, unsigned b) {
    return b ^ ((a ^ b) & (0u - static_cast<unsigned>(c)));
}

}  // namespace vintu::detail

// SPDX-License-Identifier: MIT
// The codec's one switch between its SSE2 code and its plain code. VINTU_SSE2 is defined where
// the compiler targets SSE2 and the build has not asked for the plain code with VINTU_NO_SIMD
// (the `plain` preset does, so that the plain code is built and tested on x86-64 too). Both
// forms give the same results; only their speed differs.
#pragma once

#if defined(__SSE2__) && !defined(VINTU_NO_SIMD)
#define VINTU_SSE2 1
#include <emmintrin.h>
#endif

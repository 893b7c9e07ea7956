// SPDX-License-Identifier: MIT
// Where a run of equally heavy nodes ends, the scan at the heart of the model's exchange, in a
// plain form and an SSE2 form that must agree. The model calls the one the build's switch
// picks; the unit test holds the SSE2 form to the plain one.
#pragma once

#include <cstdint>

#include "simd.hpp"
#include "workspace.hpp"

namespace vintu::detail {

// The last position of the run of nodes after n that weigh `weight`, or n when there is none.
// Weights are in order, so the run is all that is lighter than weight + 1; the sentinel ends it.
inline unsigned RunEndPlain(const std::uint16_t* nodeWeight, unsigned n, std::uint16_t weight) {
    unsigned l = n + 1;
    while (nodeWeight[l] == weight)
        ++l;
    return l - 1;
}

#if defined(VINTU_SSE2)
// RunEndPlain eight weights at a time: most runs are shorter than eight, but among the many
// rare symbols of binary data a run of light nodes can be dozens long.
inline unsigned RunEndSse2(const std::uint16_t* nodeWeight, unsigned n, std::uint16_t weight) {
    unsigned l = n + 1;
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(weight));
    // The sentinel's slot is the last that may be read.
    while (l + 8 <= NodeWeightSize) {
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nodeWeight + l));
        auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(next, wanted)));
        if (same != 0xFFFF) return l - 1 + static_cast<unsigned>(__builtin_ctz(~same)) / 2;
        l += 8;
    }
    while (nodeWeight[l] == weight)
        ++l;
    return l - 1;
}
#endif

}  // namespace vintu::detail

// SPDX-License-Identifier: MIT
// The restorer's match copy: every distance class (byte by byte, 8 and 16 bytes at a time, the
// piece that may reach past what is already written) at every length, against a copy made one
// byte at a time, and the bytes it may touch: none before the match, none further than the
// overshoot past its end.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "constants.hpp"
#include "restorer.hpp"

namespace {

using vintu::detail::CopyBack;
using vintu::detail::CopyOvershoot;
using vintu::detail::MaxMatch;
using vintu::detail::MinMatch;
using vintu::detail::WindowSize;

constexpr std::uint8_t Untouched = 0xA5;

TEST(CopyBack, EveryDistanceAndLengthCopiesAsByteByByteAndStaysInItsBounds) {
    // Near distances through each piece size and the ones that reach into their own bytes; then
    // a spread up to the far end of the window.
    std::vector<unsigned> distances;
    for (unsigned d = 1; d <= 2 * MaxMatch + 2; ++d)
        distances.push_back(d);
    for (unsigned d : {127u, 128u, 129u, 1000u, 4094u, 4095u, unsigned{WindowSize}})
        distances.push_back(d);

    const std::size_t at = WindowSize;
    std::vector<std::uint8_t> line(at + MaxMatch + CopyOvershoot + 64);
    for (unsigned distance : distances) {
        for (unsigned length = MinMatch; length <= MaxMatch; ++length) {
            SCOPED_TRACE(testing::Message() << "distance " << distance << ", length " << length);
            // Distinct bytes behind the write position, so that a piece read from the wrong
            // place shows.
            for (std::size_t i = 0; i < at; ++i)
                line[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + 1);
            std::fill(line.begin() + at, line.end(), Untouched);
            std::vector<std::uint8_t> expected = line;
            for (std::size_t i = at; i < at + length; ++i)
                expected[i] = expected[i - distance];

            CopyBack(line.data() + at, distance, length);

            ASSERT_TRUE(std::equal(line.begin(), line.begin() + at + length, expected.begin()));
            for (std::size_t i = at + length + CopyOvershoot; i < line.size(); ++i)
                ASSERT_EQ(line[i], Untouched)
                    << "written at " << i - at - length << " past the end";
        }
    }
}

}  // namespace

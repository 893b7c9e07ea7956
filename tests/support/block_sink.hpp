// SPDX-License-Identifier: MIT
// A sink that writes out a buffer of bytes when it is full, as the tool's file sink does, and
// may show its room; the tests of the lent bytes and of the checked callback calls share it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec_driver.hpp"
#include "constants.hpp"

namespace vintu::test {

// A sink that holds bytes in a buffer of `Capacity` and writes it out, as the tool's file sink
// does, when it is full and the next byte arrives. It notes each write and, when it shows its
// room, every hand-over longer than a match and every one of more than a byte; the source notes its
// requests and consumes in the same trace, so two traces are equal when every write comes between
// the same takes.
template <bool ShowRoom>
class BlockSink {
  public:
    BlockSink(std::size_t capacity, std::string& trace, Bytes& written)
        : capacity_(capacity), trace_(trace), written_(written) {}

    static constexpr bool acceptsRuns = true;
    std::size_t Room() const requires ShowRoom { return capacity_ - held_.size(); }

    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if constexpr (ShowRoom) {
            ASSERT_TRUE(count <= vintu::detail::MaxMatch || count <= Room())
                << "a stretch of " << count << " bytes for a room of " << Room();
            if (count > vintu::detail::MaxMatch) ++stretches;
            if (count > 1) ++runs;
        }
        for (std::uint16_t k = 0; k < count; ++k) {
            if (held_.size() == capacity_) {
                trace_ += 'W';
                written_.insert(written_.end(), held_.begin(), held_.end());
                held_.clear();
            }
            held_.push_back(buffer[k]);
        }
        transferred = count;
    }

    void Flush() { written_.insert(written_.end(), held_.begin(), held_.end()); }

    std::size_t stretches = 0;
    std::size_t runs = 0;  // hand-overs of more than one byte

  private:
    std::size_t capacity_;
    std::string& trace_;
    Bytes& written_;
    Bytes held_;
};

}  // namespace vintu::test

// SPDX-License-Identifier: MIT
// The callbacks the in-memory compressing calls of both interfaces give the codec: a source over
// the input that lends its bytes, a sink into a caller's buffer that refuses to overrun it, and
// one that appends to a vector. (The in-memory restores run the restoring engine directly.)
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vintu::detail {

// Thrown by BufferSink when the caller's buffer cannot take another byte.
struct BufferFull {};

// Serves the input, which is all in memory.
class InputSource {
  public:
    explicit InputSource(std::span<const std::uint8_t> input) : input_(input) {}

    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        const std::size_t n = std::min<std::size_t>(count, input_.size() - position_);
        if (n != 0) std::memcpy(buffer, input_.data() + position_, n);
        position_ += n;
        transferred = static_cast<std::uint16_t>(n);
    }

    // The bytes not yet requested: the compressor's loop reads them in place.
    std::span<const std::uint8_t> Buffered() const { return input_.subspan(position_); }
    void Consume(std::size_t count) { position_ += count; }

  private:
    std::span<const std::uint8_t> input_;
    std::size_t position_ = 0;
};

// Writes into a caller's buffer; as the restoring loop's sink it drops what a last match sends past
// `limit` bytes, as a compressor's it throws BufferFull rather than write past its end. It shows
// its room, so that the codec restores whole stretches and hands over the code bytes in runs.
class BufferSink {
  public:
    BufferSink(std::uint8_t* buffer, std::size_t capacity, std::size_t limit)
        : buffer_(buffer), capacity_(capacity), limit_(limit) {}

    static constexpr bool acceptsRuns = true;
    void operator()(std::uint8_t* bytes, std::uint16_t count, std::uint16_t& transferred) {
        transferred = count;
        const std::size_t n = std::min<std::size_t>(count, limit_ - written_);
        if (n > capacity_ - written_) throw BufferFull{};
        if (n != 0) std::memcpy(buffer_ + written_, bytes, n);
        written_ += n;
    }
    // What the buffer still holds; any number of bytes when the limit lies within it, as those
    // past the limit are dropped.
    std::size_t Room() const { return limit_ <= capacity_ ? SIZE_MAX : capacity_ - written_; }
    std::size_t Written() const { return written_; }

  private:
    std::uint8_t* buffer_;
    std::size_t capacity_;
    std::size_t limit_;
    std::size_t written_ = 0;
};

// Appends to a vector; as the restoring loop's sink it drops what a last match sends past a
// `limit` of bytes in the vector. The vector grows as it must, so the room is unbounded.
class VectorSink {
  public:
    VectorSink(std::vector<std::uint8_t>& out, std::size_t limit) : out_(out), limit_(limit) {}

    static constexpr bool acceptsRuns = true;
    void operator()(std::uint8_t* bytes, std::uint16_t count, std::uint16_t& transferred) {
        transferred = count;
        const std::size_t n = std::min<std::size_t>(count, limit_ - out_.size());
        out_.insert(out_.end(), bytes, bytes + n);
    }
    std::size_t Room() const { return SIZE_MAX; }

  private:
    std::vector<std::uint8_t>& out_;
    std::size_t limit_;
};

}  // namespace vintu::detail

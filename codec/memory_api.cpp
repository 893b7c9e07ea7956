// In-memory helpers over Compress and Uncompress: a byte span in, a byte vector out, with or
// without the size header. They detect a code stream that is too short, which the codec cannot.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vintu/vintu.hpp"

namespace vintu {
namespace {

// Each symbol code is at least one bit and each match (at most MaxMatch bytes) takes a symbol
// and an offset code of at least nine bits, so no bit of a stream yields more than six bytes.
// Reserving by this bound keeps a forged size header from reserving gigabytes for a few bytes.
constexpr std::size_t MaxBytesPerStreamBit = 6;

void RefuseOversizedInput(std::span<const std::uint8_t> input) {
    if (input.size() > MaxInputBytes) {
        throw std::length_error("vintu: input longer than 2147483647 bytes");
    }
}

// Serves the stream and counts requests past its end. The bit reader runs up to 16 bits ahead
// and its last read is always a single bit, so restoring a complete stream asks exactly once
// past the end; a second such request means the decoder is about to use a bit the stream does
// not hold. Stopping there also bounds the work a short stream with a large size can cause.
class StreamSource {
  public:
    explicit StreamSource(std::span<const std::uint8_t> stream) : stream_(stream) {}

    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        const std::size_t left = stream_.size() - position_;
        if (left == 0 && ++requestsPastEnd_ > 1) {
            throw StreamError(StreamError::Fault::ShortStream,
                              "vintu: code stream ends before the promised length");
        }
        const std::size_t n = std::min<std::size_t>(count, left);
        if (n != 0) std::memcpy(buffer, stream_.data() + position_, n);
        position_ += n;
        transferred = static_cast<std::uint16_t>(n);
    }

    // The bytes not yet requested: the expander reads them in place.
    std::span<const std::uint8_t> Buffered() const { return stream_.subspan(position_); }
    void Consume(std::size_t count) { position_ += count; }

  private:
    std::span<const std::uint8_t> stream_;
    std::size_t position_ = 0;
    unsigned requestsPastEnd_ = 0;
};

// Serves the input, and shows it ahead to the match workers: it is all in memory.
class InputSource {
  public:
    explicit InputSource(std::span<const std::uint8_t> input) : input_(input) {}

    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        const std::size_t n = std::min<std::size_t>(count, input_.size() - position_);
        if (n != 0) std::memcpy(buffer, input_.data() + position_, n);
        position_ += n;
        transferred = static_cast<std::uint16_t>(n);
    }

    static constexpr std::size_t peekLimit = SIZE_MAX;
    bool CanPeek() const { return true; }
    std::size_t Peek(std::uint8_t* buffer, std::size_t count) {
        const std::size_t n = std::min(count, input_.size() - shown_);
        if (n != 0) std::memcpy(buffer, input_.data() + shown_, n);
        shown_ += n;
        return n;
    }

  private:
    std::span<const std::uint8_t> input_;
    std::size_t position_ = 0;
    std::size_t shown_ = 0;
};

void CompressInto(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> input,
                  CompressOptions options) {
    InputSource source(input);
    auto sink = [&out](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        out.insert(out.end(), buffer, buffer + count);
        transferred = count;
    };
    std::int32_t count = 0;
    Compress(count, source, sink, options);
}

}  // namespace

std::vector<std::uint8_t> CompressBytes(std::span<const std::uint8_t> input,
                                        CompressOptions options) {
    RefuseOversizedInput(input);
    std::vector<std::uint8_t> out;
    out.reserve(input.size() / 2 + 16);
    CompressInto(out, input, options);
    return out;
}

std::vector<std::uint8_t> UncompressBytes(std::span<const std::uint8_t> stream, std::int32_t size) {
    std::vector<std::uint8_t> out;
    if (size <= 0) return out;
    const auto target = static_cast<std::size_t>(size);
    const std::size_t bound = (stream.size() + 1) * 8 * MaxBytesPerStreamBit;
    out.reserve(std::min(target, bound));

    StreamSource source(stream);
    auto sink = [&out, target](std::uint8_t* buffer, std::uint16_t count,
                               std::uint16_t& transferred) {
        // Bytes a last match sends beyond the size are dropped.
        const std::size_t n = std::min<std::size_t>(count, target - out.size());
        out.insert(out.end(), buffer, buffer + n);
        transferred = count;
    };
    Uncompress(size, source, sink);
    return out;
}

std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> input, CompressOptions options) {
    RefuseOversizedInput(input);
    const auto header = EncodeSizeHeader(static_cast<std::int32_t>(input.size()));
    std::vector<std::uint8_t> out(header.begin(), header.end());
    out.reserve(SizeHeaderBytes + input.size() / 2 + 16);
    CompressInto(out, input, options);
    return out;
}

std::vector<std::uint8_t> Unpack(std::span<const std::uint8_t> packed) {
    if (packed.size() < SizeHeaderBytes) {
        throw StreamError(StreamError::Fault::ShortHeader,
                          "vintu: fewer than four bytes, no size header");
    }
    const std::int32_t size = DecodeSizeHeader(packed.first<SizeHeaderBytes>());
    return UncompressBytes(packed.subspan(SizeHeaderBytes), size);
}

}  // namespace vintu

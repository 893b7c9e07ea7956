// SPDX-License-Identifier: MIT
// vintu: the public C++ interface of the codec. It includes no internal and no platform header.
// The codec never touches a file: every byte passes through the caller's transfer callbacks or
// buffers, and all of its state lives in what each call owns. The callback calls take a
// TransferProc here; vintu/streaming.hpp has them as templates that accept any callable (and the
// optional protocols of vintu/protocols.hpp). vintu/vintu.h is the C interface.
#pragma once

#if __cplusplus < 202002L
#error "vintu's C++ interface needs C++20 (-std=c++20); C and other standards can use vintu.h"
#endif

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "vintu/vintu.h"

namespace vintu {

// A byte-transfer callback: (buffer, count, transferred); the rules are those of
// TransferCallback in vintu/protocols.hpp. This is the type-erased form.
using TransferProc =
    std::function<void(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred)>;

// How a compression runs. workers is the most threads of its own a call may run, used by the
// levels that can use it; level 6 runs on the caller's thread, whatever the count. Any count is
// accepted, and the stream never depends on it.
// level chooses how matches are found (1 fastest, 9 smallest); level 6, the default, is the
// exact stream of every earlier version. Any other value is refused with std::invalid_argument.
inline constexpr int MinLevel = VINTU_LEVEL_MIN;
inline constexpr int DefaultLevel = VINTU_LEVEL_DEFAULT;
inline constexpr int MaxLevel = VINTU_LEVEL_MAX;

struct CompressOptions {
    unsigned workers = 0;
    int level = DefaultLevel;
};

// The processors this process may run on (a container or a pinned job restricts them), as a
// worker count: 0 on a single processor.
VINTU_API unsigned SuggestedWorkers() noexcept;

// The callback calls, as vintu/streaming.hpp describes them, over type-erased callbacks.
VINTU_API void Compress(std::int32_t& count, const TransferProc& source, const TransferProc& sink,
                        CompressOptions options = {});
VINTU_API void CompressChecked(std::int32_t& count, const TransferProc& source,
                               const TransferProc& sink, CompressOptions options = {});
VINTU_API void Uncompress(std::int32_t size, const TransferProc& source, const TransferProc& sink);
VINTU_API void UncompressChecked(std::int32_t size, const TransferProc& source,
                                 const TransferProc& sink);

// What a failed memory request for the workspace does. The handler is called with the size of
// the request that failed and must not return: it may end the process (the command-line tool
// does, with failure stop 203) or throw. Without a handler the codec throws std::bad_alloc,
// so a library never ends its host. The setting is process-wide; returns the previous one.
using MemoryFailureHandler = void (*)(std::size_t requestedBytes);
VINTU_API MemoryFailureHandler SetMemoryFailureHandler(MemoryFailureHandler handler) noexcept;

// In-memory helpers. Each call runs the codec once with a workspace of its own, so they may run
// on several threads at once. A failed memory request does what SetMemoryFailureHandler chose
// (by default std::bad_alloc is thrown).

// Length of the size header that starts a compressed file: the restored length as a
// 32-bit signed integer, least significant byte first.
inline constexpr std::size_t SizeHeaderBytes = 4;

// The longest input the size header can describe.
inline constexpr std::size_t MaxInputBytes = VINTU_MAX_INPUT_BYTES;

inline std::array<std::uint8_t, SizeHeaderBytes> EncodeSizeHeader(std::int32_t size) {
    const auto bits = static_cast<std::uint32_t>(size);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

inline std::int32_t DecodeSizeHeader(std::span<const std::uint8_t, SizeHeaderBytes> header) {
    const std::uint32_t bits = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                               std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
    return static_cast<std::int32_t>(bits);
}

// Thrown by UncompressBytes and Unpack when the input ends before the bytes it promises.
class StreamError : public std::runtime_error {
  public:
    enum class Fault {
        ShortHeader,  // fewer than SizeHeaderBytes bytes: there is no size header
        ShortStream,  // the code stream ran out before the promised length was restored
        BadHeader,    // a whole file whose size header is negative, which no compressor writes
    };
    StreamError(Fault fault, const char* message) : std::runtime_error(message), fault_(fault) {}
    Fault fault() const noexcept { return fault_; }

  private:
    Fault fault_;
};

// The longest code stream an input of n bytes can yield (derived from the longest code the
// model can build), 0 for n > MaxInputBytes; PackBound adds the size header. A buffer of this
// size always holds the result of CompressInto or PackInto.
VINTU_API std::size_t CompressBound(std::size_t n) noexcept;
VINTU_API std::size_t PackBound(std::size_t n) noexcept;

// The code stream for input, without a size header. Throws std::length_error for an input
// longer than MaxInputBytes, whose length UncompressBytes could not be told.
VINTU_API std::vector<std::uint8_t> CompressBytes(std::span<const std::uint8_t> input,
                                                  CompressOptions options = {});

// Restores exactly max(size, 0) bytes from a code stream. Throws StreamError (ShortStream) if
// restoring them would read past the end of the stream; a stream whose last match runs past
// size is cut to size. A size of 0 still reads the one code every stream holds (an empty
// stream is cut); a negative size restores nothing and reads nothing. Any other malformed
// stream restores as whatever its bits say.
VINTU_API std::vector<std::uint8_t> UncompressBytes(std::span<const std::uint8_t> stream,
                                                    std::int32_t size);

// A whole compressed file: the size header followed by the code stream. Throws
// std::length_error for an input longer than MaxInputBytes.
VINTU_API std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> input,
                                         CompressOptions options = {});

// Restores a whole compressed file, reading the length from its size header; a length of zero
// gives an empty result. Throws StreamError: ShortHeader for fewer than four bytes, BadHeader
// for a negative length, ShortStream for a code stream that runs out before that many bytes
// are restored (or, for a length of zero, before its one code).
VINTU_API std::vector<std::uint8_t> Unpack(std::span<const std::uint8_t> packed);

// The same four into a caller's buffer. Each throws std::length_error when the output cannot
// hold the result (nothing is written past its end), besides what the forms above throw.
// CompressInto and PackInto return the length written; a buffer of CompressBound(input.size())
// or PackBound(input.size()) bytes always suffices.
VINTU_API std::size_t CompressInto(std::span<const std::uint8_t> input,
                                   std::span<std::uint8_t> output, CompressOptions options = {});
VINTU_API std::size_t PackInto(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                               CompressOptions options = {});
// Restores max(size, 0) bytes into the start of output; returns how many bytes of the stream
// were taken (bytes after them are not part of it).
VINTU_API std::size_t UncompressInto(std::span<const std::uint8_t> stream, std::int32_t size,
                                     std::span<std::uint8_t> output);
// Restores a whole file into the start of output and returns its length; DecodeSizeHeader
// tells the length to make room for.
VINTU_API std::size_t UnpackInto(std::span<const std::uint8_t> packed,
                                 std::span<std::uint8_t> output);

// Any contiguous range of std::uint8_t, char or std::byte is taken as input (std::string,
// std::vector<char>, std::array<std::byte, N> ...), and any such range of non-const bytes as
// output.
// clang-format off
template <class T>
concept ByteLike = std::same_as<std::remove_cv_t<T>, std::uint8_t> ||
                   std::same_as<std::remove_cv_t<T>, char> ||
                   std::same_as<std::remove_cv_t<T>, unsigned char> ||
                   std::same_as<std::remove_cv_t<T>, std::byte>;
// clang-format on

template <class R>
concept ByteRange = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
    ByteLike<std::ranges::range_value_t<R>>;

template <class R>
concept WritableByteRange =
    ByteRange<R> && !std::is_const_v<std::remove_reference_t<std::ranges::range_reference_t<R>>>;

template <ByteRange R>
std::span<const std::uint8_t> AsBytes(const R& range) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(std::ranges::data(range)),
            std::ranges::size(range)};
}

template <WritableByteRange R>
std::span<std::uint8_t> AsWritableBytes(R&& range) noexcept {
    return {reinterpret_cast<std::uint8_t*>(std::ranges::data(range)), std::ranges::size(range)};
}

template <ByteRange R>
std::vector<std::uint8_t> CompressBytes(const R& input, CompressOptions options = {}) {
    return CompressBytes(AsBytes(input), options);
}
template <ByteRange R>
std::vector<std::uint8_t> UncompressBytes(const R& stream, std::int32_t size) {
    return UncompressBytes(AsBytes(stream), size);
}
template <ByteRange R>
std::vector<std::uint8_t> Pack(const R& input, CompressOptions options = {}) {
    return Pack(AsBytes(input), options);
}
template <ByteRange R>
std::vector<std::uint8_t> Unpack(const R& packed) {
    return Unpack(AsBytes(packed));
}
template <ByteRange R, WritableByteRange W>
std::size_t CompressInto(const R& input, W&& output, CompressOptions options = {}) {
    return CompressInto(AsBytes(input), AsWritableBytes(output), options);
}
template <ByteRange R, WritableByteRange W>
std::size_t PackInto(const R& input, W&& output, CompressOptions options = {}) {
    return PackInto(AsBytes(input), AsWritableBytes(output), options);
}
template <ByteRange R, WritableByteRange W>
std::size_t UncompressInto(const R& stream, std::int32_t size, W&& output) {
    return UncompressInto(AsBytes(stream), size, AsWritableBytes(output));
}
template <ByteRange R, WritableByteRange W>
std::size_t UnpackInto(const R& packed, W&& output) {
    return UnpackInto(AsBytes(packed), AsWritableBytes(output));
}

}  // namespace vintu

// vintu: the public interface of the codec, and the only header a caller includes.
// The codec never touches a file: every byte passes through the caller's transfer callbacks,
// and all of its state lives in a workspace obtained on entry and released on exit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vintu/detail/compressor.hpp"
#include "vintu/detail/expander.hpp"

namespace vintu {

// A byte-transfer callback: (buffer, count, transferred).
//  - As a source it copies up to count bytes into buffer and sets transferred to the number
//    copied; fewer than count means the input is exhausted. It may be called again after it
//    has reported the end, and must keep reporting it.
//  - As a sink it takes count bytes from buffer; the codec ignores the transferred value.
//  - The codec passes count 1, and calls the callbacks synchronously on the caller's thread,
//    from inside Compress or Uncompress. The one exception is a sink class that declares
//    `static constexpr bool acceptsRuns = true;`: Uncompress hands it the bytes of each match
//    (3 to 60) in one call, which must have the effect of that many one-byte calls.
//  - A source class may also show its bytes before they are requested, with
//    `bool CanPeek() const`, `std::size_t Peek(std::uint8_t* buffer, std::size_t count)` (copies
//    the next bytes after those shown so far, fewer than count only at the end of the input) and
//    `static constexpr std::size_t peekLimit` (the most it can hold shown but not yet requested).
//    When the caller asks for workers (CompressOptions), Compress then runs its match search on
//    that many threads of its own ahead of the coding; the requests, the sink calls and the
//    stream stay exactly the same, and the callbacks are still called only on the caller's
//    thread. CompressBytes and Pack do this.
//  - A source class may lend the bytes it holds: `std::span<const std::uint8_t> Buffered()
//    const` returns the bytes its next one-byte requests would deliver, if serving them has no
//    other effect, and `void Consume(std::size_t n)` has the effect of n such requests.
//    Uncompress then reads those bytes in place and consumes, once per stretch of codes, the
//    bytes it would have requested one at a time by then; it may consume them later than it
//    would have requested them, but never earlier, and every request it still makes comes
//    exactly when it would have. UncompressBytes and Unpack do this.
// TransferProc is the type-erased form; Compress and Uncompress accept any callable with this
// signature directly (capturing lambdas included), which lets the compiler inline it.
using TransferProc =
    std::function<void(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred)>;

// How a compression runs. workers = 0 (the default) runs it on the caller's thread alone;
// workers >= 2 lets the codec run its match search on up to that many threads of its own during
// the call (at most four; none for a source that cannot show its bytes ahead or an input too
// short to share out, and one is taken as none, as a single worker is slower than the caller's
// thread alone). The stream is the same either way.
struct CompressOptions {
    unsigned workers = 0;
};

// Compresses everything the source delivers into a code stream sent to the sink, and stores in
// count the number of bytes the source delivered. The sink sees only the code stream; a caller
// that stores a file writes the 4-byte size header itself. An empty source still yields one
// code (two bytes).
template <class Source, class Sink>
void Compress(std::int32_t& count, Source&& source, Sink&& sink, CompressOptions options = {}) {
    count = detail::CompressStream(source, sink, options.workers);
}

// Restores size bytes from the code stream that the source delivers, sending them to the sink
// one at a time. A size of 0 or less requests nothing and sends nothing. A malformed stream is
// decoded as whatever it says, and a source that runs dry supplies zero bits, so the sink always
// receives at least size bytes (at most 59 more, if the stream's last match runs past size).
template <class Source, class Sink>
void Uncompress(std::int32_t size, Source&& source, Sink&& sink) {
    detail::ExpandStream(size, source, sink);
}

// What a failed memory request for the workspace does. The handler is called with the size of
// the request that failed and must not return: it may end the process (the command-line tool
// does, with failure stop 203) or throw. Without a handler the codec throws std::bad_alloc,
// so a library never ends its host. The setting is process-wide; returns the previous one.
using MemoryFailureHandler = void (*)(std::size_t requestedBytes);
MemoryFailureHandler SetMemoryFailureHandler(MemoryFailureHandler handler) noexcept;

// In-memory helpers. Each call runs the codec once on the caller's thread with a workspace of
// its own, so they may run on several threads at once. A failed memory request does what
// SetMemoryFailureHandler chose (by default std::bad_alloc is thrown).

// Length of the size header that starts a compressed file: the uncompressed length as a
// 32-bit signed integer, least significant byte first.
inline constexpr std::size_t SizeHeaderBytes = 4;

// The longest input the size header can describe.
inline constexpr std::size_t MaxInputBytes = 0x7FFFFFFF;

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
    };
    StreamError(Fault fault, const char* message) : std::runtime_error(message), fault_(fault) {}
    Fault fault() const noexcept { return fault_; }

  private:
    Fault fault_;
};

// The code stream for input, without a size header. Throws std::length_error for an input
// longer than MaxInputBytes, whose length UncompressBytes could not be told.
std::vector<std::uint8_t> CompressBytes(std::span<const std::uint8_t> input,
                                        CompressOptions options = {});

// Restores exactly max(size, 0) bytes from a code stream. Throws StreamError (ShortStream) if
// restoring them would read past the end of the stream; a stream whose last match runs past
// size is cut to size. Any other malformed stream restores as whatever its bits say.
std::vector<std::uint8_t> UncompressBytes(std::span<const std::uint8_t> stream, std::int32_t size);

// A whole compressed file: the size header followed by the code stream. Throws
// std::length_error for an input longer than MaxInputBytes.
std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> input, CompressOptions options = {});

// Restores a whole compressed file, reading the length from its size header; a length of zero
// or less gives an empty result. Throws StreamError: ShortHeader for fewer than four bytes,
// ShortStream for a code stream that runs out before that many bytes are restored.
std::vector<std::uint8_t> Unpack(std::span<const std::uint8_t> packed);

}  // namespace vintu

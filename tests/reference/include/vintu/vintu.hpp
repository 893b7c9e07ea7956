// SPDX-License-Identifier: MIT
// vintu: the public interface of the codec, and the only header a caller includes.
// The codec never touches a file: every byte passes through the caller's transfer callbacks,
// and all of its state lives in a workspace obtained on entry and released on exit.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "vintu/detail/compressor.hpp"
#include "vintu/detail/expander.hpp"

namespace vintu {

// A byte-transfer callback: (buffer, count, transferred).
//  - As a source it copies up to count bytes into buffer and sets transferred to the number
//    copied; fewer than count means the input is exhausted. It may be called again after it
//    has reported the end, and must keep reporting it.
//  - As a sink it takes count bytes from buffer; the codec ignores the transferred value.
//  - The codec always passes count 1, and calls the callbacks synchronously on the caller's
//    thread, from inside Compress or Uncompress.
// TransferProc is the type-erased form; Compress and Uncompress accept any callable with this
// signature directly (capturing lambdas included), which lets the compiler inline it.
using TransferProc =
    std::function<void(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred)>;

// Compresses everything the source delivers into a code stream sent to the sink, and stores in
// count the number of bytes the source delivered. The sink sees only the code stream; a caller
// that stores a file writes the 4-byte size header itself. An empty source still yields one
// code (two bytes).
template <class Source, class Sink>
void Compress(std::int32_t& count, Source&& source, Sink&& sink) {
    count = detail::CompressStream(source, sink);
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

}  // namespace vintu

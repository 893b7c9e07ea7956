// SPDX-License-Identifier: MIT
// The callback restore as a driver of the one restoring engine (the resumable context of
// restore_stream.cpp): the caller's source and sink behind two small interfaces, which the
// templates of vintu/streaming.hpp fill in from any callable and the protocols it offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vintu/vintu.h"

namespace vintu::detail {

class RestoreSource {
  public:
    // One request of one byte; false when the source delivered none.
    virtual bool Request(std::uint8_t& byte) = 0;
    // The bytes the next requests would deliver with no other effect (LendsBytes), and the
    // effect of n such requests; a source that lends nothing shows none.
    virtual std::span<const std::uint8_t> Lent() { return {}; }
    virtual void Consume(std::size_t) {}

  protected:
    ~RestoreSource() = default;
};

class RestoreSink {
  public:
    // Takes n restored bytes, with the effect of n one-byte calls of the caller's sink. They
    // are a copy of the history, so a sink that writes into them changes nothing restored later.
    virtual void Send(std::uint8_t* bytes, std::size_t n) = 0;
    // Whether the sink promises not to change the bytes it is handed (ShowsRoom): it may then
    // be handed the history itself, with no copy.
    virtual bool TakesLine() const { return false; }

  protected:
    ~RestoreSink() = default;
};

// Restores size bytes (nothing, and no request, for 0 or less) from the source to the sink,
// the last match whole, a source that runs dry read on as zero bytes. Each request is made
// where a reader one byte ahead of the bits it uses makes it: as a bit of byte k is first
// needed, byte k + 1 is requested, and every restored byte of the codes before has been sent.
void RestoreThrough(std::int32_t size, RestoreSource& source, RestoreSink& sink);

// The one-shot restore of a raw stream held in memory: exactly size bytes (size >= 0; 0 reads
// the one code of an empty stream) into dst; taken gets the stream's bytes taken.
// VINTU_ERROR_TRUNCATED when restoring needs a bit past the stream. dst may be shorter than
// size only by what the stream cannot hold: no bit yields more than MaxBytesPerStreamBit bytes,
// so a stream of n bytes restores at most (n + 1) * 8 * MaxBytesPerStreamBit before it is found
// cut. A refused memory request goes to the memory failure handler, as for the callback calls.
inline constexpr std::size_t MaxBytesPerStreamBit = 6;
vintu_result RestoreInMemory(std::span<const std::uint8_t> stream, std::span<std::uint8_t> dst,
                             std::int32_t size, std::size_t& taken);

}  // namespace vintu::detail

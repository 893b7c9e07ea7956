// SPDX-License-Identifier: MIT
// The one-shot driver of the one restoring engine (the resumable context of
// restore_stream.cpp); its callback driver, RestoreThrough, is declared beside the templates
// that call it, in vintu/streaming.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vintu/vintu.h"

namespace vintu::detail {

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

// Expander loop: reads the code stream and sends the restored bytes to the sink one at a time
// until it has produced the requested count. The last match is always copied whole, so a
// stream whose last match runs past the count yields up to 59 bytes more. A sink that declares
// `static constexpr bool acceptsRuns = true` gets the bytes of a match in one call instead,
// which must have the effect of that many one-byte calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "vintu/detail/bit_io.hpp"
#include "vintu/detail/constants.hpp"
#include "vintu/detail/huffman_model.hpp"
#include "vintu/detail/offset_coder.hpp"
#include "vintu/detail/workspace.hpp"

namespace vintu::detail {

template <class Sink>
concept TakesRuns = requires {
    requires std::remove_cvref_t<Sink>::acceptsRuns;
};

// Copies a match of `length` bytes from `from` to `r` in the window, byte by byte so that a near
// match copies what it has just written, and into run.
inline void CopyMatch(std::uint8_t* window, unsigned from, unsigned r, unsigned length,
                      std::uint8_t* run) {
    for (unsigned k = 0; k < length; ++k) {
        std::uint8_t byte = window[Wrap(from + k)];
        run[k] = byte;
        window[Wrap(r + k)] = byte;
    }
}

template <class Source, class Sink>
void ExpandStream(std::int32_t size, Source& source, Sink& sink) {
    Workspace ws;  // the match trees are obtained too but never used
    BitReader<Source> reader(source);
    std::uint8_t* window = ws.window.get();
    auto send = [&sink](std::uint8_t byte) {
        std::uint16_t transferred = 0;
        sink(&byte, 1, transferred);
    };

    InitModel(ws);
    CodeIndex index;
    IndexModel(ws, index);
    std::memset(window, FillByte, StartPosition);
    unsigned r = StartPosition;
    // Counted in 64 bits: a last match that starts just below a size near 2^31 - 1 would
    // carry a 32-bit count past its limit.
    std::int64_t count = 0;

    while (count < size) {
        unsigned c = DecodeSymbol(reader, ws, index);
        if (c < FirstLengthSymbol) {
            send(static_cast<std::uint8_t>(c));
            window[r] = static_cast<std::uint8_t>(c);
            r = Wrap(r + 1);
            ++count;
        } else {
            unsigned from = Wrap(r - DecodeOffset(reader) - 1);
            unsigned length = c - LengthBias;
            if constexpr (TakesRuns<Sink>) {
                std::uint8_t run[MaxMatch];
                CopyMatch(window, from, r, length, run);
                std::uint16_t transferred = 0;
                sink(run, static_cast<std::uint16_t>(length), transferred);
                r = Wrap(r + length);
            } else {
                for (unsigned k = 0; k < length; ++k) {
                    // Byte by byte: a near match copies what it has just written.
                    std::uint8_t byte = window[Wrap(from + k)];
                    send(byte);
                    window[r] = byte;
                    r = Wrap(r + 1);
                }
            }
            count += length;
        }
    }
}

}  // namespace vintu::detail

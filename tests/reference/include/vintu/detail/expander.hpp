// SPDX-License-Identifier: MIT
// Expander loop: reads the code stream and sends the restored bytes to the sink one at a time
// until it has produced the requested count. The last match is always copied whole, so a
// stream whose last match runs past the count yields up to 59 bytes more.
#pragma once

#include <cstdint>
#include <cstring>

#include "vintu/detail/bit_io.hpp"
#include "vintu/detail/constants.hpp"
#include "vintu/detail/huffman_model.hpp"
#include "vintu/detail/offset_coder.hpp"
#include "vintu/detail/workspace.hpp"

namespace vintu::detail {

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
    std::memset(window, FillByte, StartPosition);
    unsigned r = StartPosition;
    std::int32_t count = 0;

    while (count < size) {
        unsigned c = DecodeSymbol(reader, ws);
        if (c < FirstLengthSymbol) {
            send(static_cast<std::uint8_t>(c));
            window[r] = static_cast<std::uint8_t>(c);
            r = Wrap(r + 1);
            ++count;
        } else {
            unsigned from = Wrap(r - DecodeOffset(reader) - 1);
            unsigned length = c - LengthBias;
            for (unsigned k = 0; k < length; ++k) {
                // Byte by byte: a near match copies what it has just written.
                std::uint8_t byte = window[Wrap(from + k)];
                send(byte);
                window[r] = byte;
                r = Wrap(r + 1);
            }
            count += static_cast<std::int32_t>(length);
        }
    }
}

}  // namespace vintu::detail

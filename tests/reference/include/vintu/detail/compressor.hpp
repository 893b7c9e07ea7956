// SPDX-License-Identifier: MIT
// Compressor loop: pulls the input one byte at a time into the ring window behind a 60-byte
// look-ahead, and sends for each position either a literal or a match length and offset. The
// order of source requests is part of the contract: one 60-byte fill, one request per code
// while input lasts, and one more (failing) request per code after the input is exhausted.
#pragma once

#include <cstdint>
#include <cstring>

#include "vintu/detail/bit_io.hpp"
#include "vintu/detail/constants.hpp"
#include "vintu/detail/huffman_model.hpp"
#include "vintu/detail/match_finder.hpp"
#include "vintu/detail/offset_coder.hpp"
#include "vintu/detail/workspace.hpp"

namespace vintu::detail {

// Returns the number of bytes the source delivered.
template <class Source, class Sink>
std::int32_t CompressStream(Source& source, Sink& sink) {
    Workspace ws;
    BitWriter<Sink> writer(sink);
    std::uint8_t* window = ws.window.get();
    auto request = [&source](std::uint8_t& byte) {
        std::uint16_t transferred = 0;
        source(&byte, 1, transferred);
        return transferred != 0;
    };

    ws.bytesIn = 0;
    InitModel(ws);
    ResetTrees(ws);
    unsigned s = 0;
    unsigned r = StartPosition;
    std::memset(window, FillByte, StartPosition);

    // The look-ahead; positions past the input keep the workspace's zero fill.
    std::int16_t len = 0;
    for (std::uint8_t byte; len < MaxMatch && request(byte); ++len)
        window[r + len] = byte;
    ws.bytesIn = len;

    // Strings of spaces that end in the first input bytes, so early matches can reach them.
    for (unsigned i = 1; i <= MaxMatch; ++i)
        InsertString(ws, r - i);
    InsertString(ws, r);

    do {
        if (ws.matchLength > len) ws.matchLength = len;
        if (ws.matchLength < static_cast<std::int16_t>(MinMatch)) {
            ws.matchLength = 1;
            EncodeSymbol(writer, ws, window[r]);
        } else {
            EncodeSymbol(writer, ws, static_cast<unsigned>(ws.matchLength) + LengthBias);
            EncodeOffset(writer, static_cast<unsigned>(ws.matchOffset));
        }

        const auto last = static_cast<unsigned>(ws.matchLength);
        unsigned i = 0;
        for (std::uint8_t byte; i < last && request(byte); ++i) {
            DeleteString(ws, s);
            window[s] = byte;
            if (s < MaxMatch - 1) window[s + WindowSize] = byte;  // the mirror after the ring
            s = Wrap(s + 1);
            r = Wrap(r + 1);
            InsertString(ws, r);
        }
        ws.bytesIn += static_cast<std::int32_t>(i);

        // Input exhausted: drain the look-ahead.
        for (; i < last; ++i) {
            DeleteString(ws, s);
            s = Wrap(s + 1);
            r = Wrap(r + 1);
            if (--len != 0) InsertString(ws, r);
        }
    } while (len > 0);

    writer.FlushBits();
    return ws.bytesIn;
}

}  // namespace vintu::detail

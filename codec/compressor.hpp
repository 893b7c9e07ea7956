// SPDX-License-Identifier: MIT
// Compressor loop: pulls the input one byte at a time into the ring window behind a 60-byte
// look-ahead, and sends for each position either a literal or a match length and offset. The
// order of source requests is part of the contract, and every request asks for one byte: the
// look-ahead is filled with one request per byte (60 of them, or fewer and a failing one when the
// input is shorter); then, while input lasts, each code makes one request per byte it covers (1
// for a literal, the match length for a match), stopping at the first request that fails; every
// code after that makes exactly one request, which fails.
// The end of the input is final: once a request has come back empty, later requests are still
// made but whatever they deliver is dropped, so a source that resumes after its end cannot put
// bytes into the stream that the count or the window never saw.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>

#include "bit_io.hpp"
#include "constants.hpp"
#include "huffman_model.hpp"
#include "level_coder.hpp"
#include "match_finder.hpp"
#include "offset_coder.hpp"
#include "vintu/protocols.hpp"
#include "vintu/vintu.hpp"
#include "workspace.hpp"

namespace vintu::detail {

// The count of bytes delivered, held at INT32_MAX if it outgrows a 32-bit count.
inline std::int32_t CountIn(std::int32_t bytesIn, unsigned more) {
    return bytesIn > INT32_MAX - static_cast<std::int32_t>(more)
               ? INT32_MAX
               : bytesIn + static_cast<std::int32_t>(more);
}

// Sends the code at a position: its match, cut to the look-ahead left, or the literal when that
// is shorter than MinMatch, counted then as a match of length 1.
template <class Writer>
void SendCode(Writer& writer, Workspace& ws, CodeBook& book, std::uint8_t literal,
              std::int16_t len) {
    if (ws.matchLength > len) ws.matchLength = len;
    if (ws.matchLength < static_cast<std::int16_t>(MinMatch)) {
        ws.matchLength = 1;
        EncodeSymbol(writer, ws, book, literal);
    } else {
        EncodeSymbol(writer, ws, book, static_cast<unsigned>(ws.matchLength) + LengthBias);
        EncodeOffset(writer, static_cast<unsigned>(ws.matchOffset));
    }
}

// The start of either loop: the model and its book, the window filled with spaces up to the
// first write position, and the look-ahead read behind it (positions past the input keep the
// workspace's zero fill). Returns the look-ahead's length.
template <class Request>
std::int16_t StartCoding(Workspace& ws, CodeBook& book, Request& request) {
    std::uint8_t* window = ws.window.get();
    ws.bytesIn = 0;
    InitModel(ws);
    BookModel(ws, book);
    std::memset(window, FillByte, StartPosition);
    std::int16_t len = 0;
    for (std::uint8_t byte; len < MaxMatch && request(byte); ++len)
        window[StartPosition + len] = byte;
    ws.bytesIn = len;
    return len;
}

// The loop with the match trees in the workspace, as a coder that is handed its input rather
// than asking for it, so that one core serves both the pull-based Compress (below) and the
// push-based stream context: Start takes the look-ahead, then each Code sends the code at the
// current position and says how many bytes the next Advance takes; fewer than that means the
// input has ended. The steps are those of the loop, in its order, so the stream is the same
// however the bytes arrive.
template <class Sink>
class SerialCoder {
  public:
    SerialCoder(Workspace& ws, Sink& sink) : ws_(ws), writer_(sink) {}

    // Reads the look-ahead through request (up to MaxMatch bytes, fewer at the end of input).
    template <class Request>
    void Start(Request& request) {
        len_ = StartCoding(ws_, book_, request);
        ResetTrees(ws_);
        // Strings of spaces that end in the first input bytes, so early matches can reach them.
        for (unsigned i = 1; i <= MaxMatch; ++i)
            InsertString(ws_, r_ - i);
        InsertString(ws_, r_);
    }

    // The code's symbol is counted here, before the window slides over the code's bytes: the
    // count is the chain each next code waits on, and the slide, which does not depend on it,
    // runs in its shadow. Measured in one process against this order (bench/alternate.sh, the
    // corpus and 2 MB of text and of machine code): the count after the slide was 0.7-2.8%
    // slower, and 32 codes chosen and slid over before they were all coded 0.8-3.5% slower.
    unsigned Code() {
        SendCode(writer_, ws_, book_, ws_.window[r_], len_);
        return static_cast<unsigned>(ws_.matchLength);
    }

    // Takes the `got` bytes that follow the look-ahead (fewer than Code asked for once the
    // input is exhausted). With oneMore, bytes[got] is the input byte after them, which the next
    // Advance will be given first.
    void Advance(const std::uint8_t* bytes, unsigned got, bool oneMore = false) {
        const auto last = static_cast<unsigned>(ws_.matchLength);
        unsigned i = got;
        // The window slides over the bytes of one code in one go.
        if (i != 0) {
            const unsigned distance =
                last >= MinMatch ? static_cast<unsigned>(ws_.matchOffset) + 1 : 0;
            SlideWindow(ws_, s_, r_, bytes, i, distance, oneMore);
            s_ = Wrap(s_ + i);
            r_ = Wrap(r_ + i);
        }
        ws_.bytesIn = CountIn(ws_.bytesIn, i);

        // Input exhausted: drain the look-ahead.
        assert(i == last || !ws_.stepAhead);
        for (; i < last; ++i) {
            DeleteString(ws_, s_);
            s_ = Wrap(s_ + 1);
            r_ = Wrap(r_ + 1);
            if (--len_ != 0) InsertString(ws_, r_);
        }
    }

    bool Done() const { return len_ <= 0; }
    void Finish() { writer_.FlushBits(); }

  private:
    Workspace& ws_;
    BitWriter<Sink> writer_;
    CodeBook book_;
    std::int16_t len_ = 0;
    unsigned s_ = 0;
    unsigned r_ = StartPosition;
};

// The serial loop, pulling its input from the source one byte at a time, or, from a source that
// lends its bytes, reading a code's bytes in place when it holds them all: they would be
// requested back to back, so consuming them at once has the same effect. Measured on 2 MB of text
// in the tool: the one-byte requests took 4% of the instructions.
template <class Source, class Sink>
std::int32_t CompressSerial(Workspace& ws, Source& source, Sink& sink) {
    bool ended = false;
    auto request = [&source, &ended](std::uint8_t& byte) {
        std::uint16_t transferred = 0;
        source(&byte, 1, transferred);
        if (transferred == 0) ended = true;
        return !ended;
    };
    SerialCoder<Sink> coder(ws, sink);
    coder.Start(request);
    do {
        // The requests of one code come back to back, so the bytes are all taken first.
        const unsigned last = coder.Code();
        if constexpr (LendsBytes<Source>) {
            if (const std::span<const std::uint8_t> lent = source.Buffered(); lent.size() >= last) {
                coder.Advance(lent.data(), last, lent.size() > last);
                source.Consume(last);
                continue;
            }
        }
        std::uint8_t bytes[MaxMatch];
        unsigned i = 0;
        while (i < last && request(bytes[i]))
            ++i;
        coder.Advance(bytes, i);
    } while (!coder.Done());
    coder.Finish();
    return ws.bytesIn;
}

// Any other level: the level coder pushed the input in blocks, one byte a request, or in place
// from a source that lends its bytes. A source that lends may lend nothing until a request has
// made it read on; the requests then stop as soon as it lends again, or the rest of the coder's
// block would come one byte a call. After the first
// request that comes back empty, none more is made.
template <class Source, class Sink>
std::int32_t CompressLevel(Source& source, Sink& sink, unsigned workerCount, int level) {
    LevelCoder<Sink> coder(sink, level, workerCount);
    for (;;) {
        if constexpr (LendsBytes<Source>) {
            if (const std::span<const std::uint8_t> lent = source.Buffered(); !lent.empty()) {
                // Consumed before the coder is told: a full block is coded at once, and a sink
                // call may move or refill what the source lends.
                const std::span<std::uint8_t> room = coder.Room();
                const std::size_t k = lent.size() < room.size() ? lent.size() : room.size();
                std::memcpy(room.data(), lent.data(), k);
                source.Consume(k);
                coder.Filled(k);
                continue;
            }
        }
        const std::span<std::uint8_t> room = coder.Room();
        std::size_t got = 0;
        std::uint16_t transferred = 1;
        while (got < room.size()) {
            transferred = 0;
            source(room.data() + got, 1, transferred);
            if (transferred == 0) break;
            ++got;
            if constexpr (LendsBytes<Source>) {
                if (!source.Buffered().empty()) break;
            }
        }
        coder.Filled(got);
        if (transferred == 0) break;
    }
    return coder.Finish();
}

// Returns the number of bytes the source delivered, held at INT32_MAX if more were delivered
// than a 32-bit count can describe. Level 6 runs on the caller's thread, whatever workerCount.
template <class Source, class Sink>
std::int32_t CompressStream(Source& source, Sink& sink, unsigned workerCount = 0,
                            int level = DefaultLevel) {
    assert(level >= MinLevel && level <= MaxLevel);
    if (level != DefaultLevel) return CompressLevel(source, sink, workerCount, level);
    Workspace ws;
    return CompressSerial(ws, source, sink);
}

}  // namespace vintu::detail

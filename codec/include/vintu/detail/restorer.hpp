// SPDX-License-Identifier: MIT
// The restoring loop: reads the code stream and sends the restored bytes to the sink one at a time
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
#include "vintu/protocols.hpp"

namespace vintu::detail {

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

// The state of one restore, and the step that restores one symbol's bytes.
template <class Sink>
class Restorer {
  public:
    explicit Restorer(Sink& sink) : sink_(sink), window_(ws_.window.get()) {
        InitModel(ws_);
        IndexModel(ws_, index_);
        std::memset(window_, FillByte, StartPosition);
    }

    std::int64_t count() const { return count_; }

    // Reads one symbol and sends the byte or the match it stands for.
    template <class Reader>
    [[gnu::always_inline]] void RestoreSymbol(Reader& reader) {
        unsigned c = DecodeSymbol(reader, ws_, index_);
        if (c < FirstLengthSymbol) {
            Send(static_cast<std::uint8_t>(c));
            window_[r_] = static_cast<std::uint8_t>(c);
            r_ = Wrap(r_ + 1);
            ++count_;
        } else {
            unsigned from = Wrap(r_ - DecodeOffset(reader) - 1);
            unsigned length = c - LengthBias;
            if constexpr (AcceptsRuns<Sink>) {
                std::uint8_t run[MaxMatch];
                CopyMatch(window_, from, r_, length, run);
                std::uint16_t transferred = 0;
                sink_(run, static_cast<std::uint16_t>(length), transferred);
                r_ = Wrap(r_ + length);
            } else {
                for (unsigned k = 0; k < length; ++k) {
                    // Byte by byte: a near match copies what it has just written.
                    std::uint8_t byte = window_[Wrap(from + k)];
                    Send(byte);
                    window_[r_] = byte;
                    r_ = Wrap(r_ + 1);
                }
            }
            count_ += length;
        }
    }

  private:
    void Send(std::uint8_t byte) {
        std::uint16_t transferred = 0;
        sink_(&byte, 1, transferred);
    }

    Sink& sink_;
    Workspace ws_;  // the match trees are obtained too but never used
    CodeIndex index_;
    std::uint8_t* window_;
    unsigned r_ = StartPosition;
    // Counted in 64 bits: a last match that starts just below a size near 2^31 - 1 would
    // carry a 32-bit count past its limit.
    std::int64_t count_ = 0;
};

// Returns the bits the source delivered that were not taken: a caller that counts the bytes it
// delivered knows from them where the stream's last bit was.
template <class Source, class Sink>
unsigned RestoreStream(std::int32_t size, Source& source, Sink& sink) {
    Restorer<Sink> restorer(sink);
    BitReader<Source> reader(source);
    while (restorer.count() < size) {
        if constexpr (LendsBytes<Source>) {
            // Where the source lends enough bytes, their bits are read straight from them.
            if (std::span<const std::uint8_t> lent = source.Buffered();
                lent.size() >= LentBitReader<Source>::Margin) {
                LentBitReader<Source> lentReader(reader, lent);
                do {
                    lentReader.Refill();
                    restorer.RestoreSymbol(lentReader);
                } while (restorer.count() < size && lentReader.CanGoOn());
                lentReader.ConsumeAndHandBack(reader, source);
                continue;
            }
        }
        restorer.RestoreSymbol(reader);
    }
    return reader.Held();
}

}  // namespace vintu::detail

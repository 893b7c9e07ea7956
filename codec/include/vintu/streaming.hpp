// SPDX-License-Identifier: MIT
// vintu: the callback interface as templates, so that the compiler can inline a caller's
// callbacks into the codec's loops. What a source and a sink must do, and the optional protocols
// they may offer, are the concepts of vintu/protocols.hpp. The non-template forms over
// TransferProc are in vintu/vintu.hpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "vintu/detail/checked_callbacks.hpp"
#include "vintu/detail/compressor.hpp"
#include "vintu/detail/restore_drive.hpp"
#include "vintu/protocols.hpp"
#include "vintu/vintu.hpp"

namespace vintu {

namespace detail {

// The caller's source and sink as the restoring engine's driver takes them: one-byte requests
// and one-byte sends, lent bytes where the source lends them, runs within the room the sink
// shows, or of any length for a sink that takes runs.
template <class Source>
class CallbackSource final : public RestoreSource {
  public:
    explicit CallbackSource(Source& source) : source_(source) {}
    bool Request(std::uint8_t& byte) override {
        std::uint16_t transferred = 0;
        source_(&byte, 1, transferred);
        return transferred == 1;
    }
    std::span<const std::uint8_t> Lent() override {
        if constexpr (LendsBytes<Source>) {
            return source_.Buffered();
        } else {
            return {};
        }
    }
    void Consume(std::size_t n) override {
        if constexpr (LendsBytes<Source>) source_.Consume(n);
    }

  private:
    Source& source_;
};

template <class Sink>
class CallbackSink final : public RestoreSink {
  public:
    explicit CallbackSink(Sink& sink) : sink_(sink) {}
    void Send(std::uint8_t* run, std::size_t n) override {
        std::uint16_t ignored = 0;
        while (n != 0) {
            std::size_t k = 1;
            if constexpr (ShowsRoom<Sink>) {
                k = std::min<std::size_t>({n, std::max<std::size_t>(sink_.Room(), 1), 65535});
            } else if constexpr (AcceptsRuns<Sink>) {
                k = std::min<std::size_t>(n, 65535);
            }
            sink_(run, static_cast<std::uint16_t>(k), ignored);
            run += k;
            n -= k;
        }
    }
    bool TakesLine() const override { return ShowsRoom<Sink>; }

  private:
    Sink& sink_;
};

inline void RefuseUnknownLevel(int level) {
    if (level < MinLevel || level > MaxLevel)
        throw std::invalid_argument("vintu: the level is outside 1 to 9");
}
}  // namespace detail

// Compresses everything the source delivers into a code stream sent to the sink, and stores in
// count the number of bytes the source delivered, held at 2,147,483,647 if it delivered more
// (CompressChecked refuses such an input instead). The sink sees only the code stream; a caller
// that stores a file writes the 4-byte size header itself. An empty source still yields one
// code (two bytes). options.level chooses the match search and options.workers how many threads
// of its own a level that can use them may run (CompressOptions); a level outside 1 to 9 throws
// std::invalid_argument before the source is asked for anything.
template <TransferCallback Source, TransferCallback Sink>
void Compress(std::int32_t& count, Source&& source, Sink&& sink, CompressOptions options = {}) {
    detail::RefuseUnknownLevel(options.level);
    count = detail::CompressStream(source, sink, options.workers, options.level);
}

// As Compress, but throws std::length_error as soon as the source delivers more than
// MaxInputBytes, the most a size header can describe; the sink has then been given part of a
// stream, which must be discarded.
template <TransferCallback Source, TransferCallback Sink>
void CompressChecked(std::int32_t& count, Source&& source, Sink&& sink,
                     CompressOptions options = {}) {
    detail::RefuseUnknownLevel(options.level);
    detail::LimitedSource<std::remove_reference_t<Source>> limited(source, MaxInputBytes);
    count = detail::CompressStream(limited, sink, options.workers, options.level);
}

// Restores size bytes from the code stream that the source delivers, sending them to the sink
// one at a time. A size of 0 or less requests nothing and sends nothing. A malformed stream is
// decoded as whatever it says, and a source that runs dry supplies zero bits, so the sink always
// receives at least size bytes (at most 59 more, if the stream's last match runs past size).
// UncompressChecked detects a stream that runs dry instead.
template <TransferCallback Source, TransferCallback Sink>
void Uncompress(std::int32_t size, Source&& source, Sink&& sink) {
    detail::CallbackSource<std::remove_reference_t<Source>> from(source);
    detail::CallbackSink<std::remove_reference_t<Sink>> to(sink);
    detail::RestoreThrough(size, from, to);
}

// Restores exactly max(size, 0) bytes: the sink is given no byte past size. Throws StreamError
// (ShortStream) when the source reports its end a second time, which happens only when
// restoring needs a bit the stream does not hold; the sink has then been given the restored
// file's first bytes, and no invented ones.
template <TransferCallback Source, TransferCallback Sink>
void UncompressChecked(std::int32_t size, Source&& source, Sink&& sink) {
    auto cut = [] {
        return StreamError(StreamError::Fault::ShortStream,
                           "vintu: code stream ends before the promised length");
    };
    detail::EndCheckedSource<std::remove_reference_t<Source>, decltype(cut)> checked(source, cut);
    detail::ExactSink<std::remove_reference_t<Sink>> exact(sink, size);
    Uncompress(size, checked, exact);
}

}  // namespace vintu

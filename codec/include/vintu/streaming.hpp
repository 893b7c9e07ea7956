// SPDX-License-Identifier: MIT
// vintu: the callback interface as templates over any callable, so that a source or sink class
// is served through the protocols it offers (lent bytes, runs, room). What a source and a sink
// must do, and those protocols, are the concepts of vintu/protocols.hpp. The non-template forms
// over TransferProc are in vintu/vintu.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>

#include "vintu/protocols.hpp"
#include "vintu/vintu.hpp"

namespace vintu {

namespace detail {

// The caller's source and sink as the engines see them, behind two small interfaces: the
// compressing engine and the restoring engine are compiled once, in the library, and these
// templates fill the interfaces in from any callable and the protocols it offers.
class ByteSource {
  public:
    // One request of one byte; false when the source delivered none.
    virtual bool Request(std::uint8_t& byte) = 0;
    // The bytes the next requests would deliver with no other effect (LendsBytes), and the
    // effect of n such requests; a source that lends nothing shows none.
    virtual std::span<const std::uint8_t> Lent() = 0;
    virtual void Consume(std::size_t n) = 0;

  protected:
    ~ByteSource() = default;
};

class ByteSink {
  public:
    // Takes n bytes with the effect of n one-byte calls of the caller's sink, in as few calls
    // as the sink's protocols allow. Restored bytes are a copy of the history, so a sink that
    // writes into them changes nothing restored later.
    virtual void Send(std::uint8_t* bytes, std::size_t n) = 0;
    // Whether the sink shows its room (ShowsRoom), which promises that it does not change the
    // bytes it is handed, and the room it shows now.
    virtual bool TakesLine() const = 0;
    virtual std::size_t Room() const = 0;

  protected:
    ~ByteSink() = default;
};

// Compresses what the source delivers into the sink, and returns the count of bytes it
// delivered, held at INT32_MAX; throws std::length_error where the source delivers the byte
// after `limit`. Requests, consumption of lent bytes and sink calls are those of the loop of the
// level chosen (Compress).
std::int32_t CompressThrough(ByteSource& source, ByteSink& sink, CompressOptions options,
                             std::uint64_t limit);

// Restores size bytes (nothing, and no request, for 0 or less) from the source to the sink,
// the last match whole, a source that runs dry read on as zero bytes. Each request is made
// where a reader one byte ahead of the bits it uses makes it: as a bit of byte k is first
// needed, byte k + 1 is requested, and every restored byte of the codes before has been sent.
void RestoreThrough(std::int32_t size, ByteSource& source, ByteSink& sink);

// Throws what the C++ interface reports for a result other than VINTU_OK: the error its class
// names, with the C interface's message (vintu_error_message).
[[noreturn]] void ThrowResult(vintu_result result);

// The caller's source: one-byte requests, and lent bytes where it lends them. With endChecked,
// a second request that finds it ended throws StreamError (ShortStream): the restorer asks
// exactly once past a complete stream, so a second time means it needs a bit the stream does
// not hold.
template <class Source>
class CallbackSource final : public ByteSource {
  public:
    explicit CallbackSource(Source& source, bool endChecked = false)
        : source_(source), endChecked_(endChecked) {}
    bool Request(std::uint8_t& byte) override {
        std::uint16_t transferred = 0;
        source_(&byte, 1, transferred);
        if (transferred == 1) return true;
        if (endChecked_ && ++ends_ > 1) ThrowResult(VINTU_ERROR_TRUNCATED);
        return false;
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
    bool endChecked_;
    unsigned ends_ = 0;
};

// The caller's sink: one byte a call, runs of up to 65,535 bytes for a sink that takes runs,
// within the room it shows for one that shows room. It passes on the first `limit` bytes and
// drops the rest (UncompressChecked: a last match that runs past the restored length).
template <class Sink>
class CallbackSink final : public ByteSink {
  public:
    explicit CallbackSink(Sink& sink,
                          std::uint64_t limit = std::numeric_limits<std::uint64_t>::max())
        : sink_(sink), left_(limit) {}
    void Send(std::uint8_t* run, std::size_t n) override {
        if (n > left_) n = static_cast<std::size_t>(left_);
        left_ -= n;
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
    std::size_t Room() const override {
        if constexpr (ShowsRoom<Sink>) {
            return sink_.Room();
        } else {
            return 0;
        }
    }

  private:
    Sink& sink_;
    std::uint64_t left_;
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
    detail::CallbackSource<std::remove_reference_t<Source>> from(source);
    detail::CallbackSink<std::remove_reference_t<Sink>> to(sink);
    count = detail::CompressThrough(from, to, options, std::numeric_limits<std::uint64_t>::max());
}

// As Compress, but throws std::length_error as soon as the source delivers more than
// MaxInputBytes, the most a size header can describe; the sink has then been given part of a
// stream, which must be discarded.
template <TransferCallback Source, TransferCallback Sink>
void CompressChecked(std::int32_t& count, Source&& source, Sink&& sink,
                     CompressOptions options = {}) {
    detail::RefuseUnknownLevel(options.level);
    detail::CallbackSource<std::remove_reference_t<Source>> from(source);
    detail::CallbackSink<std::remove_reference_t<Sink>> to(sink);
    count = detail::CompressThrough(from, to, options, MaxInputBytes);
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
    detail::CallbackSource<std::remove_reference_t<Source>> from(source, true);
    detail::CallbackSink<std::remove_reference_t<Sink>> to(
        sink, static_cast<std::uint64_t>(std::max<std::int32_t>(size, 0)));
    detail::RestoreThrough(size, from, to);
}

}  // namespace vintu

// SPDX-License-Identifier: MIT
// The wrappers behind the checked callback calls: a source that refuses more input than a size
// header can describe, a source that reports a second report of its end as a cut stream, and a
// sink that is given exactly the restored length. Each keeps the protocols of what it wraps
// (lending bytes, showing room), so the checked calls run the same paths as the plain ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "vintu/protocols.hpp"

namespace vintu::detail {

// Counts what the source delivers and throws std::length_error at the first byte past limit.
// It lends no byte past the limit, so the request for that byte is made one at a time, and
// throws where the plain source's request would deliver it.
template <class Source>
class LimitedSource {
  public:
    LimitedSource(Source& source, std::uint64_t limit) : source_(source), limit_(limit) {}

    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        transferred = 0;
        source_(buffer, count, transferred);
        delivered_ += transferred;
        if (delivered_ > limit_)
            throw std::length_error("vintu: input longer than 2147483647 bytes");
    }

    std::span<const std::uint8_t> Buffered() const requires LendsBytes<Source> {
        const std::span<const std::uint8_t> lent = source_.Buffered();
        const std::uint64_t left = limit_ - delivered_;
        return lent.size() > left ? lent.first(static_cast<std::size_t>(left)) : lent;
    }
    void Consume(std::size_t n) requires LendsBytes<Source> {
        delivered_ += n;
        source_.Consume(n);
    }

    std::uint64_t Delivered() const { return delivered_; }

  private:
    Source& source_;
    std::uint64_t limit_;
    std::uint64_t delivered_ = 0;
};

// Throws the error made by MakeError at the second request that finds the source ended: the
// bit reader asks exactly once past a complete stream, so a second time means restoring needs a
// bit the stream does not hold.
template <class Source, class MakeError>
class EndCheckedSource {
  public:
    EndCheckedSource(Source& source, MakeError makeError)
        : source_(source), makeError_(makeError) {}

    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        transferred = 0;
        source_(buffer, count, transferred);
        if (transferred < count && ++ends_ > 1) throw makeError_();
    }

    std::span<const std::uint8_t> Buffered() const requires LendsBytes<Source> {
        return source_.Buffered();
    }
    void Consume(std::size_t n) requires LendsBytes<Source> { source_.Consume(n); }

  private:
    Source& source_;
    MakeError makeError_;
    unsigned ends_ = 0;
};

// Passes on the first `limit` bytes it is given and drops the rest (a last match that runs past
// the restored length), as runs if the sink takes them, else one byte at a time.
template <class Sink>
class ExactSink {
  public:
    ExactSink(Sink& sink, std::int64_t limit) : sink_(sink), left_(limit) {}

    static constexpr bool acceptsRuns = true;
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        transferred = count;
        const auto n = static_cast<std::uint16_t>(count < left_ ? count : left_);
        left_ -= n;
        std::uint16_t ignored = 0;
        if constexpr (AcceptsRuns<Sink>) {
            if (n != 0) sink_(buffer, n, ignored);
        } else {
            for (std::uint16_t k = 0; k < n; ++k)
                sink_(buffer + k, 1, ignored);
        }
    }
    // The sink's room, where it shows one: what it is handed is never more than it was given.
    std::size_t Room() const requires ShowsRoom<Sink> { return sink_.Room(); }

  private:
    Sink& sink_;
    std::int64_t left_;
};

}  // namespace vintu::detail

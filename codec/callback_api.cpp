// SPDX-License-Identifier: MIT
// The callback calls: the compressing engine's driver for a caller's source and sink (the
// templates of vintu/streaming.hpp hand them over behind ByteSource and ByteSink), and the
// forms over type-erased callbacks for callers that include vintu.hpp alone.
//
// The engine's loops are templates over their source and sink, compiled here for the two
// interfaces. A sink that shows its room gets the loop compiled for runs, any other one byte a
// call. The source is asked for its lending once for many codes (DrivenSource): asked and
// consumed through the interface at every code, it cost a few percent of the loop.
#include <cstdint>
#include <span>

#include "compressor.hpp"
#include "vintu/streaming.hpp"
#include "vintu/vintu.hpp"

namespace vintu {
namespace detail {
namespace {

// The source as the loops take it. A lending is held across codes and the bytes taken from it
// are consumed in one call just before the next sink call or request, or at the end: the
// source's consumption then falls between the same sink calls and requests as a call per code
// would, for one call where there were dozens. It is cut at the limit past which a delivered
// byte is refused, so only a request can go past it.
class DrivenSource {
  public:
    DrivenSource(ByteSource& source, std::uint64_t limit) : source_(source), limit_(limit) {}

    void operator()(std::uint8_t* byte, std::uint16_t, std::uint16_t& transferred) {
        Settle();
        transferred = source_.Request(*byte) ? 1 : 0;
        delivered_ += transferred;
        if (delivered_ > limit_) ThrowResult(VINTU_ERROR_INPUT_TOO_LARGE);
    }
    std::span<const std::uint8_t> Buffered() {
        if (taken_ == lent_.size()) {
            Settle();
            const std::span<const std::uint8_t> lent = source_.Lent();
            const std::uint64_t left = limit_ - delivered_;
            lent_ = lent.size() > left ? lent.first(static_cast<std::size_t>(left)) : lent;
        }
        return lent_.subspan(taken_);
    }
    void Consume(std::size_t n) { taken_ += n; }

    // Consumes what the loop has taken and lets the lending go: a request or a consumption
    // may move or refill what the source lends.
    void Settle() {
        if (taken_ != 0) {
            delivered_ += taken_;
            source_.Consume(taken_);
            taken_ = 0;
        }
        lent_ = {};
    }

  private:
    ByteSource& source_;
    std::uint64_t limit_;
    std::uint64_t delivered_ = 0;
    std::span<const std::uint8_t> lent_;
    std::size_t taken_ = 0;  // bytes of lent_ the loop has taken, not yet consumed
};

struct DrivenSink {
    ByteSink& sink;
    DrivenSource& source;
    void operator()(std::uint8_t* bytes, std::uint16_t count, std::uint16_t&) {
        source.Settle();
        sink.Send(bytes, count);
    }
};

struct DrivenRoomSink : DrivenSink {
    static constexpr bool acceptsRuns = true;
    std::size_t Room() const { return sink.Room(); }
};

template <class Sink>
std::int32_t Drive(DrivenSource& from, Sink sink, CompressOptions options) {
    const std::int32_t count = CompressStream(from, sink, options.workers, options.level);
    from.Settle();
    return count;
}

}  // namespace

std::int32_t CompressThrough(ByteSource& source, ByteSink& sink, CompressOptions options,
                             std::uint64_t limit) {
    RefuseUnknownLevel(options.level);
    DrivenSource from(source, limit);
    if (sink.TakesLine()) return Drive(from, DrivenRoomSink{{sink, from}}, options);
    return Drive(from, DrivenSink{sink, from}, options);
}
}  // namespace detail

void Compress(std::int32_t& count, const TransferProc& source, const TransferProc& sink,
              CompressOptions options) {
    Compress<const TransferProc&, const TransferProc&>(count, source, sink, options);
}

void CompressChecked(std::int32_t& count, const TransferProc& source, const TransferProc& sink,
                     CompressOptions options) {
    CompressChecked<const TransferProc&, const TransferProc&>(count, source, sink, options);
}

void Uncompress(std::int32_t size, const TransferProc& source, const TransferProc& sink) {
    Uncompress<const TransferProc&, const TransferProc&>(size, source, sink);
}

void UncompressChecked(std::int32_t size, const TransferProc& source, const TransferProc& sink) {
    UncompressChecked<const TransferProc&, const TransferProc&>(size, source, sink);
}

}  // namespace vintu

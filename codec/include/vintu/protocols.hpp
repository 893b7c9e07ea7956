// SPDX-License-Identifier: MIT
// vintu: what the callback interface asks of a source and a sink, and the optional protocols
// either may offer to go faster, as named concepts in one place. Compress and Uncompress (in
// vintu/streaming.hpp) accept any callable that is a TransferCallback; a source or sink class
// that also satisfies one of the other concepts is served through it, with the same bytes and
// the same calls as without it.
#pragma once

#if __cplusplus < 202002L
#error "vintu's C++ interface needs C++20 (-std=c++20); C and other standards can use vintu.h"
#endif

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace vintu {

// A byte-transfer callback: (buffer, count, transferred).
//  - As a source it copies up to count bytes into buffer and sets transferred to the number
//    copied; fewer than count means the input is exhausted. It may be called again after it
//    has reported the end, and must keep reporting it (UncompressChecked reports a second
//    report of the end as a cut stream instead). A source that delivers bytes again after its
//    end does not make Compress hang or code bytes it does not count: Compress keeps to the end
//    it saw first and drops whatever comes later (the requests are still made).
//  - As a sink it takes count bytes from buffer; the codec ignores the transferred value.
//  - The codec passes count 1 and calls the callbacks synchronously on the caller's thread,
//    from inside Compress or Uncompress, except where AcceptsRuns says otherwise.
template <class F>
concept TransferCallback = std::invocable<F&, std::uint8_t*, std::uint16_t, std::uint16_t&>;

// A sink class that declares `static constexpr bool acceptsRuns = true;`: Uncompress hands it
// the bytes of each match (3 to 60) in one call, which must have the effect of that many
// one-byte calls.
template <class Sink>
concept AcceptsRuns = requires {
    requires std::remove_cvref_t<Sink>::acceptsRuns;
};

// A sink class that takes runs and shows its room: Room() returns how many bytes it can now be
// given with no effect but holding them (for a buffered writer, the free part of its buffer).
// Uncompress then restores stretches of up to that many bytes without calling it and hands
// each over in one call, at most Room() bytes and never more than 65,535; the sink must not
// change the bytes it is handed. Every call that finds less room than a match needs still comes
// exactly when it would have, with the bytes it would have been given. Compress hands it the
// code bytes in runs within its room too, so that a call that finds it full comes at the same
// byte as ever.
template <class Sink>
concept ShowsRoom = AcceptsRuns<Sink> && requires(const std::remove_cvref_t<Sink>& sink) {
    { sink.Room() } -> std::convertible_to<std::size_t>;
};

// A source class that can show its bytes before they are requested: CanPeek() says whether it
// can now; Peek(buffer, count) copies up to count of the bytes that follow those shown so far,
// fewer only when the input holds no more; the requests deliver the same bytes, in order.
// peekLimit is the most it can hold shown but not yet requested. The codec no longer needs this
// protocol: Compress never calls Peek, and a source that offers it is served as any other. The
// concept stays for the sources written against it.
template <class Source>
concept ShowsAhead = requires(Source& source, std::uint8_t* buffer, std::size_t count) {
    { source.CanPeek() } -> std::convertible_to<bool>;
    { source.Peek(buffer, count) } -> std::convertible_to<std::size_t>;
    { std::remove_cvref_t<Source>::peekLimit } -> std::convertible_to<std::size_t>;
};

// A source class that lends the bytes it holds: Buffered() returns the bytes its next one-byte
// requests would deliver, if serving them has no other effect, and Consume(n) has the effect of
// n such requests. Uncompress then reads those bytes in place and consumes, once per stretch of
// codes, the bytes it would have requested one at a time by then; it may consume them later
// than it would have requested them, but never earlier, and every request it still makes comes
// exactly when it would have. Compress reads in place the bytes of each code that the source
// holds in full, in place of the requests it would have made for them back to back, and consumes
// the bytes it has taken before its next sink call or request (one call for several codes).
template <class Source>
concept LendsBytes = requires(Source& source, std::size_t n) {
    { source.Buffered() } -> std::same_as<std::span<const std::uint8_t>>;
    source.Consume(n);
};

}  // namespace vintu

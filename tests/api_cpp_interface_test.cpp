// SPDX-License-Identifier: MIT
// The C++ interface around the in-memory and callback calls: byte ranges of any kind in, a
// caller's buffer out (a buffer one byte short refused, never overrun), the checked callback
// calls (every cut reported, the sink given exactly the size, input past the size header's
// reach refused), and the type-erased forms equal to the templates.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "block_sink.hpp"
#include "codec_driver.hpp"
#include "vintu/streaming.hpp"
#include "vintu/vintu.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadCorpus(const char* name) {
    std::ifstream in(std::string(VINTU_CORPUS_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
}

TEST(CppInterface, AnyContiguousByteRangeIsInput) {
    const Bytes bytes = ReadCorpus("alice29.txt");
    const std::string text(bytes.begin(), bytes.end());
    const std::vector<char> chars(bytes.begin(), bytes.end());
    std::vector<std::byte> raw(bytes.size());
    for (std::size_t k = 0; k < bytes.size(); ++k)
        raw[k] = static_cast<std::byte>(bytes[k]);
    const Bytes packed = vintu::Pack(bytes);
    EXPECT_EQ(vintu::Pack(text), packed);
    EXPECT_EQ(vintu::Pack(chars), packed);
    EXPECT_EQ(vintu::Pack(raw), packed);
    EXPECT_EQ(vintu::CompressBytes(text), Bytes(packed.begin() + 4, packed.end()));
    const std::string packedText(packed.begin(), packed.end());
    EXPECT_EQ(vintu::Unpack(packedText), bytes);
    EXPECT_EQ(vintu::UncompressBytes(std::string(packedText, 4), static_cast<int>(bytes.size())),
              bytes);
}

// Each output buffer exactly as long as the call was given, on the heap, so that a write past
// it is an ASan failure.
TEST(CppInterface, IntoACallersBufferOneByteShortIsRefused) {
    for (const char* name : {"alice29.txt", "fireworks.jpeg"}) {
        SCOPED_TRACE(name);
        const Bytes input = ReadCorpus(name);
        const Bytes packed = vintu::Pack(input);
        ASSERT_LE(packed.size(), vintu::PackBound(input.size()));
        EXPECT_EQ(vintu::PackBound(input.size()), vintu::CompressBound(input.size()) + 4);

        std::vector<std::uint8_t> out(vintu::PackBound(input.size()));
        ASSERT_EQ(vintu::PackInto(input, out), packed.size());
        EXPECT_TRUE(std::equal(packed.begin(), packed.end(), out.begin()));
        std::vector<char> stream(vintu::CompressBound(input.size()));
        ASSERT_EQ(vintu::CompressInto(input, stream), packed.size() - 4);

        auto exact = std::make_unique<std::uint8_t[]>(packed.size() - 1);
        EXPECT_THROW(vintu::PackInto(input, std::span(exact.get(), packed.size() - 1)),
                     std::length_error);
        EXPECT_THROW(vintu::CompressInto(input, std::span(exact.get(), packed.size() - 5)),
                     std::length_error);

        std::vector<std::byte> restored(input.size());
        EXPECT_EQ(vintu::UnpackInto(packed, restored), input.size());
        EXPECT_EQ(std::memcmp(restored.data(), input.data(), input.size()), 0);
        const std::span streamPart(packed.data() + 4, packed.size() - 4);
        Bytes withTrailing(streamPart.begin(), streamPart.end());
        withTrailing.insert(withTrailing.end(), 10, 0xEE);
        EXPECT_EQ(
            vintu::UncompressInto(withTrailing, static_cast<std::int32_t>(input.size()), restored),
            streamPart.size())
            << "the bytes taken are the stream's, not the trailing ones";
        auto tight = std::make_unique<std::uint8_t[]>(input.size() - 1);
        EXPECT_THROW(vintu::UnpackInto(packed, std::span(tight.get(), input.size() - 1)),
                     std::length_error);
        EXPECT_THROW(vintu::UnpackInto(std::span(packed.data(), packed.size() - 1), restored),
                     vintu::StreamError);
    }
}

// A plain callable source, and one that lends its bytes as the tool's does.
struct PlainSource {
    std::span<const std::uint8_t> in;
    std::size_t at = 0;
    int* endsReported = nullptr;
    void operator()(std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
        transferred = at < in.size() ? 1 : 0;
        if (transferred != 0) {
            buffer[0] = in[at++];
        } else {
            ++*endsReported;
        }
    }
};

struct LendingSource : PlainSource {
    std::span<const std::uint8_t> Buffered() const { return in.subspan(at); }
    void Consume(std::size_t n) { at += n; }
};

// Restores through UncompressChecked into out, by a plain sink or, with Room, by a BlockSink of
// 500 bytes that shows its room (its bytes are flushed into out however the call ends); returns
// the stretches the BlockSink was handed.
template <bool Room, class Source>
std::size_t RestoreChecked(std::int32_t size, Source&& source, Bytes& out) {
    if constexpr (Room) {
        std::string trace;
        vintu::test::BlockSink<true> sink(500, trace, out);
        try {
            vintu::UncompressChecked(size, source, sink);
        } catch (...) {
            sink.Flush();
            throw;
        }
        sink.Flush();
        return sink.stretches;
    } else {
        vintu::UncompressChecked(size, source, vintu::test::Collect{&out});
        return 0;
    }
}

template <class Source, bool Room>
void ExpectEveryCutReported(const Bytes& input) {
    const Bytes stream = vintu::CompressBytes(input);
    const auto size = static_cast<std::int32_t>(input.size());
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        int ends = 0;
        Source source;
        source.in = std::span(stream.data(), cut);
        source.endsReported = &ends;
        Bytes out;
        try {
            RestoreChecked<Room>(size, source, out);
            ADD_FAILURE() << "a cut at " << cut << " of " << stream.size() << " restored";
        } catch (const vintu::StreamError& e) {
            EXPECT_EQ(e.fault(), vintu::StreamError::Fault::ShortStream);
        }
        EXPECT_EQ(ends, 2) << "it stops at the second report of the end";
        ASSERT_LT(out.size(), input.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin())) << "cut at " << cut;
    }
    // The whole stream: exactly size bytes, and its end reported once.
    int ends = 0;
    Source source;
    source.in = stream;
    source.endsReported = &ends;
    Bytes out;
    const std::size_t stretches = RestoreChecked<Room>(size, source, out);
    EXPECT_EQ(out, input);
    EXPECT_EQ(ends, 1);
    if constexpr (Room) {
        EXPECT_GT(stretches, 0u) << "the room was passed on";
    }
}

TEST(CppInterface, UncompressCheckedReportsEveryCut) {
    const Bytes alice = ReadCorpus("alice29.txt");
    const Bytes jpeg = ReadCorpus("fireworks.jpeg");
    for (const Bytes& input :
         {Bytes(alice.begin(), alice.begin() + 5000), Bytes(jpeg.begin(), jpeg.begin() + 3000)}) {
        ExpectEveryCutReported<PlainSource, false>(input);
        ExpectEveryCutReported<LendingSource, false>(input);
        // The sink's room is passed on, so the lent stream is restored in stretches.
        ExpectEveryCutReported<LendingSource, true>(input);
    }
}

// A stream whose last match runs past the size: the unchecked call hands the sink the whole
// match, the checked one exactly the size, also to a sink that shows its room and a source that
// lends the stream, where the last stretch is cut.
TEST(CppInterface, UncompressCheckedGivesTheSinkExactlyTheSize) {
    const Bytes input(1100, 'a');
    const Bytes stream = vintu::CompressBytes(input);
    for (std::int32_t size : {2, 5, 37, 99, 499, 500, 1001}) {
        int ends = 0;
        Bytes plain;
        Bytes checked;
        Bytes stretched;
        vintu::Uncompress(size, PlainSource{stream, 0, &ends}, vintu::test::Collect{&plain});
        RestoreChecked<false>(size, PlainSource{stream, 0, &ends}, checked);
        LendingSource lending;
        lending.in = stream;
        lending.endsReported = &ends;
        RestoreChecked<true>(size, lending, stretched);
        EXPECT_GT(plain.size(), static_cast<std::size_t>(size)) << size;
        EXPECT_EQ(checked, Bytes(static_cast<std::size_t>(size), 'a'));
        EXPECT_EQ(stretched, checked);
    }
}

TEST(CppInterface, CompressCheckedRefusesInputPastTheLimit) {
    const Bytes input = ReadCorpus("kppkn.gtb");
    int ends = 0;
    Bytes plain;
    Bytes checked;
    std::int32_t counts[2] = {};
    auto into = [](Bytes& out) {
        return [&out](std::uint8_t* b, std::uint16_t n, std::uint16_t&) {
            out.insert(out.end(), b, b + n);
        };
    };
    vintu::Compress(counts[0], PlainSource{input, 0, &ends}, into(plain));
    vintu::CompressChecked(counts[1], PlainSource{input, 0, &ends}, into(checked), {2});
    EXPECT_EQ(checked, plain);
    EXPECT_EQ(counts[1], counts[0]);

    // The limit is MaxInputBytes; the driver behind CompressChecked, with a small one. A source
    // that lends its bytes is lent no further than the limit, and stops at the same byte.
    auto limitedCompress = [&]<class Source>(Source& source, std::uint64_t limit, Bytes& out) {
        auto sink = into(out);
        vintu::detail::CallbackSource<Source> from(source);
        vintu::detail::CallbackSink<decltype(sink)> to(sink);
        return vintu::detail::CompressThrough(from, to, {}, limit);
    };
    auto refuses = [&]<class Source>(Source source) {
        for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{100}, input.size() - 1}) {
            source.at = 0;
            EXPECT_THROW(limitedCompress(source, limit, checked), std::length_error) << limit;
            EXPECT_EQ(source.at, limit + 1);
        }
        source.at = 0;
        Bytes whole;
        std::int32_t count = 0;
        EXPECT_NO_THROW(count = limitedCompress(source, input.size(), whole));
        EXPECT_EQ(whole, plain);
        EXPECT_EQ(count, counts[0]);
    };
    refuses(PlainSource{input, 0, &ends});
    refuses(LendingSource{{input, 0, &ends}});

    // CompressChecked passes the lending on: the lent bytes are consumed, not requested.
    struct CountingSource : LendingSource {
        std::size_t* requests;
        void operator()(std::uint8_t* buffer, std::uint16_t n, std::uint16_t& transferred) {
            ++*requests;
            LendingSource::operator()(buffer, n, transferred);
        }
    };
    std::size_t requests = 0;
    Bytes lent;
    std::int32_t count = 0;
    vintu::CompressChecked(count, CountingSource{{{input, 0, &ends}}, &requests}, into(lent));
    EXPECT_EQ(lent, plain);
    EXPECT_LT(requests, input.size() / 100);
}

TEST(CppInterface, TypeErasedCallsAreTheTemplates) {
    const Bytes input = ReadCorpus("html_x_4");
    int ends = 0;
    PlainSource source{input, 0, &ends};
    Bytes stream;
    const vintu::TransferProc sourceProc = std::ref(source);
    const vintu::TransferProc sinkProc = [&](std::uint8_t* b, std::uint16_t n, std::uint16_t&) {
        stream.insert(stream.end(), b, b + n);
    };
    std::int32_t count = 0;
    vintu::CompressChecked(count, sourceProc, sinkProc);
    EXPECT_EQ(stream, vintu::CompressBytes(input));
    EXPECT_EQ(count, static_cast<std::int32_t>(input.size()));

    PlainSource back{stream, 0, &ends};
    Bytes restored;
    vintu::UncompressChecked(
        count, vintu::TransferProc(std::ref(back)),
        vintu::TransferProc([&](std::uint8_t* b, std::uint16_t n, std::uint16_t&) {
            restored.insert(restored.end(), b, b + n);
        }));
    EXPECT_EQ(restored, input);
}

// The suggested worker count is the processors this process may run on, 0 on a single one; a
// pinned process (taskset) is held to its set.
TEST(CppInterface, SuggestedWorkersAreTheProcessorsThisProcessMayUse) {
    const unsigned suggested = vintu::SuggestedWorkers();
    EXPECT_NE(suggested, 1u);
#if defined(__linux__)
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const auto processors = static_cast<unsigned>(CPU_COUNT(&allowed));
    EXPECT_EQ(suggested, processors < 2 ? 0u : processors);
#endif
}

}  // namespace

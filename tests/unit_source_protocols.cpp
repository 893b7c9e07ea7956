// SPDX-License-Identifier: MIT
// What a compression owes its source and sink whatever it is asked for: any worker count is
// accepted and changes neither the stream nor the calls; a source that can show its bytes ahead
// (ShowsAhead) is served as any other and never asked to; a sink that throws stops the call with
// its error; and the first end of the input is final, however the source goes on after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vintu/streaming.hpp"
#include "vintu/vintu.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadCorpus(const char* name) {
    std::ifstream in(std::string(VINTU_CORPUS_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
}

std::uint32_t Next(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

struct Input {
    const char* name;
    Bytes bytes;
};

std::vector<Input> Inputs() {
    std::vector<Input> inputs;
    for (const char* name : {"alice29.txt", "fireworks.jpeg", "html_x_4", "kppkn.gtb"})
        inputs.push_back({name, ReadCorpus(name)});
    std::uint32_t state = 7;
    Bytes random(200000);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(Next(state));
    inputs.push_back({"random", random});
    // One tree takes every key: a single worker does all the work.
    inputs.push_back({"zeros", Bytes(100000, 0)});
    // Every tree, in turn.
    Bytes cycle(150000);
    for (std::size_t i = 0; i < cycle.size(); ++i)
        cycle[i] = static_cast<std::uint8_t>(i);
    inputs.push_back({"cycle", cycle});
    // Repeats longer than a match, whose keys replace their equals in the trees, broken now and
    // then so that the hint of the equal's distance goes stale.
    Bytes repeats(300000);
    for (std::size_t i = 0; i < repeats.size(); ++i) {
        repeats[i] = static_cast<std::uint8_t>("abcdefghij"[i % 61 % 10] + (i % 997 == 0));
    }
    inputs.push_back({"repeats", repeats});
    // Text that ends in the middle of matches.
    const Bytes alice = ReadCorpus("alice29.txt");
    for (std::size_t size : {std::size_t{4095}, std::size_t{4157}, std::size_t{49159}})
        inputs.push_back({"alice prefix", Bytes(alice.begin(), alice.begin() + size)});
    return inputs;
}

// The serial loop's stream: a plain callable source cannot show bytes ahead.
Bytes SerialStream(const Bytes& input) {
    std::size_t at = 0;
    Bytes out;
    std::int32_t count = 0;
    vintu::Compress(
        count,
        [&](std::uint8_t* buffer, std::uint16_t n, std::uint16_t& transferred) {
            const std::size_t take = std::min<std::size_t>(n, input.size() - at);
            std::memcpy(buffer, input.data() + at, take);
            at += take;
            transferred = static_cast<std::uint16_t>(take);
        },
        [&](std::uint8_t* buffer, std::uint16_t n, std::uint16_t&) {
            out.insert(out.end(), buffer, buffer + n);
        });
    return out;
}

TEST(SourceProtocols, AnyWorkerCountGivesTheSameStream) {
    for (const Input& input : Inputs()) {
        const Bytes serial = SerialStream(input.bytes);
        for (unsigned workers : {1u, 2u, 3u, 4u, 6u, 1000u}) {
            SCOPED_TRACE(std::string(input.name) + ", " + std::to_string(input.bytes.size()) +
                         " bytes, " + std::to_string(workers) + " workers");
            EXPECT_EQ(vintu::CompressBytes(input.bytes, {workers}), serial);
            EXPECT_EQ(vintu::Pack(input.bytes, {workers}).size(), serial.size() + 4);
        }
    }
}

// A source that offers to show its bytes ahead and writes down every call, with the sink's calls
// between them; it counts what it is asked to show.
class TracingSource {
  public:
    TracingSource(const Bytes& input, std::string& trace, bool canPeek)
        : input_(input), trace_(trace), canPeek_(canPeek) {}

    void operator()(std::uint8_t* buffer, std::uint16_t n, std::uint16_t& transferred) {
        const std::size_t take = std::min<std::size_t>(n, input_.size() - at_);
        std::memcpy(buffer, input_.data() + at_, take);
        at_ += take;
        transferred = static_cast<std::uint16_t>(take);
        trace_ += take != 0 ? 'r' : '0';
    }

    static constexpr std::size_t peekLimit = 1 << 15;
    bool CanPeek() const { return canPeek_; }
    std::size_t Peek(std::uint8_t* buffer, std::size_t n) {
        ++peeks_;
        const std::size_t take = std::min(n, input_.size() - shown_);
        std::memcpy(buffer, input_.data() + shown_, take);
        shown_ += take;
        return take;
    }

    int peeks_ = 0;
    std::size_t shown_ = 0;

  private:
    const Bytes& input_;
    std::string& trace_;
    bool canPeek_;
    std::size_t at_ = 0;
};
static_assert(vintu::ShowsAhead<TracingSource>);

TEST(SourceProtocols, SourceAndSinkSeeTheSameCallsWhateverTheWorkersAndTheSource) {
    for (const Input& input : Inputs()) {
        SCOPED_TRACE(std::string(input.name) + ", " + std::to_string(input.bytes.size()));
        std::string traces[2];
        std::int32_t counts[2] = {};
        TracingSource serial(input.bytes, traces[0], false);
        TracingSource ahead(input.bytes, traces[1], true);
        auto sink = [](std::string& trace) {
            return [&trace](std::uint8_t* buffer, std::uint16_t n, std::uint16_t&) {
                trace += n == 0 ? 'f' : static_cast<char>('A' + (buffer[0] & 15));
            };
        };
        vintu::Compress(counts[0], serial, sink(traces[0]));
        vintu::Compress(counts[1], ahead, sink(traces[1]), {3});
        EXPECT_EQ(traces[1], traces[0]);
        EXPECT_EQ(counts[1], counts[0]);
        EXPECT_EQ(counts[0], static_cast<std::int32_t>(input.bytes.size()));
        // Showing ahead is offered, and never taken up.
        EXPECT_EQ(ahead.peeks_, 0);
        EXPECT_EQ(ahead.shown_, 0u);
    }
}

TEST(SourceProtocols, ASinkThatThrowsStopsTheCallAndTheErrorReachesTheCaller) {
    const Bytes input = ReadCorpus("html_x_4");
    for (unsigned workers : {0u, 2u, 4u}) {
        for (std::size_t after : {std::size_t{0}, std::size_t{5000}, std::size_t{60000}}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, throws after " +
                         std::to_string(after));
            std::string trace;
            TracingSource source(input, trace, true);
            std::size_t taken = 0;
            std::int32_t n = 0;
            auto sink = [&](std::uint8_t*, std::uint16_t, std::uint16_t&) {
                if (taken++ == after) throw std::runtime_error("sink full");
            };
            EXPECT_THROW(vintu::Compress(n, source, sink, {workers}), std::runtime_error);
            EXPECT_EQ(taken, after + 1);
        }
    }
}

// A source whose input goes on after it has said it ended: its requests may come back empty once
// at emptyAt and then deliver on, to the end of grown (the input, and what it gained meanwhile).
// It offers to show its bytes ahead, short at peekShortAt, which the codec must not take up.
class ResumingSource {
  public:
    static constexpr std::size_t Never = SIZE_MAX;
    ResumingSource(const Bytes& grown, std::size_t shownEnd, std::size_t peekShortAt,
                   std::size_t emptyAt, bool canPeek)
        : grown_(grown),
          shownEnd_(shownEnd),
          peekShortAt_(peekShortAt),
          emptyAt_(emptyAt),
          canPeek_(canPeek) {}

    void operator()(std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
        transferred = 0;
        if (at_ == emptyAt_ && !stalled_) {
            stalled_ = true;
            return;
        }
        if (at_ == grown_.size()) return;
        buffer[0] = grown_[at_++];
        transferred = 1;
    }

    static constexpr std::size_t peekLimit = 1 << 15;
    bool CanPeek() const { return canPeek_; }
    std::size_t Peek(std::uint8_t* buffer, std::size_t n) {
        std::size_t end = shownEnd_;
        if (!peekedShort_ && shown_ <= peekShortAt_ && shown_ + n > peekShortAt_) {
            end = peekShortAt_;
            peekedShort_ = true;
        }
        const std::size_t take = std::min(n, end - shown_);
        std::memcpy(buffer, grown_.data() + shown_, take);
        shown_ += take;
        return take;
    }

  private:
    const Bytes& grown_;
    std::size_t shownEnd_, peekShortAt_, emptyAt_;
    bool canPeek_;
    std::size_t at_ = 0, shown_ = 0;
    bool peekedShort_ = false, stalled_ = false;
};
static_assert(vintu::ShowsAhead<ResumingSource>);

// Runs Compress on a thread of its own, so that a hang fails the test instead of stalling it.
Bytes CompressWithin(ResumingSource& source, std::int32_t& count, unsigned workers) {
    Bytes stream;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread run([&] {
        vintu::Compress(count, source,
                        [&](std::uint8_t* buffer, std::uint16_t n, std::uint16_t&) {
                            stream.insert(stream.end(), buffer, buffer + n);
                        },
                        {workers});
        done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "Compress did not end";
        std::_Exit(1);
    }
    run.join();
    return stream;
}

TEST(SourceProtocols, TheFirstEndOfTheInputIsFinal) {
    const Bytes input = ReadCorpus("alice29.txt");
    const std::size_t size = 50000, cut = 20000;
    const Bytes grown(input.begin(), input.begin() + size + 7000);
    constexpr std::size_t Never = ResumingSource::Never;
    struct Case {
        const char* name;
        bool canPeek;
        std::size_t shownEnd, peekShortAt, emptyAt;
        std::size_t counted;
    };
    const std::vector<Case> cases = {
        {"an empty request in the middle, then more", false, 0, Never, cut, cut},
        {"grows after its end", false, 0, Never, size, size},
        {"shows ahead: an empty request in the middle, then more", true, size, Never, cut, cut},
        {"shows ahead: an empty request in the first fill", true, size, Never, 30, 30},
        {"shows ahead, short: an empty request past it", true, size, cut, size, size},
    };
    for (unsigned workers : {0u, 2u, 3u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
            ResumingSource source(grown, c.shownEnd, c.peekShortAt, c.emptyAt, c.canPeek);
            std::int32_t counted = -1;
            const Bytes stream = CompressWithin(source, counted, workers);
            ASSERT_EQ(counted, static_cast<std::int32_t>(c.counted));
            const Bytes kept(grown.begin(), grown.begin() + counted);
            EXPECT_EQ(stream, SerialStream(kept));
            EXPECT_EQ(vintu::UncompressBytes(stream, counted), kept);
        }
    }
}

}  // namespace

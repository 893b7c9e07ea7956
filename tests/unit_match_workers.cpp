// SPDX-License-Identifier: MIT
// The match workers: with any number of them the code stream is the one the serial loop sends,
// the source and sink see the same calls in the same order, the source is never asked for a byte
// it has not shown or shown more than its limit ahead, and a sink that throws stops them.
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

#include "vintu/detail/match_workers.hpp"
#include "vintu/streaming.hpp"
#include "vintu/vintu.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vintu::detail::MatchWorkers;

constexpr std::size_t Ring = MatchWorkers::AheadBytes;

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
    // Around the size from which the workers run, with text that ends in the middle of matches.
    const Bytes alice = ReadCorpus("alice29.txt");
    for (std::size_t size : {Ring - 1, Ring, Ring + 1, Ring + 59, Ring + 61, 3 * Ring + 7}) {
        inputs.push_back({"alice prefix", Bytes(alice.begin(), alice.begin() + size)});
    }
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

TEST(MatchWorkers, StreamsAreTheSerialLoopsForAnyNumberOfWorkers) {
    for (const Input& input : Inputs()) {
        const Bytes serial = SerialStream(input.bytes);
        for (unsigned workers : {1u, 2u, 3u, 4u, 6u}) {
            SCOPED_TRACE(std::string(input.name) + ", " + std::to_string(input.bytes.size()) +
                         " bytes, " + std::to_string(workers) + " workers");
            EXPECT_EQ(vintu::CompressBytes(input.bytes, {workers}), serial);
            EXPECT_EQ(vintu::Pack(input.bytes, {workers}).size(), serial.size() + 4);
        }
    }
}

// A source that shows its bytes ahead and writes down every call, with the sink's calls between
// them; it also checks what the codec promises a source that shows ahead.
class TracingSource {
  public:
    TracingSource(const Bytes& input, std::string& trace, bool canPeek)
        : input_(input), trace_(trace), canPeek_(canPeek) {}

    void operator()(std::uint8_t* buffer, std::uint16_t n, std::uint16_t& transferred) {
        const std::size_t take = std::min<std::size_t>(n, input_.size() - at_);
        if (canPeek_ && take != 0 && at_ + take > shown_ && !shortPeek_) unshownRequests_++;
        std::memcpy(buffer, input_.data() + at_, take);
        at_ += take;
        transferred = static_cast<std::uint16_t>(take);
        trace_ += take != 0 ? 'r' : '0';
    }

    static constexpr std::size_t peekLimit = Ring + 1000;
    bool CanPeek() const { return canPeek_; }
    std::size_t Peek(std::uint8_t* buffer, std::size_t n) {
        if (shown_ + n > at_ + peekLimit) overLimit_++;
        const std::size_t take = std::min(n, input_.size() - shown_);
        std::memcpy(buffer, input_.data() + shown_, take);
        shown_ += take;
        if (take < n) shortPeek_ = true;
        return take;
    }

    int unshownRequests_ = 0;
    int overLimit_ = 0;
    std::size_t shown_ = 0;

  private:
    const Bytes& input_;
    std::string& trace_;
    bool canPeek_;
    std::size_t at_ = 0;
    bool shortPeek_ = false;
};

TEST(MatchWorkers, SourceAndSinkSeeTheSerialCallsInTheSameOrder) {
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
        EXPECT_EQ(ahead.unshownRequests_, 0);
        EXPECT_EQ(ahead.overLimit_, 0);
        // A small input is shown whole by the look that finds it small, a large one as it goes.
        EXPECT_EQ(ahead.shown_, input.bytes.size());
    }
}

// Workers are opt-in: without a worker count a source that can show ahead is never asked to.
TEST(MatchWorkers, NoneRunUnlessTheCallerAsks) {
    const Bytes input = ReadCorpus("alice29.txt");
    std::string trace;
    TracingSource source(input, trace, true);
    std::int32_t count = 0;
    vintu::Compress(count, source, [](std::uint8_t*, std::uint16_t, std::uint16_t&) {});
    EXPECT_EQ(count, static_cast<std::int32_t>(input.size()));
    EXPECT_EQ(source.shown_, 0u);
}

TEST(MatchWorkers, ASinkThatThrowsStopsThemAndTheErrorReachesTheCaller) {
    const Bytes input = ReadCorpus("html_x_4");
    for (unsigned workers : {1u, 2u, 4u}) {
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
        }
    }
}

// A source whose input goes on after it has said it ended: its Peek may come back short once at
// peekShortAt and then show on, and its requests may come back empty once at emptyAt and then
// deliver on, to the end of grown (the input, and what it gained meanwhile).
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

    static constexpr std::size_t peekLimit = 2 * Ring;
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

TEST(MatchWorkers, TheFirstEndOfTheInputIsFinalOnBothLoops) {
    const Bytes input = ReadCorpus("alice29.txt");
    const std::size_t size = 50000, cut = 20000;
    const Bytes grown(input.begin(), input.begin() + size + 7000);
    constexpr std::size_t Never = ResumingSource::Never;
    struct Case {
        const char* name;
        bool canPeek;
        std::size_t shownEnd, peekShortAt, emptyAt;
        std::size_t counted;
        bool sameAsCut;  // the stream is the serial loop's for the input cut at counted
    };
    const std::vector<Case> cases = {
        {"serial: an empty request in the middle, then more", false, 0, Never, cut, cut, true},
        {"serial: grows after its end", false, 0, Never, size, size, true},
        {"workers: a short Peek in the middle, then more", true, size, cut, Never, cut, true},
        {"workers: a short Peek at a ring's end", true, size, 2 * Ring, Never, 2 * Ring, true},
        {"workers: grows after its end", true, size, Never, size, size, true},
        {"workers: an empty request before the bytes shown", true, size, Never, cut, cut, false},
        {"workers: an empty request in the first fill", true, size, Never, 30, 30, false},
    };
    for (unsigned workers : {2u, 3u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
            ResumingSource source(grown, c.shownEnd, c.peekShortAt, c.emptyAt, c.canPeek);
            std::int32_t counted = -1;
            const Bytes stream = CompressWithin(source, counted, workers);
            ASSERT_EQ(counted, static_cast<std::int32_t>(c.counted));
            const Bytes kept(grown.begin(), grown.begin() + counted);
            if (c.sameAsCut) {
                EXPECT_EQ(stream, SerialStream(kept));
            }
            EXPECT_EQ(vintu::UncompressBytes(stream, counted), kept);
        }
    }
}

// The library starts no thread unasked: without workers a source that can show its bytes ahead
// is never asked to.
TEST(MatchWorkers, NoneRunUnlessAskedFor) {
    const Bytes input = ReadCorpus("alice29.txt");
    for (unsigned workers : {0u, 2u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::string trace;
        TracingSource source(input, trace, true);
        std::int32_t n = 0;
        vintu::Compress(n, source, [](std::uint8_t*, std::uint16_t, std::uint16_t&) {}, {workers});
        EXPECT_EQ(source.shown_, workers == 0 ? 0 : input.size());
    }
}

// The trees' owners: every first byte has exactly one, each below the count, and the most
// frequent bytes go to different owners, so that no owner gets two of the heavy trees while
// another has none.
TEST(MatchWorkers, TreesAreSharedOutByTheirCountsOneOwnerEach) {
    struct Case {
        const char* name;
        Bytes sample;
        unsigned workers;
    };
    Bytes skewed;
    for (unsigned b = 0; b < 6; ++b)
        skewed.insert(skewed.end(), 1000 - 100 * b, static_cast<std::uint8_t>('a' + b));
    const std::vector<Case> cases = {
        {"one owner", ReadCorpus("alice29.txt"), 1},  {"six heavy bytes, six owners", skewed, 6},
        {"six heavy bytes, three owners", skewed, 3}, {"empty sample", Bytes{}, 4},
        {"more than the most that run", skewed, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t owner[256];
        std::memset(owner, 0xFF, sizeof owner);
        vintu::detail::ShareTrees(c.sample.data(), c.sample.size(), c.workers, owner);
        const unsigned owners = std::min(c.workers, MatchWorkers::MostWorkers);
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_LT(owner[b], owners) << "byte " << b;
        if (c.sample == skewed) {
            // The space's tree (the strings before the input) and the six letters: the
            // heaviest `owners` of them are each alone with their owner among the heavy ones.
            std::vector<unsigned> heavy(owners, 0);
            for (unsigned b = 0; b < 6 && b < owners; ++b)
                ++heavy[owner['a' + b]];
            for (unsigned o = 0; o < owners && o < 6; ++o)
                EXPECT_LE(heavy[o], 1u) << "owner " << o;
        }
    }
}

}  // namespace

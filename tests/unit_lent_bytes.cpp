// SPDX-License-Identifier: MIT
// The restoring loop with a source that lends its buffered bytes: the bytes restored and the number
// of bytes taken are those of one-byte requests, every request it still makes comes exactly when
// the one-byte reader would make it, and a lent byte is never taken earlier than that. The
// compressor's loop, given such a source, takes every byte between the same sink calls as with
// one-byte requests and sends the same stream, and into a sink that shows its room it hands the
// code bytes over in runs with every write of the sink's buffer where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "block_sink.hpp"
#include "codec_driver.hpp"
#include "vintu/streaming.hpp"
#include "vintu/vintu.hpp"

namespace {

using vintu::test::BlockSink;
using vintu::test::Bytes;

// When each byte of the stream was taken, as the number of bytes the sink had received by then;
// requests past the end come last. `lent` marks the bytes taken through Consume.
struct Takes {
    std::vector<std::size_t> received;
    std::vector<bool> lent;
};

// Serves a stream in blocks, as a file source reads it: a block is lent once a request has
// reached into it, up to its end. Block lengths repeat the given cycle.
class LendingSource {
  public:
    LendingSource(const Bytes& stream, std::vector<std::size_t> blocks, const Bytes& output,
                  Takes& takes)
        : stream_(stream), blocks_(std::move(blocks)), output_(output), takes_(takes) {}

    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        ASSERT_EQ(count, 1);
        takes_.received.push_back(output_.size());
        takes_.lent.push_back(false);
        transferred = 0;
        if (next_ == stream_.size()) return;
        while (next_ >= blockEnd_) {
            blockEnd_ = std::min(stream_.size(), blockEnd_ + blocks_[block_++ % blocks_.size()]);
        }
        buffer[0] = stream_[next_++];
        transferred = 1;
    }

    std::span<const std::uint8_t> Buffered() const {
        return std::span(stream_).subspan(next_, blockEnd_ - next_);
    }

    void Consume(std::size_t n) {
        ASSERT_LE(n, blockEnd_ - next_) << "consumed more than was lent";
        for (std::size_t k = 0; k < n; ++k) {
            takes_.received.push_back(output_.size());
            takes_.lent.push_back(true);
        }
        next_ += n;
    }

  private:
    const Bytes& stream_;
    std::vector<std::size_t> blocks_;
    const Bytes& output_;
    Takes& takes_;
    std::size_t next_ = 0;
    std::size_t blockEnd_ = 0;
    std::size_t block_ = 0;
};

struct Restoration {
    Bytes output;
    Takes takes;
};

Restoration RestoreOneByteAtATime(const Bytes& stream, std::int32_t size) {
    Restoration e;
    vintu::test::Serve serve{&stream};
    auto source = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        e.takes.received.push_back(e.output.size());
        serve(buffer, count, transferred);
    };
    vintu::Uncompress(size, source, vintu::test::Collect{&e.output});
    return e;
}

Restoration RestoreLending(const Bytes& stream, std::int32_t size,
                           std::vector<std::size_t> blocks) {
    Restoration e;
    LendingSource source(stream, std::move(blocks), e.output, e.takes);
    vintu::Uncompress(size, source, vintu::test::Collect{&e.output});
    return e;
}

struct Case {
    std::string name;
    Bytes stream;
    std::int32_t size;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto add = [&](const std::string& name, const Bytes& input) {
        const Bytes stream = vintu::test::CompressBytes(input).stream;
        const auto n = static_cast<std::int32_t>(input.size());
        cases.push_back({name, stream, n});
        cases.push_back({name + ", one byte less", stream, n - 1});
        // Cut short: the reader runs past the end and reads zero bits.
        cases.push_back(
            {name + ", cut", Bytes(stream.begin(), stream.begin() + stream.size() / 3), n});
        // Read as a stream: whatever its bits say.
        cases.push_back({name + ", as a stream", input, n});
    };
    std::mt19937 rng(5);
    add("text", vintu::test::TextWords(rng, 150000));  // several model rebuilds
    add("mixed", vintu::test::MixedShapes(rng, 60000));
    add("random", vintu::test::RandomBytes(rng, 20000));
    add("alice29.txt", vintu::test::ReadFileBytes(std::string(VINTU_CORPUS_DIR) + "/alice29.txt"));
    add("tiny", Bytes{'a', 'b', 'a', 'b', 'a', 'b'});
    cases.push_back({"empty stream", Bytes{}, 100});
    return cases;
}

TEST(LentBytes, SameBytesAndRequestsAsOneByteAtATime) {
    // Blocks as the tool reads them, blocks just long enough to be read in place, and blocks
    // too short to be, between longer ones.
    const std::vector<std::vector<std::size_t>> blockCycles = {
        {4096}, {16}, {17, 31}, {1, 15, 100, 2, 16}, {1000000}};
    for (const Case& c : Cases()) {
        const Restoration expected = RestoreOneByteAtATime(c.stream, c.size);
        for (const auto& blocks : blockCycles) {
            SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << blocks[0] << " first");
            const Restoration got = RestoreLending(c.stream, c.size, blocks);
            ASSERT_TRUE(got.output == expected.output);
            ASSERT_EQ(got.takes.received.size(), expected.takes.received.size());
            std::size_t lent = 0;
            for (std::size_t k = 0; k < expected.takes.received.size(); ++k) {
                if (got.takes.lent[k]) {
                    ++lent;
                    ASSERT_GE(got.takes.received[k], expected.takes.received[k]) << "byte " << k;
                } else {
                    ASSERT_EQ(got.takes.received[k], expected.takes.received[k]) << "byte " << k;
                }
            }
            const std::size_t taken = std::min(got.takes.received.size(), c.stream.size());
            if (taken > 1000 && blocks[0] >= 4096) {
                EXPECT_GT(lent, taken * 9 / 10) << "the lent bytes are not read in place";
            }
        }
    }
}

// Lends the stream in blocks and notes its requests ('r') and consumes ('c') in a trace.
class TracingSource {
  public:
    TracingSource(const Bytes& stream, std::size_t block, std::string& trace)
        : stream_(stream), block_(block), trace_(trace) {}

    void operator()(std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
        trace_ += 'r';
        transferred = 0;
        if (next_ == stream_.size()) return;
        if (next_ >= blockEnd_) blockEnd_ = std::min(stream_.size(), next_ + block_);
        buffer[0] = stream_[next_++];
        transferred = 1;
    }
    std::span<const std::uint8_t> Buffered() const {
        return std::span(stream_).subspan(next_, blockEnd_ - next_);
    }
    // Consumes with nothing traced between them are traced as one: consuming n bytes in one
    // call or in several has the same effect, and the loops may take either way.
    void Consume(std::size_t n) {
        if (consumedEnd_ == trace_.size() && consumedEnd_ != 0) {
            trace_.resize(consumedStart_);
        } else {
            consumed_ = 0;
            consumedStart_ = trace_.size();
        }
        consumed_ += n;
        trace_ += 'c' + std::to_string(consumed_);
        consumedEnd_ = trace_.size();
        next_ += n;
    }

  private:
    const Bytes& stream_;
    std::size_t block_;
    std::string& trace_;
    std::size_t consumed_ = 0;       // bytes of the consume traced last
    std::size_t consumedStart_ = 0;  // where in the trace it starts
    std::size_t consumedEnd_ = 0;    // and ends
    std::size_t next_ = 0;
    std::size_t blockEnd_ = 0;
};

// What a sink that shows its room was handed, beyond single bytes.
struct Handed {
    std::size_t stretches = 0;  // hand-overs longer than a match
    std::size_t runs = 0;       // hand-overs of more than a byte
    bool same = false;          // the bytes and the trace as with the sink that shows no room
};

// Runs `code(sink, trace)` into a block sink of `capacity` that does not show its room and into
// one that does, each tracing the source's requests and consumes and its own writes; tells
// whether both got the same bytes with the same trace, and what the second was handed.
template <class Code>
Handed WithAndWithoutRoom(std::size_t capacity, Code code) {
    std::string plainTrace;
    Bytes plainOut;
    BlockSink<false> plain(capacity, plainTrace, plainOut);
    code(plain, plainTrace);
    plain.Flush();
    std::string trace;
    Bytes out;
    BlockSink<true> showing(capacity, trace, out);
    code(showing, trace);
    showing.Flush();
    EXPECT_EQ(trace, plainTrace);
    return {showing.stretches, showing.runs, out == plainOut && trace == plainTrace};
}

// A sink that shows its room gets stretches of bytes in one call, yet the bytes, the source's
// requests and consumes, and the moments its buffer is written are those of the same sink
// taking each symbol's bytes as they come: from room for one byte to room for everything.
TEST(LentBytes, ASinkThatShowsRoomIsWrittenBetweenTheSameTakes) {
    for (const Case& c : Cases()) {
        for (const std::size_t capacity :
             {std::size_t{4096}, std::size_t{1}, std::size_t{60}, std::size_t{61}, std::size_t{997},
              std::size_t{1} << 20}) {
            SCOPED_TRACE(testing::Message() << c.name << ", room " << capacity);
            const Handed handed = WithAndWithoutRoom(capacity, [&](auto& sink, std::string& trace) {
                TracingSource source(c.stream, 4096, trace);
                vintu::Uncompress(c.size, source, sink);
            });
            ASSERT_TRUE(handed.same);
            if (capacity > 2 * vintu::detail::MaxMatch && c.size > 10000) {
                EXPECT_GT(handed.stretches, 0u) << "the room is never used";
            }
        }
    }
}

struct Compression {
    Bytes stream;
    Takes takes;
};

Compression CompressOneByteAtATime(const Bytes& input, int level = vintu::DefaultLevel) {
    Compression e;
    vintu::test::Serve serve{&input};
    auto source = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        e.takes.received.push_back(e.stream.size());
        serve(buffer, count, transferred);
    };
    std::int32_t count = 0;
    vintu::Compress(count, source, vintu::test::Collect{&e.stream}, {.level = level});
    return e;
}

// Text, mixed shapes, random bytes, a few bytes and none, for the compressing loop.
std::vector<std::pair<std::string, Bytes>> CompressionInputs() {
    std::mt19937 rng(13);
    return {{"text", vintu::test::TextWords(rng, 150000)},
            {"mixed", vintu::test::MixedShapes(rng, 60000)},
            {"random", vintu::test::RandomBytes(rng, 20000)},
            {"tiny", Bytes{'a', 'b', 'a', 'b', 'a', 'b'}},
            {"empty", Bytes{}}};
}

// Blocks as the tool reads them, blocks shorter than most codes' bytes, and a cycle in which
// some codes find all their bytes lent and others straddle a block's end.
TEST(LentBytes, CompressionTakesEveryByteBetweenTheSameSinkCalls) {
    const std::vector<std::vector<std::size_t>> blockCycles = {{4096}, {1}, {7, 60, 3, 61, 200}};
    const auto inputs = CompressionInputs();
    for (const auto& [name, input] : inputs) {
        const Compression expected = CompressOneByteAtATime(input);
        for (const auto& blocks : blockCycles) {
            SCOPED_TRACE(testing::Message() << name << ", blocks of " << blocks[0] << " first");
            Compression got;
            LendingSource source(input, blocks, got.stream, got.takes);
            std::int32_t count = 0;
            vintu::Compress(count, source, vintu::test::Collect{&got.stream});
            ASSERT_EQ(count, static_cast<std::int32_t>(input.size()));
            ASSERT_TRUE(got.stream == expected.stream);
            ASSERT_TRUE(got.takes.received == expected.takes.received);
            const auto lent = static_cast<std::size_t>(
                std::count(got.takes.lent.begin(), got.takes.lent.end(), true));
            if (input.size() > 1000 && blocks[0] >= 4096) {
                EXPECT_GT(lent, input.size() * 9 / 10) << "the lent bytes are not read in place";
            }
        }
    }
}

// The other levels take their input in blocks of their own: lendings that end inside such a
// block, at its end or far past it (the whole input lent at once) give the stream and the takes
// of one-byte requests, and a source that lends again after a request is read in place again.
TEST(LentBytes, LevelsTakeEveryByteBetweenTheSameSinkCalls) {
    std::mt19937 rng(17);
    const Bytes input = vintu::test::TextWords(rng, 400000);  // three of the levels' blocks
    const std::vector<std::vector<std::size_t>> blockCycles = {
        {65536}, {4096}, {131072}, {7, 60, 3, 61, 200}, {input.size()}};
    for (const int level : {1, 9}) {
        const Compression expected = CompressOneByteAtATime(input, level);
        for (const auto& blocks : blockCycles) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", blocks of " << blocks[0]);
            Compression got;
            LendingSource source(input, blocks, got.stream, got.takes);
            std::int32_t count = 0;
            vintu::Compress(count, source, vintu::test::Collect{&got.stream}, {.level = level});
            ASSERT_EQ(count, static_cast<std::int32_t>(input.size()));
            ASSERT_TRUE(got.stream == expected.stream);
            ASSERT_TRUE(got.takes.received == expected.takes.received);
            const auto lent = static_cast<std::size_t>(
                std::count(got.takes.lent.begin(), got.takes.lent.end(), true));
            if (blocks[0] >= 4096) {
                EXPECT_GT(lent, input.size() * 9 / 10) << "the lent bytes are not read in place";
            }
        }
    }
}

// A sink that shows its room is handed the code bytes in runs, yet the stream, the source's
// requests and consumes, and the moments the sink's buffer is written are those of the same sink
// taking the bytes one by one: from room for one byte to room for everything.
TEST(LentBytes, CompressionIntoASinkThatShowsRoomIsWrittenBetweenTheSameTakes) {
    const auto inputs = CompressionInputs();
    for (const auto& entry : inputs) {
        // Named, not bound, so that the lambda below can capture it (clang 14).
        const Bytes& input = entry.second;
        for (const std::size_t capacity :
             {std::size_t{4096}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{65},
              std::size_t{66}, std::size_t{997}, std::size_t{1} << 20}) {
            SCOPED_TRACE(testing::Message() << entry.first << ", room " << capacity);
            const Handed handed = WithAndWithoutRoom(capacity, [&](auto& sink, std::string& trace) {
                TracingSource source(input, 4096, trace);
                std::int32_t count = 0;
                vintu::Compress(count, source, sink);
                EXPECT_EQ(count, static_cast<std::int32_t>(input.size()));
            });
            ASSERT_TRUE(handed.same);
            if (capacity >= 66 && input.size() > 10000) {
                EXPECT_GT(handed.runs, 0u) << "the room is never used";
            }
        }
    }
}

// Where the restore stops, the last byte the one-byte reader asked for must be the last one
// taken: a size at every few bytes ends it at every bit of a byte.
TEST(LentBytes, StopsAfterTheSameByteAtEverySize) {
    std::mt19937 rng(11);
    const Bytes input = vintu::test::MixedShapes(rng, 5000);
    const Bytes stream = vintu::test::CompressBytes(input).stream;
    for (std::int32_t size = 1; size <= static_cast<std::int32_t>(input.size()); size += 3) {
        const std::size_t expected = RestoreOneByteAtATime(stream, size).takes.received.size();
        ASSERT_EQ(RestoreLending(stream, size, {4096}).takes.received.size(), expected)
            << "size " << size;
    }
}

// The in-memory helper lends the whole stream: a short one still fails where it ends.
TEST(LentBytes, InMemoryStreamStillEndsWhereItEnds) {
    std::mt19937 rng(9);
    const Bytes input = vintu::test::TextWords(rng, 50000);
    const Bytes stream = vintu::CompressBytes(input);
    EXPECT_EQ(vintu::UncompressBytes(stream, static_cast<std::int32_t>(input.size())), input);
    const Bytes cut(stream.begin(), stream.end() - 40);
    EXPECT_THROW(vintu::UncompressBytes(cut, static_cast<std::int32_t>(input.size())),
                 vintu::StreamError);
}

}  // namespace

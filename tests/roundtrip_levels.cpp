// SPDX-License-Identifier: MIT
// The levels other than the exact one: every level's streams restore through the codec's
// restorer and through the frozen reference coder's restorer in tests/reference/, whose symbol
// and offset readers also list the items, so the rules a stream must keep are checked item by
// item; the bytes do not depend on the worker count, on how the input arrives, or on anything but
// the input and the level.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec_driver.hpp"
#include "frozen_reference.hpp"
#include "level_coder.hpp"
#include "vintu/streaming.hpp"
#include "vintu/vintu.h"
#include "vintu/vintu.hpp"

namespace {

using vintu::detail::BlockBytes;
using vintu::test::Bytes;

constexpr int OtherLevels[] = {1, 2, 3, 4, 5, 7, 8, 9};

struct Case {
    std::string name;
    Bytes input;
};

// Inputs of many shapes, with sizes around 0, the longest match, the spaces the window starts
// with (4036) and its length, and the block length.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    std::mt19937 rng(20270103);
    for (std::size_t n : {0, 1, 2, 3, 59, 60, 61}) {
        cases.push_back({"text" + std::to_string(n), vintu::test::TextWords(rng, n)});
        cases.push_back({"zeros" + std::to_string(n), Bytes(n, 0)});
    }
    for (std::size_t n : {4035, 4036, 4037, 4095, 4096, 4097}) {
        cases.push_back({"spaces" + std::to_string(n), Bytes(n, ' ')});
        cases.push_back({"mixed" + std::to_string(n), vintu::test::MixedShapes(rng, n)});
    }
    // Spaces after other bytes: matches that reach into the first spaces from further on.
    Bytes late = vintu::test::RandomBytes(rng, 3000);
    late.insert(late.end(), 2000, ' ');
    cases.push_back({"late spaces", late});
    for (std::size_t n : {BlockBytes - 1, BlockBytes, BlockBytes + 1, 2 * BlockBytes + 61}) {
        cases.push_back({"runs" + std::to_string(n), vintu::test::LongRuns(rng, n)});
        cases.push_back({"text" + std::to_string(n), vintu::test::TextWords(rng, n)});
    }
    cases.push_back({"random", vintu::test::RandomBytes(rng, 200000)});
    cases.push_back({"mixed", vintu::test::MixedShapes(rng, 300000)});
    // Four-byte words counting up in the high half: short matches at every position.
    Bytes counter;
    for (std::uint32_t i = 0; i < 100000; ++i) {
        const std::uint32_t v = i << 16;
        for (int k = 3; k >= 0; --k)
            counter.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    cases.push_back({"counter", counter});
    for (const std::string& name : vintu::test::CorpusFiles())
        cases.push_back(
            {name, vintu::test::ReadFileBytes(std::string(VINTU_CORPUS_DIR) + "/" + name)});
    return cases;
}

const std::vector<Case>& AllCases() {
    static const std::vector<Case> cases = Cases();
    return cases;
}

// The rules the restorer relies on, item by item: every match within the window and the lengths,
// none reading the positions past the first spaces (4036-4095) before they are written, and the
// items ending exactly at the input's end.
void ExpectItemsKeepTheRules(const vintu::test::Decoding& d, std::size_t size,
                             const std::string& what) {
    std::size_t at = 0;
    for (const vintu::test::Item& item : d.items) {
        if (item.symbol < 256) {
            ++at;
            continue;
        }
        const unsigned length = item.symbol - 253;
        const unsigned distance = item.offset + 1;
        ASSERT_GE(length, 3u) << what;
        ASSERT_LE(length, 60u) << what;
        ASSERT_LE(distance, 4095u) << what << " at " << at;
        ASSERT_LE(distance, at + 4036) << what << " reaches before the first spaces at " << at;
        at += length;
        ASSERT_LE(at, size) << what << " runs past the end";
    }
    EXPECT_EQ(at, size) << what;
}

TEST(Levels, EveryLevelRestoresAndKeepsTheRules) {
    for (const Case& c : AllCases()) {
        for (int level : OtherLevels) {
            const std::string what = c.name + " level " + std::to_string(level);
            const Bytes stream = vintu::CompressBytes(c.input, {0, level});
            EXPECT_EQ(vintu::UncompressBytes(stream, static_cast<std::int32_t>(c.input.size())),
                      c.input)
                << what;
            const vintu::test::Decoding d =
                vintu::test::ReferenceDecode(stream, static_cast<std::int32_t>(c.input.size()));
            EXPECT_EQ(d.output, c.input) << what;
            ExpectItemsKeepTheRules(d, c.input.size(), what);
            if (c.input.empty()) {
                // The same two bytes as the exact loop: one literal, the zero byte.
                EXPECT_EQ(stream, vintu::CompressBytes(c.input)) << what;
            }
        }
    }
}

TEST(Levels, TheBytesDependOnTheInputAlone) {
    std::mt19937 rng(7);
    Bytes input = vintu::test::TextWords(rng, 3 * BlockBytes + 777);
    const Bytes more = vintu::test::MixedShapes(rng, BlockBytes);
    input.insert(input.end(), more.begin(), more.end());
    for (int level : OtherLevels) {
        const std::string what = "level " + std::to_string(level);
        const Bytes alone = vintu::CompressBytes(input, {0, level});
        for (unsigned workers : {2u, 3u, 4u})
            EXPECT_EQ(vintu::CompressBytes(input, {workers, level}), alone) << what;

        // One byte a request through a callback, as the tool's and the bindings' sources give it.
        std::size_t next = 0;
        Bytes stream;
        std::int32_t count = -1;
        vintu::Compress(
            count,
            [&](std::uint8_t* buffer, std::uint16_t n, std::uint16_t& transferred) {
                EXPECT_EQ(n, 1);
                transferred = next < input.size() ? 1 : 0;
                if (transferred) buffer[0] = input[next++];
            },
            vintu::test::Collect{&stream}, vintu::CompressOptions{0, level});
        EXPECT_EQ(count, static_cast<std::int32_t>(input.size())) << what;
        EXPECT_EQ(stream, alone) << what;

        // Pushed in pieces of odd lengths, as the stream context will push it.
        Bytes pushed;
        vintu::test::Collect sink{&pushed};
        vintu::detail::LevelCoder<vintu::test::Collect> coder(sink, level);
        for (std::size_t at = 0, piece = 1; at < input.size();
             at += piece, piece = piece * 7 % 9973)
            coder.Take(input.data() + at, std::min(piece, input.size() - at));
        EXPECT_EQ(coder.Finish(), static_cast<std::int32_t>(input.size())) << what;
        EXPECT_EQ(pushed, alone) << what;

        // The C compressing context in each framing, fed in odd pieces and drained into small
        // outputs, with workers or without: the one-shot bytes, header first for a whole file.
        Bytes file(vintu::SizeHeaderBytes + alone.size());
        vintu_write_size_header(static_cast<std::int32_t>(input.size()), file.data());
        std::copy(alone.begin(), alone.end(), file.begin() + vintu::SizeHeaderBytes);
        for (const int framing : {VINTU_RAW_STREAM, VINTU_WHOLE_FILE, VINTU_WHOLE_FILE_HELD}) {
            for (unsigned workers : {0u, 3u}) {
                SCOPED_TRACE(testing::Message()
                             << what << ", framing " << framing << ", workers " << workers);
                const vintu_params params{sizeof(vintu_params), level, workers};
                vintu_cstream* cs = vintu_cstream_create2(
                    framing, static_cast<std::int32_t>(input.size()), &params, nullptr);
                ASSERT_NE(cs, nullptr);
                Bytes written;
                std::size_t at = 0;
                std::size_t piece = 1;
                int finished = 0;
                while (!finished) {
                    const std::size_t n = std::min(piece, input.size() - at);
                    piece = piece * 7 % 99991 + 1;
                    vintu_in_buffer in{input.data() + at, n, 0};
                    const bool last = at + n == input.size();
                    do {
                        std::uint8_t small[97];
                        vintu_out_buffer o{small, sizeof small, 0};
                        ASSERT_EQ(vintu_cstream_compress(
                                      cs, &o, &in, last ? VINTU_END : VINTU_CONTINUE, &finished),
                                  VINTU_OK);
                        written.insert(written.end(), small, small + o.pos);
                        if (!last && in.pos == in.size && o.pos < sizeof small) break;
                    } while (!finished);
                    at += in.pos;
                }
                vintu_cstream_free(cs);
                EXPECT_TRUE(written == (framing == VINTU_RAW_STREAM ? alone : file));
            }
        }
    }
}

TEST(Levels, TheEndOfTheInputIsFinal) {
    // A source that delivers again after reporting its end: nothing after the end is coded.
    const Bytes input(5000, 'a');
    for (int level : OtherLevels) {
        std::size_t next = 0;
        std::size_t calls = 0;
        bool ended = false;
        Bytes stream;
        std::int32_t count = -1;
        vintu::Compress(
            count,
            [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
                ++calls;
                if (!ended && next == 3000) {
                    ended = true;
                    transferred = 0;
                    return;
                }
                transferred = 1;
                buffer[0] = input[next++ % input.size()];
            },
            vintu::test::Collect{&stream}, vintu::CompressOptions{0, level});
        EXPECT_EQ(count, 3000) << level;
        EXPECT_EQ(calls, 3001u) << level;
        EXPECT_EQ(vintu::UncompressBytes(stream, count), Bytes(3000, 'a')) << level;
    }
}

TEST(Levels, AFullOutputStopsEveryLevelWithOrWithoutWorkers) {
    // The sink's refusal comes out of the coder while threads of its own may be parsing: the
    // call must end with the error, and the threads with it.
    std::mt19937 rng(11);
    const Bytes input = vintu::test::TextWords(rng, 3 * BlockBytes);
    for (int level : OtherLevels) {
        for (unsigned workers : {0u, 4u}) {
            Bytes out(1000);
            EXPECT_THROW((void)vintu::CompressInto(input, out, {workers, level}), std::length_error)
                << "level " << level << ", workers " << workers;
        }
    }
}

TEST(Levels, WorkersHandOnManyCodesABlockInOrder) {
    // Incompressible blocks give a code a byte, so the model's thread fills several chunks a
    // block and wraps around its ring while the caller packs: the bytes must be the one-thread
    // bytes, and a sink that fills up part way must stop the threads wherever they are.
    std::mt19937 rng(13);
    Bytes input = vintu::test::RandomBytes(rng, 3 * BlockBytes + 5);
    const Bytes text = vintu::test::TextWords(rng, BlockBytes / 2);
    input.insert(input.begin() + BlockBytes + 100, text.begin(), text.end());
    for (int level : {1, 3, 5}) {
        const Bytes alone = vintu::CompressBytes(input, {0, level});
        for (unsigned workers : {2u, 4u}) {
            const std::string what =
                "level " + std::to_string(level) + ", workers " + std::to_string(workers);
            EXPECT_EQ(vintu::CompressBytes(input, {workers, level}), alone) << what;
            for (std::size_t room : {alone.size() / 3, alone.size() - 8}) {
                Bytes out(room);
                EXPECT_THROW((void)vintu::CompressInto(input, out, {workers, level}),
                             std::length_error)
                    << what << ", room " << room;
            }
        }
    }
}

TEST(Levels, TheSmallLevelsBeatTheExactStream) {
    // Not the benchmark's figures, only their order: the priced parse beats the exact stream at
    // each of its levels, and more passes over it do not lose. A few words in random order
    // repeat their short strings so often that the nearest candidates of a short walk hold no
    // long match (level 7 once wrote 1.19 times the exact stream's bytes there).
    std::mt19937 rng(20270104);
    Bytes words[4];
    for (Bytes& w : words)
        w = vintu::test::RandomBytes(rng, 8);
    Bytes shuffled;
    while (shuffled.size() < 256 * 1024) {
        const Bytes& w = words[rng() % 4];
        shuffled.insert(shuffled.end(), w.begin(), w.end());
    }
    const Case cases[] = {
        {"alice29.txt", vintu::test::ReadFileBytes(std::string(VINTU_CORPUS_DIR) + "/alice29.txt")},
        {"four words in random order", shuffled},
    };
    for (const Case& c : cases) {
        const std::size_t exact = vintu::CompressBytes(c.input).size();
        std::size_t size[10] = {};
        for (int level : {7, 8, 9}) {
            size[level] = vintu::CompressBytes(c.input, {0, level}).size();
            EXPECT_LT(size[level], exact) << c.name << ", level " << level;
        }
        EXPECT_LE(size[9], size[7]) << c.name;
    }
}

// What the restorer pays for a stream goes with its symbols and their code bits (an offset's
// bits are table look-ups): the priced parse holds the streams of text to no more of either
// than the exact stream holds, so that its streams restore no slower. Counted by the frozen
// reference's readers. Without the surcharge on the symbols' bits, level 9 held 3% more symbols
// and 8% more of their bits than the exact stream on alice29.txt.
TEST(Levels, TheSmallLevelsHoldNoMoreSymbolsOrSymbolBitsThanTheExactStream) {
    struct Work {
        std::size_t symbols;
        std::size_t symbolBits;
    };
    auto work = [](const Bytes& stream, std::size_t size) {
        const vintu::test::Decoding d =
            vintu::test::ReferenceDecode(stream, static_cast<std::int32_t>(size));
        std::size_t offsetBits = 0;
        for (const vintu::test::Item& item : d.items)
            if (item.symbol >= 256)
                offsetBits += vintu::test::OffsetGroupCode(item.offset >> 6).length + 6;
        return Work{d.items.size(), d.bitsRead - offsetBits};
    };
    for (const char* name : {"alice29.txt", "html_x_4"}) {
        const Bytes input = vintu::test::ReadFileBytes(std::string(VINTU_CORPUS_DIR) + "/" + name);
        const Work exact = work(vintu::CompressBytes(input), input.size());
        for (int level : {7, 8, 9}) {
            const Work w = work(vintu::CompressBytes(input, {0, level}), input.size());
            EXPECT_LE(w.symbols, exact.symbols) << name << ", level " << level;
            EXPECT_LE(w.symbolBits, exact.symbolBits) << name << ", level " << level;
        }
    }
}

}  // namespace

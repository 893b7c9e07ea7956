// SPDX-License-Identifier: MIT
// The stream contexts under misuse, as a hostile caller would drive them: outputs with no room
// between the calls (as {NULL, 0, 0} or a full buffer), a symbol split across calls before a
// small output, input given after the end was declared, empty and negative files, and the
// framings of both create calls. Each case failed before its mend: the restoring context wrote
// past the caller's buffer, the compressing one passed NULL to a copy, and input after the end
// made a stream that restored without error to other bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "vintu/vintu.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadCorpus(const char* name) {
    std::ifstream in(std::string(VINTU_CORPUS_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes Text(std::size_t n) {
    const Bytes alice = ReadCorpus("alice29.txt");
    return Bytes(alice.begin(), alice.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes PackOf(const Bytes& data) {
    Bytes packed(vintu_pack_bound(data.size()));
    std::size_t n = 0;
    EXPECT_EQ(vintu_pack(data.data(), data.size(), packed.data(), packed.size(), &n, nullptr),
              VINTU_OK);
    packed.resize(n);
    return packed;
}

struct DstreamFree {
    void operator()(vintu_dstream* d) const { vintu_dstream_free(d); }
};
struct CstreamFree {
    void operator()(vintu_cstream* c) const { vintu_cstream_free(c); }
};
using Dstream = std::unique_ptr<vintu_dstream, DstreamFree>;
using Cstream = std::unique_ptr<vintu_cstream, CstreamFree>;

enum class NoRoom { NullBuffer, FullBuffer };

// Feeds a whole file one byte per call, each call preceded by one whose output has no room;
// the restored bytes must be the file's and no call may move pos past size or take input
// without room while bytes are owed.
TEST(StreamContract, RestoreNeverWritesPastAnOutputWithNoRoom) {
    const Bytes data = Text(3000);
    const Bytes packed = PackOf(data);
    for (NoRoom kind : {NoRoom::NullBuffer, NoRoom::FullBuffer}) {
        SCOPED_TRACE(kind == NoRoom::NullBuffer ? "NULL, 0, 0" : "buf, 1, 1");
        Dstream ds(vintu_dstream_create(0, 0, nullptr));
        ASSERT_NE(ds, nullptr);
        Bytes out(data.size());
        std::size_t written = 0;
        int finished = 0;
        auto spare = std::make_unique<std::uint8_t[]>(1);
        for (std::size_t at = 0; at < packed.size() && !finished; ++at) {
            vintu_in_buffer in{packed.data() + at, 1, 0};
            vintu_out_buffer none = kind == NoRoom::NullBuffer
                                        ? vintu_out_buffer{nullptr, 0, 0}
                                        : vintu_out_buffer{spare.get(), 1, 1};
            const std::size_t nonePos = none.pos;
            ASSERT_EQ(vintu_dstream_decompress(ds.get(), &none, &in, VINTU_CONTINUE, &finished),
                      VINTU_OK);
            ASSERT_EQ(none.pos, nonePos);
            // Past the header, bytes are owed: nothing may be taken without room.
            if (at >= VINTU_SIZE_HEADER_BYTES) {
                ASSERT_EQ(in.pos, 0u) << at;
            }
            const bool last = at + 1 == packed.size();
            vintu_out_buffer o{out.data() + written, out.size() - written, 0};
            ASSERT_EQ(vintu_dstream_decompress(ds.get(), &o, &in, last ? VINTU_END : VINTU_CONTINUE,
                                               &finished),
                      VINTU_OK);
            ASSERT_LE(o.pos, o.size);
            ASSERT_EQ(in.pos, 1u);
            written += o.pos;
        }
        EXPECT_TRUE(finished);
        EXPECT_EQ(written, data.size());
        EXPECT_EQ(out, data);
    }
}

// A symbol split across calls, then the rest of the input with a 16-byte output: the descent
// resumed away from the root must still wait for room.
TEST(StreamContract, ResumedSymbolWaitsForRoom) {
    const Bytes data = Text(20000);
    const Bytes packed = PackOf(data);
    Dstream ds(vintu_dstream_create(0, 0, nullptr));
    ASSERT_NE(ds, nullptr);
    Bytes out(data.size() + 64);
    std::size_t written = 0;
    int finished = 0;
    // The header and the first stream byte: the first symbol's code is 8 or 9 bits long, so
    // this call leaves it part-way.
    vintu_in_buffer head{packed.data(), VINTU_SIZE_HEADER_BYTES + 1, 0};
    vintu_out_buffer first{out.data(), 0, 0};
    ASSERT_EQ(vintu_dstream_decompress(ds.get(), &first, &head, VINTU_CONTINUE, &finished),
              VINTU_OK);
    vintu_in_buffer rest{packed.data() + head.pos, packed.size() - head.pos, 0};
    while (!finished) {
        std::uint8_t small[16 + 8];
        std::memset(small, 0xA5, sizeof small);
        vintu_out_buffer o{small, 16, 0};
        ASSERT_EQ(vintu_dstream_decompress(ds.get(), &o, &rest, VINTU_END, &finished), VINTU_OK);
        ASSERT_LE(o.pos, 16u);
        for (std::size_t k = 16; k < sizeof small; ++k)
            ASSERT_EQ(small[k], 0xA5) << "a byte written past the output";
        ASSERT_LE(written + o.pos, data.size());
        std::memcpy(out.data() + written, small, o.pos);
        written += o.pos;
        ASSERT_TRUE(o.pos != 0 || finished);
    }
    out.resize(written);
    EXPECT_EQ(out, data);
}

// Files laid end to end: each context takes exactly its file's bytes, the empty one included,
// and the next starts on the right byte.
TEST(StreamContract, RestoreTakesExactlyTheCompressorsBytes) {
    const std::vector<Bytes> files = {{}, Text(1), {}, Text(700), Text(61)};
    Bytes joined;
    for (const Bytes& f : files) {
        const Bytes p = PackOf(f);
        joined.insert(joined.end(), p.begin(), p.end());
    }
    vintu_in_buffer in{joined.data(), joined.size(), 0};
    for (const Bytes& f : files) {
        Dstream ds(vintu_dstream_create(VINTU_WHOLE_FILE, 0, nullptr));
        ASSERT_NE(ds, nullptr);
        const std::size_t start = in.pos;
        Bytes out(f.size() + 1);
        vintu_out_buffer o{out.data(), f.size(), 0};
        int finished = 0;
        ASSERT_EQ(vintu_dstream_decompress(ds.get(), &o, &in, VINTU_END, &finished), VINTU_OK);
        ASSERT_TRUE(finished);
        out.resize(o.pos);
        EXPECT_EQ(out, f);
        EXPECT_EQ(in.pos - start, PackOf(f).size());
    }
    EXPECT_EQ(in.pos, joined.size());
}

TEST(StreamContract, RestoreRefusesNegativeHeaderAndCutEmptyFile) {
    struct Case {
        const char* name;
        Bytes file;
        vintu_result result;
        std::int64_t size;  // what vintu_dstream_size reports after the call
    };
    const Case cases[] = {
        {"negative header", {0xFF, 0xFF, 0xFF, 0xFF, 0xC6, 0x00}, VINTU_ERROR_BAD_HEADER, -1},
        {"header of 0 without its code", {0, 0, 0, 0}, VINTU_ERROR_TRUNCATED, 0},
        {"header of 0 with half its code", {0, 0, 0, 0, 0xC6}, VINTU_ERROR_TRUNCATED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dstream ds(vintu_dstream_create(0, 0, nullptr));
        vintu_in_buffer in{c.file.data(), c.file.size(), 0};
        vintu_out_buffer o{nullptr, 0, 0};
        int finished = 0;
        EXPECT_EQ(vintu_dstream_size(ds.get()), -1) << "before the header";
        EXPECT_EQ(vintu_dstream_decompress(ds.get(), &o, &in, VINTU_END, &finished), c.result);
        EXPECT_FALSE(finished);
        EXPECT_EQ(vintu_dstream_size(ds.get()), c.size);
        std::size_t n = 0;
        Bytes out(8);
        EXPECT_EQ(vintu_unpack(c.file.data(), c.file.size(), out.data(), out.size(), &n, nullptr),
                  c.result);
    }
    // A raw stream reports the size it was given, a negative one too.
    Dstream raw(vintu_dstream_create(VINTU_RAW_STREAM, -5, nullptr));
    EXPECT_EQ(vintu_dstream_size(raw.get()), -5);
}

// An output of {NULL, 0, 0} while codes are pending is valid and takes nothing.
TEST(StreamContract, CompressWithNoRoomCopiesNothing) {
    const Bytes data = Text(4000);
    Cstream cs(vintu_cstream_create(1, static_cast<std::int32_t>(data.size()), nullptr, nullptr));
    ASSERT_NE(cs, nullptr);
    Bytes written;
    vintu_in_buffer in{data.data(), data.size(), 0};
    int finished = 0;
    while (!finished) {
        vintu_out_buffer none{nullptr, 0, 0};
        ASSERT_EQ(vintu_cstream_compress(cs.get(), &none, &in, VINTU_END, &finished), VINTU_OK);
        ASSERT_EQ(none.pos, 0u);
        std::uint8_t small[3];
        vintu_out_buffer o{small, sizeof small, 0};
        ASSERT_EQ(vintu_cstream_compress(cs.get(), &o, &in, VINTU_END, &finished), VINTU_OK);
        written.insert(written.end(), small, small + o.pos);
    }
    EXPECT_EQ(written, PackOf(data));
}

// After END, more input is refused and what was written stays; the rest of the same input,
// with either directive, finishes the one-shot stream.
TEST(StreamContract, InputAfterTheEndIsRefused) {
    const Bytes data = Text(400);
    for (bool moreInput : {true, false}) {
        SCOPED_TRACE(moreInput ? "more input after END" : "the rest of the same input");
        Cstream cs(vintu_cstream_create(0, 0, nullptr, nullptr));
        ASSERT_NE(cs, nullptr);
        Bytes written;
        std::uint8_t one[1];
        int finished = 0;
        // 14 bytes with END and 1 byte of room: the context takes part and must wait.
        vintu_in_buffer first{data.data(), 14, 0};
        vintu_out_buffer o{one, 1, 0};
        ASSERT_EQ(vintu_cstream_compress(cs.get(), &o, &first, VINTU_END, &finished), VINTU_OK);
        written.insert(written.end(), one, one + o.pos);
        ASSERT_FALSE(finished);
        if (moreInput) {
            vintu_in_buffer rest{data.data() + first.pos, data.size() - first.pos, 0};
            Bytes room(1000);
            vintu_out_buffer big{room.data(), room.size(), 0};
            EXPECT_EQ(vintu_cstream_compress(cs.get(), &big, &rest, VINTU_CONTINUE, &finished),
                      VINTU_ERROR_STAGE);
            EXPECT_EQ(big.pos, 0u);
            EXPECT_EQ(rest.pos, 0u);
            EXPECT_FALSE(finished);
            EXPECT_LE(vintu_cstream_total_in(cs.get()), 14u);
            continue;
        }
        vintu_in_buffer rest{data.data() + first.pos, 14 - first.pos, 0};
        while (!finished) {
            vintu_out_buffer more{one, 1, 0};
            ASSERT_EQ(vintu_cstream_compress(cs.get(), &more, &rest, VINTU_CONTINUE, &finished),
                      VINTU_OK);
            written.insert(written.end(), one, one + more.pos);
        }
        Bytes expected(vintu_compress_bound(14));
        std::size_t n = 0;
        ASSERT_EQ(vintu_compress(data.data(), 14, expected.data(), expected.size(), &n, nullptr),
                  VINTU_OK);
        expected.resize(n);
        EXPECT_EQ(written, expected);
        EXPECT_EQ(vintu_cstream_total_in(cs.get()), 14u);
    }
}

// A whole file of a length not known up front: held until the end, then the true header and
// the stream, byte for byte the one-shot file, however small the pieces.
TEST(StreamContract, HeldWholeFileEqualsTheOneShotFile) {
    for (std::size_t length : {0u, 1u, 59u, 60u, 61u, 5000u, 70000u}) {
        SCOPED_TRACE(length);
        const Bytes data = Text(length);
        Cstream cs(vintu_cstream_create(VINTU_WHOLE_FILE_HELD, -1, nullptr, nullptr));
        ASSERT_NE(cs, nullptr);
        Bytes written;
        std::size_t at = 0;
        int finished = 0;
        while (!finished) {
            const std::size_t piece = std::min<std::size_t>(997, data.size() - at);
            vintu_in_buffer in{data.data() + at, piece, 0};
            const vintu_end_directive end = at + piece == data.size() ? VINTU_END : VINTU_CONTINUE;
            do {
                std::uint8_t small[7];
                vintu_out_buffer o{small, sizeof small, 0};
                ASSERT_EQ(vintu_cstream_compress(cs.get(), &o, &in, end, &finished), VINTU_OK);
                written.insert(written.end(), small, small + o.pos);
                if (end == VINTU_CONTINUE && o.pos < sizeof small && in.pos == in.size) break;
            } while (!finished && (end == VINTU_END || in.pos < in.size));
            at += in.pos;
        }
        EXPECT_EQ(written, PackOf(data));
    }
}

// Both create calls take the named framings, and 0 and 1 keep the meanings they had.
TEST(StreamContract, FramingFlagsOfBothCreateCalls) {
    const Bytes data = Text(300);
    const Bytes packed = PackOf(data);
    const Bytes raw(packed.begin() + VINTU_SIZE_HEADER_BYTES, packed.end());
    auto compress = [&](vintu_cstream* cs) {
        Bytes out(packed.size() + 16);
        vintu_in_buffer in{data.data(), data.size(), 0};
        vintu_out_buffer o{out.data(), out.size(), 0};
        int finished = 0;
        EXPECT_EQ(vintu_cstream_compress(cs, &o, &in, VINTU_END, &finished), VINTU_OK);
        EXPECT_TRUE(finished);
        vintu_cstream_free(cs);
        out.resize(o.pos);
        return out;
    };
    const auto size = static_cast<std::int32_t>(data.size());
    EXPECT_EQ(compress(vintu_cstream_create(0, 0, nullptr, nullptr)), raw);
    EXPECT_EQ(compress(vintu_cstream_create(1, size, nullptr, nullptr)), packed);
    EXPECT_EQ(compress(vintu_cstream_create(VINTU_RAW_STREAM, 0, nullptr, nullptr)), raw);
    EXPECT_EQ(compress(vintu_cstream_create(VINTU_WHOLE_FILE, size, nullptr, nullptr)), packed);
    const vintu_params exact = VINTU_PARAMS_INIT;
    EXPECT_EQ(compress(vintu_cstream_create2(VINTU_WHOLE_FILE, size, &exact, nullptr)), packed);
    EXPECT_EQ(compress(vintu_cstream_create2(VINTU_RAW_STREAM, 0, nullptr, nullptr)), raw);
    EXPECT_EQ(vintu_cstream_create2(1, size, nullptr, nullptr), nullptr);

    auto restore = [&](vintu_dstream* ds, const Bytes& in_bytes) {
        Bytes out(data.size());
        vintu_in_buffer in{in_bytes.data(), in_bytes.size(), 0};
        vintu_out_buffer o{out.data(), out.size(), 0};
        int finished = 0;
        EXPECT_EQ(vintu_dstream_decompress(ds, &o, &in, VINTU_END, &finished), VINTU_OK);
        EXPECT_TRUE(finished);
        vintu_dstream_free(ds);
        return out;
    };
    EXPECT_EQ(restore(vintu_dstream_create(0, 0, nullptr), packed), data);
    EXPECT_EQ(restore(vintu_dstream_create(1, size, nullptr), raw), data);
    EXPECT_EQ(restore(vintu_dstream_create(VINTU_WHOLE_FILE, 0, nullptr), packed), data);
    EXPECT_EQ(restore(vintu_dstream_create(VINTU_RAW_STREAM, size, nullptr), raw), data);
}

TEST(StreamContract, ParamsAreChecked) {
    const Bytes data = Text(100);
    Bytes out(vintu_pack_bound(data.size()));
    std::size_t n = 0;
    struct Case {
        const char* name;
        vintu_params params;
        bool valid;
    };
    const Case cases[] = {
        {"default", VINTU_PARAMS_INIT, true},
        {"level 1", {sizeof(vintu_params), 1, 0}, true},
        {"level 9", {sizeof(vintu_params), 9, 0}, true},
        {"level 10", {sizeof(vintu_params), 10, 0}, false},
        {"level -1", {sizeof(vintu_params), -1, 0}, false},
        {"unknown size", {sizeof(vintu_params) + 8, 6, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vintu_result expected = c.valid ? VINTU_OK : VINTU_ERROR_INVALID_ARGUMENT;
        EXPECT_EQ(vintu_compress2(data.data(), data.size(), out.data(), out.size(), &n, &c.params),
                  expected);
        EXPECT_EQ(vintu_pack2(data.data(), data.size(), out.data(), out.size(), &n, &c.params),
                  expected);
        vintu_cstream* cs = vintu_cstream_create2(VINTU_RAW_STREAM, 0, &c.params, nullptr);
        EXPECT_EQ(cs != nullptr, c.valid);
        vintu_cstream_free(cs);
    }
}

}  // namespace

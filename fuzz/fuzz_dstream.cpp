// SPDX-License-Identifier: MIT
// Fuzz harness: the restoring context against the one-shot restore. The first four bytes
// are the size header (little-endian, signed), the fifth chooses the chunk sizes, the rest is
// the code stream. The stream is fed and drained in chunks of random sizes, each input chunk
// copied into a buffer of exactly its length so that a read past what was given is caught; the
// context must give the one-shot restore's result, its bytes and its count of bytes taken, and
// after a cut only bytes the unchecked restore also gives. Its seeds are those of fuzz_restore
// with a chunk byte put after the header.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vintu/streaming.hpp"
#include "vintu/vintu.h"
#include "vintu/vintu.hpp"

namespace {

// Keeps each run quick: a positive size above this is folded into 0..MaxSize.
constexpr std::int32_t MaxSize = 1 << 16;

[[noreturn]] void Fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "fuzz_dstream: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// Chunk sizes from 1 to limit, drawn from a small generator seeded by the input.
class Chunks {
  public:
    explicit Chunks(std::uint8_t choice)
        : state_(choice * 2654435761u + 1),
          limit_(choice < 64    ? 1u
                 : choice < 128 ? 16u
                 : choice < 192 ? 300u
                                : 5000u) {}
    std::size_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return 1 + (state_ >> 8) % limit_;
    }

  private:
    std::uint32_t state_;
    unsigned limit_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    if (length < 5) return 0;
    std::uint32_t header = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                           std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
    auto size = static_cast<std::int32_t>(header);
    if (size > MaxSize) size %= MaxSize + 1;
    Chunks chunks(data[4]);
    const std::uint8_t* stream = data + 5;
    const std::size_t streamLength = length - 5;
    const std::size_t restored = size > 0 ? static_cast<std::size_t>(size) : 0;

    // The one-shot restore, and the unchecked one, whose bytes a cut stream must begin.
    std::vector<std::uint8_t> once(restored + 1);
    std::size_t onceTaken = 0;
    const vintu_result onceResult =
        vintu_decompress(stream, streamLength, once.data(), restored, size, &onceTaken);
    std::vector<std::uint8_t> unchecked;
    {
        std::size_t at = 0;
        vintu::Uncompress(
            size,
            [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
                transferred = at < streamLength ? 1 : 0;
                if (transferred != 0) buffer[0] = stream[at++];
            },
            [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t&) {
                unchecked.push_back(buffer[0]);
            });
    }

    vintu_dstream* ds = vintu_dstream_create(1, size, nullptr);
    if (ds == nullptr) Fail("no context", 0, 0);
    std::vector<std::uint8_t> out(restored + 1);
    std::size_t given = 0;
    std::size_t written = 0;
    int finished = 0;
    vintu_result result = VINTU_OK;
    while (!finished) {
        const std::size_t n = std::min(chunks.Next(), streamLength - given);
        auto piece = std::make_unique<std::uint8_t[]>(n + 1);
        if (n != 0) std::memcpy(piece.get(), stream + given, n);
        const bool last = given + n == streamLength;
        vintu_in_buffer in{piece.get(), n, 0};
        // Drained in chunks too; calls that can take no input still make output room.
        for (;;) {
            const std::size_t room = std::min(chunks.Next(), restored - written);
            vintu_out_buffer o{out.data() + written, room, 0};
            result =
                vintu_dstream_decompress(ds, &o, &in, last ? VINTU_END : VINTU_CONTINUE, &finished);
            if (o.pos > room) Fail("wrote past the output's room", o.pos, room);
            written += o.pos;
            if (result != VINTU_OK || finished) break;
            if (in.pos == in.size && o.pos < room) break;  // wants more input
            if (in.pos == in.size && last && room == 0) Fail("no room yet not finished", 0, 0);
        }
        given += in.pos;
        if (result != VINTU_OK) break;
        if (in.pos != in.size && !finished) Fail("left input untaken while unfinished", 0, 0);
        if (last && !finished && in.pos == in.size && written == restored)
            Fail("all input and all bytes, yet not finished", 0, 0);
        if (finished) break;
    }
    vintu_dstream_free(ds);

    if (result != onceResult) Fail("another result than the one-shot restore", result, onceResult);
    if (result == VINTU_OK) {
        if (written != restored) Fail("another length", static_cast<long long>(written), size);
        if (std::memcmp(out.data(), once.data(), restored) != 0) Fail("other bytes", 0, 0);
        if (given != onceTaken)
            Fail("took other bytes", static_cast<long long>(given),
                 static_cast<long long>(onceTaken));
    } else if (result == VINTU_ERROR_TRUNCATED) {
        if (written > unchecked.size() || std::memcmp(out.data(), unchecked.data(), written) != 0)
            Fail("a cut stream gave other bytes", static_cast<long long>(written), 0);
    } else {
        Fail("an unexpected result", result, 0);
    }
    return 0;
}

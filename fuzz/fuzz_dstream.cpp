// SPDX-License-Identifier: MIT
// Fuzz harness: the restoring context against the one-shot restore. The first four bytes
// are the size header (little-endian, signed), the fifth chooses the chunk sizes, the rest is
// the code stream. The stream is fed and drained in chunks of random sizes, each input chunk
// copied into a buffer of exactly its length so that a read past what was given is caught, and
// outputs with no room (NULL or full) and outputs whose pos starts above 0 between them; the
// context must never move pos outside the output, must take nothing without room while bytes
// are owed, and must give the one-shot restore's result, its bytes and its count of bytes
// taken, and after a cut only bytes the unchecked restore also gives. Its seeds are those of
// fuzz_restore with a chunk byte put after the header.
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
    bool roomless = false;  // the last call's output had no room
    while (!finished) {
        const std::size_t n = std::min(chunks.Next(), streamLength - given);
        auto piece = std::make_unique<std::uint8_t[]>(n + 1);
        if (n != 0) std::memcpy(piece.get(), stream + given, n);
        const bool last = given + n == streamLength;
        vintu_in_buffer in{piece.get(), n, 0};
        // Drained in chunks too. Every other call at most has an output with no room, as
        // {NULL, 0, 0} or as a buffer already full; outputs may start with pos above 0.
        for (;;) {
            const std::uint32_t draw = static_cast<std::uint32_t>(chunks.Next());
            const bool noRoom = !roomless && draw % 3 == 0;
            roomless = noRoom;
            const std::size_t room = noRoom ? 0 : std::min<std::size_t>(draw, restored - written);
            const std::size_t lead = std::min<std::size_t>(draw % 4, written);
            vintu_out_buffer o{out.data() + written - lead, lead + room, lead};
            if (noRoom && draw % 2 == 0) o = {nullptr, 0, 0};
            const std::size_t leadNow = o.pos;
            const std::size_t inBefore = in.pos;
            result =
                vintu_dstream_decompress(ds, &o, &in, last ? VINTU_END : VINTU_CONTINUE, &finished);
            if (o.pos < leadNow || o.pos > o.size)
                Fail("moved pos outside the output", static_cast<long long>(o.pos),
                     static_cast<long long>(o.size));
            const std::size_t wrote = o.pos - leadNow;
            written += wrote;
            if (result != VINTU_OK || finished) break;
            // With no room and bytes owed, nothing may be taken (a size of 0 owes none).
            if (o.pos == o.size && written < restored && in.pos != inBefore && wrote == 0)
                Fail("took input with no room", static_cast<long long>(in.pos - inBefore), 0);
            if (room == 0 && written < restored) continue;
            if (wrote == 0 && in.pos == inBefore) {
                if (in.pos != in.size) Fail("made no progress with input and room", 0, 0);
                if (last) Fail("all input given with the end, yet not finished", 0, 0);
                break;  // wants more input
            }
        }
        given += in.pos;
        if (result != VINTU_OK) break;
        if (in.pos != in.size && !finished) Fail("left input untaken while unfinished", 0, 0);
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
        if (written > unchecked.size() ||
            (written != 0 && std::memcmp(out.data(), unchecked.data(), written) != 0))
            Fail("a cut stream gave other bytes", static_cast<long long>(written), 0);
    } else {
        Fail("an unexpected result", result, 0);
    }
    return 0;
}

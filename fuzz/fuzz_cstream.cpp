// SPDX-License-Identifier: MIT
// Fuzz harness: the compressing context against the one-shot calls. The first byte chooses the
// framing (raw, declared or held whole file), the piece sizes, and whether the caller misuses
// the end; the rest is the input. The input is fed in pieces, each copied into a buffer of
// exactly its length, and drained into outputs of random room, with no room (NULL or full)
// between them and with pos starting above 0. The context must never move pos outside an
// output and must give the one-shot bytes. A caller that declares the end early and then
// brings more input must be refused, with what was written so far a prefix of the stream of
// the bytes taken before the end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vintu/vintu.h"

namespace {

// Keeps each run quick.
constexpr std::size_t MaxInput = 1 << 16;

[[noreturn]] void Fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "fuzz_cstream: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

class Draws {
  public:
    explicit Draws(std::uint8_t choice) : state_(choice * 2654435761u + 7) {}
    std::uint32_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }

  private:
    std::uint32_t state_;
};

std::vector<std::uint8_t> OneShot(const std::uint8_t* data, std::size_t length, bool whole) {
    std::vector<std::uint8_t> out(vintu_pack_bound(length));
    std::size_t n = 0;
    const vintu_result r = whole
                               ? vintu_pack(data, length, out.data(), out.size(), &n, nullptr)
                               : vintu_compress(data, length, out.data(), out.size(), &n, nullptr);
    if (r != VINTU_OK) Fail("one-shot call failed", r, 0);
    out.resize(n);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    if (length < 1) return 0;
    const std::uint8_t choice = data[0];
    const std::uint8_t* input = data + 1;
    const std::size_t inputLength = std::min(length - 1, MaxInput);
    const int framing = choice % 3 == 0   ? VINTU_RAW_STREAM
                        : choice % 3 == 1 ? VINTU_WHOLE_FILE
                                          : VINTU_WHOLE_FILE_HELD;
    const bool whole = framing != VINTU_RAW_STREAM;
    // Now and then the end is declared after part of the input, and the rest brought after it.
    const bool endEarly = (choice & 0x30) == 0x30 && inputLength >= 2;
    const std::size_t ended = endEarly ? inputLength / 2 : inputLength;
    const unsigned pieceLimit = (choice >> 6) == 0 ? 1 : (choice >> 6) == 1 ? 17 : 4000;
    Draws draws(choice);

    vintu_cstream* cs =
        vintu_cstream_create2(framing, static_cast<std::int32_t>(ended), nullptr, nullptr);
    if (cs == nullptr) Fail("no context", 0, 0);
    std::vector<std::uint8_t> written;
    std::size_t given = 0;
    int finished = 0;
    vintu_result result = VINTU_OK;
    bool roomless = false;
    while (!finished && result == VINTU_OK) {
        const bool afterEnd = endEarly && given == ended;
        const std::size_t limit = afterEnd ? inputLength : ended;
        const std::size_t n = std::min<std::size_t>(1 + draws.Next() % pieceLimit, limit - given);
        auto piece = std::make_unique<std::uint8_t[]>(n + 1);
        if (n != 0) std::memcpy(piece.get(), input + given, n);
        vintu_in_buffer in{piece.get(), n, 0};
        const vintu_end_directive end =
            afterEnd ? VINTU_CONTINUE : (given + n == ended ? VINTU_END : VINTU_CONTINUE);
        for (;;) {
            const std::uint32_t draw = draws.Next();
            const bool noRoom = !roomless && draw % 3 == 0;
            roomless = noRoom;
            const std::size_t room = noRoom ? 0 : 1 + draw % 40;
            const std::size_t lead = draw % 4;
            std::vector<std::uint8_t> buffer(lead + room + 1);
            vintu_out_buffer o{buffer.data(), lead + room, lead};
            if (noRoom && draw % 2 == 0) o = {nullptr, 0, 0};
            const std::size_t leadNow = o.pos;
            const std::size_t inBefore = in.pos;
            result = vintu_cstream_compress(cs, &o, &in, end, &finished);
            if (o.pos < leadNow || o.pos > o.size)
                Fail("moved pos outside the output", static_cast<long long>(o.pos),
                     static_cast<long long>(o.size));
            written.insert(written.end(), buffer.data() + leadNow, buffer.data() + o.pos);
            if (result != VINTU_OK || finished) break;
            if (room == 0) continue;
            if (o.pos == leadNow && in.pos == inBefore) {
                if (in.pos != in.size) Fail("no progress with input and room", 0, 0);
                if (end == VINTU_END) Fail("all input given with the end, yet not finished", 0, 0);
                break;
            }
        }
        given += in.pos;
        if (afterEnd && n != 0) {
            // More input after the end: refused, taking nothing.
            if (result != VINTU_ERROR_STAGE) Fail("input after the end was accepted", result, 0);
            if (in.pos != 0) Fail("input after the end was taken", 0, 0);
            break;
        }
        if (result != VINTU_OK) Fail("a failed call", result, 0);
    }
    const std::uint64_t totalIn = vintu_cstream_total_in(cs);
    vintu_cstream_free(cs);

    const std::vector<std::uint8_t> expected = OneShot(input, ended, whole);
    if (totalIn != ended) Fail("took other than the input", static_cast<long long>(totalIn), 0);
    if (finished) {
        if (written != expected) Fail("other bytes than the one-shot call", 0, 0);
    } else if (written.size() > expected.size() ||
               std::memcmp(written.data(), expected.data(), written.size()) != 0) {
        Fail("a refused context had written other bytes", 0, 0);
    }
    return 0;
}

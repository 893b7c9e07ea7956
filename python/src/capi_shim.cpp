// TEMPORARY: stands in for the C interface until its implementation is merged; removed then.
// The streams buffer everything and run the one-shot call at
// the end (consumption is not exact).
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vintu/vintu.h"
#include "vintu/vintu.hpp"

extern "C" {

// Runs f and turns the exceptions caught below into result codes, so a caller of the C interface
// gets a value to test. f returns nothing itself; it hands its result over through what it
// captured.
static vintu_result Guard(auto&& f) {
    try {
        f();
        return VINTU_OK;
    } catch (const vintu::StreamError& e) {
        // One exception type carries both faults, so whatever is not a short header counts as
        // truncated.
        return e.fault() == vintu::StreamError::Fault::ShortHeader ? VINTU_ERROR_SHORT_HEADER
                                                                   : VINTU_ERROR_TRUNCATED;
    } catch (const std::length_error&) {
        return VINTU_ERROR_INPUT_TOO_LARGE;
    } catch (const std::bad_alloc&) {
        return VINTU_ERROR_MEMORY;
    }
}

static std::span<const std::uint8_t> Span(const void* p, size_t n) {
    return {static_cast<const std::uint8_t*>(p), n};
}

// Input gathers in `in` until the end directive; the codec then fills `out` once and sets `done`,
// and later calls only drain it. `sent` counts the bytes of `out` already handed over and never
// exceeds its size.
struct vintu_cstream {
    int pack;
    int32_t declared;
    std::string in, out;
    size_t sent = 0;
    bool done = false;
};
struct vintu_dstream {
    int raw;
    int32_t size;
    std::string in, out;
    size_t sent = 0;
    bool done = false;
};

vintu_cstream* vintu_cstream_create(int pack, int32_t declared, const vintu_compress_options*,
                                    const vintu_allocator*) {
    return new (std::nothrow) vintu_cstream{pack, declared, {}, {}};
}
void vintu_cstream_free(vintu_cstream* s) {
    delete s;
}
uint64_t vintu_cstream_total_in(const vintu_cstream* s) {
    // Input is never trimmed from `in`, so its length is the running total.
    return s->in.size();
}

vintu_result vintu_cstream_compress(vintu_cstream* s, vintu_out_buffer* out, vintu_in_buffer* in,
                                    vintu_end_directive end, int* finished) {
    // Takes the rest of the input whatever room the output has. Moving pos to the end keeps a
    // repeated call with the same buffer from appending it twice.
    s->in.append(static_cast<const char*>(in->src) + in->pos, in->size - in->pos);
    in->pos = in->size;
    if (end == VINTU_END && !s->done) {
        // Compared in 64 bits, so a length beyond the int32_t range cannot wrap into a match.
        if (s->pack && static_cast<int64_t>(s->in.size()) != s->declared) {
            return VINTU_ERROR_SIZE_MISMATCH;
        }
        auto v = s->pack ? vintu::Pack(Span(s->in.data(), s->in.size()))
                         : vintu::CompressBytes(Span(s->in.data(), s->in.size()));
        s->out.assign(v.begin(), v.end());
        s->done = true;
    }
    // With 10000 bytes ready and 4096 of room per call, n is 4096, 4096, then 1808, and only the
    // third call reports finished.
    size_t n = std::min(out->size - out->pos, s->out.size() - s->sent);
    std::memcpy(static_cast<char*>(out->dst) + out->pos, s->out.data() + s->sent, n);
    out->pos += n;
    s->sent += n;
    // Before the end directive both sizes are 0 and equal, so `done` is what stops an early
    // finish.
    if (finished) *finished = s->done && s->sent == s->out.size();
    return VINTU_OK;
}

vintu_dstream* vintu_dstream_create(int raw, int32_t size, const vintu_allocator*) {
    return new (std::nothrow) vintu_dstream{raw, size, {}, {}};
}
void vintu_dstream_free(vintu_dstream* s) {
    delete s;
}
int64_t vintu_dstream_size(const vintu_dstream* s) {
    // Without raw the size is not known here; Decompressor.size shows the -1 as None.
    return s->raw ? s->size : -1;
}
uint64_t vintu_dstream_total_out(const vintu_dstream* s) {
    // Counts bytes delivered, not restored ones still waiting in `out`.
    return s->sent;
}

vintu_result vintu_dstream_decompress(vintu_dstream* s, vintu_out_buffer* out, vintu_in_buffer* in,
                                      vintu_end_directive end, int* finished) {
    s->in.append(static_cast<const char*>(in->src) + in->pos, in->size - in->pos);
    in->pos = in->size;
    if (end == VINTU_END && !s->done) {
        vintu_result r = Guard([&] {
            auto v = s->raw ? vintu::UncompressBytes(Span(s->in.data(), s->in.size()), s->size)
                            : vintu::Unpack(Span(s->in.data(), s->in.size()));
            s->out.assign(v.begin(), v.end());
        });
        // Returns with `done` unset and nothing copied out, though the input has been taken.
        if (r != VINTU_OK) return r;
        s->done = true;
    }
    size_t n = std::min(out->size - out->pos, s->out.size() - s->sent);
    if (n) std::memcpy(static_cast<char*>(out->dst) + out->pos, s->out.data() + s->sent, n);
    out->pos += n;
    s->sent += n;
    if (finished) *finished = s->done && s->sent == s->out.size();
    return VINTU_OK;
}
}

// TEMPORARY: stands in for the C interface until its implementation is merged; removed then.
// One-shot calls over the C++ helpers; streams buffer everything and run the one-shot call at
// the end (consumption is not exact).
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vintu/vintu.h"
#include "vintu/vintu.hpp"

extern "C" {

const char* vintu_error_name(vintu_result r) {
    switch (r) {
        case VINTU_OK: return "ok";
        case VINTU_ERROR_TRUNCATED: return "truncated stream";
        case VINTU_ERROR_SHORT_HEADER: return "short header";
        case VINTU_ERROR_DST_TOO_SMALL: return "destination too small";
        case VINTU_ERROR_INPUT_TOO_LARGE: return "input too large";
        case VINTU_ERROR_MEMORY: return "out of memory";
        case VINTU_ERROR_INVALID_ARGUMENT: return "invalid argument";
        case VINTU_ERROR_STAGE: return "stage";
        case VINTU_ERROR_SIZE_MISMATCH: return "size mismatch";
        case VINTU_ERROR_THREAD: return "thread";
    }
    return "unknown";
}
const char* vintu_version_string(void) { return "shim"; }
size_t vintu_compress_bound(size_t n) { return n > VINTU_MAX_INPUT_BYTES ? 0 : n + n / 8 + 64; }
size_t vintu_pack_bound(size_t n) { return n > VINTU_MAX_INPUT_BYTES ? 0 : n + n / 8 + 68; }
vintu_result vintu_read_size_header(const void* src, size_t n, int32_t* size) {
    if (n < 4) return VINTU_ERROR_SHORT_HEADER;
    std::uint8_t h[4];
    std::memcpy(h, src, 4);
    *size = vintu::DecodeSizeHeader(std::span<const std::uint8_t, 4>(h, 4));
    return VINTU_OK;
}

static vintu_result Guard(auto&& f) {
    try {
        f();
        return VINTU_OK;
    } catch (const vintu::StreamError& e) {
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

vintu_result vintu_compress(const void* src, size_t n, void* dst, size_t cap, size_t* out,
                            const vintu_compress_options*) {
    return Guard([&] {
        auto v = vintu::CompressBytes(Span(src, n));
        std::memcpy(dst, v.data(), v.size());
        *out = v.size();
        (void)cap;
    });
}
vintu_result vintu_pack(const void* src, size_t n, void* dst, size_t cap, size_t* out,
                        const vintu_compress_options*) {
    return Guard([&] {
        auto v = vintu::Pack(Span(src, n));
        std::memcpy(dst, v.data(), v.size());
        *out = v.size();
        (void)cap;
    });
}
vintu_result vintu_decompress(const void* src, size_t n, void* dst, size_t, int32_t size,
                              size_t* consumed) {
    return Guard([&] {
        auto v = vintu::UncompressBytes(Span(src, n), size);
        if (!v.empty()) std::memcpy(dst, v.data(), v.size());
        if (consumed) *consumed = n;
    });
}
vintu_result vintu_unpack(const void* src, size_t n, void* dst, size_t, size_t* out,
                          size_t* consumed) {
    return Guard([&] {
        auto v = vintu::Unpack(Span(src, n));
        if (!v.empty()) std::memcpy(dst, v.data(), v.size());
        *out = v.size();
        if (consumed) *consumed = n;
    });
}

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
void vintu_cstream_free(vintu_cstream* s) { delete s; }
uint64_t vintu_cstream_total_in(const vintu_cstream* s) { return s->in.size(); }

vintu_result vintu_cstream_compress(vintu_cstream* s, vintu_out_buffer* out, vintu_in_buffer* in,
                                    vintu_end_directive end, int* finished) {
    s->in.append(static_cast<const char*>(in->src) + in->pos, in->size - in->pos);
    in->pos = in->size;
    if (end == VINTU_END && !s->done) {
        if (s->pack && static_cast<int64_t>(s->in.size()) != s->declared) {
            return VINTU_ERROR_SIZE_MISMATCH;
        }
        auto v = s->pack ? vintu::Pack(Span(s->in.data(), s->in.size()))
                         : vintu::CompressBytes(Span(s->in.data(), s->in.size()));
        s->out.assign(v.begin(), v.end());
        s->done = true;
    }
    size_t n = std::min(out->size - out->pos, s->out.size() - s->sent);
    std::memcpy(static_cast<char*>(out->dst) + out->pos, s->out.data() + s->sent, n);
    out->pos += n;
    s->sent += n;
    if (finished) *finished = s->done && s->sent == s->out.size();
    return VINTU_OK;
}

vintu_dstream* vintu_dstream_create(int raw, int32_t size, const vintu_allocator*) {
    return new (std::nothrow) vintu_dstream{raw, size, {}, {}};
}
void vintu_dstream_free(vintu_dstream* s) { delete s; }
int64_t vintu_dstream_size(const vintu_dstream* s) { return s->raw ? s->size : -1; }
uint64_t vintu_dstream_total_out(const vintu_dstream* s) { return s->sent; }

vintu_result vintu_dstream_decompress(vintu_dstream* s, vintu_out_buffer* out,
                                      vintu_in_buffer* in, vintu_end_directive end,
                                      int* finished) {
    s->in.append(static_cast<const char*>(in->src) + in->pos, in->size - in->pos);
    in->pos = in->size;
    if (end == VINTU_END && !s->done) {
        vintu_result r = Guard([&] {
            auto v = s->raw ? vintu::UncompressBytes(Span(s->in.data(), s->in.size()), s->size)
                            : vintu::Unpack(Span(s->in.data(), s->in.size()));
            s->out.assign(v.begin(), v.end());
        });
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

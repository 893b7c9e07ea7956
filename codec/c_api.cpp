// SPDX-License-Identifier: MIT
// The C interface's one-shot calls, version and sizes: each call runs the codec once on the
// caller's buffers, and no C++ exception ever leaves it. A failure is a result, and no call
// reports success for a stream that ran out before its length was restored.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#ifndef VINTU_BUILDING
#define VINTU_BUILDING 1
#endif
#include "compressor.hpp"
#include "constants.hpp"
#include "memory_sources.hpp"
#include "restore_drive.hpp"
#include "stream_support.hpp"
#include "vintu/vintu.h"
#include "vintu/vintu.hpp"

namespace {

using vintu::detail::BufferFull;
using vintu::detail::BufferSink;
using vintu::detail::Choice;
using vintu::detail::InputSource;
using vintu::detail::ReadParams;

// Bits an input byte may cost: a literal is one symbol code; a match covers at least MinMatch
// bytes with one symbol code and one offset code. The larger of the two per byte is the literal.
constexpr unsigned BitsPerByte = vintu::detail::LongestSymbolCode;
static_assert(BitsPerByte * vintu::detail::MinMatch >=
              vintu::detail::LongestSymbolCode + vintu::detail::LongestOffsetCode);

// Runs f, turning what the codec throws into a result.
template <class F>
vintu_result Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const BufferFull&) {
        return VINTU_ERROR_DST_TOO_SMALL;
    } catch (const std::bad_alloc&) {
        return VINTU_ERROR_MEMORY;
    } catch (...) {
        // Nothing else is thrown by the codec; a memory failure handler that throws something
        // else is the only source, so it is reported as what it stands for.
        return VINTU_ERROR_MEMORY;
    }
}

// The one table of results: what each is called in vintu.h, its fixed name, the sentence a
// message is made of, and its class, from which every binding chooses its language's error. The
// switch names every enumerator and has no default, so a result added to vintu.h without its
// row here does not compile (-Wswitch, an error in every warning-clean build).
struct ResultEntry {
    const char* symbol;
    const char* name;
    const char* message;
    vintu_error_class errorClass;
};

constexpr ResultEntry UnknownResult{nullptr, "unknown result", "not a result of this library",
                                    VINTU_CLASS_UNKNOWN};

constexpr ResultEntry EntryOf(vintu_result result) {
    switch (result) {
        case VINTU_OK:
            return {"VINTU_OK", "ok", "no error", VINTU_CLASS_NONE};
        case VINTU_ERROR_TRUNCATED:
            return {"VINTU_ERROR_TRUNCATED", "truncated stream",
                    "code stream ends before the promised length", VINTU_CLASS_DATA};
        case VINTU_ERROR_SHORT_HEADER:
            return {"VINTU_ERROR_SHORT_HEADER", "no size header",
                    "fewer than four bytes, no size header", VINTU_CLASS_DATA};
        case VINTU_ERROR_DST_TOO_SMALL:
            return {"VINTU_ERROR_DST_TOO_SMALL", "output buffer too small",
                    "the output buffer cannot hold the result", VINTU_CLASS_BUFFER};
        case VINTU_ERROR_INPUT_TOO_LARGE:
            return {"VINTU_ERROR_INPUT_TOO_LARGE", "input too large",
                    "input longer than 2147483647 bytes", VINTU_CLASS_LIMIT};
        case VINTU_ERROR_MEMORY:
            return {"VINTU_ERROR_MEMORY", "out of memory", "a memory request was refused",
                    VINTU_CLASS_MEMORY};
        case VINTU_ERROR_INVALID_ARGUMENT:
            return {"VINTU_ERROR_INVALID_ARGUMENT", "invalid argument",
                    "an argument the call cannot take: a null pointer where bytes are needed, a "
                    "position past its size, an unknown level or struct size",
                    VINTU_CLASS_USAGE};
        case VINTU_ERROR_STAGE:
            return {"VINTU_ERROR_STAGE", "stream already finished or failed",
                    "a stream call after the stream has finished or failed", VINTU_CLASS_USAGE};
        case VINTU_ERROR_SIZE_MISMATCH:
            return {"VINTU_ERROR_SIZE_MISMATCH", "input size differs from the declared size",
                    "the data written is not of the size declared for it", VINTU_CLASS_USAGE};
        case VINTU_ERROR_THREAD:
            return {"VINTU_ERROR_THREAD", "cannot start a worker thread",
                    "cannot start a worker thread", VINTU_CLASS_SYSTEM};
        case VINTU_ERROR_BAD_HEADER:
            return {"VINTU_ERROR_BAD_HEADER", "negative size header", "negative size header",
                    VINTU_CLASS_DATA};
    }
    return UnknownResult;
}

// The results are numbered from 0 without a gap; the checks below fail the build when a result
// after LastResult has a row, so LastResult cannot be left behind.
constexpr int LastResult = VINTU_ERROR_BAD_HEADER;

constexpr bool EveryResultHasARow() {
    for (int code = VINTU_OK; code <= LastResult; ++code) {
        if (EntryOf(static_cast<vintu_result>(code)).symbol == nullptr) return false;
    }
    return EntryOf(static_cast<vintu_result>(LastResult + 1)).symbol == nullptr;
}
static_assert(EveryResultHasARow(), "a result without its row, or after LastResult");

// A C caller may pass any int, which need be no enumerator: it is read through its address as
// an int (a load as the enumeration would be undefined), and only one that numbers a result is
// taken as the enumeration.
ResultEntry Describe(const vintu_result* result) {
    int code = 0;
    static_assert(sizeof code == sizeof *result);
    std::memcpy(&code, result, sizeof code);
    return code >= VINTU_OK && code <= LastResult ? EntryOf(static_cast<vintu_result>(code))
                                                  : UnknownResult;
}

std::span<const std::uint8_t> Bytes(const void* src, std::size_t size) {
    return {static_cast<const std::uint8_t*>(src), size};
}

// Runs call with the parameters read, or refuses them, with nothing written.
template <class Call>
vintu_result WithParams(const vintu_params* params, std::size_t* dst_size, Call call) {
    if (dst_size != nullptr) *dst_size = 0;
    Choice choice;
    if (!ReadParams(params, choice)) return VINTU_ERROR_INVALID_ARGUMENT;
    return call(choice);
}

Choice ChoiceOf(const vintu_compress_options* options) {
    return {options != nullptr ? options->workers : 0, VINTU_LEVEL_DEFAULT};
}

vintu_result CompressInto(const void* src, std::size_t src_size, std::uint8_t* dst,
                          std::size_t dst_capacity, std::size_t* dst_size, Choice choice) {
    BufferSink sink(dst, dst_capacity, SIZE_MAX);
    InputSource source(Bytes(src, src_size));
    return Guarded([&] {
        vintu::detail::CompressStream(source, sink, choice.workers, choice.level);
        *dst_size = sink.Written();
        return VINTU_OK;
    });
}

// Restores `size` bytes (size >= 0) into dst, which holds them. A size of 0 reads the one code
// of an empty stream and restores nothing, so the bytes taken are those the compressor wrote.
vintu_result DecompressInto(const void* src, std::size_t src_size, std::uint8_t* dst,
                            std::int32_t size, std::size_t* src_consumed) {
    std::size_t taken = 0;
    const vintu_result result = Guarded([&] {
        return vintu::detail::RestoreInMemory(Bytes(src, src_size),
                                              {dst, static_cast<std::size_t>(size)}, size, taken);
    });
    if (src_consumed != nullptr) *src_consumed = result == VINTU_OK ? taken : src_size;
    return result;
}

vintu_result CompressCall(const void* src, std::size_t src_size, void* dst,
                          std::size_t dst_capacity, std::size_t* dst_size, Choice choice) {
    if (dst_size == nullptr || (src == nullptr && src_size != 0) ||
        (dst == nullptr && dst_capacity != 0))
        return VINTU_ERROR_INVALID_ARGUMENT;
    *dst_size = 0;
    if (src_size > VINTU_MAX_INPUT_BYTES) return VINTU_ERROR_INPUT_TOO_LARGE;
    return CompressInto(src, src_size, static_cast<std::uint8_t*>(dst), dst_capacity, dst_size,
                        choice);
}

vintu_result PackCall(const void* src, std::size_t src_size, void* dst, std::size_t dst_capacity,
                      std::size_t* dst_size, Choice choice) {
    if (dst_size == nullptr || (src == nullptr && src_size != 0) ||
        (dst == nullptr && dst_capacity != 0))
        return VINTU_ERROR_INVALID_ARGUMENT;
    *dst_size = 0;
    if (src_size > VINTU_MAX_INPUT_BYTES) return VINTU_ERROR_INPUT_TOO_LARGE;
    if (dst_capacity < VINTU_SIZE_HEADER_BYTES) return VINTU_ERROR_DST_TOO_SMALL;
    auto* out = static_cast<std::uint8_t*>(dst);
    vintu_write_size_header(static_cast<int32_t>(src_size), out);
    std::size_t stream = 0;
    const vintu_result result =
        CompressInto(src, src_size, out + VINTU_SIZE_HEADER_BYTES,
                     dst_capacity - VINTU_SIZE_HEADER_BYTES, &stream, choice);
    if (result == VINTU_OK) *dst_size = VINTU_SIZE_HEADER_BYTES + stream;
    return result;
}

}  // namespace

extern "C" {

unsigned vintu_version_number(void) {
    return VINTU_VERSION_NUMBER;
}

const char* vintu_version_string(void) {
    return VINTU_VERSION_STRING;
}

const char* vintu_error_name(vintu_result result) {
    return Describe(&result).name;
}

const char* vintu_error_message(vintu_result result) {
    return Describe(&result).message;
}

const char* vintu_result_symbol(vintu_result result) {
    return Describe(&result).symbol;
}

vintu_error_class vintu_result_class(vintu_result result) {
    return Describe(&result).errorClass;
}

size_t vintu_compress_bound(size_t n) {
    if (n > VINTU_MAX_INPUT_BYTES) return 0;
    // An empty input still yields one code; the last byte carries the final partial bits.
    const std::uint64_t codes = n == 0 ? 1 : n;
    const std::uint64_t bytes = (codes * BitsPerByte + 7) / 8;
    return bytes > SIZE_MAX ? 0 : static_cast<size_t>(bytes);
}

size_t vintu_pack_bound(size_t n) {
    const size_t bound = vintu_compress_bound(n);
    return bound == 0 || bound > SIZE_MAX - VINTU_SIZE_HEADER_BYTES
               ? 0
               : bound + VINTU_SIZE_HEADER_BYTES;
}

void vintu_write_size_header(int32_t size, unsigned char header[VINTU_SIZE_HEADER_BYTES]) {
    const auto bytes = vintu::EncodeSizeHeader(size);
    std::memcpy(header, bytes.data(), bytes.size());
}

vintu_result vintu_read_size_header(const void* src, size_t src_size, int32_t* size) {
    if (size == nullptr || (src == nullptr && src_size != 0)) return VINTU_ERROR_INVALID_ARGUMENT;
    if (src_size < VINTU_SIZE_HEADER_BYTES) return VINTU_ERROR_SHORT_HEADER;
    *size = vintu::DecodeSizeHeader(Bytes(src, src_size).first<VINTU_SIZE_HEADER_BYTES>());
    return VINTU_OK;
}

vintu_result vintu_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                            size_t* dst_size, const vintu_compress_options* options) {
    return CompressCall(src, src_size, dst, dst_capacity, dst_size, ChoiceOf(options));
}

vintu_result vintu_compress2(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                             size_t* dst_size, const vintu_params* params) {
    return WithParams(params, dst_size, [&](Choice choice) {
        return CompressCall(src, src_size, dst, dst_capacity, dst_size, choice);
    });
}

vintu_result vintu_decompress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                              int32_t size, size_t* src_consumed) {
    if (src_consumed != nullptr) *src_consumed = 0;
    if (size < 0) return VINTU_OK;
    if ((src == nullptr && src_size != 0) || (dst == nullptr && size != 0))
        return VINTU_ERROR_INVALID_ARGUMENT;
    if (dst_capacity < static_cast<size_t>(size)) return VINTU_ERROR_DST_TOO_SMALL;
    return DecompressInto(src, src_size, static_cast<std::uint8_t*>(dst), size, src_consumed);
}

vintu_result vintu_pack(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                        size_t* dst_size, const vintu_compress_options* options) {
    return PackCall(src, src_size, dst, dst_capacity, dst_size, ChoiceOf(options));
}

vintu_result vintu_pack2(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                         size_t* dst_size, const vintu_params* params) {
    return WithParams(params, dst_size, [&](Choice choice) {
        return PackCall(src, src_size, dst, dst_capacity, dst_size, choice);
    });
}

vintu_result vintu_unpack(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                          size_t* dst_size, size_t* src_consumed) {
    if (src_consumed != nullptr) *src_consumed = 0;
    if (dst_size == nullptr) return VINTU_ERROR_INVALID_ARGUMENT;
    *dst_size = 0;
    int32_t size = 0;
    if (const vintu_result r = vintu_read_size_header(src, src_size, &size); r != VINTU_OK)
        return r;
    if (size < 0) return VINTU_ERROR_BAD_HEADER;
    size_t stream = 0;
    const auto* in = static_cast<const std::uint8_t*>(src);
    const vintu_result result =
        vintu_decompress(in + VINTU_SIZE_HEADER_BYTES, src_size - VINTU_SIZE_HEADER_BYTES, dst,
                         dst_capacity, size, &stream);
    if (src_consumed != nullptr) *src_consumed = VINTU_SIZE_HEADER_BYTES + stream;
    if (result == VINTU_OK) *dst_size = static_cast<size_t>(size);
    return result;
}

}  // extern "C"

// SPDX-License-Identifier: MIT
// In-memory helpers over Compress and Uncompress: a byte span in, a byte vector out, with or
// without the size header. They detect a code stream that is too short, which the codec cannot.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "compressor.hpp"
#include "memory_sources.hpp"
#include "restore_drive.hpp"
#include "vintu/streaming.hpp"
#include "vintu/vintu.h"
#include "vintu/vintu.hpp"

namespace vintu {
namespace {

// Appends to `out` and never clears it, so bytes already there stay in front of the code stream;
// Pack relies on this for its header. The sink's limit of SIZE_MAX means no byte is dropped.
void CompressInto(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> input,
                  CompressOptions options) {
    detail::InputSource source(input);
    detail::VectorSink sink(out, SIZE_MAX);
    // Must come before CompressStream, so that an unknown level is refused before any output is
    // produced.
    detail::RefuseUnknownLevel(options.level);
    detail::CompressStream(source, sink, options.workers, options.level);
}

// The fault of a result of class VINTU_CLASS_DATA.
StreamError::Fault FaultOf(vintu_result result) {
    switch (result) {
        case VINTU_ERROR_SHORT_HEADER:
            return StreamError::Fault::ShortHeader;
        case VINTU_ERROR_BAD_HEADER:
            return StreamError::Fault::BadHeader;
        // ThrowResult calls this only for data-class results, so a data result other than the two
        // header ones is reported as a short stream.
        default:
            return StreamError::Fault::ShortStream;
    }
}

// Checks the level before the C call is made. The initializer is positional, so it must follow the
// field order of vintu_params, whose first field takes the struct's own size.
vintu_params ParamsOf(CompressOptions options) {
    detail::RefuseUnknownLevel(options.level);
    return {sizeof(vintu_params), options.level, options.workers};
}

// Takes `value` by copy, so the C call must have finished before this one. Callers therefore store
// the result first: with both in one argument list, the count could be read before it is written.
std::size_t Checked(vintu_result result, std::size_t value) {
    if (result != VINTU_OK) detail::ThrowResult(result);
    return value;
}

void RefuseOversizedInput(std::span<const std::uint8_t> input) {
    if (input.size() > MaxInputBytes) detail::ThrowResult(VINTU_ERROR_INPUT_TOO_LARGE);
}

}  // namespace

// A result as the C++ interface reports it: the error is chosen by the result's class, and its
// text is the C interface's message with the library's name before it.
void detail::ThrowResult(vintu_result result) {
    // Built before the class is known; the bad_alloc case throws without this text.
    const std::string message = std::string("vintu: ") + vintu_error_message(result);
    switch (vintu_result_class(result)) {
        case VINTU_CLASS_DATA:
            throw StreamError(FaultOf(result), message.c_str());
        case VINTU_CLASS_MEMORY:
            throw std::bad_alloc();
        case VINTU_CLASS_LIMIT:
        case VINTU_CLASS_BUFFER:
            throw std::length_error(message);
        case VINTU_CLASS_SYSTEM:
            throw std::runtime_error(message);
        case VINTU_CLASS_USAGE:
        case VINTU_CLASS_NONE:
        case VINTU_CLASS_UNKNOWN:
            break;
    }
    // Also reached by a class value that no case names, so the function never returns and callers
    // need no code for a failed result after it.
    throw std::invalid_argument(message);
}

std::size_t CompressBound(std::size_t n) noexcept {
    return vintu_compress_bound(n);
}
std::size_t PackBound(std::size_t n) noexcept {
    return vintu_pack_bound(n);
}

std::size_t CompressInto(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                         CompressOptions options) {
    const vintu_params c = ParamsOf(options);
    std::size_t written = 0;
    const vintu_result result =
        vintu_compress2(input.data(), input.size(), output.data(), output.size(), &written, &c);
    return Checked(result, written);
}

std::size_t PackInto(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                     CompressOptions options) {
    const vintu_params c = ParamsOf(options);
    std::size_t written = 0;
    const vintu_result result =
        vintu_pack2(input.data(), input.size(), output.data(), output.size(), &written, &c);
    return Checked(result, written);
}

// Returns `taken`, whereas UnpackInto returns `restored`; the size to restore is the caller's to
// supply, as no header is read here.
std::size_t UncompressInto(std::span<const std::uint8_t> stream, std::int32_t size,
                           std::span<std::uint8_t> output) {
    std::size_t taken = 0;
    const vintu_result result =
        vintu_decompress(stream.data(), stream.size(), output.data(), output.size(), size, &taken);
    return Checked(result, taken);
}

std::size_t UnpackInto(std::span<const std::uint8_t> packed, std::span<std::uint8_t> output) {
    std::size_t restored = 0;
    const vintu_result result = vintu_unpack(packed.data(), packed.size(), output.data(),
                                             output.size(), &restored, nullptr);
    return Checked(result, restored);
}

std::vector<std::uint8_t> CompressBytes(std::span<const std::uint8_t> input,
                                        CompressOptions options) {
    RefuseOversizedInput(input);
    std::vector<std::uint8_t> out;
    // Only a first guess: 1000 input bytes reserve 516, and the sink's insert grows the vector if
    // the code takes more.
    out.reserve(input.size() / 2 + 16);
    CompressInto(out, input, options);
    return out;
}

std::vector<std::uint8_t> UncompressBytes(std::span<const std::uint8_t> stream, std::int32_t size) {
    std::vector<std::uint8_t> out;
    // A negative size gives an empty vector, not an exception. It must return before the cast
    // below, which would turn it into a huge unsigned number.
    if (size < 0) return out;
    // Sized by what the stream can hold, so that a forged size does not reserve gigabytes for a
    // few bytes.
    const std::size_t bound = (stream.size() + 1) * 8 * detail::MaxBytesPerStreamBit;
    // For a 10-byte stream the bound is 11 * 8 = 88 times MaxBytesPerStreamBit. Only the buffer is
    // clipped: RestoreInMemory still gets the full `size`.
    out.resize(std::min(static_cast<std::size_t>(size), bound));
    std::size_t taken = 0;
    const vintu_result result = detail::RestoreInMemory(stream, out, size, taken);
    if (result != VINTU_OK) detail::ThrowResult(result);
    return out;
}

std::vector<std::uint8_t> Pack(std::span<const std::uint8_t> input, CompressOptions options) {
    RefuseOversizedInput(input);
    // The narrowing to 32 bits relies on the size check above.
    const auto header = EncodeSizeHeader(static_cast<std::int32_t>(input.size()));
    std::vector<std::uint8_t> out(header.begin(), header.end());
    // Reserve counts total capacity, so the header's bytes are included.
    out.reserve(SizeHeaderBytes + input.size() / 2 + 16);
    CompressInto(out, input, options);
    return out;
}

std::vector<std::uint8_t> Unpack(std::span<const std::uint8_t> packed) {
    // Must precede first<SizeHeaderBytes>(), which is undefined on a shorter span.
    if (packed.size() < SizeHeaderBytes) detail::ThrowResult(VINTU_ERROR_SHORT_HEADER);
    const std::int32_t size = DecodeSizeHeader(packed.first<SizeHeaderBytes>());
    // Refused here because UncompressBytes would return an empty vector, making a bad header look
    // like empty data.
    if (size < 0) detail::ThrowResult(VINTU_ERROR_BAD_HEADER);
    return UncompressBytes(packed.subspan(SizeHeaderBytes), size);
}

}  // namespace vintu

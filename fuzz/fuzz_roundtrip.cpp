// SPDX-License-Identifier: MIT
// Fuzz harness: compresses arbitrary bytes, restores the stream with the reported count and
// compares. Also holds the restoring loop to what a truncation check relies on: a complete stream
// is read to its last byte, with exactly one request past it.
#include <vintu/streaming.hpp>
#include <vintu/vintu.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "fuzz_roundtrip: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    // The size header is signed 32-bit; libFuzzer inputs never come near that.
    if (length > (1u << 24)) return 0;

    std::size_t inPosition = 0;
    auto source = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (count != 1) Fail("compressor asked for other than one byte", count, 0);
        if (inPosition < length) {
            buffer[0] = data[inPosition++];
            transferred = 1;
        } else {
            transferred = 0;
        }
    };
    std::vector<std::uint8_t> stream;
    auto streamSink = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t&) {
        if (count != 1) Fail("compressor sent other than one byte", count, 0);
        stream.push_back(buffer[0]);
    };

    std::int32_t count = -1;
    vintu::Compress(count, source, streamSink);
    if (count < 0 || static_cast<std::size_t>(count) != length)
        Fail("reported count differs from the input length", count, static_cast<long long>(length));
    // Even an empty input yields one code, so at least one byte.
    if (stream.empty()) Fail("no code stream", 0, 0);

    std::size_t streamPosition = 0;
    std::int64_t emptyReads = 0;
    auto streamSource = [&](std::uint8_t* buffer, std::uint16_t n, std::uint16_t& transferred) {
        if (n != 1) Fail("the restore asked for other than one byte", n, 0);
        if (streamPosition < stream.size()) {
            buffer[0] = stream[streamPosition++];
            transferred = 1;
        } else {
            ++emptyReads;
            transferred = 0;
        }
    };
    std::vector<std::uint8_t> restored;
    restored.reserve(length);
    auto sink = [&](std::uint8_t* buffer, std::uint16_t n, std::uint16_t&) {
        if (n != 1) Fail("the restore sent other than one byte", n, 0);
        restored.push_back(buffer[0]);
    };

    vintu::Uncompress(count, streamSource, sink);

    if (restored.size() != length)
        Fail("restored length differs", static_cast<long long>(restored.size()),
             static_cast<long long>(length));
    if (length != 0 && std::memcmp(restored.data(), data, length) != 0) {
        std::size_t at = 0;
        while (restored[at] == data[at])
            ++at;
        Fail("restored bytes differ at offset", static_cast<long long>(at),
             static_cast<long long>(length));
    }
    // Size 0 requests nothing, so only a non-empty input reads its stream.
    if (length != 0 && (streamPosition != stream.size() || emptyReads != 1))
        Fail("the restore did not read the stream to its end plus one request",
             static_cast<long long>(stream.size() - streamPosition), emptyReads);
    return 0;
}

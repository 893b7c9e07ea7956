// Fuzz harness: expands arbitrary bytes. The first four bytes are the size header (little-endian,
// signed), the rest is the code stream. Whatever the stream says, the expander must stay in
// bounds and hand the sink between size and size + 59 bytes, or nothing at all for size <= 0.
#include <vintu/vintu.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Keeps each run quick: a positive size above this is folded into 0..MaxSize.
constexpr std::int32_t MaxSize = 1 << 16;
constexpr std::int64_t MaxOverrun = 59;  // the last match may run past the size

[[noreturn]] void Fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "fuzz_expand: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    if (length < 4) return 0;
    std::uint32_t header = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                           std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
    auto size = static_cast<std::int32_t>(header);
    if (size > MaxSize) size %= MaxSize + 1;

    const std::uint8_t* stream = data + 4;
    const std::size_t streamLength = length - 4;
    std::size_t position = 0;
    std::int64_t sourceCalls = 0;
    std::int64_t received = 0;

    auto source = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (count != 1) Fail("source asked for other than one byte", count, 0);
        ++sourceCalls;
        if (position < streamLength) {
            buffer[0] = stream[position++];
            transferred = 1;
        } else {
            transferred = 0;
        }
    };
    auto sink = [&](std::uint8_t*, std::uint16_t count, std::uint16_t&) {
        if (count != 1) Fail("sink handed other than one byte", count, 0);
        ++received;
    };

    vintu::Uncompress(size, source, sink);

    if (size <= 0) {
        if (received != 0 || sourceCalls != 0) Fail("size <= 0 moved bytes", received, sourceCalls);
    } else if (received < size || received > size + MaxOverrun) {
        Fail("sink received a count outside [size, size + 59]", received, size);
    }
    return 0;
}

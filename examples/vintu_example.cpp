// SPDX-License-Identifier: MIT
// Round-trips a buffer through the installed codec: once with capturing lambdas as the
// transfer callbacks, once with the in-memory helpers, and checks both give the input back.
#include <vintu/streaming.hpp>
#include <vintu/vintu.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main() {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "A sliding window finds the repeats; the tree codes the rest. ";
    const std::vector<std::uint8_t> input(text.begin(), text.end());

    // Compress with lambdas that read from and append to our own buffers.
    std::size_t readAt = 0;
    std::vector<std::uint8_t> stream;
    std::int32_t count = 0;
    vintu::Compress(
        count,
        [&](std::uint8_t* buffer, std::uint16_t want, std::uint16_t& transferred) {
            transferred = 0;
            while (transferred < want && readAt < input.size())
                buffer[transferred++] = input[readAt++];
        },
        [&](std::uint8_t* buffer, std::uint16_t n, std::uint16_t&) {
            stream.insert(stream.end(), buffer, buffer + n);
        });

    // Restore: the caller keeps the length (a file keeps it in its 4-byte size header).
    std::size_t streamAt = 0;
    std::vector<std::uint8_t> restored;
    vintu::Uncompress(
        count,
        [&](std::uint8_t* buffer, std::uint16_t want, std::uint16_t& transferred) {
            transferred = 0;
            while (transferred < want && streamAt < stream.size())
                buffer[transferred++] = stream[streamAt++];
        },
        [&](std::uint8_t* buffer, std::uint16_t n, std::uint16_t&) {
            restored.insert(restored.end(), buffer, buffer + n);
        });
    restored.resize(static_cast<std::size_t>(count));  // a last match may run past the length

    // The same with the helpers: a whole compressed file in memory, header included.
    const std::vector<std::uint8_t> packed = vintu::Pack(input);
    const std::vector<std::uint8_t> unpacked = vintu::Unpack(packed);

    const bool ok = count == static_cast<std::int32_t>(input.size()) && restored == input &&
                    unpacked == input && packed.size() == vintu::SizeHeaderBytes + stream.size();
    std::printf("%zu bytes -> %zu-byte code stream (%zu with header) -> %zu bytes: %s\n",
                input.size(), stream.size(), packed.size(), restored.size(),
                ok ? "round trip ok" : "MISMATCH");
    return ok ? 0 : 1;
}

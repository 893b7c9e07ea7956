// SPDX-License-Identifier: MIT
// What a stream holds: its symbols, literals and matches, read by the frozen reference restorer
// (tests/reference/), and how many of the matches the restorer copies byte by byte (nearer than
// 8 bytes and longer than their distance). The restorer costs about the same per symbol, so the
// counts of two streams of one input say which restores faster before any timing does.
//
//   vintu_stream_symbols FILE.v...   (a size header, then the code stream, as `vintu e` writes)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "frozen_reference.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vintu_stream_symbols FILE.v...\n");
        return 2;
    }
    std::printf("%-28s %12s %10s %10s %10s %10s\n", "stream", "bytes", "symbols", "literals",
                "matches", "bytewise");
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
        if (file.size() < 4) {
            std::fprintf(stderr, "%s: no size header\n", argv[i]);
            return 1;
        }
        const std::int32_t size = static_cast<std::int32_t>(
            file[0] | file[1] << 8 | file[2] << 16 | static_cast<std::uint32_t>(file[3]) << 24);
        const vintu::test::Decoding decoding =
            vintu::test::ReferenceDecode(std::span(file).subspan(4), size);
        std::size_t literals = 0;
        std::size_t bytewise = 0;
        for (const vintu::test::Item& item : decoding.items) {
            const unsigned length = vintu::test::ItemLength(item);
            if (item.symbol < 256)
                ++literals;
            else if (item.offset + 1 < std::min(length, 8u))
                ++bytewise;
        }
        std::printf("%-28s %12zu %10zu %10zu %10zu %10zu\n", argv[i], file.size(),
                    decoding.items.size(), literals, decoding.items.size() - literals, bytewise);
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// Restores code streams with the frozen plain reference coder (tests/reference/), which shares
// no code with the codec, and compares each with the input it came from. Each line of the list
// names a stream file and its input file; the stream is the bare code stream, restored to the
// input's length. Prints every mismatch; exits 0 only if all streams restore.
//
//   vintu_reference_restore LIST
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "vintu/vintu.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vintu_reference_restore LIST\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    std::string line;
    int checked = 0;
    int failed = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string streamPath;
        std::string inputPath;
        if (!(fields >> streamPath >> inputPath)) continue;
        const Bytes stream = ReadAll(streamPath);
        const Bytes input = ReadAll(inputPath);
        std::size_t next = 0;
        Bytes out;
        vintu::Uncompress(
            static_cast<std::int32_t>(input.size()),
            [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
                transferred = next < stream.size() ? 1 : 0;
                if (transferred) buffer[0] = stream[next++];
            },
            [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
                out.insert(out.end(), buffer, buffer + count);
                transferred = count;
            });
        if (out.size() > input.size()) out.resize(input.size());
        ++checked;
        if (out != input) {
            ++failed;
            std::printf("mismatch: %s\n", streamPath.c_str());
        }
    }
    std::printf("%d streams restored, %d mismatched\n", checked, failed);
    return failed == 0 && checked > 0 ? 0 : 1;
}

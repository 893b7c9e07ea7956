// SPDX-License-Identifier: MIT
// Checks the C++ interface from outside the tree: given a file and the tool's compressed form
// of it, Pack must give the tool's bytes, Unpack the file, and a stream cut in half must be
// reported as StreamError, thrown in the library and caught here.
// Usage: roundtrip <file> <file compressed by the tool>
#include <vintu/vintu.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<std::uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Fail(const char* what) {
    std::fprintf(stderr, "roundtrip (C++): %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: roundtrip <file> <compressed file>");
    const std::vector<std::uint8_t> original = ReadFile(argv[1]);
    const std::vector<std::uint8_t> packed = ReadFile(argv[2]);
    if (packed.size() < vintu::SizeHeaderBytes) return Fail("the compressed file is too short");

    if (vintu::Pack(original) != packed) return Fail("Pack differs from the tool's file");
    if (vintu::Unpack(packed) != original) return Fail("Unpack did not restore the file");
    try {
        const std::vector<std::uint8_t> half(packed.begin(),
                                             packed.begin() + static_cast<long>(packed.size() / 2));
        vintu::Unpack(half);
        return Fail("a stream cut in half was restored without an error");
    } catch (const vintu::StreamError& error) {
        if (error.fault() != vintu::StreamError::Fault::ShortStream)
            return Fail("a cut stream was reported as another fault");
    }
    std::printf("roundtrip (C++): %zu bytes <-> %zu bytes, cut stream reported\n", original.size(),
                packed.size());
    return 0;
}

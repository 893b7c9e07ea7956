// SPDX-License-Identifier: MIT
// Runs the codec on byte vectors through counting callbacks, and makes the seeded inputs the
// tests share. Generators use only std::mt19937's raw output, which is the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace vintu::test {

using Bytes = std::vector<std::uint8_t>;

// A sink that appends every byte it is given.
struct Collect {
    Bytes* out;
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        for (std::uint16_t k = 0; k < count; ++k)
            out->push_back(buffer[k]);
        transferred = count;
    }
};

// A source that serves the bytes one request at a time, then keeps reporting the end.
struct Serve {
    const Bytes* in;
    std::size_t next = 0;
    void operator()(std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
        transferred = next < in->size() ? 1 : 0;
        if (transferred) buffer[0] = (*in)[next++];
    }
};

struct Compressed {
    Bytes stream;
    std::int32_t count = 0;          // what Compress reported
    std::size_t sourceRequests = 0;  // calls to the source, failed ones included
    bool onlySingleBytes = true;     // every call passed count 1
};
Compressed CompressBytes(std::span<const std::uint8_t> input);

struct Restored {
    Bytes output;
    std::size_t sourceRequests = 0;
    bool onlySingleBytes = true;
};
Restored UncompressBytes(std::span<const std::uint8_t> stream, std::int32_t size);

// Number of source requests the compressor makes for an input of n bytes coded as items of the
// given lengths (1 for a literal): one per input byte, one failing request ending a look-ahead
// fill that found fewer than 60 bytes, and one failing request for every code that wanted a
// byte past the end (the look-ahead runs 60 bytes ahead of the code).
std::size_t ExpectedCompressRequests(std::size_t n, const std::vector<unsigned>& lengths);

Bytes ReadFileBytes(const std::string& path);
std::vector<std::string> CorpusFiles();  // sorted names of the files in the corpus folder

// A pseudo-random sequence whose 70,000-byte stream is pinned: b_k = (x_k >> 16) &
// 0xFF with x_0 = 1 and x_k = x_(k-1) * 1103515245 + 12345 mod 2^32.
Bytes LcgSequence(std::size_t n);

// Uniform integer in [0, bound) from raw generator output.
inline std::uint32_t Below(std::mt19937& rng, std::uint32_t bound) {
    return static_cast<std::uint32_t>((std::uint64_t{rng()} * bound) >> 32);
}

Bytes RandomBytes(std::mt19937& rng, std::size_t n);
// Words from a fixed vocabulary with skewed frequencies, spaces and line ends.
Bytes TextWords(std::mt19937& rng, std::size_t n);
// Runs of a few byte values with lengths from 1 to 300.
Bytes LongRuns(std::mt19937& rng, std::size_t n);
// Pieces of the other shapes, and copies of earlier stretches at every distance.
Bytes MixedShapes(std::mt19937& rng, std::size_t n);

}  // namespace vintu::test

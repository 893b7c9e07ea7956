// SPDX-License-Identifier: MIT
// Counting callbacks around Compress and Uncompress, corpus access and the input generators.
#include "codec_driver.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "vintu/streaming.hpp"
#include "vintu/vintu.hpp"

namespace vintu::test {

// Feeds byte vectors to Compress and Uncompress through lambdas and makes the inputs for them.
// Each driver keeps a cursor into its input, counts the source calls, and clears a flag when a
// callback is asked for a count other than 1. Captured by reference, the lambdas fill the result
// while the codec runs, and it is returned afterwards. The generators that take an rng draw from
// it in a fixed order, so seed and size settle the bytes, and an added or moved draw changes
// everything after it. MixedShapes passes its own rng on to the others, so its pieces depend on
// all earlier draws.
Compressed CompressBytes(std::span<const std::uint8_t> input) {
    Compressed result;
    std::size_t next = 0;
    auto source = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        ++result.sourceRequests;
        if (count != 1) result.onlySingleBytes = false;
        transferred = 0;
        while (transferred < count && next < input.size())
            buffer[transferred++] = input[next++];
    };
    auto sink = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (count != 1) result.onlySingleBytes = false;
        for (std::uint16_t k = 0; k < count; ++k)
            result.stream.push_back(buffer[k]);
        transferred = count;
    };
    Compress(result.count, source, sink);
    return result;
}

Restored UncompressBytes(std::span<const std::uint8_t> stream, std::int32_t size) {
    Restored result;
    std::size_t next = 0;
    auto source = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        ++result.sourceRequests;
        if (count != 1) result.onlySingleBytes = false;
        transferred = 0;
        // Past the end the loop does not run and transferred stays 0, which reports the end; the
        // call has been counted by then.
        while (transferred < count && next < stream.size())
            buffer[transferred++] = stream[next++];
    };
    auto sink = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (count != 1) result.onlySingleBytes = false;
        for (std::uint16_t k = 0; k < count; ++k)
            result.output.push_back(buffer[k]);
        transferred = count;
    };
    Uncompress(size, source, sink);
    return result;
}

// With n = 61 and 61 literals, the base is 61 with no failed fill. The first literal needs 0 + 1 +
// 60 = 61 bytes, which exist, and the other 60 each add one, giving 121.
std::size_t ExpectedCompressRequests(std::size_t n, const std::vector<unsigned>& lengths) {
    std::size_t requests = n + (n < 60 ? 1 : 0);
    std::size_t position = 0;
    for (unsigned length : lengths) {
        // An item adds one request at most, however many of its bytes lie past the end, because
        // the source is not asked again after it fails within one item.
        if (position + length + 60 > n) ++requests;
        position += length;
    }
    return requests;
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Throwing keeps a missing file from passing as an empty input, which would round-trip without
    // testing anything.
    if (!in) throw std::runtime_error("cannot open " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(VINTU_CORPUS_DIR)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so sorting makes runs comparable. Subfolders are
    // neither listed nor entered.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes LcgSequence(std::size_t n) {
    Bytes out;
    std::uint32_t x = 1;
    for (std::size_t k = 0; k < n; ++k) {
        // Unsigned wrap-around supplies the modulus 2^32. The state steps before a byte is taken,
        // so the first byte comes from 1103527590, whose bits 16 to 23 are 0xC6.
        x = x * 1103515245u + 12345u;
        out.push_back(static_cast<std::uint8_t>((x >> 16) & 0xFF));
    }
    return out;
}

Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng() >> 24);
    return out;
}

Bytes TextWords(std::mt19937& rng, std::size_t n) {
    static const char* const words[] = {
        "the",   "of",     "and",     "to",     "a",      "in",      "that",    "is",
        "was",   "he",     "for",     "it",     "with",   "as",      "his",     "on",
        "be",    "at",     "by",      "had",    "window", "match",   "length",  "offset",
        "tree",  "weight", "symbol",  "stream", "byte",   "literal", "node",    "rebuild",
        "Alice", "rabbit", "queen",   "garden", "hatter", "curious", "said",    "little",
        "could", "would",  "thought", "again",  "began",  "looked",  "nothing", "herself"};
    constexpr std::uint32_t count = sizeof words / sizeof words[0];
    Bytes out;
    // The loop may overshoot n by the tail of a word and its separator, at most 9 bytes here, so
    // the extra 16 avoid a reallocation.
    out.reserve(n + 16);
    while (out.size() < n) {
        // Squaring a uniform pick makes the first words the common ones.
        std::uint32_t u = Below(rng, count);
        // With 48 words, u from 0 to 6 gives index 0, so "the" takes 7 picks in 48.
        std::uint32_t pick = u * u / count;
        for (const char* c = words[pick]; *c != 0; ++c)
            out.push_back(static_cast<std::uint8_t>(*c));
        std::uint32_t gap = Below(rng, 16);
        if (gap == 0) {
            out.push_back('.');
            out.push_back('\r');
            out.push_back('\n');
        } else if (gap == 1) {
            out.push_back(',');
            out.push_back(' ');
        } else {
            out.push_back(' ');
        }
    }
    // Cuts the overshoot to exactly n bytes, perhaps in the middle of a word or a line end.
    out.resize(n);
    return out;
}

Bytes LongRuns(std::mt19937& rng, std::size_t n) {
    const std::uint8_t values[] = {0x00, 0x20, 0xFF, 0x61, 0x0A};
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        std::uint8_t v = values[Below(rng, 5)];
        std::size_t run = 1 + Below(rng, 300);
        // The last run is clipped so the total is exactly n. Neighbouring runs may draw the same
        // value and join into one longer than 300.
        out.insert(out.end(), std::min(run, n - out.size()), v);
    }
    return out;
}

Bytes MixedShapes(std::mt19937& rng, std::size_t n) {
    Bytes out;
    out.reserve(n);
    while (out.size() < n) {
        std::size_t piece = std::min<std::size_t>(1 + Below(rng, 2000), n - out.size());
        Bytes part;
        switch (Below(rng, 4)) {
            case 0:
                part = RandomBytes(rng, piece);
                break;
            case 1:
                part = TextWords(rng, piece);
                break;
            case 2:
                part = LongRuns(rng, piece);
                break;
            default:
                // A copy of an earlier stretch, at any distance, often past the window.
                if (out.empty()) {
                    // Nothing has been written yet, so there is no earlier stretch to copy.
                    part = RandomBytes(rng, piece);
                } else {
                    std::size_t from = Below(rng, static_cast<std::uint32_t>(out.size()));
                    // The index wraps back to from when it reaches the end of out: with 10 bytes,
                    // from 7 and a piece of 5, it reads 7, 8, 9, 7, 8. As from is below
                    // out.size(), the divisor is at least 1. The piece is gathered in part first,
                    // so out does not change while it is read.
                    for (std::size_t k = 0; k < piece; ++k)
                        part.push_back(out[from + k % (out.size() - from)]);
                }
                break;
        }
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

}  // namespace vintu::test

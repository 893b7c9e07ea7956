// SPDX-License-Identifier: MIT
// Writes the committed seed corpora of the fuzz harnesses: raw inputs for the round trip, and
// size header plus code stream (made by the codec itself, whole, cut short or mislabelled) for
// the restoring loop. Usage: make_fuzz_seeds <test corpus folder> <fuzz corpus folder>.
#include <vintu/streaming.hpp>
#include <vintu/vintu.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Loads the whole file and returns a copy of the asked range. A file that cannot supply the full
// range ends the program with status 1, so a seed is never silently shorter than asked for.
Bytes ReadSlice(const std::filesystem::path& file, std::size_t offset, std::size_t length) {
    std::ifstream in(file, std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open leaves the stream in a failed state; reading through the buffer iterators to
    // the end does not, so a good read passes this test.
    if (!in || all.size() < offset + length) {
        std::fprintf(stderr, "make_fuzz_seeds: %s is missing or too short\n", file.c_str());
        std::exit(1);
    }
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                 all.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// A fixed generator, so the seeds are the same on every machine.
Bytes Pseudorandom(std::size_t length, std::uint32_t seed) {
    Bytes out(length);
    for (auto& byte : out) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. The arithmetic wraps modulo 2^32.
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

// Runs the compressor over memory and returns the bare code stream. The reported count is dropped:
// callers pick the header's size themselves, which lets some seeds carry a wrong one.
Bytes CompressBytes(const Bytes& input) {
    std::size_t position = 0;
    Bytes stream;
    std::int32_t count = 0;
    vintu::Compress(
        count,
        [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
            // Leaving this at zero once the input is used up is how the source signals the end.
            transferred = 0;
            if (position < input.size()) {
                buffer[0] = input[position++];
                transferred = 1;
            }
        },
        [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t&) { stream.push_back(buffer[0]); });
    return stream;
}

// Puts the size before the stream, low byte first: 1500 (0x5DC) becomes DC 05 00 00, and -1
// becomes four FF bytes. The size is not compared with the stream.
Bytes WithHeader(std::int32_t size, const Bytes& stream) {
    auto header = static_cast<std::uint32_t>(size);
    Bytes out;
    out.reserve(4 + stream.size());
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(header >> shift));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

void Write(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <test corpus folder> <fuzz corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    const std::filesystem::path out = argv[2];
    // Opening an output file does not create its folder, so both must exist before the first
    // write.
    std::filesystem::create_directories(out / "fuzz_roundtrip");
    std::filesystem::create_directories(out / "fuzz_restore");

    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"empty", {}},
        {"one_byte", {'a'}},
        {"ten_a", Bytes(10, 'a')},
        {"text", ReadSlice(corpus / "alice29.txt", 0, 1500)},
        {"markup_past_window", ReadSlice(corpus / "html_x_4", 0, 6000)},
        {"table", ReadSlice(corpus / "kppkn.gtb", 0, 3000)},
        {"jpeg", ReadSlice(corpus / "fireworks.jpeg", 1000, 2000)},
        {"run_5000", Bytes(5000, 'x')},
        {"random_512", Pseudorandom(512, 1)},
    };
    // Each input gives two seeds of the same name: the raw bytes, and their stream under a header
    // with the true length.
    for (const auto& [name, bytes] : inputs) {
        Write(out / "fuzz_roundtrip" / name, bytes);
        const Bytes stream = CompressBytes(bytes);
        Write(out / "fuzz_restore" / name,
              WithHeader(static_cast<std::int32_t>(bytes.size()), stream));
    }

    // Nearly all literals (64 letters seldom repeat three in a row within the window), enough
    // to push the model's root weight to its limit and force a rebuild, in a compact stream.
    Bytes letters = Pseudorandom(34000, 2);
    for (auto& byte : letters)
        byte = static_cast<std::uint8_t>('0' + (byte & 63));
    Write(out / "fuzz_roundtrip" / "letters_34000", letters);
    Write(out / "fuzz_restore" / "letters_34000", WithHeader(34000, CompressBytes(letters)));

    const Bytes text = CompressBytes(ReadSlice(corpus / "alice29.txt", 0, 1500));
    // The header still promises 1500 bytes, so the source runs dry partway.
    Write(out / "fuzz_restore" / "text_cut_short",
          WithHeader(1500, Bytes(text.begin(), text.begin() + text.size() / 2)));
    Write(out / "fuzz_restore" / "text_size_too_large", WithHeader(3000, text));
    Write(out / "fuzz_restore" / "negative_size", WithHeader(-1, text));
    // The restore harness folds this size modulo 65537, to 32768.
    Write(out / "fuzz_restore" / "largest_size", WithHeader(0x7FFFFFFF, Bytes{0xF6, 0x80}));
    // No stream at all, so every request comes back empty; the harness folds the size to 65521.
    Write(out / "fuzz_restore" / "zero_bits_long", WithHeader(1 << 20, {}));
    Write(out / "fuzz_restore" / "random_stream", WithHeader(5000, Pseudorandom(256, 3)));
    // Shorter than the four header bytes, so the harness returns before restoring anything.
    Write(out / "fuzz_restore" / "header_cut_short", Bytes{0x10, 0x00});
    return 0;
}

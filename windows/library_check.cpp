// SPDX-License-Identifier: MIT
// The library's checks for the Windows build, which has no GoogleTest: a program run under Wine
// (or on Windows) that packs every file it is given, restores it, and writes each packed file
// to a folder, where windows/wine_check.sh compares it byte for byte with the Linux tool's.
// Beside the files it checks what the Linux suite pins: the two smallest files, the two kinds of
// damaged input, the callback interface against the in-memory one, and several threads packing
// at once (the codec's workers are threads of their own as well).
//
// Usage: library_check OUTPUT_FOLDER FILE...   Exit status 0 when every check held.
#include <vintu/vintu.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

int failures = 0;

void Check(bool held, const std::string& what) {
    std::printf("%s %s\n", held ? "ok  " : "FAIL", what.c_str());
    if (!held) ++failures;
}

Bytes FromText(const char* text, std::size_t size) {
    return Bytes(text, text + size);
}

bool ReadWhole(const std::string& path, Bytes& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteWhole(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Header and stream through the type-erased callbacks, one byte per call: the path a caller
// with its own TransferProc takes, which must give the bytes Pack gives.
Bytes PackThroughCallbacks(const Bytes& input) {
    Bytes packed;
    const auto header = vintu::EncodeSizeHeader(static_cast<std::int32_t>(input.size()));
    packed.assign(header.begin(), header.end());
    std::size_t next = 0;
    vintu::TransferProc source = [&](std::uint8_t* buffer, std::uint16_t count,
                                     std::uint16_t& transferred) {
        transferred = 0;
        while (transferred < count && next < input.size())
            buffer[transferred++] = input[next++];
    };
    vintu::TransferProc sink = [&](std::uint8_t* buffer, std::uint16_t count,
                                   std::uint16_t& transferred) {
        packed.insert(packed.end(), buffer, buffer + count);
        transferred = count;
    };
    std::int32_t count = -1;
    vintu::Compress(count, source, sink);
    return count == static_cast<std::int32_t>(input.size()) ? packed : Bytes{};
}

Bytes UnpackThroughCallbacks(const Bytes& packed) {
    Bytes restored;
    std::size_t next = vintu::SizeHeaderBytes;
    vintu::TransferProc source = [&](std::uint8_t* buffer, std::uint16_t count,
                                     std::uint16_t& transferred) {
        transferred = 0;
        while (transferred < count && next < packed.size())
            buffer[transferred++] = packed[next++];
    };
    vintu::TransferProc sink = [&](std::uint8_t* buffer, std::uint16_t count,
                                   std::uint16_t& transferred) {
        restored.insert(restored.end(), buffer, buffer + count);
        transferred = count;
    };
    const std::span<const std::uint8_t, vintu::SizeHeaderBytes> header(packed.data(),
                                                                       vintu::SizeHeaderBytes);
    vintu::Uncompress(vintu::DecodeSizeHeader(header), source, sink);
    return restored;
}

bool UnpackFailsWith(const Bytes& packed, vintu::StreamError::Fault fault) {
    try {
        vintu::Unpack(packed);
    } catch (const vintu::StreamError& error) {
        return error.fault() == fault;
    }
    return false;
}

void CheckFile(const std::string& path, const std::string& outputFolder) {
    const std::string name = BaseName(path);
    Bytes input;
    if (!ReadWhole(path, input)) {
        Check(false, name + ": readable");
        return;
    }
    const Bytes packed = vintu::Pack(input);
    Check(WriteWhole(outputFolder + "/" + name + ".v", packed), name + ": packed file written");
    Check(vintu::Unpack(packed) == input, name + ": restored by Unpack");
    Check(PackThroughCallbacks(input) == packed, name + ": callbacks pack the same bytes");
    Check(UnpackThroughCallbacks(packed) == input, name + ": restored through callbacks");
    // Half a stream of this size cannot hold the rest; a few bytes short might by chance.
    if (input.size() >= 1000) {
        const Bytes cut(packed.begin(),
                        packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2 + 2));
        Check(UnpackFailsWith(cut, vintu::StreamError::Fault::ShortStream),
              name + ": a cut copy is refused as a short stream");
    }
}

void CheckPinned() {
    // The same bytes the Linux suite pins for these inputs.
    Check(vintu::Pack(Bytes{}) == FromText("\x00\x00\x00\x00\xC6\x00", 6), "empty input");
    Check(vintu::Pack(FromText("abc", 3)) == FromText("\x03\x00\x00\x00\xF6\xFB\xBD\xE0", 8),
          "abc");
    Check(vintu::Unpack(FromText("\x0A\x00\x00\x00\xF6\xC9\x00\x00", 8)) == Bytes(10, 'a'),
          "ten a restored from a hand-built stream");
    Check(UnpackFailsWith(FromText("\x05\x00\x00", 3), vintu::StreamError::Fault::ShortHeader),
          "three bytes are refused as a short header");
}

void CheckThreads(const std::vector<std::string>& paths) {
    Bytes input;
    for (const auto& path : paths) {
        Bytes file;
        if (ReadWhole(path, file)) input.insert(input.end(), file.begin(), file.end());
        if (input.size() > 300000) break;
    }
    const Bytes expected = vintu::Pack(input);
    constexpr int Threads = 4;
    std::vector<Bytes> results(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] { results[static_cast<std::size_t>(t)] = vintu::Pack(input); });
    for (auto& thread : threads)
        thread.join();
    bool same = true;
    for (const auto& result : results)
        same = same && result == expected;
    Check(same && vintu::Unpack(expected) == input, std::to_string(Threads) + " threads packing " +
                                                        std::to_string(input.size()) +
                                                        " bytes at once agree");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: library_check OUTPUT_FOLDER FILE...\n");
        return 2;
    }
    const std::string outputFolder = argv[1];
    const std::vector<std::string> paths(argv + 2, argv + argc);
    CheckPinned();
    for (const auto& path : paths)
        CheckFile(path, outputFolder);
    CheckThreads(paths);
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}

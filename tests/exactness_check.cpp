// SPDX-License-Identifier: MIT
// Exactness check for codec changes: runs a set of files and generated inputs through this build
// and through a reference build of the same program, and requires byte-identical code streams,
// restored bytes and callback traces (every source and sink call, in order, with its count).
//
//   exactness_check --dump OUTDIR INPUT...    write the results for each input into OUTDIR
//   exactness_check --ref REFERENCE [FILE...] generate the inputs, dump them with this program
//                                             and with REFERENCE, compare every result file
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

// This build's codec has long_codes.hpp; the frozen reference keeps an observer in its model.
#if __has_include("long_codes.hpp")
#include "long_codes.hpp"
#else
#include "vintu/detail/huffman_model.hpp"
#endif
#include "vintu/vintu.hpp"
// Built against the reference commit's codec too, which had the templates in vintu.hpp and
// started the match workers by itself for a source that shows ahead.
#if __has_include("vintu/streaming.hpp")
#include "vintu/streaming.hpp"
#define VINTU_WITH_WORKERS     \
    , vintu::CompressOptions { \
        4                      \
    }
#else
#define VINTU_WITH_WORKERS
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

// The trace of one codec call: 'r' a source request that delivered its byte, '0' one that
// delivered nothing, 'w' a sink call, 'N' any call whose count was not 1, 'L' a long code
// (followed by its length as a byte).
struct Recorder {
    std::string trace;
    Bytes output;
};
Recorder* longCodeRecorder = nullptr;

void NoteLongCodeLength(unsigned length) {
    if (longCodeRecorder == nullptr) return;
    longCodeRecorder->trace += 'L';
    longCodeRecorder->trace += static_cast<char>(length);
}

// A codec with long_codes.hpp calls NoteLongCode, which this program defines in place of the
// library's; an older one (the reference among them) calls the observer it keeps.
#if __has_include("long_codes.hpp")
}  // namespace
void vintu::detail::NoteLongCode(unsigned length) noexcept {
    NoteLongCodeLength(length);
}
namespace {
#define VINTU_OBSERVE_LONG_CODES()
#else
#define VINTU_OBSERVE_LONG_CODES() vintu::detail::longCodeObserver.store(NoteLongCodeLength)
#endif

struct Source {
    const Bytes* data;
    std::size_t pos;
    Recorder* recorder;
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (count != 1) recorder->trace += 'N';
        if (pos < data->size()) {
            *buffer = (*data)[pos++];
            transferred = 1;
            recorder->trace += 'r';
        } else {
            transferred = 0;
            recorder->trace += '0';
        }
    }
};

// The same source, able to show its bytes ahead as a file source can: a codec that uses this
// must still make the same requests, in the same order, and send the same stream.
struct ShowingSource : Source {
    std::size_t shown = 0;
    [[maybe_unused]] static constexpr std::size_t peekLimit = std::size_t{1} << 16;
    bool CanPeek() const { return true; }
    std::size_t Peek(std::uint8_t* buffer, std::size_t count) {
        const std::size_t n = std::min(count, data->size() - shown);
        std::copy_n(data->data() + shown, n, buffer);
        shown += n;
        return n;
    }
};

// The same source, lending the rest of each 4096-byte block once a request has reached into it,
// as the tool's file source does: a codec that reads lent bytes in place must restore the same
// bytes and take as many, however it takes them.
struct LendingSource : Source {
    std::size_t blockEnd = 0;
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (pos < data->size() && pos >= blockEnd) blockEnd = std::min(data->size(), pos + 4096);
        Source::operator()(buffer, count, transferred);
    }
    std::span<const std::uint8_t> Buffered() const {
        return std::span(*data).subspan(pos, blockEnd - pos);
    }
    void Consume(std::size_t n) {
        recorder->trace.append(n, 'r');
        pos += n;
    }
};

struct Sink {
    Recorder* recorder;
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (count != 1) recorder->trace += 'N';
        recorder->trace += 'w';
        recorder->output.insert(recorder->output.end(), buffer, buffer + count);
        transferred = count;
    }
};

void DumpCompress(const Bytes& input, const fs::path& prefix, Bytes& stream) {
    Recorder rec;
    longCodeRecorder = &rec;
    std::int32_t count = -1;
    vintu::Compress(count, Source{&input, 0, &rec}, Sink{&rec});
    rec.trace += "count=" + std::to_string(count);
    Recorder shown;
    longCodeRecorder = &shown;
    vintu::Compress(count, ShowingSource{{&input, 0, &shown}}, Sink{&shown} VINTU_WITH_WORKERS);
    shown.trace += "count=" + std::to_string(count);
    longCodeRecorder = nullptr;
    if (shown.trace != rec.trace || shown.output != rec.output) {
        std::fprintf(stderr, "%s: a source that shows its bytes ahead gets another stream\n",
                     prefix.string().c_str());
        std::exit(1);
    }
    WriteFile(prefix.string() + ".c", rec.output.data(), rec.output.size());
    WriteFile(prefix.string() + ".ct", rec.trace.data(), rec.trace.size());
    stream = std::move(rec.output);
}

void DumpRestore(const Bytes& stream, std::int32_t size, const fs::path& prefix) {
    Recorder rec;
    vintu::Uncompress(size, Source{&stream, 0, &rec}, Sink{&rec});
    Recorder lent;
    vintu::Uncompress(size, LendingSource{{&stream, 0, &lent}}, Sink{&lent});
    auto taken = [](const std::string& trace) {
        return std::make_pair(std::count(trace.begin(), trace.end(), 'r'),
                              std::count(trace.begin(), trace.end(), '0'));
    };
    if (lent.output != rec.output || taken(lent.trace) != taken(rec.trace)) {
        std::fprintf(stderr, "%s: a source that lends its bytes gets other bytes or requests\n",
                     prefix.string().c_str());
        std::exit(1);
    }
    WriteFile(prefix.string() + ".x", rec.output.data(), rec.output.size());
    WriteFile(prefix.string() + ".xt", rec.trace.data(), rec.trace.size());
}

// For each input: compress it, restore the stream to the full size, to one byte less and to
// half, restore a truncated stream, and restore the input itself read as a (malformed) stream.
int Dump(const fs::path& outDir, int argc, char** argv) {
    VINTU_OBSERVE_LONG_CODES();
    fs::create_directories(outDir);
    for (int a = 0; a < argc; ++a) {
        Bytes input = ReadFile(argv[a]);
        fs::path prefix = outDir / fs::path(argv[a]).filename();
        Bytes stream;
        DumpCompress(input, prefix, stream);
        auto n = static_cast<std::int32_t>(input.size());
        DumpRestore(stream, n, prefix.string() + ".full");
        if (n > 0) DumpRestore(stream, n - 1, prefix.string() + ".less");
        DumpRestore(stream, n / 2, prefix.string() + ".half");
        Bytes truncated(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
        DumpRestore(truncated, n, prefix.string() + ".trunc");
        DumpRestore(input, std::min<std::int32_t>(n * 3, 1 << 20), prefix.string() + ".garbage");
    }
    return 0;
}

// Deterministic generator so both builds see the same inputs.
struct Random {
    std::uint64_t state;
    std::uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
};

void Generate(const fs::path& dir, std::vector<std::string>& names) {
    auto put = [&](const std::string& name, const Bytes& data) {
        WriteFile(dir / name, data.data(), data.size());
        names.push_back((dir / name).string());
    };
    Random rng{12345};
    // Tiny inputs of several shapes.
    for (unsigned n = 0; n <= 130; ++n) {
        Bytes rnd(n), run(n, 'a'), spaces(n, ' '), text(n);
        for (unsigned i = 0; i < n; ++i) {
            rnd[i] = static_cast<std::uint8_t>(rng.Next());
            text[i] = static_cast<std::uint8_t>("abcab cabd "[i % 11]);
        }
        put("tiny-random-" + std::to_string(n), rnd);
        put("tiny-run-" + std::to_string(n), run);
        put("tiny-spaces-" + std::to_string(n), spaces);
        put("tiny-text-" + std::to_string(n), text);
    }
    // Sizes around the window and look-ahead boundaries.
    for (unsigned n : {4035u, 4036u, 4095u, 4096u, 4097u, 4155u, 4156u, 4157u, 8192u, 65536u}) {
        Bytes rnd(n);
        for (auto& b : rnd)
            b = static_cast<std::uint8_t>(rng.Next() % 7 + 'a');
        put("edge-" + std::to_string(n), rnd);
    }
    // The linear congruential sequence of the pinned 70,000-byte stream.
    {
        Bytes lcg(70000);
        std::uint32_t x = 1;
        for (auto& b : lcg) {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(x >> 16);
        }
        put("lcg-70000", lcg);
    }
    {
        Bytes rnd(1 << 20);
        for (auto& b : rnd)
            b = static_cast<std::uint8_t>(rng.Next());
        put("random-1m", rnd);
    }
    put("run-a-1m", Bytes(1 << 20, 'a'));
    put("run-zero-1m", Bytes(1 << 20, 0));
    put("run-space-300k", Bytes(300000, ' '));
    {
        // Runs of random lengths: long matches, many full 60-byte replacements.
        Bytes runs;
        while (runs.size() < (1u << 20)) {
            const std::uint32_t length = rng.Next() % 300 + 1;
            const auto value = static_cast<std::uint8_t>(rng.Next() % 4);
            runs.insert(runs.end(), length, value);
        }
        put("runs-1m", runs);
    }
    {
        // A steeply skewed alphabet: deep trees, long codes, many rebuilds.
        Bytes skew(2 << 20);
        for (auto& b : skew) {
            unsigned v = rng.Next();
            const std::uint32_t low = rng.Next() & 1;
            b = static_cast<std::uint8_t>(v == 0 ? 255 : __builtin_ctz(v) * 7 + low);
        }
        put("skewed-2m", skew);
    }
    {
        // Fibonacci-like symbol frequencies, the worst case for code length.
        Bytes fib;
        std::uint64_t f[26] = {1, 1};
        for (int i = 2; i < 26; ++i)
            f[i] = f[i - 1] + f[i - 2];
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 24; ++i) {
                for (std::uint64_t k = 0; k < f[i] && fib.size() < (3u << 20); ++k) {
                    fib.push_back(static_cast<std::uint8_t>(i * 11));
                    fib.push_back(static_cast<std::uint8_t>(rng.Next()));
                }
            }
        }
        put("fibonacci", fib);
    }
    {
        Bytes cycle(5000);
        for (unsigned i = 0; i < cycle.size(); ++i)
            cycle[i] = static_cast<std::uint8_t>(i);
        put("cycle-5000", cycle);
    }
}

int Run(const std::string& program) {
    int status = std::system(program.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

int Check(const std::string& self, const std::string& reference, int argc, char** argv) {
    fs::path work = fs::temp_directory_path() / ("vintu-exactness-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "in");
    std::vector<std::string> inputs;
    Generate(work / "in", inputs);
    for (int a = 0; a < argc; ++a) {
        // Numbered, so that two inputs of one name (the corpus is given already) both run.
        fs::path link = work / "in" /
                        ("file" + std::to_string(a) + "-" + fs::path(argv[a]).filename().string());
        fs::create_symlink(fs::absolute(argv[a]), link);
        inputs.push_back(link.string());
    }
    std::string list;
    for (const auto& name : inputs)
        list.append(" '").append(name).append("'");
    if (Run(Quote(self) + " --dump " + Quote((work / "new").string()) + list) != 0 ||
        Run(Quote(reference) + " --dump " + Quote((work / "ref").string()) + list) != 0) {
        std::fprintf(stderr, "a dump failed\n");
        return 2;
    }
    unsigned files = 0, differ = 0, longCodes = 0;
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(work / "ref")) {
        Bytes expected = ReadFile(entry.path());
        Bytes actual = ReadFile(work / "new" / entry.path().filename());
        ++files;
        bytes += expected.size();
        if (expected != actual || !fs::exists(work / "new" / entry.path().filename())) {
            ++differ;
            std::printf("DIFFERS: %s (%zu vs %zu bytes)\n", entry.path().filename().c_str(),
                        expected.size(), actual.size());
        }
        if (entry.path().extension() == ".ct") {
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (expected[i] == 'L') ++longCodes, ++i;
            }
        }
    }
    unsigned newFiles = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work / "new"))
        ++newFiles;
    if (newFiles != files) {
        std::printf("DIFFERS: %u result files against %u\n", newFiles, files);
        ++differ;
    }
    std::printf("%zu inputs, %u result files (%ju bytes), %u long codes seen: %s\n", inputs.size(),
                files, bytes, longCodes, differ == 0 ? "identical" : "DIFFERENT");
    if (differ == 0) fs::remove_all(work);
    return differ == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--dump") == 0) return Dump(argv[2], argc - 3, argv + 3);
    if (argc >= 3 && std::strcmp(argv[1], "--ref") == 0) {
        std::string self = fs::canonical("/proc/self/exe").string();
        return Check(self, argv[2], argc - 3, argv + 3);
    }
    std::fprintf(stderr, "usage: %s --ref REFERENCE [FILE...] | --dump OUTDIR INPUT...\n", argv[0]);
    return 2;
}

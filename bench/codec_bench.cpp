// SPDX-License-Identifier: MIT
// Codec throughput in memory: Compress and Uncompress on text, binary and random data, with
// callbacks that a caller would write (a cursor over a buffer), so the figures include the
// per-byte callback cost; CompressBytes and UncompressBytes, whose sources lend their bytes to
// be read in place; and the C interface's
// one-shot calls and stream contexts beside those in-memory peers. Inputs:
// VINTU_BENCH_TEXT / VINTU_BENCH_BINARY name files to use; otherwise text is gathered from the
// system headers and binary from a large library.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vintu/streaming.hpp"
#include "vintu/vintu.h"
#include "vintu/vintu.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Four MiB, 4,194,304 bytes: the most that is taken from a file and the exact length of the random
// data. It also keeps the input sizes well within the std::int32_t that the restoring calls take.
constexpr std::size_t InputSize = 4u << 20;

// A file that cannot be opened gives an empty result, not an error, and the callers below take
// empty as "try the next source". The file is read whole before the cut, so a large library is
// briefly held in full.
Bytes ReadFile(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    Bytes data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    if (data.size() > limit) data.resize(limit);
    return data;
}

// An unset variable, an unreadable file and an empty file all come back as empty, so each leads to
// the caller's fallback.
Bytes FromEnvironment(const char* name) {
    const char* path = std::getenv(name);
    return path != nullptr ? ReadFile(path, InputSize) : Bytes{};
}

// Real text: the headers under /usr/include in name order, else the text corpus repeated.
const Bytes& TextInput() {
    // Built once, on first use, and kept for the whole run, so every benchmark sees the same bytes
    // and the returned reference stays valid.
    static const Bytes text = [] {
        Bytes data = FromEnvironment("VINTU_BENCH_TEXT");
        if (!data.empty()) return data;
        std::vector<fs::path> headers;
        std::error_code ec;
        // With the error_code forms, a missing directory ends the walk at once and a failed step
        // ends it early; the headers found so far are still used.
        for (auto it = fs::recursive_directory_iterator("/usr/include", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file() && it->path().extension() == ".h") headers.push_back(*it);
        }
        // Directory order is unspecified; sorting makes repeated runs over the same headers gather
        // the same text.
        std::sort(headers.begin(), headers.end());
        for (const auto& h : headers) {
            // The limit is the room left: with 4,190,000 bytes held, at most 4,304 come from the
            // next header.
            Bytes part = ReadFile(h, InputSize - data.size());
            data.insert(data.end(), part.begin(), part.end());
            if (data.size() >= InputSize) break;
        }
        Bytes corpus = ReadFile(fs::path(VINTU_CORPUS_DIR) / "alice29.txt", InputSize);
        // The emptiness test matters: an unreadable corpus would add nothing on each pass and the
        // loop would not end.
        while (data.size() < InputSize && !corpus.empty()) {
            data.insert(data.end(), corpus.begin(), corpus.end());
        }
        // The last copy of the corpus may overshoot InputSize and is cut here. Taking the smaller
        // size keeps a short text from being padded with zeros.
        data.resize(std::min(data.size(), InputSize));
        return data;
    }();
    return text;
}

// Real machine code: the first large shared library found, else this program itself.
const Bytes& BinaryInput() {
    static const Bytes binary = [] {
        Bytes data = FromEnvironment("VINTU_BENCH_BINARY");
        if (!data.empty()) return data;
        for (const char* candidate :
             {"/usr/lib/x86_64-linux-gnu/libz3.so.4", "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1",
              "/usr/bin/cmake", "/proc/self/exe"}) {
            // Each try replaces the one before. A missing candidate has size 0, fails the 1 MiB
            // test and gives way to the next; if none passes, the bytes of the last one stay,
            // whatever their number.
            data = ReadFile(candidate, InputSize);
            if (data.size() >= (1u << 20)) break;
        }
        return data;
    }();
    return binary;
}

const Bytes& RandomInput() {
    static const Bytes random = [] {
        Bytes data(InputSize);
        // A fixed seed gives the same bytes on every run. It must not be zero, since shifts and
        // xors alone would then produce zeros for ever.
        std::uint64_t x = 88172645463325252ull;
        for (auto& b : data) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<std::uint8_t>(x >> 32);
        }
        return data;
    }();
    return random;
}

// The number is the benchmark's "data" argument: 0 text, 1 binary, anything else random.
const Bytes& Input(int which) {
    return which == 0 ? TextInput() : which == 1 ? BinaryInput() : RandomInput();
}

// Also the yardstick for the C benchmarks below, which compare their streams with the one made
// here.
Bytes CompressAll(const Bytes& input) {
    Bytes out;
    // Room for a quarter more than the input, so that push_back does not reallocate within it; a
    // longer stream would still be stored correctly.
    out.reserve(input.size() + input.size() / 4 + 16);
    std::size_t pos = 0;
    std::int32_t count = 0;
    vintu::Compress(
        count,
        [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
            // One byte is handed over per call, whatever length is offered, and a count of 0 marks
            // the end of the input. The cursor is captured by reference, so it keeps its place
            // between calls.
            if (pos < input.size()) {
                *buffer = input[pos++];
                transferred = 1;
            } else {
                transferred = 0;
            }
        },
        [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t&) { out.push_back(*buffer); });
    return out;
}

void BM_Compress(benchmark::State& state) {
    // Fetched before the loop, so that gathering the input is not timed.
    const Bytes& input = Input(static_cast<int>(state.range(0)));
    std::size_t packed = 0;
    for (auto _ : state) {
        Bytes out = CompressAll(input);
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    // Input over output: 4,194,304 bytes packed into 1,048,576 would show as 4.
    state.counters["ratio"] = static_cast<double>(input.size()) / static_cast<double>(packed);
}

void BM_Uncompress(benchmark::State& state) {
    const Bytes& input = Input(static_cast<int>(state.range(0)));
    const Bytes stream = CompressAll(input);
    Bytes out;
    // Reserved once; clear() in the loop keeps the capacity, so later iterations reuse the same
    // memory.
    out.reserve(input.size() + 64);
    for (auto _ : state) {
        out.clear();
        std::size_t pos = 0;
        vintu::Uncompress(
            static_cast<std::int32_t>(input.size()),
            [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
                if (pos < stream.size()) {
                    *buffer = stream[pos++];
                    transferred = 1;
                } else {
                    *buffer = 0;
                    transferred = 0;
                }
            },
            [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t&) { out.push_back(*buffer); });
        benchmark::DoNotOptimize(out.data());
    }
    // Checked after the loop, so the comparison costs no measured time; it covers the last
    // iteration's output.
    if (out != input) state.SkipWithError("restored bytes differ from the input");
    // Counted in restored bytes, not stream bytes, so that the rates compare directly with those
    // of compression.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The same stream through UncompressBytes, whose source lends the stream, so that its bits are
// read in place.
void BM_UncompressBytes(benchmark::State& state) {
    const Bytes& input = Input(static_cast<int>(state.range(0)));
    const Bytes stream = CompressAll(input);
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out = vintu::UncompressBytes(stream, static_cast<std::int32_t>(input.size()));
        benchmark::DoNotOptimize(out.data());
    }
    if (out != input) state.SkipWithError("restored bytes differ from the input");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The in-memory compression, the peer of the C forms below.
void BM_CompressBytes(benchmark::State& state) {
    const Bytes& input = Input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The vector lives for one iteration, so obtaining and releasing its memory is part of the
        // time, while BM_CCompress reuses one buffer.
        std::vector<std::uint8_t> out = vintu::CompressBytes(input);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The C interface's one-shot compression into a buffer of the bound's size.
void BM_CCompress(benchmark::State& state) {
    const Bytes& input = Input(static_cast<int>(state.range(0)));
    const vintu_compress_options options{0};
    Bytes out(vintu_compress_bound(input.size()));
    std::size_t written = 0;
    for (auto _ : state) {
        vintu_compress(input.data(), input.size(), out.data(), out.size(), &written, &options);
        benchmark::DoNotOptimize(out.data());
    }
    // Cut to the length written, since the buffer has the bound's size; the bytes must then equal
    // the callback form's stream.
    out.resize(written);
    if (out != CompressAll(input)) state.SkipWithError("the stream differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The compression context fed and drained 64 KiB at a time.
constexpr std::size_t StreamChunk = 64 << 10;

void BM_CStream(benchmark::State& state) {
    const Bytes& input = Input(static_cast<int>(state.range(0)));
    Bytes out(vintu_compress_bound(input.size()));
    std::size_t written = 0;
    for (auto _ : state) {
        // Created and freed within each iteration, so the cost of setting up a context is
        // included.
        vintu_cstream* cs = vintu_cstream_create(0, 0, nullptr, nullptr);
        vintu_in_buffer in{input.data(), 0, 0};
        vintu_out_buffer o{out.data(), 0, 0};
        int finished = 0;
        while (!finished) {
            // The pointer stays at the start and only the visible end moves, once everything shown
            // has been consumed. For 150,000 bytes the end goes 65,536, then 131,072, then
            // 150,000.
            if (in.pos == in.size) in.size = std::min(in.size + StreamChunk, input.size());
            o.size = std::min(o.pos + StreamChunk, out.size());
            // VINTU_END goes with the call that first shows the whole input and with each one
            // after it, until finished is set. An empty input gets it on the first call.
            vintu_cstream_compress(cs, &o, &in,
                                   in.size == input.size() ? VINTU_END : VINTU_CONTINUE, &finished);
        }
        // The output pointer never moves either, so the position is the length of the whole
        // stream.
        written = o.pos;
        vintu_cstream_free(cs);
        benchmark::DoNotOptimize(out.data());
    }
    out.resize(written);
    if (out != CompressAll(input)) state.SkipWithError("the stream differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The C interface's one-shot restore into a caller's buffer, the peer of UncompressBytes.
void BM_CDecompress(benchmark::State& state) {
    const Bytes& input = Input(static_cast<int>(state.range(0)));
    const Bytes stream = CompressAll(input);
    Bytes out(input.size());
    for (auto _ : state) {
        vintu_decompress(stream.data(), stream.size(), out.data(), out.size(),
                         static_cast<std::int32_t>(input.size()), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != input) state.SkipWithError("restored bytes differ from the input");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The restoring context fed and drained 64 KiB at a time.
void BM_DStream(benchmark::State& state) {
    const Bytes& input = Input(static_cast<int>(state.range(0)));
    const Bytes stream = CompressAll(input);
    Bytes out(input.size());
    for (auto _ : state) {
        vintu_dstream* ds =
            vintu_dstream_create(1, static_cast<std::int32_t>(input.size()), nullptr);
        vintu_in_buffer in{stream.data(), 0, 0};
        vintu_out_buffer o{out.data(), 0, 0};
        int finished = 0;
        while (!finished) {
            if (in.pos == in.size) in.size = std::min(in.size + StreamChunk, stream.size());
            o.size = std::min(o.pos + StreamChunk, out.size());
            // A failed call may leave finished at 0, so the loop is left here; the context is
            // still freed below.
            if (vintu_dstream_decompress(ds, &o, &in,
                                         in.size == stream.size() ? VINTU_END : VINTU_CONTINUE,
                                         &finished) != VINTU_OK)
                break;
        }
        vintu_dstream_free(ds);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != input) state.SkipWithError("restored bytes differ from the input");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Registers three runs of a benchmark, one per input, named like BM_Compress/data:1 and reported
// in milliseconds.
void DataArguments(benchmark::internal::Benchmark* b) {
    b->ArgName("data")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Compress)->Apply(DataArguments);
BENCHMARK(BM_Uncompress)->Apply(DataArguments);
BENCHMARK(BM_UncompressBytes)->Apply(DataArguments);
// The C forms, each beside its in-memory peer: one-shot and streamed.
BENCHMARK(BM_CompressBytes)->Apply(DataArguments);
BENCHMARK(BM_CCompress)->Apply(DataArguments);
BENCHMARK(BM_CStream)->Apply(DataArguments);
BENCHMARK(BM_CDecompress)->Apply(DataArguments);
BENCHMARK(BM_DStream)->Apply(DataArguments);

}  // namespace

BENCHMARK_MAIN();

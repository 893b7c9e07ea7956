// SPDX-License-Identifier: MIT
// The in-memory helpers: round trips over inputs of many shapes, the exact bytes of small
// files, and how a short or forged input is reported.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

#include "vintu/streaming.hpp"
#include "vintu/vintu.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromText(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes Random(std::size_t n, std::uint32_t seed, unsigned alphabet = 256) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng() % alphabet);
    return out;
}

// The generator whose 70,000 bytes drive the model through three rebuilds.
Bytes Lcg(std::size_t n) {
    Bytes out(n);
    std::uint32_t x = 1;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

Bytes Repeat(std::string_view unit, std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(unit[i % unit.size()]);
    return out;
}

struct Shape {
    const char* name;
    Bytes data;
};

std::vector<Shape> Shapes() {
    std::vector<Shape> shapes = {
        {"empty", {}},
        {"one byte", {0x61}},
        {"abc", FromText("abc")},
        {"spaces like the initial window", Bytes(100, 0x20)},
        {"zeros", Bytes(5000, 0)},
        {"max match minus one", Random(59, 1)},
        {"max match", Random(60, 2)},
        {"max match plus one", Random(61, 3)},
        {"window minus one", Random(4095, 4, 4)},
        {"window", Random(4096, 5, 4)},
        {"window plus one", Random(4097, 6, 4)},
        {"abc repeated", Repeat("abc", 300)},
        {"text", Repeat("the quick brown fox jumps over the lazy dog. ", 20000)},
        {"small alphabet", Random(50000, 7, 3)},
        {"noise past a rebuild", Lcg(70000)},
    };
    return shapes;
}

TEST(MemoryHelpers, RoundTripEveryShape) {
    for (const auto& [name, data] : Shapes()) {
        SCOPED_TRACE(name);
        const Bytes stream = vintu::CompressBytes(data);
        EXPECT_EQ(vintu::UncompressBytes(stream, static_cast<std::int32_t>(data.size())), data);

        const Bytes packed = vintu::Pack(data);
        ASSERT_EQ(packed.size(), vintu::SizeHeaderBytes + stream.size());
        EXPECT_EQ(vintu::DecodeSizeHeader(std::span(packed).first<4>()),
                  static_cast<std::int32_t>(data.size()));
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), packed.begin() + 4));
        EXPECT_EQ(vintu::Unpack(packed), data);
    }
}

// Small inputs whose whole code stream is known.
TEST(MemoryHelpers, ExactBytesOfSmallInputs) {
    EXPECT_EQ(vintu::CompressBytes({}), (Bytes{0xC6, 0x00}));
    EXPECT_EQ(vintu::CompressBytes(FromText("abc")), (Bytes{0xF6, 0xFB, 0xBD, 0xE0}));
    EXPECT_EQ(vintu::CompressBytes(Bytes(10, 0x61)), (Bytes{0xF6, 0xC9, 0x00, 0x00}));
    EXPECT_EQ(vintu::Pack(FromText("a")), (Bytes{0x01, 0x00, 0x00, 0x00, 0xF6, 0x80}));
    EXPECT_EQ(vintu::Pack({}), (Bytes{0x00, 0x00, 0x00, 0x00, 0xC6, 0x00}));
}

TEST(MemoryHelpers, SizeHeaderIsSignedLittleEndian) {
    struct Case {
        std::int32_t size;
        std::array<std::uint8_t, 4> bytes;
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0}},
        {1, {1, 0, 0, 0}},
        {70000, {0x70, 0x11, 0x01, 0x00}},
        {0x7FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(vintu::EncodeSizeHeader(c.size), c.bytes);
        EXPECT_EQ(vintu::DecodeSizeHeader(c.bytes), c.size);
    }
}

// A stream whose last match runs past the size: Uncompress itself sends all ten bytes, the
// helper gives exactly the five asked for.
TEST(MemoryHelpers, LastMatchPastSizeIsCut) {
    const Bytes tenA = {0xF6, 0xC9, 0x00, 0x00};
    Bytes raw;
    std::size_t at = 0;
    vintu::Uncompress(
        5,
        [&](std::uint8_t* b, std::uint16_t, std::uint16_t& t) {
            t = at < tenA.size() ? 1 : 0;
            if (t) *b = tenA[at++];
        },
        [&](std::uint8_t* b, std::uint16_t n, std::uint16_t&) { raw.insert(raw.end(), b, b + n); });
    EXPECT_EQ(raw, Bytes(10, 0x61));
    EXPECT_EQ(vintu::UncompressBytes(tenA, 5), Bytes(5, 0x61));
}

// A size of 0 restores nothing but reads the one code every stream holds; a negative size
// asked of a raw stream restores nothing; a whole file with a negative header, which no
// compressor writes, is refused.
TEST(MemoryHelpers, SizeZeroOrNegative) {
    const Bytes stream = {0xF6, 0x80};
    for (std::int32_t size : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(vintu::UncompressBytes(stream, size).empty());
        auto header = vintu::EncodeSizeHeader(size);
        Bytes packed(header.begin(), header.end());
        packed.insert(packed.end(), stream.begin(), stream.end());
        if (size == 0) {
            EXPECT_THROW(vintu::UncompressBytes({}, size), vintu::StreamError);
            EXPECT_TRUE(vintu::Unpack(packed).empty());
        } else {
            EXPECT_TRUE(vintu::UncompressBytes({}, size).empty());
        }
    }
}

vintu::StreamError::Fault FaultOf(std::span<const std::uint8_t> packed) {
    try {
        vintu::Unpack(packed);
    } catch (const vintu::StreamError& e) {
        return e.fault();
    }
    ADD_FAILURE() << "Unpack of " << packed.size() << " bytes did not throw";
    return {};
}

TEST(MemoryHelpers, WholeFileFaultsOfTheHeader) {
    const Bytes empty = vintu::Pack(Bytes{});
    ASSERT_EQ(empty.size(), 6u);
    // The header alone: the code its compressor wrote is missing.
    EXPECT_EQ(FaultOf(std::span(empty).first(4)), vintu::StreamError::Fault::ShortStream);
    for (std::int32_t size : {-1, INT32_MIN}) {
        SCOPED_TRACE(size);
        const auto header = vintu::EncodeSizeHeader(size);
        Bytes packed(header.begin(), header.end());
        packed.insert(packed.end(), empty.begin() + 4, empty.end());
        EXPECT_EQ(FaultOf(packed), vintu::StreamError::Fault::BadHeader);
    }
}

TEST(MemoryHelpers, FewerThanFourBytesHaveNoHeader) {
    const Bytes packed = vintu::Pack(FromText("a"));
    for (std::size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(FaultOf(std::span(packed).first(n)), vintu::StreamError::Fault::ShortHeader);
    }
}

// The last byte of a stream always carries at least one bit the decoder needs, so dropping
// any number of trailing bytes must be reported, however the missing bits would have decoded.
TEST(MemoryHelpers, TruncatedStreamIsReported) {
    for (const auto& [name, data] : Shapes()) {
        SCOPED_TRACE(name);
        const Bytes packed = vintu::Pack(data);
        const std::size_t streamBytes = packed.size() - 4;
        std::vector<std::size_t> cuts;  // bytes dropped from the end
        if (streamBytes <= 64) {
            for (std::size_t k = 1; k <= streamBytes; ++k)
                cuts.push_back(k);
        } else {
            cuts = {1, 2, 3, streamBytes / 2, streamBytes - 1, streamBytes};
        }
        for (std::size_t k : cuts) {
            SCOPED_TRACE(k);
            EXPECT_EQ(FaultOf(std::span(packed).first(packed.size() - k)),
                      vintu::StreamError::Fault::ShortStream);
            EXPECT_THROW(vintu::UncompressBytes(std::span(packed).subspan(4, streamBytes - k),
                                                static_cast<std::int32_t>(data.size())),
                         vintu::StreamError);
        }
    }
}

// A forged header far beyond what the stream holds is refused once the stream runs out,
// without first producing (or reserving) the promised two gigabytes.
TEST(MemoryHelpers, ForgedLargeHeaderIsReported) {
    for (const Bytes& data : {FromText("a"), Repeat("abc", 300), Lcg(5000)}) {
        Bytes packed = vintu::Pack(data);
        const auto header = vintu::EncodeSizeHeader(0x7FFFFFFF);
        std::copy(header.begin(), header.end(), packed.begin());
        EXPECT_EQ(FaultOf(packed), vintu::StreamError::Fault::ShortStream);
    }
    // A stream of zero bytes cannot give even one byte.
    EXPECT_EQ(FaultOf(vintu::EncodeSizeHeader(1)), vintu::StreamError::Fault::ShortStream);
}

// Pack gives the very bytes of a file the tool writes, and Unpack restores what the tool wrote.
TEST(MemoryHelpers, PackMatchesTheTool) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vintu_api_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const Bytes data = Repeat("the tool and the library agree; ", 9000);
    {
        std::ofstream(dir / "in", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    const std::string command = std::string("'") + VINTU_TOOL_PATH + "' e '" +
                                (dir / "in").string() + "' '" + (dir / "in.v").string() +
                                "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream packedFile(dir / "in.v", std::ios::binary);
    const Bytes fromTool((std::istreambuf_iterator<char>(packedFile)),
                         std::istreambuf_iterator<char>());
    EXPECT_TRUE(fromTool == vintu::Pack(data));
    EXPECT_TRUE(vintu::Unpack(fromTool) == data);
    std::filesystem::remove_all(dir);
}

// The type-erased callbacks drive the same codec as the helpers.
TEST(MemoryHelpers, TransferProcCallbacksMatchHelpers) {
    const Bytes data = Repeat("callbacks and helpers ", 3000);
    std::size_t at = 0;
    Bytes stream;
    vintu::TransferProc source = [&](std::uint8_t* b, std::uint16_t n, std::uint16_t& t) {
        t = 0;
        while (t < n && at < data.size())
            b[t++] = data[at++];
    };
    vintu::TransferProc sink = [&](std::uint8_t* b, std::uint16_t n, std::uint16_t&) {
        stream.insert(stream.end(), b, b + n);
    };
    std::int32_t count = -1;
    vintu::Compress(count, source, sink);
    EXPECT_EQ(count, static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(stream, vintu::CompressBytes(data));
}

// An input the size header cannot describe is refused before any of it is read. The pages
// are reserved, not touched, so this costs no real memory.
TEST(MemoryHelpers, InputAbove2GiBIsRefused) {
    const std::size_t n = std::size_t{1} << 31;
    void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) GTEST_SKIP() << "cannot reserve 2 GiB of address space";
    const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(p), n);
    EXPECT_THROW(vintu::Pack(huge), std::length_error);
    EXPECT_THROW(vintu::CompressBytes(huge), std::length_error);
    munmap(p, n);
}

}  // namespace

// SPDX-License-Identifier: MIT
// What a failed workspace request does for a library caller: by default std::bad_alloc, or
// whatever the handler chosen with SetMemoryFailureHandler does; never a process exit, and the
// blocks already obtained are released either way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "vintu/streaming.hpp"
#include "vintu/vintu.hpp"
#include "watched_blocks.hpp"
#include "workspace.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts requests and live blocks, failing the request numbered failAt (1-based; 0 = none).
int requests = 0;
int live = 0;
int failAt = 0;

void* Obtain(std::size_t bytes) {
    if (++requests == failAt) return nullptr;
    ++live;
    return std::calloc(bytes, 1);
}

void Release(void* block, std::size_t) {
    --live;
    std::free(block);
}

struct HandlerFired {
    std::size_t bytes;
};

std::vector<std::size_t> handled;

class MemoryFailure : public testing::Test {
  protected:
    void SetUp() override {
        requests = live = failAt = 0;
        handled.clear();
        vintu::test::SetMemoryHooks({Obtain, Release});
    }
    void TearDown() override {
        vintu::test::SetMemoryHooks({});
        vintu::SetMemoryFailureHandler(nullptr);
    }
};

const Bytes kInput(3000, 0x61);

// Both entry points obtain four blocks; a failure at any of them must unwind cleanly.
TEST_F(MemoryFailure, DefaultThrowsBadAllocAndReleasesWhatWasObtained) {
    const Bytes packed = vintu::Pack(kInput);
    ASSERT_EQ(requests, 4);
    ASSERT_EQ(live, 0);
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        requests = 0;
        failAt = k;
        EXPECT_THROW(vintu::Pack(kInput), std::bad_alloc);
        EXPECT_EQ(live, 0);
        requests = 0;
        EXPECT_THROW(vintu::Unpack(packed), std::bad_alloc);
        EXPECT_EQ(live, 0);
    }
    // Nothing is left broken: the next call succeeds and gives the same bytes.
    failAt = 0;
    EXPECT_EQ(vintu::Pack(kInput), packed);
    EXPECT_EQ(vintu::Unpack(packed), kInput);
}

TEST_F(MemoryFailure, HandlerChoosesWhatHappens) {
    auto previous =
        vintu::SetMemoryFailureHandler([](std::size_t bytes) { throw HandlerFired{bytes}; });
    EXPECT_EQ(previous, nullptr);
    failAt = 3;
    try {
        vintu::CompressBytes(kInput);
        ADD_FAILURE() << "no failure reported";
    } catch (const HandlerFired& fired) {
        // The third block is the model's parent links, 942 16-bit entries.
        EXPECT_EQ(fired.bytes, 942 * sizeof(std::uint16_t));
    }
    EXPECT_EQ(live, 0);
}

TEST_F(MemoryFailure, HandlerThatReturnsStillFails) {
    vintu::SetMemoryFailureHandler([](std::size_t bytes) { handled.push_back(bytes); });
    failAt = 1;
    EXPECT_THROW(vintu::UncompressBytes(Bytes{0xF6, 0x80}, 1), std::bad_alloc);
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_EQ(live, 0);
}

// A callback that throws leaves the call the same way, with the workspace released.
TEST_F(MemoryFailure, ThrowingCallbackReleasesTheWorkspace) {
    struct Stop {};
    std::int32_t count = 0;
    int calls = 0;
    EXPECT_THROW(vintu::Compress(
                     count,
                     [&](std::uint8_t* b, std::uint16_t, std::uint16_t& t) {
                         if (++calls == 100) throw Stop{};
                         *b = 0x61;
                         t = 1;
                     },
                     [](std::uint8_t*, std::uint16_t, std::uint16_t&) {}),
                 Stop);
    EXPECT_EQ(live, 0);
    Bytes packed = vintu::Pack(kInput);
    packed.pop_back();
    EXPECT_THROW(vintu::Unpack(packed), vintu::StreamError);
    EXPECT_EQ(live, 0);
}

TEST_F(MemoryFailure, SetterReturnsThePreviousHandler) {
    auto first = [](std::size_t) { throw HandlerFired{1}; };
    auto second = [](std::size_t) { throw HandlerFired{2}; };
    vintu::SetMemoryFailureHandler(first);
    EXPECT_EQ(vintu::SetMemoryFailureHandler(second), +first);
    EXPECT_EQ(vintu::SetMemoryFailureHandler(nullptr), +second);
}

}  // namespace

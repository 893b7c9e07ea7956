// SPDX-License-Identifier: MIT
// The workspace: each entry point obtains its four blocks first, in a fixed order and size,
// and releases them last, in reverse; a request that fails calls the failure handler (or throws
// std::bad_alloc without one) after releasing whatever was obtained, and touches no callback.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "vintu/streaming.hpp"
#include "vintu/vintu.hpp"
#include "watched_blocks.hpp"
#include "workspace.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs Compress and Uncompress with memory hooks and callbacks that all append to one shared log,
// then checks the order of requests, releases and callback calls in it. A request can be refused
// by its number, which sends the codec into its failure path at each of its blocks in turn. The
// log and its counters are globals, so they have to be cleared before each run, repeated runs
// inside one test included. A refused request is logged with a null block, which keeps it apart
// from blocks that must be released.
struct Event {
    char kind;  // 'o' obtain, 'r' release, 's' source call, 'k' sink call
    void* block = nullptr;
    std::size_t bytes = 0;
};

std::vector<Event> events;
int failRequest = 0;  // 1-based number of the request to refuse; 0 refuses none
int requests = 0;

// The count goes up before the comparison, so a failRequest of 3 lets two requests through and
// refuses the third alone; a fourth would succeed and show up in the log.
void* Obtain(std::size_t bytes) {
    if (++requests == failRequest) {
        events.push_back({'o', nullptr, bytes});
        return nullptr;
    }
    void* block = std::calloc(bytes, 1);
    events.push_back({'o', block, bytes});
    return block;
}

void Release(void* block, std::size_t bytes) {
    events.push_back({'r', block, bytes});
    std::free(block);
}

struct HandlerCalled {
    std::size_t bytes;
};
int handlerCalls = 0;
// Must not return, so it leaves by throwing. The exception passes up through the codec, which has
// to release its blocks on the way, and carries the refused size to the test.
[[noreturn]] void ThrowingHandler(std::size_t bytes) {
    ++handlerCalls;
    throw HandlerCalled{bytes};
}

// The two entry points, with callbacks that log their calls.
void RunCompress() {
    const Bytes input(5000, 0x61);
    std::size_t next = 0;
    std::int32_t count = 0;
    vintu::Compress(
        count,
        [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
            events.push_back({'s'});
            // One byte per call whatever size was asked for: 5000 calls deliver data and a later
            // one reports 0, the end of the input.
            transferred = next < input.size() ? 1 : 0;
            if (transferred) buffer[0] = input[next++];
        },
        [&](std::uint8_t*, std::uint16_t, std::uint16_t&) { events.push_back({'k'}); });
}

void RunUncompress() {
    const Bytes stream{0xF6, 0xC9, 0x00, 0x00};
    std::size_t next = 0;
    vintu::Uncompress(
        10,
        [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
            events.push_back({'s'});
            transferred = next < stream.size() ? 1 : 0;
            if (transferred) buffer[0] = stream[next++];
        },
        [&](std::uint8_t*, std::uint16_t, std::uint16_t&) { events.push_back({'k'}); });
}

struct EntryPoint {
    const char* name;
    void (*run)();
};
const EntryPoint kEntryPoints[] = {{"Compress", RunCompress}, {"Uncompress", RunUncompress}};

// The window with the trees after it, nodeWeight, nodeParent, nodeChild.
const std::size_t kSizes[] = {45660, 628 * 2, 942 * 2, 628 * 2};
constexpr int kBlocks = 4;

class Workspace : public testing::Test {
  protected:
    // The loops call this by hand before each run: otherwise requests would go on from the
    // previous run's count and failRequest would not be met. It leaves the failure handler alone,
    // so one installed before a loop stays in force.
    void SetUp() override {
        events.clear();
        failRequest = 0;
        requests = 0;
        handlerCalls = 0;
        vintu::test::SetMemoryHooks({Obtain, Release});
    }
    void TearDown() override {
        vintu::test::SetMemoryHooks({});
        // The handler would outlive the test, and the tests that start without one rely on its
        // removal.
        vintu::SetMemoryFailureHandler(nullptr);
    }

    static std::vector<Event> OfKind(char kind) {
        std::vector<Event> out;
        for (const Event& e : events) {
            if (e.kind == kind) out.push_back(e);
        }
        return out;
    }

    // Every block obtained is released exactly once, in the reverse order.
    static void ExpectReleasedInReverse() {
        std::vector<Event> obtained;
        for (const Event& e : OfKind('o')) {
            if (e.block != nullptr) obtained.push_back(e);
        }
        const std::vector<Event> released = OfKind('r');
        // Unequal sizes must end the check, as the index below assumes a match. With four blocks,
        // release 0 is compared with obtained[3] and release 3 with obtained[0].
        ASSERT_EQ(released.size(), obtained.size());
        for (std::size_t k = 0; k < released.size(); ++k) {
            const Event& o = obtained[obtained.size() - 1 - k];
            EXPECT_EQ(released[k].block, o.block) << "release " << k;
            EXPECT_EQ(released[k].bytes, o.bytes) << "release " << k;
        }
    }
};

TEST_F(Workspace, FourBlocksInOrderFirstAndReleasedInReverseLast) {
    for (const EntryPoint& entry : kEntryPoints) {
        SCOPED_TRACE(entry.name);
        SetUp();
        entry.run();
        const std::vector<Event> obtained = OfKind('o');
        ASSERT_EQ(obtained.size(), std::size_t{kBlocks});
        for (std::size_t k = 0; k < kBlocks; ++k)
            EXPECT_EQ(obtained[k].bytes, kSizes[k]) << "block " << k + 1;
        ExpectReleasedInReverse();
        // Obtained before any callback runs, released after the last one.
        std::string order;
        for (const Event& e : events) {
            // Repeated kinds collapse to one letter and sink calls count as source calls, so o o o
            // o s s k s r r r r becomes osr. A block obtained after the first callback would add a
            // second o.
            if (order.empty() || order.back() != (e.kind == 'k' ? 's' : e.kind)) {
                order.push_back(e.kind == 'k' ? 's' : e.kind);
            }
        }
        EXPECT_EQ(order, "osr");
    }
}

TEST_F(Workspace, FailedRequestCallsTheHandlerAndReleasesWhatWasObtained) {
    vintu::SetMemoryFailureHandler(ThrowingHandler);
    for (const EntryPoint& entry : kEntryPoints) {
        for (int k = 1; k <= kBlocks; ++k) {
            SCOPED_TRACE(testing::Message() << entry.name << " failing request " << k);
            SetUp();
            failRequest = k;
            try {
                entry.run();
                ADD_FAILURE() << "the failure went unnoticed";
            } catch (const HandlerCalled& h) {
                // The refused request is the last one logged. For k = 3 the handler must get 1884,
                // and the blocks released are the 1256 bytes and then the 45660.
                EXPECT_EQ(h.bytes, OfKind('o').back().bytes);
            }
            EXPECT_EQ(handlerCalls, 1);
            EXPECT_EQ(OfKind('o').size(), static_cast<std::size_t>(k)) << "no request after it";
            EXPECT_TRUE(OfKind('s').empty() && OfKind('k').empty()) << "a callback ran";
            ExpectReleasedInReverse();
        }
    }
}

TEST_F(Workspace, WithoutAHandlerAFailedRequestThrowsBadAlloc) {
    for (const EntryPoint& entry : kEntryPoints) {
        for (int k = 1; k <= kBlocks; ++k) {
            SCOPED_TRACE(testing::Message() << entry.name << " failing request " << k);
            SetUp();
            failRequest = k;
            EXPECT_THROW(entry.run(), std::bad_alloc);
            EXPECT_TRUE(OfKind('s').empty() && OfKind('k').empty());
            ExpectReleasedInReverse();
        }
    }
}

TEST_F(Workspace, SetMemoryFailureHandlerReturnsThePreviousOne) {
    EXPECT_EQ(vintu::SetMemoryFailureHandler(ThrowingHandler), nullptr);
    EXPECT_EQ(vintu::SetMemoryFailureHandler(nullptr), &ThrowingHandler);
}

}  // namespace

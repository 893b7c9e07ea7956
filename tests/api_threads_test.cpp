// SPDX-License-Identifier: MIT
// Codec calls on several threads at once: each call owns its workspace, so every thread gets
// exactly the bytes a lone call gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "vintu/streaming.hpp"
#include "vintu/vintu.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Inputs that exercise different paths: long matches, literals only, model rebuilds.
std::vector<Bytes> Inputs() {
    std::vector<Bytes> inputs;
    std::mt19937 rng(2024);
    for (unsigned alphabet : {2u, 16u, 256u}) {
        Bytes b(120000);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng() % alphabet);
        inputs.push_back(std::move(b));
    }
    Bytes text;
    const char* words[] = {"window ", "match ", "literal ", "offset ", "tree ", "weight "};
    while (text.size() < 150000) {
        for (const char* c = words[rng() % 6]; *c; ++c)
            text.push_back(static_cast<std::uint8_t>(*c));
    }
    inputs.push_back(std::move(text));
    return inputs;
}

TEST(Threads, ConcurrentCallsGiveTheBytesOfALoneCall) {
    const std::vector<Bytes> inputs = Inputs();
    std::vector<Bytes> expected;
    for (const auto& in : inputs)
        expected.push_back(vintu::Pack(in));

    constexpr unsigned Threads = 4;
    constexpr unsigned Rounds = 2;
    std::vector<std::vector<Bytes>> packed(Threads);
    std::vector<std::vector<Bytes>> restored(Threads);
    std::latch start(Threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < Threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread walks the inputs from a different place, so different inputs and
            // compression next to restoring overlap in time; half the threads ask for workers,
            // which level 6 takes and runs without.
            const vintu::CompressOptions options{t % 2 == 0 ? 0u : 2u};
            for (unsigned round = 0; round < Rounds; ++round) {
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    const std::size_t k = (i + t) % inputs.size();
                    packed[t].push_back(vintu::Pack(inputs[k], options));
                    restored[t].push_back(vintu::Unpack(expected[k]));
                }
            }
        });
    }
    for (auto& th : pool)
        th.join();

    for (unsigned t = 0; t < Threads; ++t) {
        ASSERT_EQ(packed[t].size(), Rounds * inputs.size());
        for (std::size_t j = 0; j < packed[t].size(); ++j) {
            const std::size_t k = (j % inputs.size() + t) % inputs.size();
            SCOPED_TRACE(testing::Message() << "thread " << t << " call " << j << " input " << k);
            EXPECT_TRUE(packed[t][j] == expected[k]);
            EXPECT_TRUE(restored[t][j] == inputs[k]);
        }
    }
}

// The same with capturing callbacks driving Compress directly, each thread with its own state.
TEST(Threads, ConcurrentCallbackCompressions) {
    const std::vector<Bytes> inputs = Inputs();
    std::vector<Bytes> expected;
    for (const auto& in : inputs)
        expected.push_back(vintu::CompressBytes(in));

    std::vector<Bytes> got(inputs.size());
    std::vector<std::int32_t> counts(inputs.size(), -1);
    std::latch start(static_cast<std::ptrdiff_t>(inputs.size()));
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        pool.emplace_back([&, k] {
            std::size_t at = 0;
            const Bytes& in = inputs[k];
            start.arrive_and_wait();
            vintu::Compress(
                counts[k],
                [&](std::uint8_t* b, std::uint16_t n, std::uint16_t& t) {
                    t = 0;
                    while (t < n && at < in.size())
                        b[t++] = in[at++];
                },
                [&](std::uint8_t* b, std::uint16_t n, std::uint16_t&) {
                    got[k].insert(got[k].end(), b, b + n);
                });
        });
    }
    for (auto& th : pool)
        th.join();
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(counts[k], static_cast<std::int32_t>(inputs[k].size()));
        EXPECT_TRUE(got[k] == expected[k]);
    }
}

}  // namespace

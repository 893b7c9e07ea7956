// SPDX-License-Identifier: MIT
// Two threads compressing and restoring different inputs at the same time get exactly the
// bytes a single thread gets: all codec state lives in what each call owns.
#include <gtest/gtest.h>

#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "codec_driver.hpp"

namespace {

using vintu::test::Bytes;

struct Job {
    Bytes input;
    Bytes stream;    // what one thread alone makes of input
    Bytes restored;  // what one thread alone makes of stream
};

TEST(Reentrancy, TwoThreadsGiveTheSameBytesAsOne) {
    std::mt19937 rng(2);
    std::vector<Job> jobs(2);
    jobs[0].input = vintu::test::TextWords(rng, 300000);
    jobs[1].input = vintu::test::RandomBytes(rng, 120000);  // several model rebuilds
    for (Job& job : jobs) {
        job.stream = vintu::test::CompressBytes(job.input).stream;
        job.restored =
            vintu::test::UncompressBytes(job.stream, static_cast<std::int32_t>(job.input.size()))
                .output;
        ASSERT_TRUE(job.restored == job.input);
    }

    // Each thread compresses one input and restores the other's stream, three times over.
    std::vector<std::vector<bool>> same(2);
    std::latch start(2);
    auto work = [&](int self) {
        const Job& mine = jobs[self];
        const Job& other = jobs[1 - self];
        start.arrive_and_wait();
        for (int round = 0; round < 3; ++round) {
            same[self].push_back(vintu::test::CompressBytes(mine.input).stream == mine.stream);
            same[self].push_back(vintu::test::UncompressBytes(
                                     other.stream, static_cast<std::int32_t>(other.input.size()))
                                     .output == other.restored);
        }
    };
    std::thread a(work, 0);
    std::thread b(work, 1);
    a.join();
    b.join();
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(same[t].size(), 6u);
        for (std::size_t k = 0; k < same[t].size(); ++k)
            EXPECT_TRUE(same[t][k]) << "thread " << t << " call " << k;
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// A worker thread the system refuses: levels 1 to 5 parse its blocks on the caller's thread, so
// a call that asks for workers still succeeds, with the stream of a call without them, and no
// result reports the refusal (VINTU_ERROR_THREAD is reserved); and no call starts more threads
// than the workers it asks for. This program replaces pthread_create with one that counts the
// starts and refuses while a test says so; a sanitizer must see every thread start, so under
// one the replacement is left out and the tests skip.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <vector>

#include "vintu/vintu.h"
#include "vintu/vintu.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VINTU_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VINTU_TEST_SANITIZED 1
#endif

namespace {

// Thread starts allowed before the rest are refused; negative allows every one.
std::atomic<int> startsAllowed{-1};
std::atomic<int> startsRefused{0};
std::atomic<int> startsMade{0};

}  // namespace

#ifndef VINTU_TEST_SANITIZED
#include <dlfcn.h>
#include <pthread.h>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    for (int allowed = startsAllowed.load(); allowed >= 0;) {
        if (allowed == 0) {
            ++startsRefused;
            return EAGAIN;
        }
        if (startsAllowed.compare_exchange_weak(allowed, allowed - 1)) break;
    }
    ++startsMade;
    return real(thread, attributes, start, argument);
}
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// Three blocks of 128 KiB and a part, of text-like bytes with matches to find.
Bytes Input() {
    std::mt19937 rng(77);
    const char* words[] = {"lane ", "block ", "worker ", "parse ", "refused ", "thread\n"};
    Bytes text;
    while (text.size() < 3 * 131072 + 5000) {
        for (const char* c = words[rng() % 6]; *c != '\0'; ++c)
            text.push_back(static_cast<std::uint8_t>(*c));
    }
    return text;
}

Bytes PackAt(const Bytes& input, int level, unsigned workers, vintu_result& result) {
    vintu_params params = VINTU_PARAMS_INIT;
    params.level = level;
    params.workers = workers;
    Bytes out(vintu_pack_bound(input.size()));
    std::size_t written = 0;
    result = vintu_pack2(input.data(), input.size(), out.data(), out.size(), &written, &params);
    out.resize(written);
    return out;
}

class RefusedThreads : public testing::Test {
  protected:
    void SetUp() override {
#ifdef VINTU_TEST_SANITIZED
        GTEST_SKIP() << "a sanitizer must see every thread start";
#endif
    }
    void TearDown() override {
        startsAllowed = -1;
    }
};

TEST_F(RefusedThreads, CallsSucceedWithTheStreamOfOneWithoutWorkers) {
    const Bytes input = Input();
    // None started, the first started and the second refused, three of four started.
    for (const int allowed : {0, 1, 3}) {
        for (int level = VINTU_LEVEL_MIN; level < VINTU_LEVEL_DEFAULT; ++level) {
            SCOPED_TRACE(testing::Message()
                         << "level " << level << ", " << allowed << " thread(s) allowed");
            vintu_result result = VINTU_OK;
            const Bytes alone = PackAt(input, level, 0, result);
            ASSERT_EQ(result, VINTU_OK);
            startsAllowed = allowed;
            startsRefused = 0;
            const Bytes refused = PackAt(input, level, 4, result);
            const int refusals = startsRefused;
            startsAllowed = -1;
            EXPECT_GT(refusals, 0) << "no thread start was refused, so nothing was tested";
            EXPECT_EQ(result, VINTU_OK) << vintu_error_name(result);
            EXPECT_TRUE(refused == alone);

            startsAllowed = allowed;
            Bytes viaCpp;
            EXPECT_NO_THROW(viaCpp = vintu::Pack(input, {4, level}));
            startsAllowed = -1;
            EXPECT_TRUE(viaCpp == alone);
        }
    }
}

// The threads a call starts are its workers at most (and at most four), none for fewer than
// two workers and none at level 6, which runs on the caller's thread.
TEST_F(RefusedThreads, NoCallStartsMoreThreadsThanItsWorkers) {
    const Bytes input = Input();
    for (const int level : {1, 3, 5, 6, 9}) {
        for (const unsigned workers : {0u, 1u, 2u, 3u, 4u, 8u}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", workers " << workers);
            vintu_result result = VINTU_OK;
            startsMade = 0;
            (void)PackAt(input, level, workers, result);
            const int started = startsMade;
            ASSERT_EQ(result, VINTU_OK) << vintu_error_name(result);
            const bool threaded = level < VINTU_LEVEL_DEFAULT && workers >= 2;
            const int most = threaded ? static_cast<int>(workers < 4 ? workers : 4) : 0;
            EXPECT_LE(started, most);
            if (threaded) {
                EXPECT_GT(started, 0) << "workers asked for, none started";
            }
        }
    }
}

}  // namespace

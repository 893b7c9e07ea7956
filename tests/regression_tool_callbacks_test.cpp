// SPDX-License-Identifier: MIT
// Regression tests for the tool's input callback on inputs that report no length: the count the
// size header can hold is enforced as the bytes arrive, and the limit is exactly 2^31 - 1.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "file_callbacks.hpp"
#include "system_layer.hpp"

namespace vintu::tool {
namespace {

constexpr std::int64_t BlocksBelowTheLimit = ((std::int64_t{1} << 31) / IoBlockSize) - 1;

// Reads 2^31 - 4096 zero bytes from an endless device, then lets the same descriptor continue
// in a small file of tailBytes bytes. Returns the number of blocks read after the switch.
int ReadPastTheLimit(InputKind kind, std::size_t tailBytes) {
    Result in = OpenForReading("/dev/zero");
    if (!in.ok()) std::abort();
    const int fd = static_cast<int>(in.value);
    // Half a million marks would only fill the log; the console is standard error afterwards.
    SetConsole(static_cast<int>(OpenForWriting("/dev/null").value));
    static std::uint8_t inBuffer[IoBlockSize];
    ReadInput readInput(fd, "endless", inBuffer, kind);
    for (std::int64_t i = 0; i < BlocksBelowTheLimit; ++i) {
        if (!readInput.Refill()) std::abort();
    }

    char name[] = "/tmp/vintu-tail-XXXXXX";
    int tail = ::mkstemp(name);
    if (tail < 0 || ::ftruncate(tail, static_cast<off_t>(tailBytes)) != 0) std::abort();
    ::unlink(name);
    ::dup2(tail, fd);
    ::close(tail);
    SetConsole(2);
    int blocks = 0;
    while (readInput.Refill())
        ++blocks;
    return blocks;
}

TEST(RegressionUnknownLength, InputStopsAsSoonAsItPassesTheHeaderLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReadPastTheLimit(InputKind::Plain, 4096), testing::ExitedWithCode(EFBIG),
                "^Runtime error 027 at 0002:0002\\.\r\n"
                "vintu: endless: longer than 2147483647 bytes, more than the size header can "
                "hold\n$");
}

TEST(RegressionUnknownLength, InputOfExactlyTheLimitIsAccepted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(ReadPastTheLimit(InputKind::Plain, 4095)), testing::ExitedWithCode(1),
                "^\\+\\+\r\n$");
}

TEST(RegressionUnknownLength, CompressedInputHasNoSuchLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(ReadPastTheLimit(InputKind::CodeStream, 8192)),
                testing::ExitedWithCode(2), "^\\+\\+\\+\r\n$");
}

}  // namespace
}  // namespace vintu::tool

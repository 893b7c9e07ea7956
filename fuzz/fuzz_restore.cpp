// SPDX-License-Identifier: MIT
// Fuzz harness: restores arbitrary bytes. The first four bytes are the size header (little-endian,
// signed), the rest is the code stream. Whatever the stream says, the restoring loop must stay in
// bounds and hand the sink between size and size + 59 bytes, or nothing at all for size <= 0.
// Sources that lend their bytes, the whole stream or short blocks each held in a buffer of its
// own, must give the same bytes and have the same number taken.
#include <vintu/streaming.hpp>
#include <vintu/vintu.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

// Keeps each run quick: a positive size above this is folded into 0..MaxSize.
constexpr std::int32_t MaxSize = 1 << 16;
constexpr std::int64_t MaxOverrun = 59;  // the last match may run past the size

[[noreturn]] void Fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "fuzz_restore: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// Lends the stream in blocks of `block` bytes, each copied into a buffer of exactly its length
// so that a read past what is lent is caught; a request reaching into a block makes it current.
class LendingSource {
  public:
    LendingSource(const std::uint8_t* stream, std::size_t length, std::size_t block)
        : stream_(stream), length_(length), block_(block) {}

    void operator()(std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
        ++taken;
        transferred = 0;
        if (next_ == length_) return;
        if (next_ >= blockStart_ + held_) {
            blockStart_ = next_;
            held_ = std::min(block_, length_ - next_);
            copy_ = std::make_unique<std::uint8_t[]>(held_);
            std::memcpy(copy_.get(), stream_ + next_, held_);
        }
        buffer[0] = stream_[next_++];
        transferred = 1;
    }
    std::span<const std::uint8_t> Buffered() const {
        if (copy_ == nullptr) return {};
        return {copy_.get() + (next_ - blockStart_), blockStart_ + held_ - next_};
    }
    void Consume(std::size_t n) {
        if (n > blockStart_ + held_ - next_) Fail("consumed more than was lent", n, 0);
        taken += n;
        next_ += n;
    }

    std::int64_t taken = 0;

  private:
    const std::uint8_t* stream_;
    std::size_t length_;
    std::size_t block_;
    std::unique_ptr<std::uint8_t[]> copy_;
    std::size_t blockStart_ = 0;
    std::size_t held_ = 0;
    std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    if (length < 4) return 0;
    std::uint32_t header = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                           std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
    auto size = static_cast<std::int32_t>(header);
    if (size > MaxSize) size %= MaxSize + 1;

    const std::uint8_t* stream = data + 4;
    const std::size_t streamLength = length - 4;
    std::size_t position = 0;
    std::int64_t sourceCalls = 0;
    std::int64_t received = 0;

    auto source = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (count != 1) Fail("source asked for other than one byte", count, 0);
        ++sourceCalls;
        if (position < streamLength) {
            buffer[0] = stream[position++];
            transferred = 1;
        } else {
            transferred = 0;
        }
    };
    std::vector<std::uint8_t> restored;
    auto sink = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t&) {
        if (count != 1) Fail("sink handed other than one byte", count, 0);
        ++received;
        restored.push_back(buffer[0]);
    };

    vintu::Uncompress(size, source, sink);

    for (std::size_t block : {streamLength, std::size_t{37}}) {
        LendingSource lending(stream, streamLength, block);
        std::vector<std::uint8_t> lentRestored;
        vintu::Uncompress(size, lending,
                          [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t&) {
                              lentRestored.insert(lentRestored.end(), buffer, buffer + count);
                          });
        if (lentRestored != restored) Fail("a lending source restored other bytes", block, 0);
        if (lending.taken != sourceCalls) {
            Fail("a lending source had another number of bytes taken", lending.taken, sourceCalls);
        }
    }

    if (size <= 0) {
        if (received != 0 || sourceCalls != 0) Fail("size <= 0 moved bytes", received, sourceCalls);
    } else if (received < size || received > size + MaxOverrun) {
        Fail("sink received a count outside [size, size + 59]", received, size);
    }
    return 0;
}

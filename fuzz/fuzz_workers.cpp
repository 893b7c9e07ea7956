// SPDX-License-Identifier: MIT
// Fuzz harness for the compressor with its match workers: a source that shows its bytes ahead
// gets them, and its stream must be the serial loop's byte for byte, with the same count. The
// input is grown to the sizes the workers run at from a short recipe:
//   byte 0        bits 0-2: workers (2 to 6 with the low bits, set whatever the processors);
//                 bits 3-4: how the source behaves (0, 1: as the contract says; 2: one Peek comes
//                 back short in the middle and the source then goes on; 3: the requests come
//                 back empty in the middle of the bytes shown and then deliver again)
//   bytes 1-2     the input's length past the workers' ring
//   bytes 3-4     where the misbehaving source stumbles
//   the rest      the pattern the input repeats, each copy changed a little
// A misbehaving source must not hang the call (the fuzzer's timeout catches that) and must get a
// count at the end the codec saw first and a stream that restores to exactly that many bytes.
#include <vintu/streaming.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t Ring = vintu::detail::MatchWorkers::AheadBytes;

[[noreturn]] void Fail(const char* what, long long a, long long b) {
    std::fprintf(stderr, "fuzz_workers: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

enum class Behaviour { Sound, PeekShortOnce, RequestsStallOnce };

// Shows its bytes ahead, and checks that the codec keeps to its side of the contract: no byte is
// requested before it is shown (unless a Peek came back short), and no more than peekLimit are
// shown ahead of the requests.
class ShowingSource {
  public:
    static constexpr std::size_t peekLimit = 2 * Ring;

    ShowingSource(const Bytes& input, Behaviour behaviour, std::size_t stumble)
        : input_(input), behaviour_(behaviour), stumble_(stumble) {}

    bool CanPeek() const { return true; }

    std::size_t Peek(std::uint8_t* buffer, std::size_t count) {
        std::size_t end = input_.size();
        if (behaviour_ == Behaviour::PeekShortOnce && !stumbled_ && shown_ <= stumble_ &&
            shown_ + count > stumble_) {
            end = stumble_;
            stumbled_ = true;
        }
        const std::size_t n = std::min(count, end - shown_);
        if (n < count) peekedShort_ = true;
        std::memcpy(buffer, input_.data() + shown_, n);
        shown_ += n;
        if (shown_ - requested_ > peekLimit)
            Fail("shown more than peekLimit ahead", static_cast<long long>(shown_),
                 static_cast<long long>(requested_));
        return n;
    }

    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (count != 1) Fail("compressor asked for other than one byte", count, 0);
        transferred = 0;
        if (behaviour_ == Behaviour::RequestsStallOnce && requested_ == stumble_ && !stalled_) {
            stalled_ = true;
            return;
        }
        if (requested_ >= input_.size()) return;
        if (requested_ >= shown_ && !peekedShort_)
            Fail("a byte requested before it was shown", static_cast<long long>(requested_),
                 static_cast<long long>(shown_));
        buffer[0] = input_[requested_++];
        transferred = 1;
    }

  private:
    const Bytes& input_;
    Behaviour behaviour_;
    std::size_t stumble_;
    std::size_t shown_ = 0;
    std::size_t requested_ = 0;
    bool stumbled_ = false;
    bool peekedShort_ = false;
    bool stalled_ = false;
};

struct Compressed {
    Bytes stream;
    std::int32_t count = -1;
};

Compressed SerialOf(const Bytes& input) {
    Compressed out;
    std::size_t at = 0;
    vintu::Compress(
        out.count,
        [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
            transferred = at < input.size() ? 1 : 0;
            if (transferred != 0) buffer[0] = input[at++];
        },
        [&](std::uint8_t* buffer, std::uint16_t n, std::uint16_t&) {
            out.stream.insert(out.stream.end(), buffer, buffer + n);
        });
    return out;
}

Bytes Restore(const Bytes& stream, std::int32_t count) {
    Bytes restored;
    std::size_t at = 0;
    vintu::Uncompress(
        count,
        [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
            transferred = at < stream.size() ? 1 : 0;
            if (transferred != 0) buffer[0] = stream[at++];
        },
        [&](std::uint8_t* buffer, std::uint16_t n, std::uint16_t&) {
            restored.insert(restored.end(), buffer, buffer + n);
        });
    restored.resize(static_cast<std::size_t>(count));
    return restored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    if (length < 5) return 0;
    const unsigned workers = 2 + (data[0] & 7u) % 5;
    const unsigned behaviourBits = (data[0] >> 3) & 3u;
    const Behaviour behaviour = behaviourBits == 2   ? Behaviour::PeekShortOnce
                                : behaviourBits == 3 ? Behaviour::RequestsStallOnce
                                                     : Behaviour::Sound;
    const std::size_t size = Ring + (std::size_t{data[1]} | std::size_t{data[2]} << 8) % (4 * Ring);
    const std::size_t stumble = (std::size_t{data[3]} | std::size_t{data[4]} << 8) * 3 % size;
    Bytes input(size);
    const std::uint8_t* pattern = data + 5;
    const std::size_t patternLength = length - 5;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t copy = patternLength != 0 ? i / patternLength : 0;
        const std::uint8_t byte = patternLength != 0 ? pattern[i % patternLength] : 0;
        // Every copy but the first differs in one byte, so matches end at varied lengths.
        input[i] = static_cast<std::uint8_t>(
            copy != 0 && i % patternLength == copy % patternLength ? byte ^ 0x5A : byte);
    }

    Compressed ahead;
    ShowingSource source(input, behaviour, stumble);
    vintu::Compress(ahead.count, source,
                    [&](std::uint8_t* buffer, std::uint16_t n, std::uint16_t&) {
                        ahead.stream.insert(ahead.stream.end(), buffer, buffer + n);
                    },
                    {workers});

    switch (behaviour) {
        case Behaviour::Sound: {
            const Compressed serial = SerialOf(input);
            if (ahead.count != serial.count)
                Fail("the count differs from the serial loop's", ahead.count, serial.count);
            if (ahead.stream != serial.stream) {
                std::size_t at = 0;
                while (at < ahead.stream.size() && at < serial.stream.size() &&
                       ahead.stream[at] == serial.stream[at])
                    ++at;
                Fail("the stream differs from the serial loop's at byte",
                     static_cast<long long>(at), static_cast<long long>(serial.stream.size()));
            }
            return 0;
        }
        case Behaviour::PeekShortOnce: {
            // Below the ring the workers never start, and the serial loop takes every request.
            const std::size_t expected = stumble >= Ring ? stumble : size;
            if (ahead.count != static_cast<std::int32_t>(expected))
                Fail("a short Peek did not end the input there", ahead.count,
                     static_cast<long long>(expected));
            break;
        }
        case Behaviour::RequestsStallOnce:
            if (ahead.count != static_cast<std::int32_t>(stumble))
                Fail("an empty request did not end the input there", ahead.count,
                     static_cast<long long>(stumble));
            break;
    }
    const Bytes restored = Restore(ahead.stream, ahead.count);
    if (!restored.empty() && std::memcmp(restored.data(), input.data(), restored.size()) != 0)
        Fail("the stream does not restore to the bytes counted", ahead.count, 0);
    return 0;
}

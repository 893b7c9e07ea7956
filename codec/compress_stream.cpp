// SPDX-License-Identifier: MIT
// The compression context: the serial compressor loop fed in pieces of any size and drained
// into buffers of any size, with exactly the bytes of the one-shot calls.
//
// The loop is the one Compress runs (SerialCoder): each of its steps wants a known number of
// input bytes (the look-ahead first, then the length of the code just sent) or the end of the
// input. The context gathers those bytes across calls and runs a step only once it has them
// all, or the caller has said the input ends; the codes a step sends (at most five bytes, plus
// the last partial byte) go straight to the caller's output when it has room for them all, else
// wait in a small buffer until it takes them, and no step runs while any wait. So the steps,
// and the stream, are those of the one-shot loop. A step's input is read in place when the
// caller's buffer holds all of it. Measured with callgrind on three corpus files in 64 KiB
// pieces: copying every step's bytes and codes through the context's buffers cost 5% more
// instructions than the one-shot loop; reading and writing in place, 2%.
//
// Workers: the context runs on the caller's thread alone, whatever worker count it is given.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#ifndef VINTU_BUILDING
#define VINTU_BUILDING 1
#endif
#include "compressor.hpp"
#include "constants.hpp"
#include "level_coder.hpp"
#include "stream_support.hpp"
#include "vintu/vintu.h"

namespace {

using namespace vintu::detail;

// Bytes the steps between two drains may send: a code of a 21-bit symbol and a 14-bit offset
// after up to 7 pending bits, then the last partial byte; or the size header.
constexpr std::size_t PendingBytes = 16;
static_assert((7 + LongestSymbolCode + LongestOffsetCode + 7) / 8 + 1 <= PendingBytes);

struct Pending {
    std::uint8_t bytes[PendingBytes];
    std::size_t start = 0;
    std::size_t end = 0;
};

// Where a step's bytes go: straight into the caller's output when it has room for all a step
// may send, else into the pending buffer.
struct StepSink {
    std::uint8_t* to;
    std::size_t sent;
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        assert(sent + count <= PendingBytes);
        for (std::uint16_t k = 0; k < count; ++k)
            to[sent++] = buffer[k];
        transferred = count;
    }
};

enum class Stage : std::uint8_t { Start, Coding, Done, Failed };

// Where the context's bytes go: a raw code stream; a whole file whose header says the length
// declared up front; or a whole file of a length known only at the end, whose stream is held
// until then so that the true header can go first.
enum class Framing : std::uint8_t { Raw, Declared, Held };

// The code stream of a held file, in memory from the context's allocator, grown by doubling.
class HeldStream {
  public:
    explicit HeldStream(const BlockAllocator& from) : from_(from) {}
    HeldStream(const HeldStream&) = delete;
    HeldStream& operator=(const HeldStream&) = delete;
    ~HeldStream() {
        if (bytes_ != nullptr) from_.release(from_.opaque, bytes_);
    }

    // False when the allocator refuses the room.
    bool Append(const std::uint8_t* bytes, std::size_t count) {
        if (count > capacity_ - size_) {
            std::size_t grown = std::max<std::size_t>(capacity_ * 2, 4096);
            while (grown - size_ < count)
                grown *= 2;
            auto* bigger = static_cast<std::uint8_t*>(from_.allocate(from_.opaque, grown));
            if (bigger == nullptr) return false;
            if (size_ != 0) std::memcpy(bigger, bytes_, size_);
            if (bytes_ != nullptr) from_.release(from_.opaque, bytes_);
            bytes_ = bigger;
            capacity_ = grown;
        }
        std::memcpy(bytes_ + size_, bytes, count);
        size_ += count;
        return true;
    }

    void Clear() { size_ = 0; }
    const std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return size_; }

  private:
    BlockAllocator from_;
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The framing a create call's flag asks for. vintu_cstream_create keeps the meanings its flag
// always had (0 a raw stream, any other value a declared file) beside the named values;
// vintu_cstream_create2 takes only the named values.
bool FramingOf(int flag, bool named, Framing& framing) {
    switch (flag) {
        case VINTU_RAW_STREAM:
            framing = Framing::Raw;
            return true;
        case VINTU_WHOLE_FILE:
            framing = Framing::Declared;
            return true;
        case VINTU_WHOLE_FILE_HELD:
            framing = Framing::Held;
            return true;
        default:
            framing = flag != 0 ? Framing::Declared : Framing::Raw;
            return !named;
    }
}

}  // namespace

// Collects the code bytes of a level other than 6: its coder hands them over a block at a time,
// and the context passes them on as the caller's output has room.
struct LevelBytes {
    HeldStream* bytes;
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (!bytes->Append(buffer, count)) throw std::bad_alloc();
        transferred = count;
    }
};

struct vintu_cstream {
    vintu_cstream(const BlockAllocator& blocks, Framing chosen, std::int32_t declaredSize,
                  int level = VINTU_LEVEL_DEFAULT, unsigned workers = 0)
        : allocator(blocks),
          ws(&allocator),
          held(allocator),
          framing(chosen),
          pack(chosen == Framing::Declared),
          declared(declaredSize) {
        if (pack) {
            vintu_write_size_header(declared, pending.bytes);
            pending.end = VINTU_SIZE_HEADER_BYTES;
        }
        if (level != VINTU_LEVEL_DEFAULT)
            levelCoder = std::make_unique<LevelCoder<LevelBytes>>(levelSink, level, workers);
    }

    vintu_result Run(vintu_out_buffer& out, vintu_in_buffer& in, bool ended, int& finished);
    // The same for the levels other than 6, whose coder takes input in blocks.
    vintu_result RunLevel(vintu_out_buffer& out, vintu_in_buffer& in, bool ended, int& finished);
    // Sends the held file, header first, once the input has ended.
    bool SendHeld(vintu_out_buffer& out);

    BlockAllocator allocator;
    Workspace ws;
    Pending pending;
    StepSink sink{pending.bytes, 0};
    SerialCoder<StepSink> coder{ws, sink};
    HeldStream held;
    Framing framing;
    bool pack;
    std::int32_t declared;
    Stage stage = Stage::Start;
    bool reportedDone = false;
    std::uint64_t totalIn = 0;
    // Once a call has said the input ends, the input's whole length: later calls may bring only
    // what that call had not yet taken.
    bool endGiven = false;
    std::uint64_t endTotal = 0;
    // How much of the held file (its header, then its stream) has gone out.
    std::size_t heldSent = 0;
    // The bytes gathered for the next step, and how many it wants.
    std::uint8_t gathered[MaxMatch];
    unsigned have = 0;
    unsigned want = MaxMatch;
    // A level other than 6: its coder, which leaves its code bytes in `held`, and how many of
    // them have gone out.
    std::size_t levelSent = 0;
    LevelBytes levelSink{&held};
    std::unique_ptr<LevelCoder<LevelBytes>> levelCoder;
};

vintu_result vintu_cstream::RunLevel(vintu_out_buffer& out, vintu_in_buffer& in, bool ended,
                                     int& finished) {
    const auto* src = static_cast<const std::uint8_t*>(in.src);
    auto* dst = static_cast<std::uint8_t*>(out.dst);
    auto send = [&](const std::uint8_t* bytes, std::size_t count, std::size_t& sent) {
        const std::size_t n = std::min(count - sent, out.size - out.pos);
        if (n != 0) std::memcpy(dst + out.pos, bytes + sent, n);
        out.pos += n;
        sent += n;
        return sent == count;
    };
    for (;;) {
        if (pending.start != pending.end) {
            if (!send(pending.bytes, pending.end, pending.start)) return VINTU_OK;
            pending.start = pending.end = 0;
        }
        if (stage == Stage::Done) {
            const bool sent = framing == Framing::Held ? SendHeld(out)
                                                       : send(held.data(), held.size(), levelSent);
            if (sent) finished = 1;
            return VINTU_OK;
        }
        // The code bytes go on before more input is coded, so that what is held stays within a
        // block's code; a held file keeps them all until its end.
        if (framing != Framing::Held) {
            if (!send(held.data(), held.size(), levelSent)) return VINTU_OK;
            held.Clear();
            levelSent = 0;
        }
        if (in.pos == in.size) {
            if (!ended) return VINTU_OK;
            if (pack && totalIn != static_cast<std::uint64_t>(declared))
                return VINTU_ERROR_SIZE_MISMATCH;
            levelCoder->Finish();
            stage = Stage::Done;
            continue;
        }
        const std::span<std::uint8_t> room = levelCoder->Room();
        const std::size_t n = std::min(room.size(), in.size - in.pos);
        if (totalIn + n > VINTU_MAX_INPUT_BYTES) return VINTU_ERROR_INPUT_TOO_LARGE;
        if (pack && totalIn + n > static_cast<std::uint64_t>(std::max<std::int32_t>(declared, 0)))
            return VINTU_ERROR_SIZE_MISMATCH;
        std::memcpy(room.data(), src + in.pos, n);
        in.pos += n;
        totalIn += n;
        levelCoder->Filled(n);
    }
}

vintu_result vintu_cstream::Run(vintu_out_buffer& out, vintu_in_buffer& in, bool ended,
                                int& finished) {
    if (levelCoder) return RunLevel(out, in, ended, finished);
    const auto* src = static_cast<const std::uint8_t*>(in.src);
    auto* dst = static_cast<std::uint8_t*>(out.dst);
    for (;;) {
        if (pending.start != pending.end) {
            if (framing == Framing::Held) {
                if (!held.Append(pending.bytes + pending.start, pending.end - pending.start))
                    return VINTU_ERROR_MEMORY;
                pending.start = pending.end;
            } else {
                const std::size_t n = std::min(pending.end - pending.start, out.size - out.pos);
                if (n != 0) std::memcpy(dst + out.pos, pending.bytes + pending.start, n);
                out.pos += n;
                pending.start += n;
            }
            if (pending.start != pending.end) return VINTU_OK;
            pending.start = pending.end = 0;
        }
        if (stage == Stage::Done) {
            if (framing == Framing::Held && !SendHeld(out)) return VINTU_OK;
            finished = 1;
            return VINTU_OK;
        }

        // The step's bytes: read in place when the caller's input holds them all.
        const std::uint8_t* bytes = gathered;
        if (have == 0 && in.size - in.pos >= want) {
            bytes = src + in.pos;
            have = want;
            in.pos += want;
            totalIn += want;
        } else {
            const std::size_t take = std::min<std::size_t>(want - have, in.size - in.pos);
            if (take != 0) std::memcpy(gathered + have, src + in.pos, take);
            have += static_cast<unsigned>(take);
            in.pos += take;
            totalIn += take;
        }
        if (totalIn > VINTU_MAX_INPUT_BYTES) return VINTU_ERROR_INPUT_TOO_LARGE;
        if (pack && totalIn > static_cast<std::uint64_t>(std::max<std::int32_t>(declared, 0)))
            return VINTU_ERROR_SIZE_MISMATCH;
        if (have < want && !(ended && in.pos == in.size)) return VINTU_OK;

        const bool direct = framing != Framing::Held && out.size - out.pos >= PendingBytes;
        sink.to = direct ? dst + out.pos : pending.bytes;
        sink.sent = 0;
        if (stage == Stage::Start) {
            unsigned next = 0;
            auto request = [&](std::uint8_t& byte) {
                if (next == have) return false;
                byte = bytes[next++];
                return true;
            };
            coder.Start(request);
            stage = Stage::Coding;
            want = coder.Code();
        } else {
            coder.Advance(bytes, have);
            if (coder.Done()) {
                coder.Finish();
                if (pack && totalIn != static_cast<std::uint64_t>(declared))
                    return VINTU_ERROR_SIZE_MISMATCH;
                stage = Stage::Done;
            } else {
                want = coder.Code();
            }
        }
        if (direct) {
            out.pos += sink.sent;
        } else {
            pending.end = sink.sent;
        }
        have = 0;
    }
}

bool vintu_cstream::SendHeld(vintu_out_buffer& out) {
    std::uint8_t header[VINTU_SIZE_HEADER_BYTES];
    vintu_write_size_header(static_cast<std::int32_t>(totalIn), header);
    auto* dst = static_cast<std::uint8_t*>(out.dst);
    auto send = [&](const std::uint8_t* bytes, std::size_t length, std::size_t from) {
        if (heldSent < from || heldSent >= from + length) return;
        const std::size_t n = std::min(from + length - heldSent, out.size - out.pos);
        if (n != 0) std::memcpy(dst + out.pos, bytes + (heldSent - from), n);
        out.pos += n;
        heldSent += n;
    };
    send(header, VINTU_SIZE_HEADER_BYTES, 0);
    send(held.data(), held.size(), VINTU_SIZE_HEADER_BYTES);
    return heldSent == VINTU_SIZE_HEADER_BYTES + held.size();
}

extern "C" {

vintu_cstream* vintu_cstream_create(int pack, int32_t declared_size,
                                    const vintu_compress_options* /*options: see above*/,
                                    const vintu_allocator* allocator) {
    Framing chosen;
    FramingOf(pack, false, chosen);
    return CreateContext<vintu_cstream>(allocator, chosen, declared_size);
}

vintu_cstream* vintu_cstream_create2(int framing, int32_t declared_size, const vintu_params* params,
                                     const vintu_allocator* allocator) {
    Framing chosen;
    if (!FramingOf(framing, true, chosen)) return nullptr;
    Choice choice;
    if (!ReadParams(params, choice)) return nullptr;
    return CreateContext<vintu_cstream>(allocator, chosen, declared_size, choice.level,
                                        choice.workers);
}

void vintu_cstream_free(vintu_cstream* stream) {
    FreeContext(stream);
}

vintu_result vintu_cstream_compress(vintu_cstream* stream, vintu_out_buffer* out,
                                    vintu_in_buffer* in, vintu_end_directive end, int* finished) {
    if (finished != nullptr) *finished = 0;
    if (stream == nullptr || !BuffersValid(out, in)) return VINTU_ERROR_INVALID_ARGUMENT;
    if (stream->stage == Stage::Failed || stream->reportedDone) return VINTU_ERROR_STAGE;
    // After the end has been given, a call may bring only what was then left untaken: more
    // input would make a stream that restores to other bytes than those counted.
    const std::uint64_t offered = stream->totalIn + (in->size - in->pos);
    if (stream->endGiven && offered != stream->endTotal) {
        stream->stage = Stage::Failed;
        return VINTU_ERROR_STAGE;
    }
    if (end == VINTU_END && !stream->endGiven) {
        stream->endGiven = true;
        stream->endTotal = offered;
    }
    int done = 0;
    vintu_result result = VINTU_OK;
    try {
        result = stream->Run(*out, *in, stream->endGiven, done);
    } catch (...) {
        // Only the levels' coder obtains memory after the context is made.
        result = VINTU_ERROR_MEMORY;
    }
    if (result != VINTU_OK) stream->stage = Stage::Failed;
    stream->reportedDone = done != 0;
    if (finished != nullptr) *finished = done;
    return result;
}

uint64_t vintu_cstream_total_in(const vintu_cstream* stream) {
    return stream == nullptr ? 0 : stream->totalIn;
}

}  // extern "C"

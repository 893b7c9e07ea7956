// SPDX-License-Identifier: MIT
// Bit writer and reader: codes packed into bytes from the most significant bit down.
// The writer hands each byte to the sink as soon as its eighth bit arrives; the reader asks the
// source for a byte whenever 8 or fewer bits are buffered, and reads 0 bits past the end, so it
// runs at most 16 bits ahead of its consumer and asks exactly once past a complete stream.
// LentBitReader, the fast reader of bytes a source lends, has its own note below.
//
// A sink that shows its room (ShowsRoom) is handed the code bytes in runs instead. A code's
// bytes, none to two of them, are stored as one word into a small stage and the stage moves on
// by the whole bytes, with no branch on their number; the stage goes to the sink in one call
// when it fills, and it never holds more than the sink's room, so every call it makes has no
// effect but holding the bytes. Near the end of the room the bytes go one by one as before, so
// the call that finds the sink full, the one that writes a block, comes at the same byte and in
// the same code as ever, between the same source requests. Through the tool's file sink this
// took 0.6% off the instructions of compressing 2 MB of text, 1.6% off machine code and 3.1% off
// a JPEG, and 4-5% off the mispredicted branches of text and machine code (the byte loop's
// count is the data's); the time fell by 1-2%, within the machine's noise.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "vintu/protocols.hpp"

namespace vintu::detail {

// The byte order reversed, in one instruction.
inline std::uint64_t ByteSwap(std::uint64_t word) {
    return __builtin_bswap64(word);
}

template <class Sink>
class BitWriter {
  public:
    explicit BitWriter(Sink& sink) : sink_(sink) {
        if constexpr (ShowsRoom<Sink>) SetStageLimit();
    }

    // Appends the top `length` bits (1 to 16) of code; the bits of code below them are 0.
    void PutBits(unsigned length, std::uint16_t code) {
        assert(length >= 1 && length <= 16 && outBitCount_ < 8);
        outBits_ |= (std::uint32_t{code} << 16) >> outBitCount_;
        outBitCount_ += length;
        if constexpr (ShowsRoom<Sink>) {
            if (staged_ < stageLimit_) [[likely]] {
                // Up to 23 bits are held: the word's first two bytes are all a code can finish.
                const std::uint32_t bytes = ByteSwap32(outBits_);
                std::memcpy(stage_ + staged_, &bytes, sizeof bytes);
                const unsigned whole = outBitCount_ >> 3;
                staged_ += whole;
                outBits_ <<= whole * 8;
                outBitCount_ &= 7;
                if (staged_ >= stageLimit_) [[unlikely]]
                    HandOver();
                return;
            }
        }
        while (outBitCount_ >= 8) {
            Send(static_cast<std::uint8_t>(outBits_ >> 24));
            outBits_ <<= 8;
            outBitCount_ -= 8;
        }
        if constexpr (ShowsRoom<Sink>) SetStageLimit();
    }

    // Appends whole bytes, coded elsewhere, while no partial byte is held: to a sink that shows
    // its room in runs within it, as the codes' bytes would have gone, else one byte a call.
    void PutBytes(std::uint8_t* bytes, std::size_t n) {
        assert(outBitCount_ == 0);
        if constexpr (ShowsRoom<Sink>) {
            HandOver();
            std::uint16_t transferred = 0;
            while (n != 0) {
                const std::size_t k = std::min<std::size_t>(
                    {n, std::max<std::size_t>(sink_.Room(), 1), std::size_t{65535}});
                sink_(bytes, static_cast<std::uint16_t>(k), transferred);
                bytes += k;
                n -= k;
            }
            SetStageLimit();
        } else {
            for (std::size_t k = 0; k < n; ++k)
                Send(bytes[k]);
        }
    }

    // Sends the last, partial byte, padded with 0 bits.
    void FlushBits() {
        if constexpr (ShowsRoom<Sink>) HandOver();
        if (outBitCount_ != 0) Send(static_cast<std::uint8_t>(outBits_ >> 24));
    }

  private:
    static std::uint32_t ByteSwap32(std::uint32_t word) {
        return static_cast<std::uint32_t>(ByteSwap(word) >> 32);
    }

    void Send(std::uint8_t byte) {
        std::uint16_t transferred = 0;
        sink_(&byte, 1, transferred);
    }

    // Hands the staged bytes over, all of them inside the room, and stages again.
    void HandOver() {
        if (staged_ != 0) {
            std::uint16_t transferred = 0;
            sink_(stage_, static_cast<std::uint16_t>(staged_), transferred);
            staged_ = 0;
        }
        SetStageLimit();
    }

    // Before a code is staged fewer than stageLimit_ bytes are, and it adds at most two, so the
    // stage holds at most the room the sink shows; with less than two bytes of room the bytes
    // go one by one.
    void SetStageLimit() {
        const std::size_t room = sink_.Room();
        stageLimit_ =
            room < 2 ? 0 : static_cast<unsigned>(std::min<std::size_t>(StageBytes, room - 1));
    }

    static constexpr unsigned StageBytes = 64;

    Sink& sink_;
    std::uint32_t outBits_ = 0;     // pending bits, left-aligned at bit 31
    std::uint8_t outBitCount_ = 0;  // 0 to 7 between calls
    unsigned staged_ = 0;           // bytes in stage_, fewer than stageLimit_ between calls
    unsigned stageLimit_ = 0;       // 0: the bytes go one by one
    // The stage, with room for the whole word stored after its last byte.
    std::uint8_t stage_[StageBytes + sizeof(std::uint32_t)];
};

template <class Source>
class BitReader {
  public:
    explicit BitReader(Source& source) : source_(source) {}

    // Bits delivered by the source but not yet taken.
    unsigned Held() const { return inBitCount_; }

    unsigned NextBit() {
        Refill();
        unsigned bit = inBits_ >> 31;
        inBits_ <<= 1;
        --inBitCount_;
        return bit;
    }

    unsigned NextByte() {
        Refill();
        unsigned byte = inBits_ >> 24;
        inBits_ <<= 8;
        inBitCount_ -= 8;
        return byte;
    }

    // Takes n bits (1 to 8) at once, the first one most significant. n NextBit calls ask the
    // source until n + 8 bits are buffered, one byte at a time: so does this, before taking
    // the bits. Nothing else happens between those calls, so the requests keep their order and
    // number. The buffer then holds up to 23 bits.
    unsigned NextBits(unsigned n) {
        assert(n >= 1 && n <= 8);
        RequestFor(n);
        unsigned bits = inBits_ >> (32 - n);
        inBits_ <<= n;
        inBitCount_ -= n;
        return bits;
    }

    // The next n bits (1 to 9), left in the buffer. NextBit would have made the same requests
    // before taking the first of them, and 9 bits are buffered after those.
    unsigned PeekBits(unsigned n) {
        assert(n >= 1 && n <= 9);
        Refill();
        return inBits_ >> (32 - n);
    }

    // Drops n bits (1 to 9) with the requests of n NextBit calls, as NextBits(n) makes them;
    // the buffer then holds up to 24 bits.
    void SkipBits(unsigned n) {
        assert(n >= 1 && n <= 9);
        RequestFor(n);
        inBits_ <<= n;
        inBitCount_ -= n;
    }

  private:
    void RequestByte() {
        std::uint8_t byte = 0;
        std::uint16_t transferred = 0;
        source_(&byte, 1, transferred);
        if (transferred != 1) byte = 0;
        inBits_ |= std::uint32_t{byte} << (24 - inBitCount_);
        inBitCount_ += 8;
    }

    void Refill() {
        while (inBitCount_ <= 8)
            RequestByte();
    }

    // Buffers n + 8 bits, the requests n NextBit calls make between them.
    void RequestFor(unsigned n) {
        while (inBitCount_ <= n + 7)
            RequestByte();
    }

    Source& source_;
    // Buffered bits, left-aligned at bit 31 (at most 16 between calls, 23 inside NextBits); the
    // bits below them are 0. Kept in a full register so that taking a bit needs no narrowing.
    std::uint32_t inBits_ = 0;
    unsigned inBitCount_ = 0;  // valid bits in inBits_
};

// The fast bit reader. LentBitReader reads the code stream's bits straight from bytes a source
// lends (the bytes its next requests would return), in place of a BitReader, with no request
// and no test for an empty buffer per code.
//
// Refill loads the next eight lent bytes into a 64-bit buffer at once, above the bits still
// held, and moves on by the whole bytes that fitted, so after it at least 56 bits are held. A
// symbol takes fewer than 56: a code is shorter than 24 bits (a leaf that deep would need a
// root heavier than the weight limit) and an offset takes 14. So the restoring loop refills
// once before each symbol and then reads it without a test; NextBit still refills if it ever
// finds the buffer empty, which those lengths rule out whatever the stream holds.
//
// The margin: the loop goes on only while the next refill starts at least Margin (16) bytes
// before the end of what is lent. A refill moves on by at most 7 bytes and reads 8, so the
// first refill of a symbol and the one more NextBit may make both read lent bytes only.
//
// Taken. The restoring engine takes a byte only once one of its bits is needed: Taken counts
// the bytes that hold the bits taken and returns the bits left in the last of them. The bytes
// loaded past those are only looked at, never taken.
template <class Source>
class LentBitReader {
  public:
    // Bytes that must be lent for a symbol to be read: one Refill and one more.
    static constexpr std::size_t Margin = 16;

    // For a reader of its own that takes a byte only once its bits are needed: `held` bits
    // (fewer than 8), left-aligned in bits, come before the lent bytes.
    LentBitReader(std::uint64_t bits, unsigned held, std::span<const std::uint8_t> lent)
        : start_(lent.data()),
          next_(lent.data()),
          last_(lent.data() + lent.size() - Margin),
          end_(lent.data() + lent.size()),
          bits_(bits),
          count_(held),
          startCount_(held) {
        assert(lent.size() >= Margin && held < 8);
    }

    // After a whole symbol, for that reader: the lent bytes that hold the bits taken, and the
    // bits of the last of them not yet taken (fewer than 8), left-aligned.
    std::size_t Taken(std::uint64_t& bits, unsigned& held) const {
        const std::size_t loaded = static_cast<std::size_t>(next_ - start_);
        const std::size_t taken = startCount_ + 8 * loaded - count_;
        const std::size_t bytes = taken > startCount_ ? (taken - startCount_ + 7) / 8 : 0;
        assert(bytes <= static_cast<std::size_t>(end_ - start_));
        held = static_cast<unsigned>(startCount_ + 8 * bytes - taken);
        bits = held == 0 ? 0 : bits_ & ~(~std::uint64_t{0} >> held);
        return bytes;
    }

    // Whether another symbol can be read.
    bool CanGoOn() const { return next_ <= last_; }

    // Fills the buffer to at least 56 bits.
    void Refill() {
        assert(next_ + sizeof(std::uint64_t) <= end_ && count_ < 64);
        std::uint64_t word;
        std::memcpy(&word, next_, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = ByteSwap(word);
        bits_ |= word >> count_;
        next_ += (63 - count_) >> 3;
        count_ |= 56;
    }

    unsigned NextBit() {
        if (count_ == 0) [[unlikely]]
            Refill();
        unsigned bit = static_cast<unsigned>(bits_ >> 63);
        bits_ <<= 1;
        --count_;
        return bit;
    }

    unsigned NextByte() { return NextBits(8); }

    unsigned NextBits(unsigned n) {
        assert(n >= 1 && n <= count_);
        unsigned bits = static_cast<unsigned>(bits_ >> (64 - n));
        bits_ <<= n;
        count_ -= n;
        return bits;
    }

    unsigned PeekBits(unsigned n) const {
        assert(n >= 1 && n <= count_);
        return static_cast<unsigned>(bits_ >> (64 - n));
    }

    void SkipBits(unsigned n) {
        assert(n >= 1 && n <= count_);
        bits_ <<= n;
        count_ -= n;
    }

  private:
    const std::uint8_t* start_;
    const std::uint8_t* next_;  // the next byte to load
    const std::uint8_t* last_;  // the last place a symbol's first Refill may load from
    const std::uint8_t* end_;   // just past the lent bytes
    std::uint64_t bits_;        // left-aligned at bit 63, 0 below the valid bits
    unsigned count_;
    unsigned startCount_;  // what the BitReader held
};

}  // namespace vintu::detail

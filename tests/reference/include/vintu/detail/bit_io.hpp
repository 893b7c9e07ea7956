// SPDX-License-Identifier: MIT
// Bit writer and reader: codes packed into bytes from the most significant bit down.
// The writer hands each byte to the sink as soon as its eighth bit arrives; the reader asks the
// source for a byte whenever 8 or fewer bits are buffered, and reads 0 bits past the end, so it
// runs at most 16 bits ahead of its consumer and asks exactly once past a complete stream.
#pragma once

#include <cassert>
#include <cstdint>

namespace vintu::detail {

template <class Sink>
class BitWriter {
  public:
    explicit BitWriter(Sink& sink) : sink_(sink) {}

    // Appends the top `length` bits (1 to 16) of code; the bits of code below them are 0.
    void PutBits(unsigned length, std::uint16_t code) {
        assert(length >= 1 && length <= 16 && outBitCount_ < 8);
        outBits_ |= (std::uint32_t{code} << 16) >> outBitCount_;
        outBitCount_ += length;
        while (outBitCount_ >= 8) {
            Send(static_cast<std::uint8_t>(outBits_ >> 24));
            outBits_ <<= 8;
            outBitCount_ -= 8;
        }
    }

    // Appends a code of any length held right-aligned in `bits`, in pieces of at most 16 bits.
    void PutLongBits(unsigned length, std::uint64_t bits) {
        while (length > 16) {
            length -= 16;
            PutBits(16, static_cast<std::uint16_t>(bits >> length));
        }
        if (length > 0) PutBits(length, static_cast<std::uint16_t>(bits << (16 - length)));
    }

    // Sends the last, partial byte, padded with 0 bits.
    void FlushBits() {
        if (outBitCount_ != 0) Send(static_cast<std::uint8_t>(outBits_ >> 24));
    }

  private:
    void Send(std::uint8_t byte) {
        std::uint16_t transferred = 0;
        sink_(&byte, 1, transferred);
    }

    Sink& sink_;
    std::uint32_t outBits_ = 0;     // pending bits, left-aligned at bit 31
    std::uint8_t outBitCount_ = 0;  // 0 to 7 between calls
};

template <class Source>
class BitReader {
  public:
    explicit BitReader(Source& source) : source_(source) {}

    unsigned NextBit() {
        Refill();
        unsigned bit = inBits_ >> 15;
        inBits_ = static_cast<std::uint16_t>(inBits_ << 1);
        --inBitCount_;
        return bit;
    }

    unsigned NextByte() {
        Refill();
        unsigned byte = inBits_ >> 8;
        inBits_ = static_cast<std::uint16_t>(inBits_ << 8);
        inBitCount_ -= 8;
        return byte;
    }

  private:
    void Refill() {
        while (inBitCount_ <= 8) {
            std::uint8_t byte = 0;
            std::uint16_t transferred = 0;
            source_(&byte, 1, transferred);
            if (transferred != 1) byte = 0;
            inBits_ |= static_cast<std::uint16_t>(byte << (8 - inBitCount_));
            inBitCount_ += 8;
        }
    }

    Source& source_;
    std::uint16_t inBits_ = 0;     // buffered bits, left-aligned; the bits below them are 0
    std::uint8_t inBitCount_ = 0;  // valid bits in inBits_
};

}  // namespace vintu::detail

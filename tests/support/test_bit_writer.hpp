// SPDX-License-Identifier: MIT
// A bit writer for building code streams by hand in tests. It keeps every bit in a plain vector
// and shares nothing with the codec's writer, so a stream made here is an independent witness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vintu::test {

class TestBitWriter {
  public:
    // Appends the low `count` bits of value, most significant first.
    void Put(std::uint64_t value, unsigned count) {
        for (unsigned k = count; k > 0; --k)
            bits_.push_back(((value >> (k - 1)) & 1u) != 0);
    }

    // Appends bits written as text, e.g. "110 001100"; spaces are ignored.
    void PutText(std::string_view text) {
        for (char c : text) {
            if (c == '0' || c == '1') bits_.push_back(c == '1');
        }
    }

    std::size_t BitCount() const { return bits_.size(); }

    // The bits packed from the most significant bit down, the last byte padded with 0 bits.
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> out((bits_.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i]) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80u >> (i % 8)));
        }
        return out;
    }

  private:
    std::vector<bool> bits_;
};

// Packs bits written as text into bytes, padded with 0 bits.
inline std::vector<std::uint8_t> BitsToBytes(std::string_view text) {
    TestBitWriter w;
    w.PutText(text);
    return w.Bytes();
}

}  // namespace vintu::test

// SPDX-License-Identifier: MIT
// SHA-256 as published in the secure hash standard, written for clarity rather than speed.
#include "sha256.hpp"

#include <array>
#include <cstdio>
#include <vector>

namespace vintu::test {
namespace {

// Computes the SHA-256 digest of a byte span and returns it as 64 lower-case hex digits. The input
// is copied and padded to whole 64-byte blocks; each block is spread into 64 words and mixed into
// eight state words that carry over to the next, so blocks must go in order. The sums rely on
// 32-bit unsigned wrap-around.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Needs n from 1 to 31, because n = 0 would shift by 32, which is undefined.
constexpr std::uint32_t Rotr(std::uint32_t x, unsigned n) {
    return (x >> n) | (x << (32 - n));
}

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
    const std::uint64_t bitLength = std::uint64_t{bytes.size()} * 8;
    message.push_back(0x80);
    // Leaves 8 bytes for the length. A 3-byte input gets the marker and 52 zeros, filling one
    // block; a 56-byte input has no room left and runs to 128 bytes.
    while (message.size() % 64 != 56)
        message.push_back(0);
    for (int k = 7; k >= 0; --k)
        message.push_back(static_cast<std::uint8_t>(bitLength >> (8 * k)));

    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::array<std::uint32_t, 64> w{};
        for (unsigned t = 0; t < 16; ++t) {
            const std::uint8_t* p = &message[block + 4 * t];
            // Bytes are widened first, as a promoted int could overflow into its sign bit when
            // shifted by 24.
            w[t] = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                   std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
        }
        for (unsigned t = 16; t < 64; ++t) {
            std::uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            std::uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        // The binding names a copy, so h keeps the values from before this block for the additions
        // below.
        auto [a, b, c, d, e, f, g, hh] = h;
        for (unsigned t = 0; t < 64; ++t) {
            std::uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
            std::uint32_t choose = (e & f) ^ (~e & g);
            std::uint32_t t1 = hh + s1 + choose + kRound[t] + w[t];
            std::uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
            std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            std::uint32_t t2 = s0 + majority;
            // Each variable takes its neighbour's old value, so the order runs from last to first,
            // after t1 and t2 are computed.
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }

    std::string hex;
    for (std::uint32_t word : h) {
        char piece[9];
        // Zero padding keeps every word at 8 digits; the ninth char holds the terminator.
        std::snprintf(piece, sizeof piece, "%08x", static_cast<unsigned>(word));
        hex += piece;
    }
    return hex;
}

}  // namespace vintu::test

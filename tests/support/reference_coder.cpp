// SPDX-License-Identifier: MIT
// The test-side model, offset code, decoder and stream builder. Plain loops, written from the
// format's rules and kept apart from the codec, so the two can disagree when one is wrong.
#include "reference_coder.hpp"

#include <algorithm>
#include <cassert>

namespace vintu::test {

// Keeps an adaptive Huffman tree in plain arrays and uses it both ways: ReferenceDecode turns bits
// into items and bytes, StreamBuilder turns items into bits and the bytes expected back. Both
// start from the same tree and window and count a symbol only after its code is read or written,
// which keeps them in step. Nodes stand in order of rising weight with siblings side by side, the
// even one first. A child value of kNodes or more marks a leaf, and the same number indexes that
// leaf's entry in parent_.
ReferenceModel::ReferenceModel() {
    for (unsigned s = 0; s < kSymbols; ++s) {
        weight_[s] = 1;
        child_[s] = static_cast<std::uint16_t>(kNodes + s);
        parent_[kNodes + s] = static_cast<std::uint16_t>(s);
    }
    unsigned first = 0;
    // Node 314 joins nodes 0 and 1 with weight 2, and the last step joins 624 and 625 under the
    // root, whose weight is 314.
    for (unsigned n = kSymbols; n < kNodes; ++n, first += 2) {
        weight_[n] = static_cast<std::uint16_t>(weight_[first] + weight_[first + 1]);
        child_[n] = static_cast<std::uint16_t>(first);
        parent_[first] = parent_[first + 1] = static_cast<std::uint16_t>(n);
    }
    // This sentinel past the root stops the scan in Update, since no node weight exceeds 0x8000. A
    // parent of 0 ends the climb there; node 0 holds the smallest weight, so it is a leaf and
    // never a real parent.
    weight_[kNodes] = 0xFFFF;
    parent_[kRoot] = 0;
}

std::string ReferenceModel::Code(unsigned symbol) const {
    std::string reversed;
    for (unsigned n = parent_[kNodes + symbol]; n != kRoot; n = parent_[n]) {
        // The climb meets the bits leaf first, hence the reversal below. Odd nodes are the second
        // of a pair, matching Walk, which adds the bit to the first child's index.
        reversed.push_back((n % 2 == 1) ? '1' : '0');
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

void ReferenceModel::Relink(unsigned node) {
    unsigned c = child_[node];
    parent_[c] = static_cast<std::uint16_t>(node);
    // An inner node stores just its first child, so the sibling needs its parent set too; a leaf
    // has a single entry.
    if (c < kNodes) parent_[c + 1] = static_cast<std::uint16_t>(node);
}

bool ReferenceModel::Update(unsigned symbol) {
    bool rebuilt = false;
    // The check comes before the count, so the rebuild halves the old weights and the new
    // occurrence is then added to the fresh tree.
    if (weight_[kRoot] == 0x8000) {
        Rebuild();
        rebuilt = true;
    }
    unsigned n = parent_[kNodes + symbol];
    while (true) {
        const std::uint16_t k = static_cast<std::uint16_t>(weight_[n] + 1);
        weight_[n] = k;
        unsigned last = n;
        // Finds the last node still at the old weight. For weights 1, 1, 1, 2 and n = 0, k is 2
        // and last stops at 2; the swap then leaves 1, 1, 2, 2, still in order.
        while (weight_[last + 1] < k)
            ++last;
        if (last != n) {
            std::swap(weight_[n], weight_[last]);
            // Weights and children move, but parents belong to positions and stay. The moved
            // children therefore need relinking, and the climb goes on from the new position.
            std::swap(child_[n], child_[last]);
            Relink(n);
            Relink(last);
            n = last;
        }
        n = parent_[n];
        if (n == 0) break;
    }
    return rebuilt;
}

void ReferenceModel::Rebuild() {
    std::vector<std::uint16_t> leafWeight;
    std::vector<std::uint16_t> leafChild;
    for (unsigned n = 0; n < kNodes; ++n) {
        if (child_[n] >= kNodes) {
            // Rounding up keeps every weight at least 1, so 1 stays 1 and 5 becomes 3. Halving
            // does not disturb the order of the leaves.
            leafWeight.push_back(static_cast<std::uint16_t>((weight_[n] + 1) / 2));
            leafChild.push_back(child_[n]);
        }
    }
    assert(leafWeight.size() == kSymbols);
    // Positions 0 to n-1 hold the nodes placed so far, in order of weight.
    std::vector<std::uint16_t> w(leafWeight);
    std::vector<std::uint16_t> c(leafChild);
    unsigned first = 0;
    for (unsigned n = kSymbols; n < kNodes; ++n, first += 2) {
        const std::uint16_t f = static_cast<std::uint16_t>(w[first] + w[first + 1]);
        // The new node goes after every node of equal or smaller weight.
        std::size_t k = n;
        // Weights 1, 1, 1, 3 first give a 2 placed before the 3, then 1 + 2 = 3 placed after it. A
        // sum is never below its parts, so the pair just joined and everything before it stay put,
        // and the stored child index remains valid.
        while (k > 0 && w[k - 1] > f)
            --k;
        w.insert(w.begin() + static_cast<std::ptrdiff_t>(k), f);
        c.insert(c.begin() + static_cast<std::ptrdiff_t>(k), static_cast<std::uint16_t>(first));
    }
    for (unsigned n = 0; n < kNodes; ++n) {
        weight_[n] = w[n];
        child_[n] = c[n];
    }
    // Parents are set last because the insertions above shift nodes.
    for (unsigned n = 0; n < kNodes; ++n)
        Relink(n);
}

GroupCode OffsetGroupCode(unsigned group) {
    // Lengths by group: 1 group of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7, 16 of 8.
    static const std::array<unsigned, 64> lengths = [] {
        std::array<unsigned, 64> l{};
        const unsigned runs[][2] = {{1, 3}, {3, 4}, {8, 5}, {12, 6}, {24, 7}, {16, 8}};
        unsigned g = 0;
        for (const auto& run : runs) {
            for (unsigned k = 0; k < run[0]; ++k)
                l[g++] = run[1];
        }
        return l;
    }();
    unsigned bits = 0;
    for (unsigned g = 1; g <= group; ++g)
        bits = (bits + 1) << (lengths[g] - lengths[g - 1]);
    return GroupCode{lengths[group], bits};
}

// Offset 65 is group 1 with low bits 1, giving 0010 then 000001. Offsets must stay below 4096,
// since the group indexes a table of 64.
std::string OffsetCodeText(unsigned offset) {
    GroupCode g = OffsetGroupCode(offset >> 6);
    std::string text;
    for (unsigned k = g.length; k > 0; --k)
        text.push_back(((g.bits >> (k - 1)) & 1) ? '1' : '0');
    for (unsigned k = 6; k > 0; --k)
        text.push_back(((offset >> (k - 1)) & 1) ? '1' : '0');
    return text;
}

namespace {
std::array<std::uint8_t, 4096> StartWindow() {
    std::array<std::uint8_t, 4096> window{};
    // The last 60 bytes stay zero. Both users begin writing at 4036, so a short match before any
    // output copies 0x20.
    std::fill(window.begin(), window.begin() + 4036, std::uint8_t{0x20});
    return window;
}
}  // namespace

Decoding ReferenceDecode(std::span<const std::uint8_t> stream, std::int32_t size) {
    Decoding d;
    std::size_t bit = 0;
    auto nextBit = [&]() -> unsigned {
        std::size_t byte = bit / 8;
        unsigned value = byte < stream.size() ? (stream[byte] >> (7 - bit % 8)) & 1u : 0u;
        ++bit;
        return value;
    };
    ReferenceModel model;
    auto window = StartWindow();
    unsigned r = 4036;
    std::int64_t produced = 0;
    auto emit = [&](std::uint8_t byte) {
        d.output.push_back(byte);
        window[r] = byte;
        r = (r + 1) % 4096;
        ++produced;
    };
    while (produced < size) {
        unsigned length = 0;
        const unsigned symbol = model.Walk(nextBit, length);
        d.maxCodeLength = std::max(d.maxCodeLength, length);
        // The current item is not in the list yet, hence the 1 added to its size.
        if (model.Update(symbol)) d.rebuildAt.push_back(d.items.size() + 1);
        if (symbol < 256) {
            d.items.push_back(Literal(static_cast<std::uint8_t>(symbol)));
            emit(static_cast<std::uint8_t>(symbol));
            continue;
        }
        // The group is the one whose code is a prefix of the next bits.
        unsigned group = 64;
        for (unsigned g = 0; g < 64 && group == 64; ++g) {
            GroupCode code = OffsetGroupCode(g);
            unsigned peek = 0;
            for (unsigned k = 0; k < code.length; ++k) {
                std::size_t at = bit + k;
                unsigned v = at / 8 < stream.size() ? (stream[at / 8] >> (7 - at % 8)) & 1u : 0u;
                peek = peek << 1 | v;
            }
            // No group code is a prefix of another, so at most one fits. The bit position moves
            // only once it is found, and each trial reads from the same place.
            if (peek == code.bits) {
                group = g;
                bit += code.length;
            }
        }
        assert(group < 64);
        unsigned low = 0;
        for (unsigned k = 0; k < 6; ++k)
            low = low << 1 | nextBit();
        const unsigned offset = group << 6 | low;
        ++d.offsetCodes;
        d.items.push_back(Item{symbol, offset});
        // Offset 0 means the byte just written. Each copied byte enters the window before the next
        // is read, so after an A, a match of length 3 at offset 0 yields AAA.
        const unsigned from = (r + 4096 - offset - 1) % 4096;
        for (unsigned k = 0; k < symbol - 253; ++k)
            emit(window[(from + k) % 4096]);
    }
    d.bitsRead = bit;
    return d;
}

StreamBuilder::StreamBuilder() : window_(StartWindow()) {}

void StreamBuilder::Emit(std::uint8_t byte) {
    expected_.push_back(byte);
    window_[r_] = byte;
    r_ = (r_ + 1) % 4096;
}

void StreamBuilder::Add(const Item& item) {
    // The code must be taken before Update, which may move the leaf or rebuild the tree; the
    // decoder walks the tree in its old state too.
    const std::string code = model_.Code(item.symbol);
    maxCodeLength_ = std::max<unsigned>(maxCodeLength_, static_cast<unsigned>(code.size()));
    writer_.PutText(code);
    model_.Update(item.symbol);
    if (item.symbol < 256) {
        Emit(static_cast<std::uint8_t>(item.symbol));
        return;
    }
    writer_.PutText(OffsetCodeText(item.offset));
    // The largest offset, 4095, gives from equal to r_: the oldest byte, read just before Emit
    // overwrites it.
    const unsigned from = (r_ + 4096 - item.offset - 1) % 4096;
    for (unsigned k = 0; k < item.symbol - 253; ++k)
        Emit(window_[(from + k) % 4096]);
}

}  // namespace vintu::test

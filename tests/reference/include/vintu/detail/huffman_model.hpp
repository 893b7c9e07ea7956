// SPDX-License-Identifier: MIT
// Adaptive Huffman model for the 314 literal/length symbols. Writer and reader run the same
// model in lockstep: both start from InitModel and count every symbol with UpdateModel, which
// keeps the node weights in non-decreasing order of position (so the tree stays a Huffman
// tree) and rebuilds the tree from halved leaf weights when the root reaches WeightLimit.
#pragma once

#include <atomic>
#include <cstdint>

#include "vintu/detail/constants.hpp"
#include "vintu/detail/workspace.hpp"

namespace vintu::detail {

void InitModel(Workspace& ws);
void UpdateModel(Workspace& ws, unsigned symbol);
void RebuildModel(Workspace& ws);

// Test hook: called with the length of every symbol code longer than 16 bits that is emitted.
extern std::atomic<void (*)(unsigned length)> longCodeObserver;
void NoteLongCode(unsigned length);

// The code is the path from the root to the symbol's leaf, root end first: at each node 0
// chooses the child at the even position and 1 the one at the odd position. The model sets no
// bound on the depth, so a code may be longer than 16 bits; it is emitted whole.
template <class Writer>
void EncodeLongSymbol(Writer& writer, const Workspace& ws, unsigned symbol) {
    std::uint8_t path[NodeCount];  // bits from the leaf up
    unsigned length = 0;
    for (unsigned n = ws.nodeParent[symbol + NodeCount]; n != RootNode; n = ws.nodeParent[n]) {
        path[length++] = static_cast<std::uint8_t>(n & 1u);
    }
    NoteLongCode(length);
    while (length > 0) {
        unsigned piece = length < 16 ? length : 16;
        std::uint16_t word = 0;
        for (unsigned k = 0; k < piece; ++k) {
            word = static_cast<std::uint16_t>(word | path[--length] << (15 - k));
        }
        writer.PutBits(piece, word);
    }
}

template <class Writer>
void EncodeSymbol(Writer& writer, Workspace& ws, unsigned symbol) {
    const std::uint16_t* nodeParent = ws.nodeParent.get();
    std::uint32_t code = 0;  // path bits, the leaf end at bit 0
    unsigned length = 0;
    unsigned n = nodeParent[symbol + NodeCount];
    do {
        code |= (n & 1u) << length;
        ++length;
        n = nodeParent[n];
    } while (n != RootNode && length <= 16);
    if (n != RootNode || length > 16) [[unlikely]] {
        EncodeLongSymbol(writer, ws, symbol);
    } else {
        writer.PutBits(length, static_cast<std::uint16_t>(code << (16 - length)));
    }
    UpdateModel(ws, symbol);
}

template <class Reader>
unsigned DecodeSymbol(Reader& reader, Workspace& ws) {
    const std::uint16_t* nodeChild = ws.nodeChild.get();
    unsigned c = nodeChild[RootNode];
    while (c < NodeCount)
        c = nodeChild[c + reader.NextBit()];
    unsigned symbol = c - NodeCount;
    UpdateModel(ws, symbol);
    return symbol;
}

}  // namespace vintu::detail

// SPDX-License-Identifier: MIT
// Adaptive Huffman model for the 314 literal/length symbols. Writer and reader run the same
// model in lockstep: both start from InitModel and count every symbol, the writer with
// UpdateForWriter and the reader with UpdateForReader; each count keeps the node weights in
// non-decreasing order of position (so the tree stays a Huffman tree) and rebuilds the tree from
// halved leaf weights when the root reaches WeightLimit. The design note opens
// huffman_model.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "constants.hpp"
#include "long_codes.hpp"
#include "pick.hpp"
#include "workspace.hpp"

namespace vintu::detail {

void InitModel(Workspace& ws);
void RebuildModel(Workspace& ws);

// What the reader keeps beside the tree so that most codes are read in one step: the depth of
// every position (the root's is 0) and, for each value of the next IndexBits bits, the position
// of the leaf whose code they begin with (so that its count starts there, without looking the
// symbol's leaf up) or else the position they lead to at depth IndexBits, with that depth.
// Kept by UpdateForReader; an exchange of nodes changes it only when a node changes depth or
// sits within IndexBits of the root, which is rare. With 9 bits more exchanges reach into the
// index; 7 cost machine code more than they saved on text.
inline constexpr unsigned IndexBits = 8;
// entry: position | depth << 10, and IndexLeaf for a leaf less than IndexBits deep
inline constexpr std::uint16_t IndexLeaf = 0x8000;
inline constexpr unsigned IndexLengthShift = 10;
static_assert(NodeCount <= 1u << IndexLengthShift);

struct CodeIndex {
    std::uint16_t depth[NodeCount];
    std::uint16_t firstBits[1u << IndexBits];
    std::uint8_t prefix[NodeCount];  // the bits that lead to a position less than IndexBits deep
};

void IndexModel(const Workspace& ws, CodeIndex& index);
// The reader's count of the symbol whose leaf is at `position`, `depth` below the root, as
// the plain count (following the parent links from the leaf, as the tests' reference does)
// counts it, keeping the index.
void UpdateForReader(Workspace& ws, CodeIndex& index, unsigned position, unsigned depth);

// What the writer keeps beside the tree so that a code is looked up rather than walked: the
// depth of every position and, for positions up to 16 deep, the code that leads there, the root
// end first. Kept by UpdateForWriter: an exchange moves the subtrees of the two
// nodes, whose codes it then rewrites, and leaves have none.
struct CodeBook {
    std::uint16_t depth[NodeCount];
    std::uint16_t code[NodeCount];
};

void BookModel(const Workspace& ws, CodeBook& book);
// The writer's count of the symbol whose leaf is `depth` below the root, as the plain count
// counts it, keeping the book.
void UpdateForWriter(Workspace& ws, CodeBook& book, unsigned symbol, unsigned depth);

// The writer's model split in two, for a coder that counts on one thread and keeps the code
// book on another: CountLogged counts a symbol on the whole model (rebuilding first when due)
// and writes to the log what the book's side must do after coding it: the symbol, the tree as
// the rebuild left it, and each exchange. The book's side keeps a copy of the tree's links only
// (nodeChild, nodeParent), codes the symbol with it and then replays the entries (AdoptTree,
// ReplayExchange), so that it holds the tree the count left. The counting side keeps the depth
// of every position, as the reader does, so that its count knows where it ends; an exchange
// changes it only when the two nodes sit at different depths. A count writes at most
// LogMostWords entries.
inline constexpr std::uint32_t LogKind = 3u << 30;
inline constexpr std::uint32_t LogSymbol = 0;
inline constexpr std::uint32_t LogOffset = 1u << 30;  // a match's offset, for the coder's use
inline constexpr std::uint32_t LogExchange = 2u << 30;
inline constexpr std::uint32_t LogRebuild = 3u << 30;  // followed by LogTreeWords of links
inline constexpr unsigned LogTreeWords = (NodeCount + NodeParentSize + 1) / 2;
inline constexpr unsigned LogMostWords = 2 + LogTreeWords + NodeCount;
struct CountLog {
    std::uint16_t depth[NodeCount];
    std::uint32_t* entries;  // where the next entry goes
    std::size_t count;       // entries written there
};
// Sets the depths for a model fresh from InitModel.
void StartCountLog(const Workspace& ws, CountLog& log);
void CountLogged(Workspace& ws, CountLog& log, unsigned symbol);
// Takes the tree's links that follow a LogRebuild entry and makes the book anew.
void AdoptTree(Workspace& tree, CodeBook& book, const std::uint32_t* words);
// The exchange of the nodes at n and l, as CountLogged logged it, on the links and the book.
void ReplayExchange(Workspace& tree, CodeBook& book, unsigned n, unsigned l);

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

// The code's bits are put before the count: read first and put after it, compressing took 0.2%
// (2 MB of text) to 2.4% (fireworks.jpeg) more time (bench/alternate.sh).
template <class Writer>
[[gnu::always_inline]] inline void EncodeSymbol(Writer& writer, Workspace& ws, CodeBook& book,
                                                unsigned symbol) {
    const unsigned position = ws.nodeParent[symbol + NodeCount];
    const unsigned length = book.depth[position];
    if (length > 16) [[unlikely]] {
        EncodeLongSymbol(writer, ws, symbol);
    } else {
        writer.PutBits(length, static_cast<std::uint16_t>(book.code[position] << (16 - length)));
    }
    UpdateForWriter(ws, book, symbol, length);
}

// Reads a code: one look at the index and at the node it names, then, for codes longer than
// IndexBits + 1, the tree walked bit by bit below that. The entry names a leaf or a node
// IndexBits deep; the node's child and the bit after the index give one more level, and a
// conditional move picks whichever is the leaf, so the split between codes that fit the index
// and codes one bit longer costs no branch. The reader takes the bits with the same source
// requests as one bit at a time would. Inlined into the restoring loop, so that the bit buffer
// stays in registers.
template <class Reader>
[[gnu::always_inline]] inline unsigned DecodeSymbol(Reader& reader, Workspace& ws,
                                                    CodeIndex& index) {
    const unsigned bits = reader.PeekBits(IndexBits + 1);
    const unsigned entry = index.firstBits[bits >> 1];
    const std::uint16_t* nodeChild = ws.nodeChild.get();
    const unsigned named = entry & ((1u << IndexLengthShift) - 1);
    const unsigned child = nodeChild[named];
    const bool inner = child < NodeCount;
    unsigned position = Pick(inner, child + (bits & 1), named);
    unsigned depth = ((entry & ~IndexLeaf) >> IndexLengthShift) + unsigned{inner};
    reader.SkipBits(depth);
    while (nodeChild[position] < NodeCount) {
        position = nodeChild[position] + reader.NextBit();
        ++depth;
    }
    const unsigned symbol = nodeChild[position] - NodeCount;
    UpdateForReader(ws, index, position, depth);
    return symbol;
}

}  // namespace vintu::detail

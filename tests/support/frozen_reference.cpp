// SPDX-License-Identifier: MIT
// Entry points into the frozen reference coder. This file is built with the reference's sources,
// under the definition that renames their namespace (vintu becomes vintu_reference), so that
// they link beside the codec's. The entry points themselves keep the tests' names: the definition
// is lifted while their header is read and set again only around the reference's headers.
#undef vintu
#include "frozen_reference.hpp"

#include <algorithm>

#include "test_bit_writer.hpp"

#define vintu vintu_reference
#include "vintu/detail/constants.hpp"
#include "vintu/detail/expander.hpp"
#include "vintu/detail/huffman_model.hpp"
#include "vintu/detail/offset_coder.hpp"
#include "vintu/detail/workspace.hpp"
#undef vintu

namespace vintu::test {

namespace ref = vintu_reference::detail;

namespace {

// Reads the stream as the reference's reader does (0 bits past the end), bit by bit, so that
// what each of the reference's decoding steps takes can be counted.
struct CountingReader {
    std::span<const std::uint8_t> stream;
    std::size_t bit = 0;
    unsigned NextBit() {
        const std::size_t byte = bit / 8;
        const unsigned value = byte < stream.size() ? (stream[byte] >> (7 - bit % 8)) & 1u : 0u;
        ++bit;
        return value;
    }
    unsigned NextByte() {
        unsigned value = 0;
        for (int k = 0; k < 8; ++k)
            value = value << 1 | NextBit();
        return value;
    }
};

// The reference's writers send codes left-aligned in 16 bits; the test bit writer keeps them.
struct TestWriterPort {
    TestBitWriter* writer;
    void PutBits(unsigned length, std::uint16_t code) {
        writer->Put(code >> (16 - length), length);
    }
};

std::string BitsText(const TestBitWriter& writer) {
    const std::vector<std::uint8_t> bytes = writer.Bytes();
    std::string text;
    for (std::size_t k = 0; k < writer.BitCount(); ++k)
        text.push_back(((bytes[k / 8] >> (7 - k % 8)) & 1u) != 0 ? '1' : '0');
    return text;
}

std::string CodeText(const ref::Workspace& ws, unsigned symbol) {
    std::string reversed;
    for (unsigned n = ws.nodeParent[ref::NodeCount + symbol]; n != ref::RootNode;
         n = ws.nodeParent[n])
        reversed.push_back((n & 1u) != 0 ? '1' : '0');
    return std::string(reversed.rbegin(), reversed.rend());
}

}  // namespace

Decoding ReferenceDecode(std::span<const std::uint8_t> stream, std::int32_t size) {
    Decoding d;
    std::size_t next = 0;
    auto source = [&](std::uint8_t* buffer, std::uint16_t, std::uint16_t& transferred) {
        transferred = next < stream.size() ? 1 : 0;
        if (transferred != 0) buffer[0] = stream[next++];
    };
    auto sink = [&](std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        d.output.insert(d.output.end(), buffer, buffer + count);
        transferred = count;
    };
    ref::ExpandStream(size, source, sink);

    // The same bits again through the reference's symbol and offset readers, with the restorer's
    // stopping rule, to list the items.
    ref::Workspace ws;
    ref::InitModel(ws);
    CountingReader reader{stream};
    std::int64_t count = 0;
    while (count < size) {
        const bool rebuilds = ws.nodeWeight[ref::RootNode] == ref::WeightLimit;
        const std::size_t before = reader.bit;
        const unsigned symbol = ref::DecodeSymbol(reader, ws);
        d.maxCodeLength = std::max(d.maxCodeLength, static_cast<unsigned>(reader.bit - before));
        if (rebuilds) d.rebuildAt.push_back(d.items.size() + 1);
        Item item{symbol};
        if (symbol >= ref::FirstLengthSymbol) {
            item.offset = ref::DecodeOffset(reader);
            ++d.offsetCodes;
        }
        d.items.push_back(item);
        count += ItemLength(item);
    }
    d.bitsRead = reader.bit;
    return d;
}

struct ReferenceModel::State {
    ref::Workspace ws;
};

ReferenceModel::ReferenceModel() : state_(std::make_unique<State>()) {
    ref::InitModel(state_->ws);
}
ReferenceModel::~ReferenceModel() = default;

std::string ReferenceModel::Code(unsigned symbol) const {
    return CodeText(state_->ws, symbol);
}

bool ReferenceModel::Update(unsigned symbol) {
    const bool rebuilds = state_->ws.nodeWeight[ref::RootNode] == ref::WeightLimit;
    ref::UpdateModel(state_->ws, symbol);
    return rebuilds;
}

void ReferenceModel::Rebuild() {
    ref::RebuildModel(state_->ws);
}

const std::uint16_t* ReferenceModel::Weights() const {
    return state_->ws.nodeWeight.get();
}
const std::uint16_t* ReferenceModel::Children() const {
    return state_->ws.nodeChild.get();
}

GroupCode OffsetGroupCode(unsigned group) {
    const unsigned length = ref::offsetTables.offsetCodeLength[group];
    return GroupCode{length, unsigned{ref::offsetTables.offsetCode[group]} >> (8 - length)};
}

std::string OffsetCodeText(unsigned offset) {
    TestBitWriter writer;
    TestWriterPort port{&writer};
    ref::EncodeOffset(port, offset);
    return BitsText(writer);
}

struct StreamBuilder::State {
    ref::Workspace ws;
    TestBitWriter writer;
    std::size_t size = 0;
};

StreamBuilder::StreamBuilder() : state_(std::make_unique<State>()) {
    ref::InitModel(state_->ws);
}
StreamBuilder::~StreamBuilder() = default;

void StreamBuilder::Add(const Item& item) {
    TestWriterPort port{&state_->writer};
    ref::EncodeSymbol(port, state_->ws, item.symbol);
    if (item.symbol >= ref::FirstLengthSymbol) ref::EncodeOffset(port, item.offset);
    state_->size += ItemLength(item);
}

std::vector<std::uint8_t> StreamBuilder::Bytes() const {
    return state_->writer.Bytes();
}

std::size_t StreamBuilder::Size() const {
    return state_->size;
}

}  // namespace vintu::test

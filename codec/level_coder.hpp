// SPDX-License-Identifier: MIT
// The coder of every level but the exact one (6): one coder, many ways of choosing the matches.
// The adaptive model, its code book, the offset code and the bit writer encode a sequence of
// items (a literal byte, or a match of 3 to 60 bytes at a distance of 1 to 4095), the same for
// every level; a parser (fast_matcher.cpp for levels 1-5, optimal_parse.cpp for 7-9) only
// decides the items.
//
// The coder is pushed its input: it fills blocks of BlockBytes behind the 4096 bytes before
// them (at the start, 4036 spaces: the window as the restorer starts it) and codes each block as
// it fills, the rest when it is told the input has ended. Blocks fall at fixed input positions,
// so the stream depends on the bytes alone, not on how they arrive. A parser sees a block and the
// history before it, and its items never run past the block's end, so a block's items from a
// parser that keeps no state across blocks depend on that block and its history alone: blocks
// can then be parsed on several threads (ParallelBlocks) and coded in order.
//
// Why the restorer reads these streams as it reads the exact ones: the restorer's ring starts
// with spaces in positions 0-4035 and writes from 4036, so a match `distance` back from output
// position p reads position p - distance, a byte already produced or, from -4036 up to -1, one of
// those spaces; the parsers never go further back (MaxBack) and never past the end of the input.
#pragma once

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "bit_io.hpp"
#include "constants.hpp"
#include "huffman_model.hpp"
#include "offset_coder.hpp"
#include "vintu/vintu.hpp"
#include "workspace.hpp"

namespace vintu::detail {

// One coded item: a literal when length is 1 (distance then holds its byte), else a match
// `distance` back.
struct Item {
    std::uint16_t length;
    std::uint16_t distance;
};

// Bytes a match may reach back from output position p: p + (WindowSize - MaxMatch) of them at the
// start (the spaces), and never more than the offset code's 4095.
inline constexpr unsigned MaxDistance = WindowSize - 1;
inline constexpr unsigned SpaceCount = StartPosition;  // 4036
inline unsigned MaxBack(std::uint64_t position) {
    return position + SpaceCount < MaxDistance ? static_cast<unsigned>(position + SpaceCount)
                                               : MaxDistance;
}

// The input of one parse: bytes [0, size) of `at` are the block, and at[-1] back to
// at[-MaxBack(position)] its history; `position` is the block's place in the input. The buffer
// holds at least 16 readable bytes past the block (word loads), whose values do not matter.
struct BlockView {
    const std::uint8_t* at;
    std::size_t size;
    std::uint64_t position;
};

// What a parser may read of the live model: the code length each symbol would take now.
struct ModelView {
    const Workspace& ws;
    const CodeBook& book;
    unsigned SymbolLength(unsigned symbol) const {
        return book.depth[ws.nodeParent[symbol + NodeCount]];
    }
};

// A match-choosing strategy. Parse appends the items of the next stretch of the block from
// `done` on and returns where they end; the coder codes them and calls again until the block is
// done. A parser that prices by the model gets the model as it stands after the items before.
class BlockParser {
  public:
    virtual ~BlockParser() = default;
    virtual std::size_t Parse(const BlockView& block, std::size_t done, const ModelView& model,
                              std::vector<Item>& items) = 0;
    // Whether the items of a block depend only on it and its history (not on the model or on
    // blocks before), so that blocks may be parsed on other threads.
    virtual bool Independent() const = 0;
};

// levels 1-5 and 7-9
std::unique_ptr<BlockParser> MakeFastParser(int level);
std::unique_ptr<BlockParser> MakeOptimalParser(int level);
inline std::unique_ptr<BlockParser> MakeParser(int level) {
    return level < DefaultLevel ? MakeFastParser(level) : MakeOptimalParser(level);
}

inline constexpr std::size_t BlockBytes = std::size_t{1} << 17;
// The most threads a call parses on: the coder on the caller's thread is the bound by then.
inline constexpr unsigned MostThreads = 4;
inline constexpr std::size_t BlockHistory = WindowSize;
inline constexpr std::size_t BlockSlack = 64;

// A block's bytes with its history before it.
struct BlockBuffer {
    std::unique_ptr<std::uint8_t[]> bytes{
        new std::uint8_t[BlockHistory + BlockBytes + BlockSlack]()};
    std::uint8_t* Block() const { return bytes.get() + BlockHistory; }
};

// Parses whole blocks on threads of its own for a parser whose blocks are independent: block k
// goes to lane k mod n, each lane holding one block, and the coder takes the items back in
// order, coding block k - n before it hands block k to the lane. Waits block (a condition
// variable); nothing spins.
class ParallelBlocks {
  public:
    // Null when no thread could be started; then the coder parses on its own thread.
    static std::unique_ptr<ParallelBlocks> Create(int level, unsigned threads) {
        std::unique_ptr<ParallelBlocks> blocks(new ParallelBlocks);
        for (unsigned t = 0; t < threads; ++t)
            blocks->lanes_.push_back(std::make_unique<Lane>(level));
        for (auto& lane : blocks->lanes_) {
            try {
                lane->thread = std::thread([l = lane.get()] { l->Run(); });
            } catch (const std::system_error&) {
                return nullptr;
            }
        }
        return blocks;
    }
    ParallelBlocks(const ParallelBlocks&) = delete;
    ParallelBlocks& operator=(const ParallelBlocks&) = delete;
    ~ParallelBlocks() {
        for (auto& lane : lanes_) {
            {
                std::lock_guard lock(lane->mutex);
                lane->stop = true;
            }
            lane->wake.notify_all();
            if (lane->thread.joinable()) lane->thread.join();
        }
    }

    std::size_t Lanes() const { return lanes_.size(); }
    std::uint64_t InFlight() const { return sent_ - taken_; }

    // The buffer of the lane the next block goes to; the lane must be free (InFlight() below
    // Lanes()).
    BlockBuffer& BufferToFill() { return lanes_[sent_ % lanes_.size()]->buffer; }
    // Hands that buffer, filled with size bytes of block at `position`, to its lane.
    void Send(std::size_t size, std::uint64_t position) {
        Lane& lane = *lanes_[sent_++ % lanes_.size()];
        {
            std::lock_guard lock(lane.mutex);
            lane.size = size;
            lane.position = position;
            lane.parsed = false;
            lane.busy = true;
        }
        lane.wake.notify_all();
    }
    // The items of the oldest block sent, once parsed; valid until Release.
    const std::vector<Item>& Take() {
        Lane& lane = *lanes_[taken_ % lanes_.size()];
        std::unique_lock lock(lane.mutex);
        lane.wake.wait(lock, [&] { return lane.parsed; });
        return lane.items;
    }
    void Release() {
        Lane& lane = *lanes_[taken_++ % lanes_.size()];
        std::lock_guard lock(lane.mutex);
        lane.busy = false;
    }

  private:
    ParallelBlocks() = default;

    struct Lane {
        // A block has at most one item a byte: room for them all is taken here, on the caller's
        // thread, so that a lane never needs memory (a failed request there could not be
        // handed to the caller).
        explicit Lane(int level) : parser(MakeParser(level)) { items.reserve(BlockBytes); }
        void Run() {
            for (;;) {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stop || (busy && !parsed); });
                if (stop) return;
                lock.unlock();
                items.clear();
                const BlockView block{buffer.Block(), size, position};
                for (std::size_t done = 0; done < size;)
                    done = parser->Parse(block, done, ModelView{model, book}, items);
                lock.lock();
                parsed = true;
                lock.unlock();
                wake.notify_all();
            }
        }
        std::unique_ptr<BlockParser> parser;
        BlockBuffer buffer;
        std::vector<Item> items;
        std::size_t size = 0;
        std::uint64_t position = 0;
        bool busy = false;
        bool parsed = false;
        bool stop = false;
        std::mutex mutex;
        std::condition_variable wake;
        std::thread thread;
        // An independent parser never reads the model; it is handed one all the same.
        Workspace model;
        CodeBook book{};
    };

    std::vector<std::unique_ptr<Lane>> lanes_;
    std::uint64_t sent_ = 0;
    std::uint64_t taken_ = 0;
};

// The push-style coder of one stream at a level other than the exact one. Room() is where the
// next input bytes go and Filled(n) says that n of them were put there; Take(bytes, n) copies them
// in. A block is parsed and coded as it fills (within Filled or Take), so code bytes reach the
// sink a block at a time. Finish, called once after the last byte, codes what is left, flushes
// the last bits and returns the bytes taken, held at INT32_MAX. The sink gets the code stream
// only, as from the exact loop, and must outlive the coder. The stream is the same however the
// input is cut into pieces. Memory: under 1 MB for levels 1-5 and 0.9 MB more for each thread;
// up to 11 MB for levels 7-9, most of it the matches of a block (at most 16 a position).
template <class Sink>
class LevelCoder {
  public:
    // threads > 1 parses the blocks of levels 1-5 on that many threads of its own (at most four;
    // none if one cannot be started), while the caller's thread codes; the stream is the same
    // with any number.
    LevelCoder(Sink& sink, int level, unsigned threads = 0)
        : writer_(sink), parser_(MakeParser(level)) {
        assert(level >= MinLevel && level <= MaxLevel && level != DefaultLevel);
        InitModel(ws_);
        BookModel(ws_, book_);
        std::memset(buffer_.bytes.get() + BlockHistory - SpaceCount, FillByte, SpaceCount);
        if (threads > 1 && parser_->Independent())
            parallel_ = ParallelBlocks::Create(level, std::min(threads, MostThreads));
    }

    std::span<std::uint8_t> Room() { return {buffer_.Block() + fill_, BlockBytes - fill_}; }
    void Filled(std::size_t n) {
        assert(n <= BlockBytes - fill_);
        fill_ += n;
        taken_ += n;
        if (fill_ == BlockBytes) CodeBlock();
    }
    void Take(const std::uint8_t* bytes, std::size_t n) {
        while (n != 0) {
            const std::span<std::uint8_t> room = Room();
            const std::size_t k = n < room.size() ? n : room.size();
            std::memcpy(room.data(), bytes, k);
            bytes += k;
            n -= k;
            Filled(k);
        }
    }

    std::int32_t Finish() {
        if (fill_ != 0) CodeBlock();
        while (parallel_ && parallel_->InFlight() != 0)
            CodeOldest();
        // An empty input is coded as the exact loop codes it: one literal, the zero byte.
        if (taken_ == 0) EncodeSymbol(writer_, ws_, book_, 0);
        writer_.FlushBits();
        return taken_ > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(taken_);
    }

  private:
    void CodeBlock() {
        if (parallel_) {
            while (parallel_->InFlight() >= parallel_->Lanes())
                CodeOldest();
            BlockBuffer& to = parallel_->BufferToFill();
            std::memcpy(to.bytes.get(), buffer_.bytes.get(), BlockHistory + fill_);
            parallel_->Send(fill_, position_);
        } else {
            const BlockView block{buffer_.Block(), fill_, position_};
            for (std::size_t done = 0; done < fill_;) {
                items_.clear();
                done = parser_->Parse(block, done, ModelView{ws_, book_}, items_);
                CodeItems(items_);
            }
        }
        position_ += fill_;
        // The last 4096 bytes before the next block (the spaces among them at first).
        std::memmove(buffer_.bytes.get(), buffer_.bytes.get() + fill_, BlockHistory);
        fill_ = 0;
    }

    void CodeOldest() {
        CodeItems(parallel_->Take());
        parallel_->Release();
    }

    void CodeItems(const std::vector<Item>& items) {
        for (const Item& item : items) {
            if (item.length == 1) {
                EncodeSymbol(writer_, ws_, book_, item.distance);
            } else {
                EncodeSymbol(writer_, ws_, book_, item.length + LengthBias);
                EncodeOffset(writer_, item.distance - 1u);
            }
        }
    }

    Workspace ws_;
    CodeBook book_{};
    BitWriter<Sink> writer_;
    std::unique_ptr<BlockParser> parser_;
    std::unique_ptr<ParallelBlocks> parallel_;
    BlockBuffer buffer_;
    std::vector<Item> items_;
    std::size_t fill_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t taken_ = 0;
};

}  // namespace vintu::detail

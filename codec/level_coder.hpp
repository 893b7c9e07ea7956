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
// Threads. The coding is the serial part: with one thread coding behind the parsing threads,
// the model's count and code book (over half of level 1's time) bound the speed-up. So the model
// is split between two threads (ParallelBlocks): a model thread counts and logs what each count
// changed, and a coding thread codes each symbol from a copy of the tree's links and the code
// book, replays the log on them and packs the bits into a ring of code bytes, which the caller's
// thread hands to the sink (with two threads there is no coding thread, and the caller's thread
// codes). The two halves cost about the same, and the count is the bound. The coding thread's
// bit writer gets the same calls in the same order as the one thread's, so the bytes cannot
// depend on the thread count. On random bytes nearly all the time is the count, so workers do
// not make level 1 faster there. Dropped: the whole coder on the model thread and only the
// packing on the caller's (the model thread was then the bound); the coding on the caller's
// thread beside its reading and copying of the input (it was then the bound).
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

// A match's offset in one call of the writer (its group's code and six low bits, 9 to 14 bits),
// which puts the same bits as the exact loop's two calls.
template <class Writer>
void PutOffset(Writer& writer, unsigned v) {
    const unsigned length = offsetTables.offsetCodeLength[v >> 6];
    writer.PutBits(length + 6, static_cast<std::uint16_t>(offsetTables.offsetCode[v >> 6] << 8 |
                                                          (v & 63) << (10 - length)));
}

// Codes items with the model: the coder's loop on one thread.
template <class Writer>
void CodeItems(Writer& writer, Workspace& ws, CodeBook& book, const std::vector<Item>& items) {
    for (const Item& item : items) {
        if (item.length == 1) {
            EncodeSymbol(writer, ws, book, item.distance);
        } else {
            EncodeSymbol(writer, ws, book, item.length + LengthBias);
            PutOffset(writer, item.distance - 1u);
        }
    }
}

// The caller's half of the model split in two (CountLogged): codes the log's symbols with the
// links of `tree` and the code book, and its offsets, and replays the log's changes on them, so
// that they stay as the counts leave the tree.
template <class Writer>
void CodeLogged(Writer& writer, Workspace& tree, CodeBook& book, const std::uint32_t* entries,
                std::size_t count) {
    for (std::size_t i = 0; i < count;) {
        const std::uint32_t entry = entries[i++];
        switch (entry & LogKind) {
            case LogSymbol: {
                const unsigned symbol = entry;
                const unsigned position = tree.nodeParent[symbol + NodeCount];
                const unsigned length = book.depth[position];
                if (length > 16) [[unlikely]] {
                    EncodeLongSymbol(writer, tree, symbol);
                } else {
                    writer.PutBits(
                        length, static_cast<std::uint16_t>(book.code[position] << (16 - length)));
                }
                break;
            }
            case LogOffset:
                PutOffset(writer, entry & ~LogKind);
                break;
            case LogExchange:
                ReplayExchange(tree, book, (entry & ~LogKind) >> 16, entry & 0xFFFF);
                break;
            default:
                AdoptTree(tree, book, entries + i);
                i += LogTreeWords;
                break;
        }
    }
}

// Runs the blocks of a parser whose blocks are independent on threads of its own, as a
// pipeline: lanes parse whole blocks (block k on lane k mod lanes, each lane holding one block),
// one model thread takes the items back in block order and counts them on the model
// (CountLogged), writing the log into a ring of chunks, and the log's symbols and offsets are
// coded from a copy of the links and the book kept as the log says (CodeLogged). With three
// threads or more, a coding thread of its own does that into a second ring, of code bytes, and
// the caller's thread only hands those to the sink (threads - 2 lanes); with two, the caller's
// thread codes (one lane). The sink is called on the caller's thread only. All state the threads
// share is under one mutex; waits block (a condition variable each for the caller, the model
// thread, the coding thread and each lane); nothing spins.
class ParallelBlocks {
  public:
    // Null when a thread could not be started; then the coder runs on its own thread. threads is
    // at least 2.
    static std::unique_ptr<ParallelBlocks> Create(int level, unsigned threads) {
        assert(threads >= 2);
        const bool coding = threads >= 3;
        std::unique_ptr<ParallelBlocks> blocks(new ParallelBlocks(coding));
        for (unsigned t = coding ? 2 : 1; t < threads; ++t)
            blocks->lanes_.push_back(std::make_unique<Lane>(level));
        try {
            blocks->modelThread_ = std::thread([b = blocks.get()] { b->RunModel(); });
            if (coding) blocks->codingThread_ = std::thread([b = blocks.get()] { b->RunCoding(); });
            for (auto& lane : blocks->lanes_)
                lane->thread = std::thread([b = blocks.get(), l = lane.get()] { b->RunLane(*l); });
        } catch (const std::system_error&) {
            return nullptr;
        }
        return blocks;
    }
    ParallelBlocks(const ParallelBlocks&) = delete;
    ParallelBlocks& operator=(const ParallelBlocks&) = delete;
    ~ParallelBlocks() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        modelWake_.notify_all();
        codingWake_.notify_all();
        for (auto& lane : lanes_)
            lane->wake.notify_all();
        if (modelThread_.joinable()) modelThread_.join();
        if (codingThread_.joinable()) codingThread_.join();
        for (auto& lane : lanes_)
            if (lane->thread.joinable()) lane->thread.join();
    }

    // The buffer of the lane the next block goes to, once that lane is free; the codes that
    // arrive meanwhile go to `writer`.
    template <class Writer>
    BlockBuffer& BufferToFill(Writer& writer) {
        Lane& lane = *lanes_[sent_ % lanes_.size()];
        std::unique_lock lock(mutex_);
        while (lane.state != LaneState::Free) {
            if (!Drain(lock, writer)) callerWake_.wait(lock);
        }
        return lane.buffer;
    }
    // Hands that buffer, filled with size bytes of block at `position`, to its lane.
    void Send(std::size_t size, std::uint64_t position) {
        Lane& lane = *lanes_[sent_ % lanes_.size()];
        {
            std::lock_guard lock(mutex_);
            lane.size = size;
            lane.position = position;
            lane.state = LaneState::Filled;
            ++sent_;
        }
        lane.wake.notify_one();
    }
    // After the last Send: every code to `writer`, once all the blocks are coded; with a coding
    // thread, the last partial byte too.
    template <class Writer>
    void Finish(Writer& writer) {
        std::unique_lock lock(mutex_);
        sentAll_ = true;
        modelWake_.notify_one();
        for (;;) {
            if (Drain(lock, writer)) continue;
            if (coding_ ? codingDone_ : modelDone_) return;
            callerWake_.wait(lock);
        }
    }

  private:
    explicit ParallelBlocks(bool coding) : coding_(coding) {
        items_.reserve(BlockBytes);
        InitModel(model_);
        StartCountLog(model_, log_);
        InitModel(tree_);
        BookModel(tree_, treeBook_);
        if (coding) {
            for (auto& chunk : byteChunks_)
                chunk.bytes.reset(new std::uint8_t[ByteChunkBytes]);
        }
    }

    enum class LaneState { Free, Filled, Parsed };

    struct Lane {
        // A block has at most one item a byte: room for them all is taken here, on the caller's
        // thread, so that a lane never needs memory (a failed request there could not be
        // handed to the caller).
        explicit Lane(int level) : parser(MakeParser(level)) { items.reserve(BlockBytes); }
        std::unique_ptr<BlockParser> parser;
        BlockBuffer buffer;
        std::vector<Item> items;
        std::size_t size = 0;
        std::uint64_t position = 0;
        LaneState state = LaneState::Free;
        std::condition_variable wake;
        std::thread thread;
        // An independent parser never reads the model; it is handed one all the same.
        Workspace model;
        CodeBook book{};
    };

    // The model thread's log (CountLogged's entries, and LogOffset | offset after a match's
    // symbol): 128 KiB a chunk, four chunks. A count's entries never straddle two chunks.
    static constexpr std::size_t ChunkCodes = std::size_t{1} << 15;
    static constexpr unsigned ChunkCount = 4;
    static_assert(ChunkCodes > 2 * (LogMostWords + 1));
    struct Chunk {
        std::unique_ptr<std::uint32_t[]> codes{new std::uint32_t[ChunkCodes]};
        std::size_t count = 0;
        bool full = false;  // handed on, not yet coded
    };

    // The coding thread's code bytes: 64 KiB a chunk, four chunks, handed on as each fills.
    static constexpr std::size_t ByteChunkBytes = std::size_t{1} << 16;
    struct ByteChunk {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t count = 0;
        bool full = false;  // handed to the caller, not yet sent
    };
    // The coding thread's bit writer writes into the chunk in hand, in runs within its room.
    struct ChunkSink {
        static constexpr bool acceptsRuns = true;
        ParallelBlocks& blocks;
        void operator()(std::uint8_t* bytes, std::uint16_t count, std::uint16_t&) {
            blocks.Stow(bytes, count);
        }
        std::size_t Room() const { return ByteChunkBytes - blocks.stowed_; }
    };

    // On the caller's thread, with the lock held: sends or codes the oldest chunk handed to it
    // with the lock released and hands the chunk back; false when none is waiting.
    template <class Writer>
    bool Drain(std::unique_lock<std::mutex>& lock, Writer& writer) {
        if (coding_) {
            ByteChunk& chunk = byteChunks_[bytesDrained_ % ChunkCount];
            if (!chunk.full) return false;
            lock.unlock();
            writer.PutBytes(chunk.bytes.get(), chunk.count);
            lock.lock();
            chunk.full = false;
            ++bytesDrained_;
            codingWake_.notify_one();
            return true;
        }
        Chunk& chunk = chunks_[drained_ % ChunkCount];
        if (!chunk.full) return false;
        lock.unlock();
        CodeLogged(writer, tree_, treeBook_, chunk.codes.get(), chunk.count);
        lock.lock();
        chunk.full = false;
        ++drained_;
        modelWake_.notify_one();
        return true;
    }

    void RunLane(Lane& lane) {
        std::unique_lock lock(mutex_);
        for (;;) {
            lane.wake.wait(lock, [&] { return stop_ || lane.state == LaneState::Filled; });
            if (stop_) return;
            lock.unlock();
            lane.items.clear();
            const BlockView block{lane.buffer.Block(), lane.size, lane.position};
            for (std::size_t done = 0; done < lane.size;)
                done =
                    lane.parser->Parse(block, done, ModelView{lane.model, lane.book}, lane.items);
            lock.lock();
            lane.state = LaneState::Parsed;
            modelWake_.notify_one();
        }
    }

    // Hands the model's chunk (`count` entries) on and returns the next one, once it is free;
    // null once the coder is being stopped, when the chunks may still be read but no longer
    // written.
    std::uint32_t* HandOver(std::size_t count) {
        std::unique_lock lock(mutex_);
        if (stop_) return nullptr;
        if (count != 0) {
            Chunk& chunk = chunks_[filled_ % ChunkCount];
            chunk.count = count;
            chunk.full = true;
            ++filled_;
            (coding_ ? codingWake_ : callerWake_).notify_one();
            modelWake_.wait(lock, [&] { return stop_ || !chunks_[filled_ % ChunkCount].full; });
            if (stop_) return nullptr;
        }
        return chunks_[filled_ % ChunkCount].codes.get();
    }

    // The model thread: the counts of every block's symbols in block order, logged.
    void RunModel() {
        log_.entries = chunks_[0].codes.get();
        log_.count = 0;
        for (std::uint64_t block = 0;; ++block) {
            Lane& lane = *lanes_[block % lanes_.size()];
            {
                std::unique_lock lock(mutex_);
                modelWake_.wait(lock, [&] {
                    return stop_ || lane.state == LaneState::Parsed || (sentAll_ && block == sent_);
                });
                if (stop_) return;
                if (lane.state != LaneState::Parsed) break;
                // The items change hands, so that the lane is free for the next block while
                // these are coded: with one lane the parse and the model would take turns.
                items_.swap(lane.items);
                lane.state = LaneState::Free;
            }
            callerWake_.notify_one();
            for (const Item& item : items_) {
                if (log_.count + LogMostWords + 1 > ChunkCodes) [[unlikely]] {
                    log_.entries = HandOver(log_.count);
                    if (log_.entries == nullptr) return;
                    log_.count = 0;
                }
                if (item.length == 1) {
                    CountLogged(model_, log_, item.distance);
                } else {
                    CountLogged(model_, log_, item.length + LengthBias);
                    log_.entries[log_.count++] = LogOffset | (item.distance - 1u);
                }
            }
        }
        HandOver(log_.count);
        std::lock_guard lock(mutex_);
        modelDone_ = true;
        (coding_ ? codingWake_ : callerWake_).notify_one();
    }

    // The coding thread's sink: the bytes go into the chunk in hand, handed to the caller as it
    // fills. Once the coder is being stopped (on the caller's thread, which then sends no more),
    // the coding thread writes on over the one it has until it sees the stop.
    void Stow(const std::uint8_t* bytes, std::size_t count) {
        std::memcpy(byteChunks_[bytesFilled_ % ChunkCount].bytes.get() + stowed_, bytes, count);
        stowed_ += count;
        if (stowed_ == ByteChunkBytes) HandOverBytes();
    }
    void HandOverBytes() {
        std::unique_lock lock(mutex_);
        if (!stop_ && stowed_ != 0) {
            ByteChunk& chunk = byteChunks_[bytesFilled_ % ChunkCount];
            chunk.count = stowed_;
            chunk.full = true;
            ++bytesFilled_;
            callerWake_.notify_one();
            codingWake_.wait(lock,
                             [&] { return stop_ || !byteChunks_[bytesFilled_ % ChunkCount].full; });
        }
        stowed_ = 0;
    }

    // The coding thread: codes the log's chunks in order, and at the end the last partial byte.
    void RunCoding() {
        for (;;) {
            Chunk* chunk;
            {
                std::unique_lock lock(mutex_);
                codingWake_.wait(lock, [&] {
                    return stop_ || chunks_[drained_ % ChunkCount].full || modelDone_;
                });
                if (stop_) return;
                chunk = &chunks_[drained_ % ChunkCount];
                if (!chunk->full) break;  // the model is done and every chunk coded
            }
            CodeLogged(codingWriter_, tree_, treeBook_, chunk->codes.get(), chunk->count);
            {
                std::lock_guard lock(mutex_);
                chunk->full = false;
                ++drained_;
            }
            modelWake_.notify_one();
        }
        codingWriter_.FlushBits();
        HandOverBytes();
        std::lock_guard lock(mutex_);
        codingDone_ = true;
        callerWake_.notify_one();
    }

    const bool coding_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    Workspace model_;  // the model thread's: the whole model, weights and links
    CountLog log_{};
    Workspace tree_;  // the coder's (the coding thread's, else the caller's): links, as logged
    CodeBook treeBook_{};
    std::vector<Item> items_;  // the block the model thread counts
    Chunk chunks_[ChunkCount];
    ByteChunk byteChunks_[ChunkCount];
    std::size_t stowed_ = 0;  // bytes in the coding thread's chunk in hand
    ChunkSink chunkSink_{*this};
    BitWriter<ChunkSink> codingWriter_{chunkSink_};
    std::thread modelThread_;
    std::thread codingThread_;
    std::mutex mutex_;
    std::condition_variable callerWake_;
    std::condition_variable modelWake_;
    std::condition_variable codingWake_;
    std::uint64_t sent_ = 0;          // blocks handed to lanes
    std::uint64_t filled_ = 0;        // log chunks handed on
    std::uint64_t drained_ = 0;       // log chunks coded
    std::uint64_t bytesFilled_ = 0;   // byte chunks handed to the caller
    std::uint64_t bytesDrained_ = 0;  // byte chunks sent
    bool sentAll_ = false;
    bool modelDone_ = false;
    bool codingDone_ = false;
    bool stop_ = false;
};

// The push-style coder of one stream at a level other than the exact one. Room() is where the
// next input bytes go and Filled(n) says that n of them were put there; Take(bytes, n) copies them
// in. A block is parsed and coded as it fills (within Filled or Take), so code bytes reach the
// sink a block at a time. Finish, called once after the last byte, codes what is left, flushes
// the last bits and returns the bytes taken, held at INT32_MAX. The sink gets the code stream
// only, as from the exact loop, and must outlive the coder. The stream is the same however the
// input is cut into pieces. Memory: under 1 MB for levels 1-5, and with threads 0.9 MB more for
// each parsing one, 1.2 MB for the model thread (its items and its ring of chunks) and 0.3 MB for
// the coding thread (its ring of code bytes); up to 11 MB
// for levels 7-9, most of it the matches of a block (at most 16 a position).
template <class Sink>
class LevelCoder {
  public:
    // threads > 1 runs levels 1-5 on that many threads of its own (at most four; none if one
    // cannot be started): one counts on the model, one codes (with three or more), the others
    // parse. The stream is the same with any number.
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
        if (parallel_) parallel_->Finish(writer_);
        // An empty input is coded as the exact loop codes it: one literal, the zero byte.
        if (taken_ == 0) EncodeSymbol(writer_, ws_, book_, 0);
        writer_.FlushBits();
        return taken_ > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(taken_);
    }

  private:
    void CodeBlock() {
        if (parallel_) {
            BlockBuffer& to = parallel_->BufferToFill(writer_);
            std::memcpy(to.bytes.get(), buffer_.bytes.get(), BlockHistory + fill_);
            parallel_->Send(fill_, position_);
        } else {
            const BlockView block{buffer_.Block(), fill_, position_};
            for (std::size_t done = 0; done < fill_;) {
                items_.clear();
                done = parser_->Parse(block, done, ModelView{ws_, book_}, items_);
                CodeItems(writer_, ws_, book_, items_);
            }
        }
        position_ += fill_;
        // The last 4096 bytes before the next block (the spaces among them at first).
        std::memmove(buffer_.bytes.get(), buffer_.bytes.get() + fill_, BlockHistory);
        fill_ = 0;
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

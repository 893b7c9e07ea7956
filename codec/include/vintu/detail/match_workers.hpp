// Match workers: when the source can show its bytes before they are requested, a few threads run
// the match trees ahead of the compressor loop, each owning the trees of some first bytes (the
// operations on different trees do not depend on each other), and hand over the match found at
// every position. The loop then only codes, and makes the same requests at the same points.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "vintu/detail/constants.hpp"
#include "vintu/detail/worker_thread.hpp"
#include "vintu/protocols.hpp"

namespace vintu::detail {

class MatchWorkers {
  public:
    static constexpr std::size_t AheadBytes = std::size_t{1} << 13;  // the input ring
    static constexpr std::size_t MatchSlots = std::size_t{1} << 11;  // matches not yet coded
    static constexpr unsigned MostWorkers = 6;

    // Test hook: how many workers run whatever the caller asked for (0: what the caller asked).
    static std::atomic<unsigned> workerCount;

    // The worker count the processors the process may run on suggest: none on one processor.
    static unsigned Suggested();

    // Up to `wanted` workers (at most MostWorkers) for one call, or nullptr when none is wanted
    // or the memory cannot be had; no thread runs yet.
    static std::unique_ptr<MatchWorkers> Create(unsigned wanted);
    MatchWorkers(const MatchWorkers&) = delete;
    MatchWorkers& operator=(const MatchWorkers&) = delete;
    ~MatchWorkers();  // stops the workers and waits for them

    // The ring's free stretch at the next input byte: how many bytes may be shown now, given
    // what the workers still need, and where they go.
    std::size_t Room() const;
    std::uint8_t* Next(std::size_t& contiguous);
    // count more bytes are in the ring; ended: the input holds no more.
    void Supply(std::size_t count, bool ended);
    std::uint64_t Supplied() const { return supplied_; }
    bool Ended() const { return ended_; }

    // Shares the trees out by the first bytes of the ring and starts the threads; false if they
    // cannot be started (none runs then).
    bool Launch();

    // Whether the match of step k, whose key begins with byte `first`, is ready; MatchOf takes it.
    bool Ready(std::uint64_t k, std::uint8_t first) {
        const unsigned owner = owner_[first];
        if (k < known_[owner]) return true;
        known_[owner] = state_[owner].done.load(std::memory_order_acquire);
        if (k >= known_[owner]) return false;
        spins_ = 0;  // a wait that ends starts the next one with pauses again
        return true;
    }
    std::uint32_t MatchOf(std::uint64_t k, std::uint8_t first) {
        return matches_[owner_[first]][k & (MatchSlots - 1)];
    }
    // Every match before step k has been taken; their slots may be reused.
    void Coded(std::uint64_t k) { coded_.store(k, std::memory_order_release); }
    // Gives the processor to the workers for a moment.
    void Pause();

  private:
    MatchWorkers() = default;
    void Work(unsigned me);
    static void* Start(void* worker);

    struct alignas(64) WorkerState {
        std::atomic<std::uint64_t> done{0};  // steps finished
    };

    std::uint8_t ring_[AheadBytes];
    // Each worker's own slots, so that one that runs behind cannot overwrite another's match.
    std::uint32_t matches_[MostWorkers][MatchSlots];
    std::uint8_t owner_[256] = {};
    unsigned workers_ = 0;
    struct Worker {
        MatchWorkers* workers;
        unsigned me;
        WorkerThread thread;
    };
    Worker threads_[MostWorkers] = {};
    WorkerState state_[MostWorkers];
    std::uint64_t known_[MostWorkers] = {};  // the coder's last look at each worker's progress
    std::uint64_t supplied_ = 0;             // the coder's own count, published in available_
    bool ended_ = false;
    unsigned spins_ = 0;
    alignas(64) std::atomic<std::uint64_t> available_{0};
    std::atomic<bool> inputEnded_{false};
    std::atomic<bool> stop_{false};
    alignas(64) std::atomic<std::uint64_t> coded_{0};
};

// Shows the workers as many bytes ahead as they have room for, keeping no more than the
// source's limit ahead of `requested`, the bytes requested so far.
template <class Source>
void FeedWorkers(MatchWorkers& workers, Source& source, std::uint64_t requested) {
    if (workers.Ended()) return;
    constexpr std::size_t limit = std::remove_cvref_t<Source>::peekLimit;
    const std::uint64_t shown = workers.Supplied() - requested;
    std::size_t room = workers.Room();
    if (shown >= limit) return;
    if (room > limit - shown) room = static_cast<std::size_t>(limit - shown);
    while (room != 0) {
        std::size_t contiguous;
        std::uint8_t* to = workers.Next(contiguous);
        const std::size_t want = room < contiguous ? room : contiguous;
        const std::size_t got = source.Peek(to, want);
        workers.Supply(got, got < want);
        if (got < want) return;
        room -= got;
    }
}

}  // namespace vintu::detail

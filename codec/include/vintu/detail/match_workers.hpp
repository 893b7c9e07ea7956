// SPDX-License-Identifier: MIT
// Match workers: when the caller asks for them and the source can show its bytes before they are
// requested, a few threads run the match trees ahead of the compressor loop, each owning the
// trees of some first bytes (the operations on different trees do not depend on each other), and
// hand over the match found at every position. The loop then only codes, and makes the same
// requests at the same points. The hand-over and its waits are described in match_workers.cpp.
#pragma once

#include <atomic>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "vintu/detail/constants.hpp"
#include "vintu/detail/worker_thread.hpp"
#include "vintu/detail/worker_tuning.hpp"
#include "vintu/protocols.hpp"

namespace vintu::detail {

// Shares the trees of the 256 first bytes out among `workers` owners by their counts in a
// sample of the input, most frequent first, each to the owner with the least so far; the
// strings of spaces before the input count for the space's tree. Every byte gets exactly one
// owner, below `workers`.
void ShareTrees(const std::uint8_t* sample, std::size_t length, unsigned workers,
                std::uint8_t owner[256]);

class MatchWorkers {
  public:
    static constexpr std::size_t AheadBytes = tuning::AheadBytes;
    static constexpr std::size_t MatchSlots = tuning::MatchSlots;
    static constexpr unsigned MostWorkers = tuning::MostWorkers;

    // The worker count the processors the process may run on suggest: none on one processor.
    static unsigned Suggested();

    // Up to `asked` workers (at most MostWorkers) for one call, or nullptr when none is wanted
    // or the memory cannot be had; no thread runs yet.
    static std::unique_ptr<MatchWorkers> Create(unsigned asked);
    MatchWorkers(const MatchWorkers&) = delete;
    MatchWorkers& operator=(const MatchWorkers&) = delete;
    ~MatchWorkers();  // stops the workers and waits for them

    // The ring's free stretch at the next input byte: how many bytes may be shown now, given
    // what the workers still need, and where they go.
    std::size_t RingRoom() const;
    std::uint8_t* Next(std::size_t& contiguous);
    // count more bytes are in the ring; ended: the input holds no more.
    void ShowInput(std::size_t count, bool ended);
    std::uint64_t Shown() const { return shown_; }
    bool Ended() const { return ended_; }

    // Shares the trees out by the first bytes of the ring and starts the threads; false if they
    // cannot be started (none runs then).
    bool Launch();

    // Whether the match of step k, whose key begins with byte `first`, is ready; MatchOf takes it.
    bool MatchReady(std::uint64_t k, std::uint8_t first) {
        const unsigned owner = owner_[first];
        if (k < known_[owner]) return true;
        known_[owner] = state_[owner].done.load(std::memory_order_acquire);
        return k < known_[owner];
    }
    std::uint32_t MatchOf(std::uint64_t k, std::uint8_t first) {
        // The match taken lies in a slot not yet reused: the workers stay within MatchSlots
        // steps of what the coder last said it had coded.
        assert(codedSteps_ <= k && k < codedSteps_ + MatchSlots);
        assert(k < known_[owner_[first]]);
        return matches_[owner_[first]][k & (MatchSlots - 1)];
    }
    // Every match before step k has been taken; their slots may be reused.
    void CodedUpTo(std::uint64_t k);

    // The coder's waits, after a short spin: until the match of step k (key byte `first`) is
    // ready, or until done() (the ring has let the input be shown up to shownWanted). Both
    // show the workers more input first, through feed(), which the caller passes so that its
    // source is used as it allows.
    template <class Feed>
    void WaitForMatch(std::uint64_t k, std::uint8_t first, Feed&& feed) {
        for (unsigned round = 0; !MatchReady(k, first); ++round) {
            feed();
            if (MatchReady(k, first)) return;
            if (round < tuning::SpinRounds) {
                SpinPause();
                continue;
            }
            BlockForMatch(k, owner_[first]);
        }
    }
    template <class Feed, class Done>
    void WaitForRoom(std::uint64_t shownWanted, Feed&& feed, Done&& done) {
        for (unsigned round = 0; !done(); ++round) {
            feed();
            if (done()) return;
            if (round < tuning::SpinRounds) {
                SpinPause();
                continue;
            }
            BlockForRoom(shownWanted);
        }
    }

  private:
    MatchWorkers() = default;
    void Work(unsigned me);
    static void Start(void* worker);
    void BlockForMatch(std::uint64_t k, unsigned owner);
    void BlockForRoom(std::uint64_t shownWanted);
    void ClearCoderMarks();
    void Publish(unsigned me, std::uint64_t done);
    bool MayGo(unsigned me, std::uint64_t k) const;
    void Nudge(unsigned worker);
    void WakeWorkers();

    static constexpr std::uint64_t NoMark = UINT64_MAX;

    struct alignas(64) WorkerState {
        std::atomic<std::uint64_t> done{0};  // steps finished
        // The coder sleeps until done reaches this (NoMark: it does not wait for this worker).
        std::atomic<std::uint64_t> coderMark{NoMark};
        // The worker sleeps until coded_ and available_ reach these (or the input ends).
        std::atomic<std::uint64_t> codedMark{NoMark};
        std::atomic<std::uint64_t> inputMark{NoMark};
        Doorbell bell;  // rung by the coder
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
    std::uint64_t shown_ = 0;                // the coder's own count, published in available_
    std::uint64_t codedSteps_ = 0;           // the coder's own count, published in coded_
    bool ended_ = false;
    alignas(64) std::atomic<std::uint64_t> available_{0};
    std::atomic<bool> inputEnded_{false};
    std::atomic<bool> stop_{false};
    alignas(64) std::atomic<std::uint64_t> coded_{0};
    alignas(64) Doorbell coderBell_;  // rung by the workers
};

// Shows the workers as many bytes ahead as they have room for, keeping no more than the
// source's limit ahead of `requested`, the bytes requested so far.
template <class Source>
void FeedWorkers(MatchWorkers& workers, Source& source, std::uint64_t requested) {
    if (workers.Ended()) return;
    constexpr std::size_t limit = std::remove_cvref_t<Source>::peekLimit;
    const std::uint64_t shown = workers.Shown() - requested;
    std::size_t room = workers.RingRoom();
    if (shown >= limit) return;
    if (room > limit - shown) room = static_cast<std::size_t>(limit - shown);
    while (room != 0) {
        std::size_t contiguous;
        std::uint8_t* to = workers.Next(contiguous);
        const std::size_t want = room < contiguous ? room : contiguous;
        const std::size_t got = source.Peek(to, want);
        workers.ShowInput(got, got < want);
        if (got < want) return;
        room -= got;
    }
}

}  // namespace vintu::detail

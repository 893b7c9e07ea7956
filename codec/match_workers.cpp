// SPDX-License-Identifier: MIT
// The match workers' threads: how the trees are shared out, the loop each worker runs, and the
// hand-over of input bytes and matches between the workers and the compressor loop.
//
// What it does. The coder (the caller's thread) shows input bytes into a ring; each worker
// steps through every position of the window's slide with a copy of the window of its own, and
// walks only the trees of the first bytes it owns, writing each insertion's match into slots of
// its own. The coder takes the match of each position it codes from the owner of the key's tree.
//
// Why it stays exact. A tree changes only through its own insertions and deletions, and which of
// them run at each step does not depend on the coding: every position is inserted and every
// position leaving the window deleted. The shape of each tree decides which of several equally
// long matches a walk reports, so a tree's operations must run in position order and all of
// them on one thread: each tree has exactly one owner, and its owner steps in order. The window
// copy receives every byte at the step the serial loop stores it, so every comparison sees what
// the serial loop's would.
//
// How the waits go. Progress is published as step counts (done per worker, coded_ and
// available_ for the coder). A side that has nothing to do polls for SpinRounds rounds, then
// sets a mark (how far the other side must get before waking it is worth while: a batch, not
// one step) and blocks on its Doorbell; the other side rings only when it passes a mark that is
// set, and clears it as it rings, so a wait costs one wake-up. Every mark is one the other side
// is sure to reach (worker_tuning.hpp checks the bounds), so no wait outlasts the run; the one
// exception, a worker asleep for a batch of input that the ring could not hold when it went to
// sleep, is woken (Nudge) by the coder whenever the coder is about to wait for it, and a worker
// that sees the coder waiting for it goes on for a single step.
//
// Measured and dropped: waiting by giving the processor away in a loop (sched_yield) burnt two
// to three times the serial loop's processor time, much of it in the kernel, and collapsed on a
// busy machine; sleeping for a fixed time made compression 1.5-3 times slower; eight workers
// were no faster than six on a binary; running the steps that touch no owned tree as a bit mask
// over 64 steps, and four times the ring and the slots, made no difference.
//
// Not built: threads that each take a stretch of the input instead of a share of the trees,
// starting with empty trees some way before it. That is exact only where their trees have come
// to agree with the serial ones by the stretch's start, and the trees forget their past slowly,
// the big ones slowest (docs/BENCHMARKS.md, "the trees do not settle"): 256 Ki steps before the
// start, the trees that still disagreed held 7% of the next keys of 8 MB of text and 30% of
// 8 MB of machine code, keys that would have to be walked again one stretch after the other.
#include "vintu/detail/match_workers.hpp"

#include <algorithm>
#include <cassert>
#include <new>

#include "vintu/detail/match_finder.hpp"

namespace vintu::detail {

unsigned MatchWorkers::Suggested() {
    // One processor leaves nothing to share; beyond MostWorkers the trees share out unevenly
    // (one tree can hold most of the keys, the zero bytes' in a binary) and every worker still
    // passes over every byte, so more workers cost processor time without gaining speed.
    const unsigned processors = ProcessorCount();
    if (processors < 2) return 0;
    return std::clamp(processors - 1, 2u, MatchWorkers::MostWorkers);
}

void ShareTrees(const std::uint8_t* sample, std::size_t length, unsigned workers,
                std::uint8_t owner[256]) {
    std::uint64_t count[256] = {};
    for (std::size_t i = 0; i < length; ++i)
        ++count[sample[i]];
    count[FillByte] += MaxMatch;  // the strings of spaces before the input
    std::uint8_t order[256];
    for (unsigned b = 0; b < 256; ++b)
        order[b] = static_cast<std::uint8_t>(b);
    std::stable_sort(order, order + 256,
                     [&count](std::uint8_t a, std::uint8_t b) { return count[a] > count[b]; });
    std::uint64_t load[tuning::MostWorkers] = {};
    const unsigned owners = std::clamp(workers, 1u, tuning::MostWorkers);
    for (const std::uint8_t b : order) {
        const auto least = static_cast<unsigned>(std::min_element(load, load + owners) - load);
        owner[b] = static_cast<std::uint8_t>(least);
        load[least] += count[b] + 1;
    }
}

std::unique_ptr<MatchWorkers> MatchWorkers::Create(unsigned asked) {
    if (asked == 0) return nullptr;
    std::unique_ptr<MatchWorkers> workers(new (std::nothrow) MatchWorkers);
    if (workers) workers->workers_ = std::min(asked, MostWorkers);
    return workers;
}

MatchWorkers::~MatchWorkers() {
    stop_.store(true, std::memory_order_seq_cst);
    for (unsigned i = 0; i < workers_; ++i)
        state_[i].bell.Ring();
    for (Worker& worker : threads_)
        worker.thread.Join();
}

void MatchWorkers::Start(void* worker) {
    auto* w = static_cast<Worker*>(worker);
    w->workers->Work(w->me);
}

std::size_t MatchWorkers::RingRoom() const {
    // A worker whose next step is k still needs input byte k + 59 and later; before its first
    // step it needs them all.
    std::uint64_t oldest = shown_;
    for (unsigned i = 0; i < workers_; ++i) {
        const std::uint64_t done = state_[i].done.load(std::memory_order_acquire);
        oldest = std::min(oldest, done == 0 ? 0 : done + (MaxMatch - 1));
    }
    // What is shown and still needed never exceeds the ring.
    assert(shown_ - oldest <= AheadBytes);
    return AheadBytes - static_cast<std::size_t>(shown_ - oldest);
}

std::uint8_t* MatchWorkers::Next(std::size_t& contiguous) {
    const auto at = static_cast<std::size_t>(shown_ & (AheadBytes - 1));
    contiguous = AheadBytes - at;
    assert(contiguous > 0 && at + contiguous <= AheadBytes);
    return ring_ + at;
}

void MatchWorkers::ShowInput(std::size_t count, bool ended) {
    // The workers only move on, so the room can only have grown since the bytes were put in.
    assert(count <= RingRoom());
    shown_ += count;
    if (ended) {
        ended_ = true;
        inputEnded_.store(true, std::memory_order_seq_cst);
    }
    available_.store(shown_, std::memory_order_seq_cst);
    WakeWorkers();
}

void MatchWorkers::CodedUpTo(std::uint64_t k) {
    assert(k >= codedSteps_);
    codedSteps_ = k;
    coded_.store(k, std::memory_order_seq_cst);
    WakeWorkers();
}

void MatchWorkers::WakeWorkers() {
    // Read after the progress was stored: a worker that set its marks too late for this look
    // sees that progress in its own check before it blocks.
    for (unsigned i = 0; i < workers_; ++i) {
        WorkerState& st = state_[i];
        std::uint64_t coded = st.codedMark.load(std::memory_order_seq_cst);
        if (coded == NoMark || codedSteps_ < coded) continue;
        if (!ended_ && shown_ < st.inputMark.load(std::memory_order_seq_cst)) continue;
        if (st.codedMark.compare_exchange_strong(coded, NoMark, std::memory_order_seq_cst))
            st.bell.Ring();
    }
}

bool MatchWorkers::Launch() {
    ShareTrees(ring_, static_cast<std::size_t>(std::min<std::uint64_t>(shown_, AheadBytes)),
               workers_, owner_);
    bool all = true;
    for (unsigned i = 0; i < workers_ && all; ++i) {
        threads_[i].workers = this;
        threads_[i].me = i;
        all = threads_[i].thread.Start(&MatchWorkers::Start, &threads_[i]);
    }
    if (!all) {
        stop_.store(true, std::memory_order_seq_cst);
        for (unsigned i = 0; i < workers_; ++i)
            state_[i].bell.Ring();
        for (Worker& worker : threads_)
            worker.thread.Join();
    }
    return all;
}

void MatchWorkers::ClearCoderMarks() {
    for (unsigned i = 0; i < workers_; ++i)
        state_[i].coderMark.store(NoMark, std::memory_order_relaxed);
}

void MatchWorkers::BlockForMatch(std::uint64_t k, unsigned owner) {
    // Woken once the owner is a batch past k, or as far as the input shown lets it go.
    const std::uint64_t reachable = ended_ ? shown_ : shown_ - (MaxMatch - 1);
    const std::uint64_t mark = std::max(std::min(k + tuning::CoderWakeSteps, reachable), k + 1);
    WorkerState& st = state_[owner];
    st.coderMark.store(mark, std::memory_order_seq_cst);
    const std::uint32_t token = coderBell_.Arm();
    Nudge(owner);
    if (st.done.load(std::memory_order_seq_cst) < mark) coderBell_.Wait(token);
    ClearCoderMarks();
}

void MatchWorkers::BlockForRoom(std::uint64_t shownWanted) {
    // The ring holds each worker's input from its next step + 59 on: the workers short of
    // `need` keep it from taking what is wanted (and a batch more); wait for any of them.
    const std::uint64_t wanted = shownWanted + tuning::RoomWakeBytes;
    const std::uint64_t need =
        wanted > AheadBytes + (MaxMatch - 1) ? wanted - AheadBytes - (MaxMatch - 1) : 1;
    unsigned marked = 0;  // a bit per worker
    for (unsigned i = 0; i < workers_; ++i) {
        if (state_[i].done.load(std::memory_order_seq_cst) < need) {
            state_[i].coderMark.store(need, std::memory_order_seq_cst);
            marked |= 1u << i;
        }
    }
    if (marked != 0) {
        const std::uint32_t token = coderBell_.Arm();
        for (unsigned i = 0; i < workers_; ++i) {
            if (marked >> i & 1) Nudge(i);
        }
        // Sleep only while every one of them is still short (one that got there has rung, or
        // is seen here).
        bool allShort = true;
        for (unsigned i = 0; i < workers_; ++i) {
            if ((marked >> i & 1) == 0) continue;
            if (state_[i].coderMark.load(std::memory_order_seq_cst) == NoMark ||
                state_[i].done.load(std::memory_order_seq_cst) >= need)
                allShort = false;
        }
        if (allShort) coderBell_.Wait(token);
    }
    ClearCoderMarks();
}

void MatchWorkers::Nudge(unsigned worker) {
    // A worker asleep until a whole batch can run may be one the coder now waits for with less
    // than a batch shown (the ring was held back by others when the worker went to sleep, and
    // they have moved on since): wake it to run what it can. A worker that arms after this look
    // sees the coder's mark in its own check, and does not sleep while it can take a step.
    WorkerState& st = state_[worker];
    std::uint64_t coded = st.codedMark.load(std::memory_order_seq_cst);
    if (coded != NoMark &&
        st.codedMark.compare_exchange_strong(coded, NoMark, std::memory_order_seq_cst))
        st.bell.Ring();
}

void MatchWorkers::Publish(unsigned me, std::uint64_t done) {
    WorkerState& st = state_[me];
    st.done.store(done, std::memory_order_seq_cst);
    std::uint64_t mark = st.coderMark.load(std::memory_order_seq_cst);
    if (done >= mark && st.coderMark.compare_exchange_strong(mark, NoMark)) coderBell_.Ring();
}

bool MatchWorkers::MayGo(unsigned me, std::uint64_t k) const {
    const WorkerState& st = state_[me];
    if (stop_.load(std::memory_order_seq_cst)) return true;
    const std::uint64_t coded = st.codedMark.load(std::memory_order_seq_cst);
    if (coded == NoMark) return true;  // the coder has rung
    const std::uint64_t codedNow = coded_.load(std::memory_order_seq_cst);
    const bool ended = inputEnded_.load(std::memory_order_seq_cst);
    const std::uint64_t available = available_.load(std::memory_order_seq_cst);
    if (codedNow >= coded && (ended || available >= st.inputMark.load())) return true;
    // The coder waits for this worker: a single step is reason enough to go on.
    if (st.coderMark.load(std::memory_order_seq_cst) == NoMark) return false;
    return k < codedNow + MatchSlots && (ended ? k < available : k + (MaxMatch - 1) < available);
}

void MatchWorkers::Work(unsigned me) {
    TreeShare share;
    for (unsigned b = 0; b < 256; ++b)
        share.owns[b] = owner_[b] == me;
    InputAhead input{ring_, AheadBytes - 1, UINT64_MAX};
    // The ring was full before the threads started, so the first MaxMatch bytes are there.
    StartShare(share, input, matches_[me]);
    std::uint64_t k = 1;
    Publish(me, k);

    WorkerState& st = state_[me];
    unsigned rounds = 0;
    for (;;) {
        // The end flag first: once it is seen, the count read after it is the final one.
        const bool ended = inputEnded_.load(std::memory_order_acquire);
        const std::uint64_t available = available_.load(std::memory_order_acquire);
        input.length = ended ? available : UINT64_MAX;
        // Step k stores input byte k + 59 when there is one; after the input's end the steps
        // that are left insert nothing.
        std::uint64_t to = ended ? available : available - (MaxMatch - 1);
        to = std::min(to, coded_.load(std::memory_order_acquire) + MatchSlots);
        to = std::min(to, k + tuning::ChunkSteps);
        if (k < to) {
            RunShare(share, input, k, to, matches_[me], MatchSlots - 1);
            k = to;
            Publish(me, k);
            rounds = 0;
            continue;
        }
        if ((ended && k >= available) || stop_.load(std::memory_order_relaxed)) return;
        if (++rounds <= tuning::SpinRounds) {
            SpinPause();
            continue;
        }
        // Woken once a batch of steps can run: their slots free and their input shown.
        const std::uint64_t batchEnd = k + tuning::WorkerWakeSteps;
        st.inputMark.store(batchEnd + (MaxMatch - 1), std::memory_order_seq_cst);
        st.codedMark.store(batchEnd > MatchSlots ? batchEnd - MatchSlots : 0,
                           std::memory_order_seq_cst);
        const std::uint32_t token = st.bell.Arm();
        if (!MayGo(me, k)) st.bell.Wait(token);
        st.codedMark.store(NoMark, std::memory_order_seq_cst);
        rounds = 0;
    }
}

}  // namespace vintu::detail

// The match workers' threads: how the trees are shared out, the loop each worker runs, and the
// hand-over of input bytes and matches between the workers and the compressor loop.
#include "vintu/detail/match_workers.hpp"

#include <algorithm>
#include <new>

#include "vintu/detail/match_finder.hpp"

namespace vintu::detail {

std::atomic<unsigned> MatchWorkers::workerCount{0};

namespace {

// Steps a worker runs between two reports of its progress.
constexpr std::uint64_t ChunkSteps = 256;

}  // namespace

unsigned MatchWorkers::Suggested() {
    // One processor leaves nothing to share; beyond six workers the trees share out unevenly
    // (one tree can hold most of the keys, the zero bytes' in a binary) and every worker still
    // passes over every byte: eight were no faster on a binary than six, and on text 5% faster
    // for a quarter more processor time.
    const unsigned processors = ProcessorCount();
    if (processors < 2) return 0;
    return std::clamp(processors - 1, 2u, MatchWorkers::MostWorkers);
}

std::unique_ptr<MatchWorkers> MatchWorkers::Create(unsigned wanted) {
    if (wanted == 0) return nullptr;
    const unsigned chosen = MatchWorkers::workerCount.load();
    wanted = std::min(chosen != 0 ? chosen : wanted, MatchWorkers::MostWorkers);
    std::unique_ptr<MatchWorkers> workers(new (std::nothrow) MatchWorkers);
    if (workers) workers->workers_ = wanted;
    return workers;
}

MatchWorkers::~MatchWorkers() {
    stop_.store(true, std::memory_order_relaxed);
    for (Worker& worker : threads_)
        worker.thread.Join();
}

void* MatchWorkers::Start(void* worker) {
    auto* w = static_cast<Worker*>(worker);
    w->workers->Work(w->me);
    return nullptr;
}

std::size_t MatchWorkers::Room() const {
    // A worker whose next step is k still needs input byte k + 59 and later; before its first
    // step it needs them all.
    std::uint64_t oldest = supplied_;
    for (unsigned i = 0; i < workers_; ++i) {
        const std::uint64_t done = state_[i].done.load(std::memory_order_acquire);
        oldest = std::min(oldest, done == 0 ? 0 : done + (MaxMatch - 1));
    }
    return AheadBytes - static_cast<std::size_t>(supplied_ - oldest);
}

std::uint8_t* MatchWorkers::Next(std::size_t& contiguous) {
    const auto at = static_cast<std::size_t>(supplied_ & (AheadBytes - 1));
    contiguous = AheadBytes - at;
    return ring_ + at;
}

void MatchWorkers::Supply(std::size_t count, bool ended) {
    supplied_ += count;
    available_.store(supplied_, std::memory_order_release);
    if (ended) {
        ended_ = true;
        inputEnded_.store(true, std::memory_order_release);
    }
}

bool MatchWorkers::Launch() {
    // Each first byte's tree goes to the worker with the least to do so far, the most frequent
    // bytes first, so that the workers get about as many insertions each.
    std::uint64_t count[256] = {};
    const auto seen = static_cast<std::size_t>(std::min<std::uint64_t>(supplied_, AheadBytes));
    for (std::size_t i = 0; i < seen; ++i)
        ++count[ring_[i]];
    count[FillByte] += MaxMatch;  // the strings of spaces before the input
    std::uint8_t order[256];
    for (unsigned b = 0; b < 256; ++b)
        order[b] = static_cast<std::uint8_t>(b);
    std::stable_sort(order, order + 256,
                     [&count](std::uint8_t a, std::uint8_t b) { return count[a] > count[b]; });
    std::uint64_t load[MostWorkers] = {};
    for (const std::uint8_t b : order) {
        const auto least = static_cast<unsigned>(std::min_element(load, load + workers_) - load);
        owner_[b] = static_cast<std::uint8_t>(least);
        load[least] += count[b] + 1;
    }

    bool all = true;
    for (unsigned i = 0; i < workers_ && all; ++i) {
        threads_[i].workers = this;
        threads_[i].me = i;
        all = threads_[i].thread.Start(&MatchWorkers::Start, &threads_[i]);
    }
    if (!all) {
        stop_.store(true, std::memory_order_relaxed);
        for (Worker& worker : threads_)
            worker.thread.Join();
    }
    return all;
}

void MatchWorkers::Pause() {
    Spin(spins_);
}

void MatchWorkers::Work(unsigned me) {
    TreeShare share;
    for (unsigned b = 0; b < 256; ++b)
        share.owns[b] = owner_[b] == me;
    InputAhead input{ring_, AheadBytes - 1, UINT64_MAX};
    // The ring was full before the threads started, so the first MaxMatch bytes are there.
    StartShare(share, input, matches_[me]);
    std::uint64_t k = 1;
    state_[me].done.store(k, std::memory_order_release);

    unsigned spins = 0;
    for (;;) {
        // The end flag first: once it is seen, the count read after it is the final one.
        const bool ended = inputEnded_.load(std::memory_order_acquire);
        const std::uint64_t available = available_.load(std::memory_order_acquire);
        input.length = ended ? available : UINT64_MAX;
        // Step k stores input byte k + 59 when there is one; after the input's end the steps
        // that are left insert nothing.
        std::uint64_t to = ended ? available : available - (MaxMatch - 1);
        to = std::min(to, coded_.load(std::memory_order_acquire) + MatchSlots);
        to = std::min(to, k + ChunkSteps);
        if (k < to) {
            RunShare(share, input, k, to, matches_[me], MatchSlots - 1);
            k = to;
            state_[me].done.store(k, std::memory_order_release);
            spins = 0;
            continue;
        }
        if ((ended && k >= available) || stop_.load(std::memory_order_relaxed)) return;
        Spin(spins);
    }
}

}  // namespace vintu::detail

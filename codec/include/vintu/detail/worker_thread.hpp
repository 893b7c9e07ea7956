// SPDX-License-Identifier: MIT
// The threads the codec runs beside the caller's, and how they wait for each other. This small
// unit keeps every call that depends on the platform: how many processors the process may use,
// the pause inside a short spin, and the threads themselves (the C++ standard library's).
//
// A wait first polls for a bounded number of rounds, then blocks on a Doorbell: the waiter says
// how far the other side must get before it is worth waking (so that it is woken once for a
// batch of work, not for every small step), and the other side rings only when it passes that
// mark. Nothing spins without bound and nothing gives its processor away in a loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vintu::detail {

// The processors this process may run on (a container or a pinned job restricts them).
unsigned ProcessorCount();

// One round of a short spin: tells the processor that this thread waits for another.
void SpinPause();

// A blocking wake-up between two threads, free of lost wake-ups: the waiter calls Arm, checks
// again whether it still has to wait, and only then Wait(token); the ringer publishes its
// progress before it calls Ring. Arm and Ring order themselves through sequentially consistent
// accesses: either the ringer sees the waiter armed, or the waiter's check sees the progress.
class Doorbell {
  public:
    std::uint32_t Arm() { return rings_.load(std::memory_order_seq_cst); }
    void Wait(std::uint32_t token) { rings_.wait(token, std::memory_order_seq_cst); }
    void Ring() {
        rings_.fetch_add(1, std::memory_order_seq_cst);
        rings_.notify_all();
    }

  private:
    std::atomic<std::uint32_t> rings_{0};
};

class WorkerThread {
  public:
    // Runs body(argument) on a thread of its own; false if none can be started.
    bool Start(void (*body)(void*), void* argument);
    // Waits for the thread to end, if one was started.
    void Join();

  private:
    std::thread thread_;
};

}  // namespace vintu::detail

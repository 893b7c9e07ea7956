// The threads the codec runs beside the caller's: how many processors there are to share, a
// short wait that gives the processor away when it drags on, and a thread started without any
// allocation of the C++ runtime's (which would give each thread a memory arena when it ends).
#pragma once

#include <pthread.h>

namespace vintu::detail {

unsigned ProcessorCount();

// One round of waiting for another thread: a pause at first, then the processor given away.
void Spin(unsigned& spins);

class WorkerThread {
  public:
    // Runs body(argument) on a thread of its own; false if none can be started.
    bool Start(void* (*body)(void*), void* argument);
    // Waits for the thread to end, if one was started.
    void Join();

  private:
    pthread_t thread_{};
    bool started_ = false;
};

}  // namespace vintu::detail

// SPDX-License-Identifier: MIT
// How many match workers a compression run asks the codec for. The tool has no settings, so it
// decides by itself, and it must never make a run slower than one processor would, nor make
// several runs at once (xargs -P, make -j) slower than the same runs each on a core of its own.
// Workers pay only on a long input with processors to spare: each costs a thread start, every
// worker passes over every byte, and a worker that must share its processor with another job
// makes the coder wait for it. So the choice is serial whenever there is doubt.
#pragma once

#include <cstdint>

namespace vintu::tool {

// What the tool can see of its run and of the machine when it starts.
struct MachineView {
    std::int64_t inputBytes = -1;  // the input's length, -1 when it is not a regular file
    unsigned allowed = 1;          // processors this process may run on
    bool loadKnown = false;        // whether the two figures below could be read
    unsigned othersRunning = 0;    // tasks ready to run right now, besides this one
    double recentLoad = 0;         // the machine's load averaged over the last minute
};

// The smallest input worth the workers' start-up.
inline constexpr std::int64_t WorkersFromBytes = std::int64_t{4} << 20;

// The rule: 0 (serial) for a short or unknown input or an unknown load; otherwise four workers
// when the processors this run may use, less the busier of the two load figures, leave room for
// the coder, the four and one to spare, and 0 when they do not.
unsigned ChooseWorkers(const MachineView& view);

// The view for an input of inputBytes (-1: not a regular file), from the processor affinity and
// /proc/loadavg; without them it says the load is unknown.
MachineView LookAtMachine(std::int64_t inputBytes);

}  // namespace vintu::tool

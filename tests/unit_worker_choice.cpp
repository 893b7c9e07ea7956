// SPDX-License-Identifier: MIT
// The tool's choice of match workers: serial unless the input is long, the load is known and
// enough of the processors this run may use are free; and the look at the machine it rests on.
#include <gtest/gtest.h>

#include "worker_choice.hpp"

namespace {

using vintu::tool::ChooseWorkers;
using vintu::tool::LookAtMachine;
using vintu::tool::MachineView;
using vintu::tool::WorkersFromBytes;

constexpr std::int64_t Large = std::int64_t{24} << 20;

MachineView View(std::int64_t bytes, unsigned allowed, unsigned others, double load,
                 bool known = true) {
    MachineView view;
    view.inputBytes = bytes;
    view.allowed = allowed;
    view.othersRunning = others;
    view.recentLoad = load;
    view.loadKnown = known;
    return view;
}

TEST(WorkerChoice, SerialUnlessLongInputAndProcessorsFree) {
    struct Case {
        const char* name;
        MachineView view;
        unsigned workers;
    };
    const Case cases[] = {
        {"idle machine, long input", View(Large, 15, 0, 0.2), 4},
        {"just long enough", View(WorkersFromBytes, 15, 0, 0), 4},
        {"one byte too short", View(WorkersFromBytes - 1, 15, 0, 0), 0},
        {"not a regular file", View(-1, 15, 0, 0), 0},
        {"load unknown", View(Large, 15, 0, 0, false), 0},
        {"pinned to one processor", View(Large, 1, 0, 0), 0},
        {"two processors", View(Large, 2, 0, 0), 0},
        {"coder, four and one spare", View(Large, 6, 0, 0), 4},
        {"one short of that", View(Large, 5, 0, 0), 0},
        {"others ready to run now", View(Large, 15, 10, 0.1), 0},
        {"others, with room left", View(Large, 15, 9, 0.1), 4},
        // Runs started together: each sees the others running before the average shows them.
        {"a batch just started", View(Large, 15, 14, 0.0), 0},
        {"a busy minute", View(Large, 15, 0, 10.4), 0},
        {"a lighter minute", View(Large, 15, 0, 9.4), 4},
        {"far more load than processors", View(Large, 15, 0, 1e9), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseWorkers(c.view), c.workers) << c.name;
    }
}

TEST(WorkerChoice, TheMachineIsLookedAtOnlyForALongInput) {
    const MachineView shortInput = LookAtMachine(WorkersFromBytes - 1);
    EXPECT_FALSE(shortInput.loadKnown);
    EXPECT_EQ(ChooseWorkers(shortInput), 0u);
#if defined(__linux__)
    // /proc/loadavg is there on Linux: its figures are read, and this process is not counted
    // among the others.
    const MachineView longInput = LookAtMachine(Large);
    EXPECT_TRUE(longInput.loadKnown);
    EXPECT_GE(longInput.allowed, 1u);
    EXPECT_GE(longInput.recentLoad, 0.0);
    EXPECT_LT(longInput.othersRunning, 1u << 20);
#endif
}

}  // namespace

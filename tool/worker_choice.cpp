// SPDX-License-Identifier: MIT
// The tool's choice of match workers: the rule, and the look at the machine it rests on.
#include "worker_choice.hpp"

#include <algorithm>
#include <cmath>

#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace vintu::tool {
namespace {
// Four workers: on 8 MB of text or of a binary in memory, on eight processors of the shared
// machine, they took 0.27-0.33 s against 0.46-0.49 s for the serial loop, for 2.5-3 times its
// processor time; six were no faster and took 20-40% more processor time, two were barely faster
// than the serial loop for twice its processor time.
constexpr unsigned Workers = 4;
// Processors left free besides this run's coder and its workers, for whatever else starts.
constexpr unsigned Spare = 1;
}  // namespace

unsigned ChooseWorkers(const MachineView& view) {
    if (view.inputBytes < WorkersFromBytes || !view.loadKnown) return 0;
    // The load average lags (a batch of runs started together does not show in it yet), the
    // count of tasks ready to run is a single glance: the busier of the two decides.
    const double averaged = std::max(0.0, std::floor(view.recentLoad + 0.5));
    const unsigned busy =
        std::max(view.othersRunning, static_cast<unsigned>(std::min(averaged, 4096.0)));
    const unsigned free = view.allowed > busy ? view.allowed - busy : 0;
    return free >= 1 + Workers + Spare ? Workers : 0;
}

MachineView LookAtMachine(std::int64_t inputBytes) {
    MachineView view;
    view.inputBytes = inputBytes;
#if defined(__linux__)
    if (inputBytes < WorkersFromBytes) return view;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        view.allowed = static_cast<unsigned>(CPU_COUNT(&allowed));
    // "0.52 0.58 0.59 3/312 4711": the averages, then the tasks ready to run (this one
    // among them) over all tasks. Read with plain calls, which ask for no memory.
    const int file = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (file < 0) return view;
    char text[128];
    const ssize_t got = read(file, text, sizeof text - 1);
    close(file);
    if (got <= 0) return view;
    text[got] = '\0';
    char* end = nullptr;
    const double load = std::strtod(text, &end);
    if (end == text) return view;
    // Skip the two longer averages to the running count.
    char* at = end;
    for (int field = 0; field < 2; ++field) {
        std::strtod(at, &end);
        if (end == at) return view;
        at = end;
    }
    const long running = std::strtol(at, &end, 10);
    if (end == at || *end != '/' || running < 1) return view;
    view.recentLoad = load;
    view.othersRunning = static_cast<unsigned>(running - 1);
    view.loadKnown = true;
#endif
    return view;
}

}  // namespace vintu::tool

// SPDX-License-Identifier: MIT
// Two builds of the codec in one process, timed call by call (bench/alternate.sh links them).
//
// On a shared machine the speed of a processor moves from one second to the next by more than
// most changes do, and two programs run one after the other each meet a different machine. Here
// the two builds take turns: a stretch of calls of one, then the same of the other (the order
// swapped every pair), each stretch a few tens of milliseconds, so that both meet the same
// machine within each pair. Each pair gives a ratio, after over before; their median and
// quartiles are the result, beside the medians and the fastest stretch of each build. Times are
// the calling thread's processor time (the codec starts no thread unless asked), with the wall
// time's median ratio beside it.
//
// Before any timing, each file is compressed by both and the two files must agree byte for byte,
// and each build must restore the other's file to the input: a change that alters the output is
// not a speed-up.
//
//   alternate_calls MODES PAIRS FILE...    MODES: c (vintu_pack), d (vintu_unpack), or cd
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vintu/vintu.h"

// The builds' C interfaces, renamed by bench/alternate.sh.
extern "C" {
decltype(vintu_pack) before_vintu_pack;
decltype(vintu_pack) after_vintu_pack;
decltype(vintu_unpack) before_vintu_unpack;
decltype(vintu_unpack) after_vintu_unpack;
decltype(vintu_pack_bound) before_vintu_pack_bound;
}

namespace {

using Bytes = std::vector<unsigned char>;

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Build {
    decltype(vintu_pack)* pack;
    decltype(vintu_unpack)* unpack;
};

constexpr Build Before{before_vintu_pack, before_vintu_unpack};
constexpr Build After{after_vintu_pack, after_vintu_unpack};

double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

bool Pack(const Build& build, const Bytes& input, Bytes& packed) {
    packed.resize(before_vintu_pack_bound(input.size()));
    std::size_t size = 0;
    if (build.pack(input.data(), input.size(), packed.data(), packed.size(), &size, nullptr) !=
        VINTU_OK)
        return false;
    packed.resize(size);
    return true;
}

bool Unpack(const Build& build, const Bytes& packed, Bytes& restored, std::size_t size) {
    restored.resize(size + 1);
    std::size_t got = 0;
    return build.unpack(packed.data(), packed.size(), restored.data(), restored.size(), &got,
                        nullptr) == VINTU_OK &&
           got == size;
}

// Times one mode of one file; returns false when a call fails.
bool TimeMode(const char* name, char mode, int pairs, const Bytes& input, const Bytes& packed) {
    Bytes out(std::max(before_vintu_pack_bound(input.size()), input.size() + 1));
    auto call = [&](const Build& build) {
        std::size_t size = 0;
        return mode == 'c' ? build.pack(input.data(), input.size(), out.data(), out.size(), &size,
                                        nullptr) == VINTU_OK
                           : build.unpack(packed.data(), packed.size(), out.data(), out.size(),
                                          &size, nullptr) == VINTU_OK;
    };
    // A stretch of about 30 ms of the before build sets the calls in each, found from three calls
    // after one of each build, rounded: one call, truncated, made the stretches of the files that
    // take 9-15 ms a call anything from 9 to 36 ms.
    if (!call(Before) || !call(After)) return false;
    const double t0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < 3; ++i)
        if (!call(Before)) return false;
    const double one = std::max((Seconds(CLOCK_THREAD_CPUTIME_ID) - t0) / 3, 1e-6);
    const int calls = std::clamp(static_cast<int>(0.03 / one + 0.5), 1, 1000);

    struct Times {
        std::vector<double> cpu, wall;
    } before, after;
    std::vector<double> cpuRatio, wallRatio;
    bool ok = true;
    auto stretch = [&](const Build& build, Times& times) {
        const double c0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
        const double w0 = Seconds(CLOCK_MONOTONIC);
        for (int i = 0; i < calls; ++i)
            ok = call(build) && ok;
        times.wall.push_back((Seconds(CLOCK_MONOTONIC) - w0) / calls);
        times.cpu.push_back((Seconds(CLOCK_THREAD_CPUTIME_ID) - c0) / calls);
    };
    for (int p = 0; p < pairs; ++p) {
        if (p % 2 == 0) {
            stretch(Before, before);
            stretch(After, after);
        } else {
            stretch(After, after);
            stretch(Before, before);
        }
        cpuRatio.push_back(after.cpu.back() / before.cpu.back());
        wallRatio.push_back(after.wall.back() / before.wall.back());
    }
    if (!ok) return false;
    std::printf(
        "%-16s %-8s before %8.3f ms (fastest %8.3f)  after %8.3f ms (fastest %8.3f)  "
        "after/before %.3f (quartiles %.3f-%.3f, fastest %.3f; wall %.3f)  %d pairs of %d "
        "calls\n",
        name, mode == 'c' ? "compress" : "restore", Quantile(before.cpu, 0.5) * 1e3,
        Quantile(before.cpu, 0) * 1e3, Quantile(after.cpu, 0.5) * 1e3, Quantile(after.cpu, 0) * 1e3,
        Quantile(cpuRatio, 0.5), Quantile(cpuRatio, 0.25), Quantile(cpuRatio, 0.75),
        Quantile(after.cpu, 0) / Quantile(before.cpu, 0), Quantile(wallRatio, 0.5), pairs, calls);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: alternate_calls c|d|cd PAIRS FILE...\n");
        return 2;
    }
    const std::string modes = argv[1];
    const int pairs = std::max(1, std::atoi(argv[2]));
    if (modes.empty() || modes.find_first_not_of("cd") != std::string::npos) {
        std::fprintf(stderr, "modes are c (compress) and d (restore), not %s\n", argv[1]);
        return 2;
    }
    int status = 0;
    for (int f = 3; f < argc; ++f) {
        std::ifstream in(argv[f], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[f]);
            return 2;
        }
        const Bytes input((std::istreambuf_iterator<char>(in)), {});
        Bytes packedBefore, packedAfter, restored;
        if (!Pack(Before, input, packedBefore) || !Pack(After, input, packedAfter)) {
            std::fprintf(stderr, "%s: a build failed to compress\n", argv[f]);
            return 1;
        }
        if (packedBefore != packedAfter) {
            std::fprintf(stderr, "%s: the two builds write different files\n", argv[f]);
            return 1;
        }
        for (const Build& build : {Before, After}) {
            if (!Unpack(build, packedBefore, restored, input.size()) ||
                !std::equal(input.begin(), input.end(), restored.begin())) {
                std::fprintf(stderr, "%s: a build does not restore the input\n", argv[f]);
                return 1;
            }
        }
        std::string name = argv[f];
        name = name.substr(name.find_last_of('/') + 1);
        for (const char mode : modes) {
            if (!TimeMode(name.c_str(), mode, pairs, input, packedBefore)) {
                std::fprintf(stderr, "%s: a timed call failed\n", argv[f]);
                status = 1;
            }
        }
    }
    return status;
}

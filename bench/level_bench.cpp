// SPDX-License-Identifier: MIT
// The compression levels side by side, in one process: every level asked for and gzip run in
// turn, round after round (interleaved), each stream restored and compared with its input. For
// each file and level (each round starting at the next level) it prints the stream's size against
// level 6's, the median compress time (wall and processor, the processor time of the whole process,
// threads included), and the median restore time. gzip runs as a child process reading the file and
// writing to /dev/null; its processor time is the child's.
//
//   vintu_level_bench [--rounds N] [--workers W] [--levels 1,6,9] [--gzip] FILE...
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vintu/vintu.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

double Now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Times {
    std::vector<double> wall, cpu, restore;
    std::size_t size = 0;
};

// gzip -6 of the file, as a child: wall and processor seconds.
void RunGzip(const std::string& path, double& wall, double& cpu) {
    const double start = Now(CLOCK_MONOTONIC);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(path.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        execlp("gzip", "gzip", "-6", "-c", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    wall = Now(CLOCK_MONOTONIC) - start;
    cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "gzip failed on %s\n", path.c_str());
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    unsigned workers = 0;
    bool gzip = false;
    std::vector<int> levels{1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--workers" && i + 1 < argc) {
            workers = static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (arg == "--levels" && i + 1 < argc) {
            levels.clear();
            for (const char* p = argv[++i]; *p != 0;) {
                levels.push_back(std::atoi(p));
                while (*p != 0 && *p != ',')
                    ++p;
                if (*p == ',') ++p;
            }
        } else if (arg == "--gzip") {
            gzip = true;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr,
                     "usage: vintu_level_bench [--rounds N] [--workers W] [--levels 1,6,9] "
                     "[--gzip] FILE...\n");
        return 2;
    }

    std::printf("rounds %d, workers %u; times are medians in seconds\n", rounds, workers);
    std::printf("%-24s %5s %12s %8s %8s %8s %8s %9s\n", "file", "level", "bytes", "vs 6", "wall",
                "cpu", "MB/s", "restore");
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        const Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<Times> times(levels.size());
        std::vector<double> gzipWall, gzipCpu;
        // One call untimed, so that no level pays for the first touch of the memory.
        (void)vintu::CompressBytes(input, {workers, levels[0]});
        for (int r = 0; r < rounds; ++r) {
            // Each round starts one level further on, so that each level follows each other.
            for (std::size_t k = 0; k < levels.size(); ++k) {
                const std::size_t l = (k + static_cast<std::size_t>(r)) % levels.size();
                const double w0 = Now(CLOCK_MONOTONIC);
                const double c0 = Now(CLOCK_PROCESS_CPUTIME_ID);
                const Bytes stream = vintu::CompressBytes(input, {workers, levels[l]});
                const double c1 = Now(CLOCK_PROCESS_CPUTIME_ID);
                const double w1 = Now(CLOCK_MONOTONIC);
                const Bytes back =
                    vintu::UncompressBytes(stream, static_cast<std::int32_t>(input.size()));
                const double w2 = Now(CLOCK_MONOTONIC);
                if (back != input) {
                    std::fprintf(stderr, "%s: level %d does not restore\n", path.c_str(),
                                 levels[l]);
                    return 1;
                }
                times[l].wall.push_back(w1 - w0);
                times[l].cpu.push_back(c1 - c0);
                times[l].restore.push_back(w2 - w1);
                times[l].size = stream.size();
            }
            if (gzip) {
                double wall = 0;
                double cpu = 0;
                RunGzip(path, wall, cpu);
                gzipWall.push_back(wall);
                gzipCpu.push_back(cpu);
            }
        }
        std::size_t exact = 0;
        for (std::size_t l = 0; l < levels.size(); ++l)
            if (levels[l] == vintu::DefaultLevel) exact = times[l].size;
        const std::string name = path.substr(path.find_last_of('/') + 1);
        for (std::size_t l = 0; l < levels.size(); ++l) {
            const double wall = Median(times[l].wall);
            std::printf(
                "%-24s %5d %12zu %8.4f %8.4f %8.4f %8.2f %9.4f\n", name.c_str(), levels[l],
                times[l].size,
                exact != 0 ? static_cast<double>(times[l].size) / static_cast<double>(exact) : 0.0,
                wall, Median(times[l].cpu), static_cast<double>(input.size()) / wall / 1e6,
                Median(times[l].restore));
        }
        if (gzip) {
            const double wall = Median(gzipWall);
            std::printf("%-24s %5s %12s %8s %8.4f %8.4f %8.2f\n", name.c_str(), "gzip", "", "",
                        wall, Median(gzipCpu), static_cast<double>(input.size()) / wall / 1e6);
        }
        std::fflush(stdout);
    }
    return 0;
}

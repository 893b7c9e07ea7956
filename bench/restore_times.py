#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times `vintu -d -c` on whole files, interleaved: each round restores every file in turn,
starting one file further on than the round before, and each file's time is the median over the
rounds of the restoring process's processor seconds (from wait4), wall seconds beside them.

    bench/restore_times.py VINTU ROUNDS FILE.v...
"""
import os
import statistics
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    vintu, rounds, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    times = {f: [] for f in files}
    for r in range(rounds):
        for f in files[r % len(files):] + files[:r % len(files)]:
            start = time.perf_counter()
            child = subprocess.Popen([vintu, "-d", "-c", f], stdout=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            if status != 0:
                sys.exit(f"restore_times.py: {vintu} -d -c {f} failed")
            times[f].append((usage.ru_utime + usage.ru_stime, time.perf_counter() - start))
    for f in files:
        cpu = statistics.median(t[0] for t in times[f])
        wall = statistics.median(t[1] for t in times[f])
        print(f"{f:<28} cpu {cpu:.4f} s  wall {wall:.4f} s")


if __name__ == "__main__":
    main()

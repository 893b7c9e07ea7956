#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures time and compressed size for vintu's levels and its peers' levels, as a table.

Each program compresses and restores the given files (their total is what is reported); the
runs are interleaved across the programs and the median of RUNS is kept. Times are processor
time (user + system, what a single core would spend) and wall time; the peak is the largest
resident size of one run on any of the files (through GNU time, 0 without it). Programs that are not
installed are left out and named on standard error. The table (tab-separated, one row per
program and level) is what bench/plot_speed.py draws.

    bench/speed_table.py --vintu build/release/tool/vintu --out docs/speed.tsv FILE...
    RUNS=7 LEVELS=1,6,9 bench/speed_table.py ...

Only the Python standard library is used.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# tool, level label, compress argv, restore argv ({i} input, {o} output); those without {o}
# write to standard output, which is redirected to {o}.
PEERS = [
    ("gzip", "1", ["gzip", "-1", "-c", "{i}"], ["gzip", "-d", "-c", "{i}"]),
    ("gzip", "6", ["gzip", "-6", "-c", "{i}"], ["gzip", "-d", "-c", "{i}"]),
    ("gzip", "9", ["gzip", "-9", "-c", "{i}"], ["gzip", "-d", "-c", "{i}"]),
    ("zstd", "3", ["zstd", "-3", "-q", "-c", "{i}"], ["zstd", "-d", "-q", "-c", "{i}"]),
    ("zstd", "19", ["zstd", "-19", "-q", "-c", "{i}"], ["zstd", "-d", "-q", "-c", "{i}"]),
    ("xz", "6", ["xz", "-6", "-c", "{i}"], ["xz", "-d", "-c", "{i}"]),
    ("lz4", "1", ["lz4", "-1", "-q", "-c", "{i}"], ["lz4", "-d", "-q", "-c", "{i}"]),
    ("bzip2", "9", ["bzip2", "-9", "-c", "{i}"], ["bzip2", "-d", "-c", "{i}"]),
]
COLUMNS = ["tool", "level", "bytes", "original", "c_cpu", "c_wall", "x_cpu", "x_wall",
           "c_peak_kib", "x_peak_kib"]


def command(argv, src, dst):
    fill = [a.replace("{i}", src).replace("{o}", dst) for a in argv]
    return fill, "{o}" not in " ".join(argv)


def run_once(argv, src, dst):
    """Runs argv; returns (wall seconds, processor seconds) of the child."""
    fill, to_stdout = command(argv, src, dst)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(dst if to_stdout else os.devnull, "wb") as out:
        subprocess.run(fill, stdout=out, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def peak_kib(argv, src, dst):
    """The child's peak resident size, through GNU time: a child of this interpreter would
    count the interpreter's own pages, which it holds until its exec. 0 without GNU time."""
    if not os.access("/usr/bin/time", os.X_OK):
        return 0
    fill, to_stdout = command(argv, src, dst)
    with tempfile.NamedTemporaryFile("r") as report, \
            open(dst if to_stdout else os.devnull, "wb") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + fill, stdout=out,
                       stderr=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def measure(programs, files, runs, work):
    """Returns {(tool, level): dict(bytes, c_wall, c_cpu, x_wall, x_cpu)} summed over files."""
    keys = [(tool, level) for tool, level, _, _ in programs]
    samples = {k: {"c_wall": [], "c_cpu": [], "x_wall": [], "x_cpu": []} for k in keys}
    sizes = {k: 0 for k in keys}
    peaks = {k: [0, 0] for k in keys}
    for run in range(runs):
        totals = {k: [0.0, 0.0, 0.0, 0.0] for k in keys}
        for index, path in enumerate(files):
            for tool, level, compress, restore in programs:
                key = (tool, level)
                packed = os.path.join(work, f"{index}.packed")
                back = os.path.join(work, f"{index}.back")
                cw, cc = run_once(compress, path, packed)
                xw, xc = run_once(restore, packed, back)
                if run == 0:
                    peaks[key] = [max(peaks[key][0], peak_kib(compress, path, packed)),
                                  max(peaks[key][1], peak_kib(restore, packed, back))]
                with open(path, "rb") as a, open(back, "rb") as b:
                    if a.read() != b.read():
                        sys.exit(f"speed_table.py: {tool} -{level} did not restore {path}")
                if run == 0:
                    sizes[key] += os.path.getsize(packed)
                t = totals[key]
                t[0] += cw
                t[1] += cc
                t[2] += xw
                t[3] += xc
        for key, t in totals.items():
            for name, value in zip(("c_wall", "c_cpu", "x_wall", "x_cpu"), t):
                samples[key][name].append(value)
    return {k: dict(bytes=sizes[k], c_peak=peaks[k][0], x_peak=peaks[k][1],
                    **{n: statistics.median(v) for n, v in s.items()})
            for k, s in samples.items()}


def vintu_programs(vintu, levels):
    """vintu's rows, every level through the option form to standard output as the peers run
    (the fixed form writes in 4 KiB blocks and draws its marks, which cost 20-25% more processor
    time restoring the same stream); a tool without the option form gives level 6 alone, through
    the fixed form."""
    has_options = subprocess.run([vintu, "--version"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL).returncode == 0
    if not has_options:
        print("speed_table.py: this vintu has no option form; level 6 alone", file=sys.stderr)
        return [("vintu", "6", [vintu, "e", "{i}", "{o}"], [vintu, "d", "{i}", "{o}"])]
    return [("vintu", str(level), [vintu, f"-{level}", "-c", "{i}"], [vintu, "-d", "-c", "{i}"])
            for level in sorted(levels)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vintu", required=True, help="the vintu binary")
    parser.add_argument("--out", required=True, help="the table to write")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    runs = int(os.environ.get("RUNS", "5"))
    levels = [int(v) for v in os.environ.get("LEVELS", "1,2,3,4,5,6,7,8,9").split(",")]
    programs = vintu_programs(os.path.abspath(args.vintu), levels)
    for peer in PEERS:
        if shutil.which(peer[2][0]):
            programs.append(peer)
        else:
            print(f"speed_table.py: {peer[2][0]} is not installed, left out", file=sys.stderr)
    files = [f for f in args.files if os.path.isfile(f) and os.path.getsize(f) > 0]
    original = sum(os.path.getsize(f) for f in files)
    with tempfile.TemporaryDirectory() as work:
        results = measure(programs, files, runs, work)
    with open(args.out, "w", encoding="ascii") as f:
        f.write(f"# {len(files)} files, {original} bytes; median of {runs} interleaved runs; "
                f"{len(os.sched_getaffinity(0))} processor(s) this run may use\n")
        f.write("\t".join(COLUMNS) + "\n")
        for (tool, level), r in results.items():
            f.write(f"{tool}\t{level}\t{r['bytes']}\t{original}\t{r['c_cpu']:.4f}\t"
                    f"{r['c_wall']:.4f}\t{r['x_cpu']:.4f}\t{r['x_wall']:.4f}\t{r['c_peak']}\t"
                    f"{r['x_peak']}\n")
    for (tool, level), r in results.items():
        print(f"{tool:6} -{level:3} {100.0 * r['bytes'] / original:6.2f}%  compress "
              f"{r['c_cpu']:.3f} s cpu {r['c_wall']:.3f} s wall  restore {r['x_cpu']:.3f} s cpu "
              f"{r['x_wall']:.3f} s wall  peak {r['c_peak']} / {r['x_peak']} KiB")
    print(f"table written to {args.out}")


if __name__ == "__main__":
    main()

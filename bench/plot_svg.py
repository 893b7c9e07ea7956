#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws time against compressed size for vintu and its peers, as one SVG file.

Each program compresses and restores the given files (their total is what is plotted); the runs
are interleaved across the programs and the median of RUNS is kept. Two panels share the size
axis: compression and restoration, each as processor time (user + system, what a single core
would spend) and wall time beside it (hollow marks), so a program that uses more than one core
shows both. Programs that are not installed are left out and named on standard error.

    bench/plot_svg.py --vintu build/ci/tool/vintu --out docs/speed.svg tests/corpus/*
    RUNS=7 bench/plot_svg.py ...

Only the Python standard library is used.
"""

import argparse
import math
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# name, compress argv, restore argv ({i} input, {o} output); those that write to standard
# output get it redirected to {o}.
PEERS = [
    ("gzip -6", ["gzip", "-6", "-c", "{i}"], ["gzip", "-d", "-c", "{i}"]),
    ("zstd -3", ["zstd", "-3", "-q", "-c", "{i}"], ["zstd", "-d", "-q", "-c", "{i}"]),
    ("xz -6", ["xz", "-6", "-c", "{i}"], ["xz", "-d", "-c", "{i}"]),
    ("lz4", ["lz4", "-1", "-q", "-c", "{i}"], ["lz4", "-d", "-q", "-c", "{i}"]),
    ("bzip2 -9", ["bzip2", "-9", "-c", "{i}"], ["bzip2", "-d", "-c", "{i}"]),
]
COLOURS = {"vintu": "#d62728", "gzip -6": "#1f77b4", "zstd -3": "#2ca02c", "xz -6": "#9467bd",
           "lz4": "#ff7f0e", "bzip2 -9": "#8c564b"}


def run_once(argv, src, dst):
    """Runs argv; returns (wall seconds, processor seconds) of the child."""
    fill = [a.replace("{i}", src).replace("{o}", dst) for a in argv]
    to_stdout = "{o}" not in " ".join(argv)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(dst if to_stdout else os.devnull, "wb") as out:
        subprocess.run(fill, stdout=out, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def measure(programs, files, runs, work):
    """Returns {name: dict(size, c_wall, c_cpu, x_wall, x_cpu)} summed over the files."""
    samples = {name: {"c_wall": [], "c_cpu": [], "x_wall": [], "x_cpu": []}
               for name, _, _ in programs}
    sizes = {name: 0 for name, _, _ in programs}
    for run in range(runs):
        totals = {name: [0.0, 0.0, 0.0, 0.0] for name, _, _ in programs}
        for index, path in enumerate(files):
            for name, compress, restore in programs:
                packed = os.path.join(work, f"{index}.packed")
                back = os.path.join(work, f"{index}.back")
                cw, cc = run_once(compress, path, packed)
                xw, xc = run_once(restore, packed, back)
                with open(path, "rb") as a, open(back, "rb") as b:
                    if a.read() != b.read():
                        sys.exit(f"plot_svg.py: {name} did not restore {path}")
                if run == 0:
                    sizes[name] += os.path.getsize(packed)
                t = totals[name]
                t[0] += cw
                t[1] += cc
                t[2] += xw
                t[3] += xc
        for name, t in totals.items():
            for key, value in zip(("c_wall", "c_cpu", "x_wall", "x_cpu"), t):
                samples[name][key].append(value)
    return {name: dict(size=sizes[name], **{k: statistics.median(v) for k, v in s.items()})
            for name, s in samples.items()}


def svg(results, original, title):
    width, height = 900, 420
    panel_w, top, bottom, left = 370, 50, 350, 70
    times = [r[k] for r in results.values() for k in ("c_wall", "c_cpu", "x_wall", "x_cpu")]
    lo = 10 ** math.floor(math.log10(max(min(times), 1e-4)))
    hi = 10 ** math.ceil(math.log10(max(times)))
    ratios = [100.0 * r["size"] / original for r in results.values()]
    y_lo = 5 * math.floor(min(ratios) / 5 - 0.5)
    y_hi = 5 * math.ceil(max(ratios) / 5 + 0.5)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{width / 2}" y="20" text-anchor="middle" font-size="14">{title}</text>']

    def y_of(ratio):
        return bottom - (ratio - y_lo) / (y_hi - y_lo) * (bottom - top)

    for p, (label, wall, cpu) in enumerate((("compress", "c_wall", "c_cpu"),
                                            ("restore", "x_wall", "x_cpu"))):
        x0 = left + p * (panel_w + 90)

        def x_of(t):
            return x0 + (math.log10(t) - math.log10(lo)) / (math.log10(hi) - math.log10(lo)) * panel_w

        out.append(f'<rect x="{x0}" y="{top}" width="{panel_w}" height="{bottom - top}" '
                   'fill="none" stroke="#444"/>')
        decade = lo
        while decade <= hi * 1.0001:
            x = x_of(decade)
            out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{bottom}" stroke="#ddd"/>')
            out.append(f'<text x="{x:.1f}" y="{bottom + 16}" text-anchor="middle">{decade:g} s</text>')
            decade *= 10
        for ratio in range(int(y_lo), int(y_hi) + 1, 5):
            y = y_of(ratio)
            out.append(f'<line x1="{x0}" y1="{y:.1f}" x2="{x0 + panel_w}" y2="{y:.1f}" stroke="#eee"/>')
            out.append(f'<text x="{x0 - 6}" y="{y + 4:.1f}" text-anchor="end">{ratio}%</text>')
        out.append(f'<text x="{x0 + panel_w / 2}" y="{bottom + 36}" text-anchor="middle">'
                   f'{label}: time (log scale; filled: processor, hollow: wall)</text>')
        for name, r in results.items():
            colour = COLOURS.get(name, "black")
            y = y_of(100.0 * r["size"] / original)
            xc, xw = x_of(r[cpu]), x_of(r[wall])
            out.append(f'<line x1="{xc:.1f}" y1="{y:.1f}" x2="{xw:.1f}" y2="{y:.1f}" '
                       f'stroke="{colour}" stroke-dasharray="2,2"/>')
            out.append(f'<circle cx="{xw:.1f}" cy="{y:.1f}" r="5" fill="white" stroke="{colour}" '
                       'stroke-width="2"/>')
            out.append(f'<circle cx="{xc:.1f}" cy="{y:.1f}" r="5" fill="{colour}"/>')
            out.append(f'<text x="{xc + 8:.1f}" y="{y - 7:.1f}" fill="{colour}">{name}</text>')
    out.append(f'<text x="18" y="{(top + bottom) / 2}" text-anchor="middle" '
               f'transform="rotate(-90 18 {(top + bottom) / 2})">compressed size, % of original</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vintu", required=True, help="the vintu binary")
    parser.add_argument("--out", required=True, help="the SVG file to write")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    runs = int(os.environ.get("RUNS", "5"))
    programs = [("vintu", [os.path.abspath(args.vintu), "e", "{i}", "{o}"],
                 [os.path.abspath(args.vintu), "d", "{i}", "{o}"])]
    for peer in PEERS:
        if shutil.which(peer[1][0]):
            programs.append(peer)
        else:
            print(f"plot_svg.py: {peer[1][0]} is not installed, left out", file=sys.stderr)
    files = [f for f in args.files if os.path.isfile(f) and os.path.getsize(f) > 0]
    original = sum(os.path.getsize(f) for f in files)
    with tempfile.TemporaryDirectory() as work:
        results = measure(programs, files, runs, work)
    title = (f"{len(files)} files, {original:,} bytes; median of {runs} interleaved runs; "
             f"{os.cpu_count()} processors")
    with open(args.out, "w", encoding="ascii") as f:
        f.write(svg(results, original, title))
    for name, r in results.items():
        print(f"{name:9} {100.0 * r['size'] / original:6.2f}%  compress {r['c_cpu']:.3f} s cpu "
              f"{r['c_wall']:.3f} s wall  restore {r['x_cpu']:.3f} s cpu {r['x_wall']:.3f} s wall")
    print(f"plot written to {args.out}")


if __name__ == "__main__":
    main()

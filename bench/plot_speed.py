#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Draws bench/speed_table.py's table as time against compressed size, one line per tool.

Two panels share the size axis: compressing and restoring, on a log scale of processor time
(filled marks) with wall time beside it (hollow marks, joined by a dotted line). Each tool's
levels are points on one line, labelled by level; the line runs from its fastest level to its
smallest. The output is reproducible: the same table gives the same SVG bytes.

    bench/plot_speed.py docs/speed.tsv --out docs/speed.svg

Needs matplotlib (Debian's python3-matplotlib), hence Debian's interpreter.
"""

import argparse
import csv
import math

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (the back end is chosen first)
from matplotlib.ticker import FuncFormatter, NullFormatter  # noqa: E402

COLOURS = {"vintu": "#d62728", "gzip": "#1f77b4", "zstd": "#2ca02c", "xz": "#9467bd",
           "lz4": "#ff7f0e", "bzip2": "#8c564b"}


def read_table(path):
    with open(path, encoding="ascii") as f:
        title = f.readline().lstrip("# ").strip()
        rows = list(csv.DictReader(f, delimiter="\t"))
    tools = {}
    for row in rows:
        tools.setdefault(row["tool"], []).append(row)
    for levels in tools.values():
        levels.sort(key=lambda r: int(r["level"]))
    return title, tools


def seconds(value, _position):
    return f"{value:g} s"


def label_groups(levels, xs, ys, x_span, y_span):
    """Runs of consecutive levels whose points nearly coincide, as (first, last) index pairs:
    such a run is labelled once ("-1...-5"), so that no two labels fall on each other."""
    groups = []
    for k in range(len(levels)):
        if groups:
            first = groups[-1][0]
            near_x = abs(math.log10(xs[k] / xs[first])) < 0.04 * x_span
            near_y = abs(ys[k] - ys[first]) < 0.05 * y_span
            if near_x and near_y:
                groups[-1][1] = k
                continue
        groups.append([k, k])
    return groups


def draw(title, tools, out):
    plt.rcParams["svg.hashsalt"] = "vintu"
    plt.rcParams["font.size"] = 9
    figure, panels = plt.subplots(1, 2, figsize=(11, 4.8), sharey=True, layout="constrained")
    ratios = [100.0 * int(r["bytes"]) / int(r["original"]) for rows in tools.values() for r in rows]
    y_span = max(ratios) - min(ratios) or 1.0
    for panel, (label, cpu, wall) in zip(panels, (("compressing", "c_cpu", "c_wall"),
                                                  ("restoring", "x_cpu", "x_wall"))):
        times = [float(r[key]) for rows in tools.values() for r in rows for key in (cpu, wall)]
        x_span = math.log10(max(times) / min(times)) or 1.0
        for tool, levels in tools.items():
            colour = COLOURS.get(tool, "black")
            ratio = [100.0 * int(r["bytes"]) / int(r["original"]) for r in levels]
            cpus = [float(r[cpu]) for r in levels]
            walls = [float(r[wall]) for r in levels]
            panel.plot(cpus, ratio, "-o", color=colour, label=tool, markersize=5, linewidth=1.2)
            panel.plot(walls, ratio, "o", color=colour, markerfacecolor="white", markersize=5)
            for c, w, y in zip(cpus, walls, ratio):
                panel.plot([c, w], [y, y], ":", color=colour, linewidth=0.8)
            # Neighbouring labels go on alternate sides of their line; levels whose points
            # nearly coincide share one label.
            for n, (first, last) in enumerate(label_groups(levels, cpus, ratio, x_span, y_span)):
                text = f"-{levels[first]['level']}"
                if last != first:
                    text += f"\u2026-{levels[last]['level']}"
                panel.annotate(text, (cpus[first], ratio[first]), textcoords="offset points",
                               xytext=(-6, 5) if n % 2 else (5, -10), color=colour, fontsize=7,
                               ha="right" if n % 2 else "left")
        panel.set_xscale("log")
        panel.xaxis.set_major_formatter(FuncFormatter(seconds))
        panel.xaxis.set_minor_formatter(NullFormatter())
        panel.set_xlabel(f"{label}: time, log scale (filled: processor, hollow: wall)")
        panel.grid(True, which="major", color="#dddddd", linewidth=0.6)
        panel.grid(True, which="minor", axis="x", color="#f0f0f0", linewidth=0.4)
    panels[0].set_ylabel("compressed size, % of original")
    panels[1].legend(loc="upper right", frameon=False)
    figure.suptitle(title, fontsize=10)
    figure.savefig(out, format="svg", metadata={"Date": None, "Creator": None})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table", help="the table bench/speed_table.py wrote")
    parser.add_argument("--out", required=True, help="the SVG file to write")
    args = parser.parse_args()
    title, tools = read_table(args.table)
    draw(title, tools, args.out)
    print(f"plot written to {args.out}")


if __name__ == "__main__":
    main()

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


def draw(title, tools, out):
    plt.rcParams["svg.hashsalt"] = "vintu"
    plt.rcParams["font.size"] = 9
    figure, panels = plt.subplots(1, 2, figsize=(11, 4.8), sharey=True, layout="constrained")
    for panel, (label, cpu, wall) in zip(panels, (("compressing", "c_cpu", "c_wall"),
                                                  ("restoring", "x_cpu", "x_wall"))):
        for tool, levels in tools.items():
            colour = COLOURS.get(tool, "black")
            ratio = [100.0 * int(r["bytes"]) / int(r["original"]) for r in levels]
            cpus = [float(r[cpu]) for r in levels]
            walls = [float(r[wall]) for r in levels]
            panel.plot(cpus, ratio, "-o", color=colour, label=tool, markersize=5, linewidth=1.2)
            panel.plot(walls, ratio, "o", color=colour, markerfacecolor="white", markersize=5)
            for c, w, y in zip(cpus, walls, ratio):
                panel.plot([c, w], [y, y], ":", color=colour, linewidth=0.8)
            # Neighbouring levels are labelled on alternate sides of their line, so that
            # levels close in time and size (restoring, above all) keep apart.
            for k, (r, c, y) in enumerate(zip(levels, cpus, ratio)):
                panel.annotate(f"-{r['level']}", (c, y), textcoords="offset points",
                               xytext=(-14, 3) if k % 2 else (4, -9), color=colour, fontsize=7)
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

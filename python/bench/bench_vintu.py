#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark of the Python module (not a test): prints markdown tables for python/README.md.

1. Restoring many small files: in this process (read, vintu.unpack, write) against starting
   the tool for each (subprocess.run([tool, "d", ...])), the way scripts do it without the
   module. Per file, wall time and processor time (the children's included).
2. Large data in memory: vintu.compress and vintu.decompress (raw=True) against the C++ figures
   of bench/codec_bench.cpp (CompressBytes and UncompressBytes) on the same bytes, which the
   C++ benchmark is given through VINTU_BENCH_TEXT and VINTU_BENCH_BINARY. First on one
   processor (this process and the C++ benchmark pinned to processor 0, so neither starts match
   workers), then on all, with the worker count the library suggests.

Every comparison is interleaved round by round (one, then the other), and medians are taken,
since the machine is shared and its load moves.

    bench_vintu.py --tool build/release/tool/vintu \\
        --codec-bench build/bench/bench/vintu_codec_bench [--rounds 5] [--files 500]
"""

from __future__ import annotations

import argparse
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import vintu

ROOT = Path(__file__).resolve().parents[2]
LARGE = 4 << 20


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(work):
    wall, cpu, child = time.perf_counter(), time.process_time(), children_cpu()
    work()
    return (
        time.perf_counter() - wall,
        time.process_time() - cpu + children_cpu() - child,
    )


# ---- 1. many small files ---------------------------------------------------------------


def small_files(folder: Path, count: int) -> list[Path]:
    """count compressed files of about 8 KB each, cut from the corpus's text and tables."""
    sources = [p.read_bytes() for p in sorted((ROOT / "tests" / "corpus").iterdir())]
    rng = random.Random(8)
    paths = []
    for i in range(count):
        source = sources[i % len(sources)]
        at = rng.randrange(0, max(1, len(source) - 8192))
        path = folder / f"file{i:04}.v"
        path.write_bytes(vintu.pack(source[at : at + rng.randrange(7000, 9400)]))
        paths.append(path)
    return paths


def bench_small_files(tool: str, count: int, rounds: int) -> None:
    with tempfile.TemporaryDirectory() as temp:
        folder = Path(temp)
        packed = small_files(folder, count)
        out = folder / "out"
        out.mkdir()

        def in_process():
            for path in packed:
                data = vintu.unpack(path.read_bytes())
                (out / path.stem).write_bytes(data)

        def with_tool():
            for path in packed:
                subprocess.run(
                    [tool, "d", str(path), str(out / path.stem)],
                    stdout=subprocess.DEVNULL,
                    check=True,
                )

        held = [path.read_bytes() for path in packed]

        def in_memory():
            for data in held:
                vintu.unpack(data)

        figures: dict[str, list[tuple[float, float]]] = {"module": [], "tool": [], "memory": []}
        for _ in range(rounds):
            figures["module"].append(timed(in_process))
            figures["tool"].append(timed(with_tool))
            figures["memory"].append(timed(in_memory))

    print(f"\nRestoring {count} files of about 8 KB (median of {rounds} interleaved rounds)\n")
    print("| way | wall ms / file | processor ms / file |")
    print("|---|---:|---:|")
    medians = {}
    for name, runs in figures.items():
        wall = statistics.median(r[0] for r in runs) / count * 1e3
        cpu = statistics.median(r[1] for r in runs) / count * 1e3
        medians[name] = (wall, cpu)
        label = {
            "module": "in process: read, vintu.unpack, write",
            "tool": "subprocess + `vintu d`",
            "memory": "vintu.unpack alone, bytes in memory",
        }[name]
        print(f"| {label} | {wall:.3f} | {cpu:.3f} |")
    ratio = medians["tool"][0] / medians["module"][0]
    print(f"\nThe module restores {ratio:.1f}x as fast (wall time).")


# ---- 2. large data against the C++ in-memory figures -----------------------------------


def text_input() -> bytes:
    """The system headers in name order, as the C++ benchmark gathers them by default."""
    headers = sorted(str(p) for p in Path("/usr/include").rglob("*.h") if p.is_file())
    parts, size = [], 0
    for name in headers:
        data = Path(name).read_bytes()[: LARGE - size]
        parts.append(data)
        size += len(data)
        if size >= LARGE:
            break
    return b"".join(parts)


def binary_input() -> bytes:
    for candidate in (
        "/usr/lib/x86_64-linux-gnu/libz3.so.4",
        "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1",
        "/usr/bin/cmake",
        sys.executable,
    ):
        try:
            data = Path(candidate).read_bytes()[:LARGE]
        except OSError:
            continue
        if len(data) >= 1 << 20:
            return data
    raise SystemExit("no binary input found")


def suggested_workers() -> int:
    """The library's suggestion: none on one processor, else one fewer than the processors
    this process may use, from two to six."""
    processors = len(os.sched_getaffinity(0))
    return 0 if processors < 2 else min(max(processors - 1, 2), 6)


def run_codec_bench(codec_bench: str, inputs: dict[str, Path]) -> dict[str, float]:
    env = dict(
        os.environ, VINTU_BENCH_TEXT=str(inputs["text"]), VINTU_BENCH_BINARY=str(inputs["binary"])
    )
    done = subprocess.run(
        [
            codec_bench,
            "--benchmark_filter=BM_(CompressBytes|UncompressBytes)/data:[01]",
            "--benchmark_format=json",
            "--benchmark_min_time=0.3",
        ],
        env=env,
        capture_output=True,
        text=True,
        check=True,
    )
    names = {"0": "text", "1": "binary"}
    figures = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        kind, data = entry["name"].split("/")[0][3:], entry["name"].split(":")[1].split("/")[0]
        # Milliseconds a call, by the clock (the workers' time counts when they run).
        figures[f"{kind} {names[data]}"] = entry["real_time"]
    return figures


def run_module(data: dict[str, bytes], workers: int) -> dict[str, float]:
    figures = {}
    for name, payload in data.items():
        # The code stream alone, as CompressBytes and UncompressBytes speak it.
        stream = vintu.compress(payload, workers=workers, raw=True)
        for kind, call in (
            ("CompressBytes", lambda: vintu.compress(payload, workers=workers, raw=True)),
            ("UncompressBytes", lambda: vintu.decompress(stream, raw=True, size=len(payload))),
        ):
            times = []
            cpu = time.process_time()
            deadline = time.perf_counter() + 0.3
            while time.perf_counter() < deadline or len(times) < 3:
                start = time.perf_counter()
                call()
                times.append(time.perf_counter() - start)
            # The mean, as Google Benchmark reports it; processor time of all threads.
            figures[f"{kind} {name}"] = sum(times) / len(times) * 1e3
            figures[f"{kind} {name} cpu"] = (time.process_time() - cpu) / len(times) * 1e3
    return figures


def bench_large(codec_bench: str, rounds: int) -> None:
    data = {"text": text_input(), "binary": binary_input()}
    for payload in data.values():
        assert vintu.decompress(vintu.compress(payload)) == payload
    every = os.sched_getaffinity(0)
    with tempfile.TemporaryDirectory() as temp:
        inputs = {}
        for name, payload in data.items():
            inputs[name] = Path(temp) / name
            inputs[name].write_bytes(payload)
        for label, cpus in (("one processor", {min(every)}), ("all processors", every)):
            os.sched_setaffinity(0, cpus)  # the C++ benchmark inherits it
            workers = suggested_workers()
            cpp: dict[str, list[float]] = {}
            module: dict[str, list[float]] = {}
            for _ in range(rounds):
                for key, value in run_codec_bench(codec_bench, inputs).items():
                    cpp.setdefault(key, []).append(value)
                for key, value in run_module(data, workers).items():
                    module.setdefault(key, []).append(value)
            os.sched_setaffinity(0, every)
            print(
                f"\n4 MiB in memory, {label} (workers={workers}; median of {rounds} "
                "interleaved rounds)\n"
            )
            print("| call | C++ ms | Python ms | Python / C++ | Python processor ms | Python MB/s |")
            print("|---|---:|---:|---:|---:|---:|")
            for key in sorted(cpp):
                c, p = statistics.median(cpp[key]), statistics.median(module[key])
                cpu = statistics.median(module[key + " cpu"])
                kind, name = key.split()
                call = {"CompressBytes": "compress", "UncompressBytes": "decompress"}[kind]
                speed = len(data[name]) / (p / 1e3) / 1e6
                print(
                    f"| {call} {name} vs {kind} | {c:.1f} | {p:.1f} | {p / c:.3f} | {cpu:.1f} "
                    f"| {speed:.1f} |"
                )


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--codec-bench", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--files", type=int, default=500)
    args = parser.parse_args()
    python = sys.version.split()[0]
    print(f"vintu {vintu.__version__}, library {vintu.library_version}, Python {python}")
    bench_small_files(args.tool, args.files, args.rounds)
    bench_large(args.codec_bench, args.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())

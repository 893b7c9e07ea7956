#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compress or restore a whole directory tree in parallel with the vintu module.

    batch.py compress SOURCE TARGET [--threads N | --dask [ADDRESS]]
    batch.py restore  SOURCE TARGET [--threads N | --dask [ADDRESS]]

compress writes TARGET/<path>.v for every file under SOURCE (the bytes `vintu e` writes);
restore writes TARGET/<path> for every <path>.v under SOURCE (what `vintu d` restores).

--threads N (the default, with one thread per processor) runs the files on a
concurrent.futures thread pool in this process: the codec releases the interpreter lock
while it works, so threads run in parallel without the cost of starting processes.

--dask runs them on a Dask cluster: with ADDRESS (tcp://host:8786) on that cluster's workers,
which must see SOURCE and TARGET at the same paths (a shared file system); without it on a
local cluster of worker processes started here. Files go to the cluster in batches of about
BATCH_BYTES, so thousands of small files do not become thousands of tasks.

Prints one line: how many files, how many bytes in and out, and the time taken.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Iterable, List, Tuple

import vintu

BATCH_BYTES = 4 << 20
SUFFIX = ".v"

Job = Tuple[str, str]  # (source file, target file)


def plan(mode: str, source: Path, target: Path) -> List[Job]:
    """The (source, target) pairs for every file to handle, in a stable order."""
    jobs = []
    for path in sorted(p for p in source.rglob("*") if p.is_file()):
        relative = path.relative_to(source)
        if mode == "compress":
            out = target / relative.with_name(relative.name + SUFFIX)
        elif relative.suffix == SUFFIX:
            out = target / relative.with_suffix("")
        else:
            continue
        jobs.append((str(path), str(out)))
    return jobs


def run_one(mode: str, job: Job) -> Tuple[int, int]:
    """Handles one file; returns the bytes read and written."""
    source, target = job
    with open(source, "rb") as f:
        data = f.read()
    result = vintu.compress(data) if mode == "compress" else vintu.decompress(data)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(result)
    return len(data), len(result)


def run_batch(mode: str, jobs: List[Job]) -> Tuple[int, int]:
    totals = [run_one(mode, job) for job in jobs]
    return sum(t[0] for t in totals), sum(t[1] for t in totals)


def batches(jobs: List[Job]) -> Iterable[List[Job]]:
    batch: List[Job] = []
    size = 0
    for job in jobs:
        batch.append(job)
        size += os.path.getsize(job[0])
        if size >= BATCH_BYTES:
            yield batch
            batch, size = [], 0
    if batch:
        yield batch


def with_threads(mode: str, jobs: List[Job], threads: int) -> Tuple[int, int]:
    with ThreadPoolExecutor(max_workers=threads) as pool:
        totals = list(pool.map(lambda job: run_one(mode, job), jobs))
    return sum(t[0] for t in totals), sum(t[1] for t in totals)


def with_dask(mode: str, jobs: List[Job], address: str | None) -> Tuple[int, int]:
    from dask.distributed import Client, LocalCluster

    if address:
        client = Client(address)
        cluster = None
    else:
        workers = min(4, os.cpu_count() or 1)
        cluster = LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None
        )
        client = Client(cluster)
    try:
        futures = [client.submit(run_batch, mode, batch, pure=False) for batch in batches(jobs)]
        totals = client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return sum(t[0] for t in totals), sum(t[1] for t in totals)


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", choices=["compress", "restore"])
    parser.add_argument("source", type=Path)
    parser.add_argument("target", type=Path)
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    group.add_argument("--dask", nargs="?", const="", default=None, metavar="ADDRESS")
    args = parser.parse_args(argv)

    jobs = plan(args.mode, args.source, args.target)
    start = time.perf_counter()
    if args.dask is not None:
        read, written = with_dask(args.mode, jobs, args.dask or None)
        how = f"dask {args.dask or 'local cluster'}"
    else:
        read, written = with_threads(args.mode, jobs, args.threads)
        how = f"{args.threads} threads"
    seconds = time.perf_counter() - start
    print(f"{args.mode}: {len(jobs)} files, {read} -> {written} bytes, {seconds:.2f} s ({how})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

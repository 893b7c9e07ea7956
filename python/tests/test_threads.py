# SPDX-License-Identifier: MIT
"""Several Python threads at once: the codec runs without the interpreter lock, and each
thread's bytes are those of one thread alone."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import vintu
from conftest import GENERATED, corpus_inputs


def test_threads_compress_and_restore_at_once_as_one_thread_does():
    inputs = list(corpus_inputs().values()) + list(GENERATED.values())
    expected = [vintu.pack(data) for data in inputs]
    jobs = [(i, data, workers) for i, data in enumerate(inputs) for workers in (0, 2)] * 3

    # Every thread starts its first call at the same moment.
    start = threading.Barrier(6)

    def run(job):
        i, data, workers = job
        try:
            start.wait(timeout=10)
        except threading.BrokenBarrierError:
            pass
        packed = vintu.pack(data, workers=workers)
        restored = vintu.unpack(expected[i])
        c = vintu.Compressor(size=len(data), workers=workers)
        pieces = [c.compress(data[at : at + 5000]) for at in range(0, len(data), 5000)]
        incremental = b"".join(pieces) + c.flush()
        return i, packed, restored, incremental

    with ThreadPoolExecutor(max_workers=6) as pool:
        for i, packed, restored, incremental in pool.map(run, jobs):
            assert packed == expected[i]
            assert incremental == expected[i]
            assert restored == inputs[i]


def test_threads_sharing_one_compressor_take_turns():
    # The same chunk from every thread: whatever order the calls take, the input is that chunk
    # repeated, so only calls that overlapped inside the object could change the stream.
    chunk = GENERATED["text"][:3001]
    calls_per_thread, threads_count = 40, 4
    c = vintu.Compressor(raw=True)  # the stream as it is made, not held to the end
    outputs = []

    def feed():
        for _ in range(calls_per_thread):
            outputs.append(c.compress(chunk))

    threads = [threading.Thread(target=feed) for _ in range(threads_count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    total = calls_per_thread * threads_count
    assert c.total_in == len(chunk) * total
    # The k-th call to run gives the same bytes as the k-th call of one thread alone; the list
    # may hold them in another order (a call returns before its thread appends), so compare
    # them as a multiset.
    alone = vintu.Compressor(raw=True)
    expected = [alone.compress(chunk) for _ in range(total)]
    assert sorted(outputs) == sorted(expected)
    assert c.flush() == alone.flush()


def test_the_interpreter_runs_other_threads_while_the_codec_works():
    # A thread that sleeps in steps of a millisecond can only wake while the interpreter lock
    # is free; its wake-ups in the middle half of a call show the call released it.
    data = (GENERATED["mixed"] * 200)[: 8 << 20]
    packed = vintu.pack(data, workers=4)
    compressor, decompressor = vintu.Compressor(), vintu.Decompressor()
    calls = {
        "pack": lambda: vintu.pack(data[: 2 << 20]),
        "unpack": lambda: vintu.unpack(packed),
        "Compressor.compress": lambda: compressor.compress(data[: 2 << 20]),
        "Decompressor.decompress": lambda: decompressor.decompress(packed),
    }
    for name, call in calls.items():
        wakes = []
        done = threading.Event()

        def sleeper():
            while not done.is_set():
                time.sleep(0.001)
                wakes.append(time.perf_counter())

        watcher = threading.Thread(target=sleeper)
        watcher.start()
        time.sleep(0.01)
        start = time.perf_counter()
        call()
        end = time.perf_counter()
        done.set()
        watcher.join()
        quarter = (end - start) / 4
        during = [t for t in wakes if start + quarter < t < end - quarter]
        assert len(during) >= 2, (name, end - start, len(wakes))

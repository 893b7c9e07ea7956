# SPDX-License-Identifier: MIT
"""One-shot calls: the tool's bytes both ways, every input type, every cut, every error."""

import array
import mmap
import subprocess
import sys
import textwrap

import pytest

import vintu
from conftest import GENERATED, corpus_inputs

ALL_INPUTS = {**corpus_inputs(), **GENERATED}


def run_tool(tool, mode, source, target):
    done = subprocess.run([tool, mode, str(source), str(target)], capture_output=True)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize("name", sorted(ALL_INPUTS))
def test_pack_and_unpack_agree_with_the_tool(name, tool, tmp_path):
    data = ALL_INPUTS[name]
    (tmp_path / "in").write_bytes(data)
    run_tool(tool, "e", tmp_path / "in", tmp_path / "tool.v")
    from_tool = (tmp_path / "tool.v").read_bytes()

    packed = vintu.pack(data)
    assert packed == from_tool
    assert vintu.unpack(from_tool) == data

    (tmp_path / "module.v").write_bytes(packed)
    run_tool(tool, "d", tmp_path / "module.v", tmp_path / "out")
    assert (tmp_path / "out").read_bytes() == data

    # The code stream alone is the file less its header, and restores with the size given.
    stream = vintu.compress(data)
    assert stream == packed[vintu.HEADER_SIZE :]
    assert vintu.decompress(stream, len(data)) == data


def test_workers_give_the_same_bytes():
    data = GENERATED["mixed"] * 4
    assert vintu.pack(data, workers=3) == vintu.pack(data)
    assert vintu.compress(data, workers=2) == vintu.compress(data)
    with pytest.raises(ValueError):
        vintu.pack(data, workers=-1)


def buffer_kinds(data, tmp_path):
    (tmp_path / "mapped").write_bytes(data)
    handle = open(tmp_path / "mapped", "rb")
    mapped = mmap.mmap(handle.fileno(), 0, access=mmap.ACCESS_READ)
    handle.close()
    kinds = {
        "bytearray": bytearray(data),
        "memoryview": memoryview(data),
        "memoryview slice": memoryview(b"@@" + data + b"@@")[2:-2],
        "array": array.array("B", data),
        "mmap": mapped,
    }
    try:
        import numpy

        kinds["numpy uint8"] = numpy.frombuffer(data, dtype=numpy.uint8)
        kinds["numpy 2-d int32"] = numpy.frombuffer(data, dtype=numpy.int32).reshape(-1, 4)
    except ImportError:
        pass
    return kinds


def test_any_buffer_gives_the_bytes_of_bytes(tmp_path):
    data = GENERATED["text"][:16000]
    packed = vintu.pack(data)
    for kind, view in buffer_kinds(data, tmp_path).items():
        assert vintu.pack(view) == packed, kind
        assert vintu.compress(view) == packed[4:], kind
    # Padded to whole 16-byte rows for the 2-d array: bytes after the stream are ignored.
    padded = packed + bytes(-len(packed) % 16)
    for kind, view in buffer_kinds(padded, tmp_path).items():
        assert vintu.unpack(view) == data, kind


@pytest.mark.parametrize("bad", ["text", 42, None, [1, 2, 3], 3.5])
def test_input_without_the_buffer_protocol_is_a_type_error(bad):
    for call in (vintu.pack, vintu.unpack, vintu.compress, lambda b: vintu.decompress(b, 3)):
        with pytest.raises(TypeError):
            call(bad)


def test_every_cut_of_a_file_is_a_stream_error():
    data = GENERATED["mixed"][:6000]
    packed = vintu.pack(data)
    for cut in range(len(packed)):
        with pytest.raises(vintu.StreamError):
            vintu.unpack(packed[:cut])
    stream = packed[4:]
    for cut in range(len(stream)):
        with pytest.raises(vintu.StreamError):
            vintu.decompress(stream[:cut], len(data))


def test_stream_error_is_a_value_error():
    assert issubclass(vintu.StreamError, ValueError)
    with pytest.raises(ValueError):
        vintu.unpack(b"\x01\x00")


def test_bytes_after_the_stream_are_not_part_of_it():
    data = GENERATED["text"][:5000]
    assert vintu.unpack(vintu.pack(data) + b"trailing bytes") == data
    assert vintu.decompress(vintu.compress(data) + b"\x00" * 9, len(data)) == data


def test_a_header_of_zero_or_less_restores_nothing():
    stream = vintu.compress(b"")
    for header in (b"\x00\x00\x00\x00", b"\xff\xff\xff\xff", b"\x00\x00\x00\x80"):
        assert vintu.unpack(header + stream) == b""
        assert vintu.unpack(header) == b""
    assert vintu.decompress(b"", 0) == b""
    with pytest.raises(ValueError):
        vintu.decompress(stream, -1)


def test_a_forged_size_is_a_stream_error_without_a_huge_buffer():
    # Two gigabytes promised by a few bytes: refused as cut, having restored only what the
    # stream holds (a buffer of the promised size would fail under the limit set below).
    code = textwrap.dedent(
        """
        import resource, vintu
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        packed = b"\\xff\\xff\\xff\\x7f" + vintu.compress(b"abc" * 1000)
        for call in (lambda: vintu.unpack(packed), lambda: vintu.decompress(packed[4:], 2**31 - 1)):
            try:
                call()
            except vintu.StreamError:
                continue
            raise SystemExit("no StreamError")
        print("ok")
        """
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.stdout.strip() == "ok", done.stderr


def test_memory_that_cannot_be_had_is_a_memory_error():
    code = textwrap.dedent(
        """
        import resource, vintu
        data = bytes(range(256)) * (64 << 12)   # 64 MiB
        packed = vintu.pack(data)
        used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (16 << 20), resource.RLIM_INFINITY))
        for call in (lambda: vintu.pack(data), lambda: vintu.unpack(packed),
                     lambda: vintu.compress(data), lambda: vintu.decompress(packed[4:], len(data))):
            try:
                call()
            except MemoryError:
                continue
            raise SystemExit("no MemoryError")
        print("ok")
        """
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.stdout.strip() == "ok", done.stderr

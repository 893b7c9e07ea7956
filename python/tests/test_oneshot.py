# SPDX-License-Identifier: MIT
"""One-shot calls: the tool's bytes both ways, every level, every input type, files laid end to
end, every cut, every error."""

import array
import io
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

    packed = vintu.compress(data)
    assert packed == from_tool
    assert vintu.decompress(from_tool) == data
    # The 1.x names are the same calls.
    assert vintu.pack(data) == packed
    assert vintu.unpack(from_tool) == data

    (tmp_path / "module.v").write_bytes(packed)
    run_tool(tool, "d", tmp_path / "module.v", tmp_path / "out")
    assert (tmp_path / "out").read_bytes() == data

    # The code stream alone is the file less its header, and restores with the size given.
    stream = vintu.compress(data, raw=True)
    assert stream == packed[vintu.HEADER_SIZE :]
    assert vintu.decompress(stream, raw=True, size=len(data)) == data


LEVEL_INPUTS = ["alice29.txt", "empty", "window+1", "random"]


@pytest.mark.parametrize("level", range(vintu.MIN_LEVEL, vintu.MAX_LEVEL + 1))
def test_every_level_restores_and_level_6_is_the_tools_stream(level, tool, tmp_path):
    for name in LEVEL_INPUTS:
        data = ALL_INPUTS[name]
        packed = vintu.compress(data, level)
        assert vintu.compress(data, level=level) == packed
        assert vintu.compress(data, compresslevel=level) == packed
        assert vintu.pack(data, compresslevel=level) == packed
        assert vintu.decompress(packed) == data, name
        stream = vintu.compress(data, level, raw=True)
        assert vintu.decompress(stream, raw=True, size=len(data)) == data, name
        # A level's stream depends on the input and the level alone, in pieces or at once.
        for c in (vintu.Compressor(level=level), vintu.Compressor(len(data), compresslevel=level)):
            assert c.compress(data[:1000]) + c.compress(data[1000:]) + c.flush() == packed
        c = vintu.Compressor(level=level, raw=True)
        assert c.compress(data) + c.flush() == stream
        with vintu.open(tmp_path / "f.v", "wb", level) as f:
            f.write(data)
        assert (tmp_path / "f.v").read_bytes() == packed
        (tmp_path / "in").write_bytes(data)
        (tmp_path / "module.v").write_bytes(packed)
        run_tool(tool, "d", tmp_path / "module.v", tmp_path / "out")
        assert (tmp_path / "out").read_bytes() == data, name
        if level == vintu.DEFAULT_LEVEL:
            run_tool(tool, "e", tmp_path / "in", tmp_path / "tool.v")
            assert packed == (tmp_path / "tool.v").read_bytes() == vintu.compress(data)


# Each bad argument, the error it raises, and the argument's name the message must hold.
BAD_ARGUMENTS = [
    (dict(level=0), ValueError, "level"),
    (dict(level=10), ValueError, "level"),
    (dict(level=-1), ValueError, "level"),
    (dict(level=2**70), ValueError, "level"),
    (dict(compresslevel=10), ValueError, "level"),
    (dict(level="6"), TypeError, "level"),
    (dict(level=6.0), TypeError, "level"),
    (dict(level=6, compresslevel=6), TypeError, "compresslevel"),
    (dict(workers=-1), ValueError, "workers"),
    (dict(workers=2**32), ValueError, "workers"),
    (dict(workers=2**100), ValueError, "workers"),
    (dict(workers="2"), TypeError, "workers"),
    (dict(workers=1.5), TypeError, "workers"),
]


@pytest.mark.parametrize("arguments, error, name", BAD_ARGUMENTS)
def test_a_bad_argument_is_named_and_its_input_not_printed(arguments, error, name, tmp_path):
    # A megabyte of input: a message that printed the arguments would hold it.
    data = b"\x7f" * (1 << 20)
    calls = {
        "compress": lambda: vintu.compress(data, **arguments),
        "pack": lambda: vintu.pack(data, **arguments),
        "Compressor": lambda: vintu.Compressor(**arguments),
        "open": lambda: vintu.open(tmp_path / "f.v", "wb", **arguments),
    }
    for call_name, call in calls.items():
        with pytest.raises(error, match=name) as raised:
            call()
        assert len(str(raised.value)) < 200, call_name
    # A file is neither created nor truncated for a bad argument.
    assert not (tmp_path / "f.v").exists()


def test_bad_sizes_and_lengths_are_named():
    data = vintu.compress(b"\x7f" * (1 << 20), raw=True)
    bad_sizes = ((-1, ValueError), (2**31, ValueError), (2**64, ValueError), ("3", TypeError))
    for size, error in bad_sizes:
        with pytest.raises(error, match="size") as raised:
            vintu.decompress(data, raw=True, size=size)
        assert len(str(raised.value)) < 200
        with pytest.raises(error, match="size"):
            vintu.Decompressor(size, raw=True)
    with pytest.raises(TypeError, match="max_length"):
        vintu.Decompressor().decompress(data, "9")
    # A huge max_length is no limit, as a negative one is.
    d = vintu.Decompressor()
    assert d.decompress(vintu.compress(b"abc"), 2**80) == b"abc"


def test_the_raw_forms_are_asked_for_by_name():
    data = GENERATED["text"][:3000]
    stream = vintu.compress(data, raw=True)
    # The 1.x call decompress(stream, size) is refused loudly, not read as a whole file.
    with pytest.raises(ValueError, match="raw=True"):
        vintu.decompress(stream, len(data))
    with pytest.raises(ValueError, match="size"):
        vintu.decompress(stream, raw=True)
    assert vintu.decompress(stream, len(data), raw=True) == data


def test_workers_give_the_same_bytes():
    data = GENERATED["mixed"] * 4
    assert vintu.pack(data, workers=3) == vintu.pack(data)
    assert vintu.compress(data, workers=2) == vintu.compress(data)
    assert vintu.compress(data, workers=2, raw=True) == vintu.compress(data)[4:]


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
    # Lengths of input and file that fill whole 16-byte rows, for the 2-d array.
    text = GENERATED["text"]
    lengths = range(16000, 24000, 16)
    data = next(d for d in (text[:n] for n in lengths) if len(vintu.pack(d)) % 16 == 0)
    packed = vintu.pack(data)
    for kind, view in buffer_kinds(data, tmp_path).items():
        assert vintu.compress(view) == packed, kind
        assert vintu.compress(view, raw=True) == packed[4:], kind
    for kind, view in buffer_kinds(packed, tmp_path).items():
        assert vintu.decompress(view) == data, kind


@pytest.mark.parametrize("bad", ["text", 42, None, [1, 2, 3], 3.5])
def test_input_without_the_buffer_protocol_is_a_type_error(bad):
    for call in (
        vintu.pack,
        vintu.unpack,
        vintu.compress,
        vintu.decompress,
        lambda b: vintu.decompress(b, raw=True, size=3),
    ):
        with pytest.raises(TypeError):
            call(bad)


def test_every_cut_of_a_file_is_a_stream_error():
    data = GENERATED["mixed"][:6000]
    packed = vintu.pack(data)
    for cut in range(len(packed)):
        with pytest.raises(vintu.StreamError):
            vintu.decompress(packed[:cut])
    stream = packed[4:]
    for cut in range(len(stream)):
        with pytest.raises(vintu.StreamError):
            vintu.decompress(stream[:cut], raw=True, size=len(data))
    # The file of an empty input is six bytes, header and stream: less is cut as well.
    empty = vintu.compress(b"")
    assert len(empty) == 6
    for cut in range(len(empty)):
        with pytest.raises(vintu.StreamError):
            vintu.decompress(empty[:cut])


def test_stream_error_is_an_os_error_and_a_value_error():
    assert issubclass(vintu.StreamError, OSError)
    assert issubclass(vintu.StreamError, ValueError)
    for caught in (OSError, ValueError):
        with pytest.raises(caught):
            vintu.decompress(b"\x01\x00")


def test_files_laid_end_to_end_restore_one_after_the_other():
    a, b = GENERATED["text"][:5000], GENERATED["random"][:3000]
    cases = [
        ([a, b], a + b),
        ([b"", b"x"], b"x"),
        ([b"x", b""], b"x"),
        ([b"", b"", b""], b""),
        ([a, b"", b, a], a + b + a),
    ]
    for parts, whole in cases:
        joined = b"".join(vintu.compress(p) for p in parts)
        assert vintu.decompress(joined) == whole
        assert vintu.unpack(joined) == whole
    assert vintu.decompress(vintu.compress(b"") + vintu.compress(b"x")) == b"x"


# Bytes after a whole file that are not a whole file themselves.
NOT_A_FILE = {
    "one byte": b"t",
    "three bytes": b"abc",
    "text": b"trailing bytes",
    "a negative header": b"\xff\xff\xff\xff" + vintu.compress(b"abc")[4:],
    "a header alone": b"\x05\x00\x00\x00",
    "an empty file's header alone": b"\x00\x00\x00\x00",
    "a cut file": vintu.compress(GENERATED["text"][:2000])[:-3],
}


@pytest.mark.parametrize("name", sorted(NOT_A_FILE))
def test_trailing_bytes_that_are_not_a_whole_file_are_an_error(name):
    data = GENERATED["text"][:5000]
    with pytest.raises(vintu.StreamError, match="after the end"):
        vintu.decompress(vintu.compress(data) + NOT_A_FILE[name])
    # The caller who keeps other data after a file asks for it: unused_data.
    d = vintu.Decompressor()
    assert d.decompress(vintu.compress(data) + NOT_A_FILE[name]) == data
    assert d.eof and d.unused_data == NOT_A_FILE[name]


def test_bytes_after_a_raw_stream_are_not_part_of_it():
    data = GENERATED["text"][:5000]
    stream = vintu.compress(data, raw=True)
    assert vintu.decompress(stream + b"\x00" * 9, raw=True, size=len(data)) == data


def test_negative_headers_are_stream_errors_and_zero_restores_nothing():
    empty_stream = vintu.compress(b"", raw=True)
    assert vintu.decompress(b"\x00\x00\x00\x00" + empty_stream) == b""
    # The empty stream's one code is never read, but is the stream: without it, it is cut.
    assert vintu.decompress(empty_stream, raw=True, size=0) == b""
    with pytest.raises(vintu.StreamError):
        vintu.decompress(b"", raw=True, size=0)
    for header in (b"\xff\xff\xff\xff", b"\x00\x00\x00\x80", b"\xfe\xff\xff\xff"):
        for data in (header, header + empty_stream, header * 2):
            with pytest.raises(vintu.StreamError, match="negative"):
                vintu.decompress(data)
            with pytest.raises(vintu.StreamError, match="negative"):
                d = vintu.Decompressor()
                d.decompress(data)
                d.flush()
            with pytest.raises(vintu.StreamError, match="negative"):
                vintu.open(io.BytesIO(data)).read()
    with pytest.raises(vintu.StreamError):
        vintu.unpack(b"\xff" * 8)


def test_a_forged_size_is_a_stream_error_without_a_huge_buffer():
    # Two gigabytes promised by a few bytes: refused as cut, having restored only what the
    # stream holds (a buffer of the promised size would fail under the limit set below).
    code = textwrap.dedent(
        """
        import io, resource, vintu
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        packed = b"\\xff\\xff\\xff\\x7f" + vintu.compress(b"abc" * 1000, raw=True)
        for call in (lambda: vintu.decompress(packed),
                     lambda: vintu.decompress(packed[4:], raw=True, size=2**31 - 1),
                     lambda: vintu.open(io.BytesIO(packed)).read()):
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
        for call in (lambda: vintu.compress(data), lambda: vintu.decompress(packed),
                     lambda: vintu.compress(data, raw=True),
                     lambda: vintu.decompress(packed[4:], raw=True, size=len(data))):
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

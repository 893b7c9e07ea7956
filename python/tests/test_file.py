# SPDX-License-Identifier: MIT
"""vintu.open: written and read in pieces, by path and by file object, text and binary."""

import io
import os
import random
import signal
import subprocess
import sys
import textwrap

import pytest

import vintu
from conftest import CORPUS, GENERATED
from test_incremental import PIECES, pieces

ROOT_TEXT = [p for p in CORPUS if p.name == "alice29.txt"][0]
TEXT = ROOT_TEXT.read_bytes()


class Unseekable(io.RawIOBase):
    """A pipe's end: takes or gives bytes, cannot seek; returns short reads."""

    def __init__(self, data=b""):
        self.data = bytearray(data)
        self.taken = bytearray()

    def writable(self):
        return True

    def readable(self):
        return True

    def write(self, b):
        self.taken += b
        return len(b)

    def readinto(self, b):
        n = min(len(b), len(self.data), 1000)
        b[:n] = self.data[:n]
        del self.data[:n]
        return n


@pytest.mark.parametrize("size", PIECES)
def test_written_in_pieces_gives_the_packed_bytes(size, tmp_path):
    data = GENERATED["mixed"] if size == 1 else TEXT
    with vintu.open(tmp_path / "f.v", "wb") as f:
        for p in pieces(data, size):
            assert f.write(p) == len(p)
        assert f.tell() == len(data)
    assert (tmp_path / "f.v").read_bytes() == vintu.pack(data)

    # After bytes already in the file object: the header goes back where the file began.
    target = io.BytesIO()
    target.write(b"prefix")
    with vintu.open(target, "wb") as f:
        for p in pieces(data, size):
            f.write(bytearray(p))
    assert not target.closed
    assert target.getvalue() == b"prefix" + vintu.pack(data)


@pytest.mark.parametrize("size", PIECES)
def test_read_in_pieces_gives_the_restored_bytes(size):
    data = GENERATED["mixed"] if size == 1 else TEXT
    # Files laid end to end read as one, an empty one among them.
    source = io.BytesIO(vintu.pack(data) + vintu.pack(b"") + vintu.pack(b"and after"))
    data += b"and after"
    with vintu.open(source) as f:
        got = bytearray()
        rng = random.Random(size if isinstance(size, int) else 11)
        while True:
            want = rng.randrange(1, 9000) if size == "random" else size
            if rng.random() < 0.5:
                part = f.read(want)
            else:
                buffer = bytearray(want)
                part = buffer[: f.readinto(buffer)]
            if not part:
                break
            got += part
        assert f.tell() == len(data)
    assert got == data


def test_reads_through_an_unseekable_file_object():
    data = GENERATED["text"]
    with vintu.open(Unseekable(vintu.pack(data))) as f:
        assert not f.seekable()
        assert f.read() == data


def test_lines_and_iteration_on_text(tmp_path):
    with vintu.open(tmp_path / "t.v", "wb") as f:
        f.write(TEXT)
    with vintu.open(tmp_path / "t.v") as f:
        assert list(f) == TEXT.splitlines(keepends=True)
    with vintu.open(tmp_path / "t.v") as f:
        assert f.readline() == TEXT.splitlines(keepends=True)[0]
        assert f.readline(5) == TEXT.splitlines(keepends=True)[1][:5]
    words = "première ligne\nzweite Zeile\r\nlast line without end"
    with vintu.open(tmp_path / "u.v", "wt", encoding="utf-8", newline="") as f:
        f.write(words)
    assert vintu.unpack((tmp_path / "u.v").read_bytes()) == words.encode("utf-8")
    with vintu.open(tmp_path / "u.v", "rt", encoding="utf-8", newline="") as f:
        assert f.readlines() == words.splitlines(keepends=True)
    with vintu.open(tmp_path / "u.v", "rt", encoding="utf-8") as f:
        assert [line for line in f] == ["première ligne\n", "zweite Zeile\n", "last line without end"]


def test_seek_and_tell_as_gzip_offers_them():
    data = TEXT
    with vintu.open(io.BytesIO(vintu.pack(data))) as f:
        assert f.seekable()
        assert f.seek(100) == 100 and f.read(10) == data[100:110]
        assert f.seek(-50, io.SEEK_END) == len(data) - 50
        assert f.read() == data[-50:]
        assert f.seek(7) == 7 and f.tell() == 7  # backwards: restored again from the start
        assert f.read(3) == data[7:10]
        assert f.seek(1000, io.SEEK_CUR) == 1010 and f.read(4) == data[1010:1014]
        assert f.seek(len(data) + 99) == len(data) and f.read() == b""
        assert f.peek(1) == b""


def test_every_cut_file_is_a_stream_error_when_read():
    data = GENERATED["text"][:4000]
    packed = vintu.pack(data)
    for cut in list(range(0, 8)) + list(range(8, len(packed), 29)) + [len(packed) - 1]:
        with vintu.open(io.BytesIO(packed[:cut])) as f:
            with pytest.raises(vintu.StreamError):
                f.read()


def test_unseekable_writing_needs_the_size_up_front():
    data = GENERATED["text"]
    pipe = Unseekable()
    with pytest.raises(ValueError, match="size"):
        vintu.open(pipe, "wb")
    assert pipe.taken == b""
    with vintu.open(pipe, "wb", size=len(data)) as f:
        for p in pieces(data, 4096):
            f.write(p)
    assert bytes(pipe.taken) == vintu.pack(data)

    # Appending holds the bytes to the end, so needs no size.
    held = Unseekable()
    with vintu.open(held, "ab") as f:
        for p in pieces(data, 4096):
            f.write(p)
            assert held.taken == b""
    assert bytes(held.taken) == vintu.pack(data)

    short = Unseekable()
    f = vintu.open(short, "wb", size=len(data) + 1)
    f.write(data)
    with pytest.raises(ValueError):
        f.close()
    assert f.closed


def test_files_laid_end_to_end_read_seek_and_end_as_one():
    parts = [TEXT[:30000], b"", GENERATED["random"][:5000], b"x"]
    joined = b"".join(vintu.pack(p) for p in parts)
    whole = b"".join(parts)
    with vintu.open(io.BytesIO(joined)) as f:
        assert f.seek(-100, io.SEEK_END) == len(whole) - 100
        assert f.read() == whole[-100:]
        assert f.seek(29990) == 29990 and f.read(20) == whole[29990:30010]
    with vintu.open(Unseekable(joined)) as f:
        assert f.read() == whole
    for tail in (b"t", b"\xff\xff\xff\xff\x00\x00", vintu.pack(b"abc")[:-1]):
        with vintu.open(io.BytesIO(joined + tail)) as f:
            with pytest.raises(vintu.StreamError, match="after the end"):
                f.read()


def test_append_mode_writes_a_whole_file_after_those_there(tmp_path, tool):
    path = tmp_path / "a.v"
    with vintu.open(path, "ab") as f:  # a file that does not exist yet is created
        f.write(TEXT[:1000])
    with vintu.open(path, "ab", level=9) as f:
        assert f.mode == "ab"
        for p in pieces(TEXT, 4096):
            f.write(p)
    with vintu.open(path, "at", encoding="utf-8") as f:
        f.write("tail\n")
    expected = TEXT[:1000] + TEXT + b"tail\n"
    # The second file is level 9's, which differs from the default level's on this text.
    assert vintu.pack(TEXT, level=9) != vintu.pack(TEXT)
    assert path.read_bytes() == (
        vintu.pack(TEXT[:1000]) + vintu.pack(TEXT, level=9) + vintu.pack(b"tail\n")
    )
    assert vintu.decompress(path.read_bytes()) == expected
    with vintu.open(path) as f:
        assert f.read() == expected
    # The tool reads the first file of them.
    done = subprocess.run([tool, "d", str(path), str(tmp_path / "out")], capture_output=True)
    assert done.returncode == 0 and (tmp_path / "out").read_bytes() == TEXT[:1000]


def test_a_descriptor_in_append_mode_holds_the_stream_to_the_end(tmp_path):
    path = tmp_path / "a.v"
    path.write_bytes(vintu.pack(b"first "))
    # Opened for appending by the descriptor, while the file object says "wb".
    with os.fdopen(os.open(path, os.O_WRONLY | os.O_APPEND), "wb") as raw:
        assert raw.mode == "wb"
        with vintu.open(raw, "wb") as f:
            f.write(TEXT)
    assert vintu.decompress(path.read_bytes()) == b"first " + TEXT


@pytest.mark.parametrize(
    "existing", [b"", vintu.pack(b"first ")], ids=["new file", "after a file"]
)
def test_standard_output_under_a_shells_append_restores_whole(existing, tmp_path, tool):
    path = tmp_path / "out.v"
    path.write_bytes(existing)
    (tmp_path / "in").write_bytes(TEXT)
    code = (
        "import sys, vintu\n"
        "with vintu.open(sys.stdout.buffer, 'wb') as f:\n"
        "    f.write(open(sys.argv[1], 'rb').read())\n"
    )
    script = f'"{sys.executable}" -c "$1" "$2" >> "$3"'
    subprocess.run(["sh", "-c", script, "sh", code, tmp_path / "in", path], check=True)
    packed = path.read_bytes()
    assert packed == existing + vintu.pack(TEXT)
    assert vintu.decompress(packed) == vintu.decompress(existing or vintu.pack(b"")) + TEXT
    if not existing:
        done = subprocess.run([tool, "d", str(path), str(tmp_path / "back")], capture_output=True)
        assert done.returncode == 0 and (tmp_path / "back").read_bytes() == TEXT


class SilentlyAppending(io.BytesIO):
    """A file object that can seek but puts every write at its end, and has no descriptor to
    say so: only where its writes land shows it."""

    def write(self, b):
        self.seek(0, io.SEEK_END)
        return super().write(b)


def test_a_header_that_does_not_land_in_place_is_an_error_and_the_file_reads_cut():
    target = SilentlyAppending()
    f = vintu.open(target, "wb")
    f.write(TEXT[:5000])
    with pytest.raises(OSError, match="did not land"):
        f.close()
    assert f.closed
    with pytest.raises(vintu.StreamError):
        vintu.decompress(target.getvalue())


def test_a_writer_killed_part_way_leaves_a_file_that_reads_cut(tmp_path):
    path = tmp_path / "killed.v"
    code = textwrap.dedent(
        f"""
        import os, signal, sys, vintu
        f = vintu.open({str(path)!r}, "wb")
        f.write(open({str(ROOT_TEXT)!r}, "rb").read() * 4)
        f.flush()
        os.kill(os.getpid(), signal.SIGKILL)
        """
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True)
    assert done.returncode == -signal.SIGKILL, done.stderr
    written = path.read_bytes()
    assert written[:4] == b"\xff\xff\xff\x7f"
    assert len(written) > 4
    with pytest.raises(vintu.StreamError):
        vintu.decompress(written)
    with pytest.raises(vintu.StreamError):
        vintu.open(path).read()


def test_modes_and_closed_files(tmp_path):
    path = tmp_path / "m.v"
    with vintu.open(str(path), "xb") as f:
        f.write(b"abc")
    with pytest.raises(FileExistsError):
        vintu.open(path, "xb")
    with pytest.raises(ValueError):
        vintu.open(path, "wtb")
    with pytest.raises(ValueError):
        vintu.open(path, "rb", encoding="utf-8")
    with pytest.raises(ValueError):
        vintu.open(path, "rb", size=3)
    with pytest.raises(TypeError):
        vintu.open(42.0)
    f = vintu.open(os.fsencode(path))
    assert f.read() == b"abc" and f.name == os.fsencode(path)
    f.close()
    f.close()
    with pytest.raises(ValueError):
        f.read()
    with vintu.open(path) as f:
        with pytest.raises(io.UnsupportedOperation):
            f.write(b"x")
    with vintu.open(tmp_path / "w.v", "wb") as f:
        with pytest.raises(io.UnsupportedOperation):
            f.read()

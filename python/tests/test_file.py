# SPDX-License-Identifier: MIT
"""vintu.open: written and read in pieces, by path and by file object, text and binary."""

import io
import os
import random

import pytest

import vintu
from conftest import GENERATED, corpus_inputs
from test_incremental import PIECES, pieces

TEXT = corpus_inputs()["alice29.txt"]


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
    source = io.BytesIO(vintu.pack(data) + b"ignored trailing bytes")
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

    short = Unseekable()
    f = vintu.open(short, "wb", size=len(data) + 1)
    f.write(data)
    with pytest.raises(ValueError):
        f.close()
    assert f.closed


def test_append_mode_cannot_take_the_header_back(tmp_path):
    with open(tmp_path / "a.v", "ab") as raw:
        with pytest.raises(ValueError, match="size"):
            vintu.open(raw, "wb")


def test_modes_and_closed_files(tmp_path):
    path = tmp_path / "m.v"
    with vintu.open(str(path), "xb") as f:
        f.write(b"abc")
    with pytest.raises(FileExistsError):
        vintu.open(path, "xb")
    with pytest.raises(ValueError):
        vintu.open(path, "ab")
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

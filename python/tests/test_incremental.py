# SPDX-License-Identifier: MIT
"""Compressor and Decompressor fed and drained in pieces give the one-shot bytes."""

import random

import pytest

import vintu
from conftest import GENERATED, corpus_inputs

PIECES = [1, 7, 4096, "random"]
INPUTS = {"kppkn.gtb": corpus_inputs()["kppkn.gtb"], **GENERATED}


def pieces(data, size, seed=7):
    """data cut into pieces of one size, or of random sizes up to 9000 with an empty piece
    now and then."""
    rng = random.Random(seed)
    at = 0
    while at < len(data):
        if size == "random":
            step = rng.randrange(1, 9000) if rng.random() > 0.1 else 0
        else:
            step = size
        yield data[at : at + step]
        at += step


def small_enough(data, size):
    # One-byte pieces cost a call each: keep those runs to inputs of modest length.
    return size != 1 or len(data) <= 70000


@pytest.mark.parametrize("size", PIECES)
@pytest.mark.parametrize("name", sorted(INPUTS))
def test_compressor_in_pieces_gives_the_one_shot_bytes(name, size):
    data = INPUTS[name]
    if not small_enough(data, size):
        pytest.skip("one-byte pieces of a long input")
    declared = vintu.Compressor(size=len(data))
    packed = b"".join(declared.compress(p) for p in pieces(data, size)) + declared.flush()
    assert packed == vintu.compress(data)
    # Without a size the header is known only at the end: everything comes from flush().
    held = vintu.Compressor()
    assert all(held.compress(p) == b"" for p in pieces(data, size))
    assert held.total_in == len(data)
    assert held.flush() == packed
    raw = vintu.Compressor(raw=True)
    stream = b"".join(raw.compress(memoryview(p)) for p in pieces(data, size)) + raw.flush()
    assert stream == vintu.compress(data, raw=True)
    assert raw.total_in == len(data)


@pytest.mark.parametrize("size", PIECES)
@pytest.mark.parametrize("name", sorted(INPUTS))
def test_decompressor_in_pieces_gives_the_one_shot_bytes(name, size):
    data = INPUTS[name]
    if not small_enough(data, size):
        pytest.skip("one-byte pieces of a long input")
    packed = vintu.pack(data) + b"after"

    def feed(d, source):
        """Restores source piece by piece until the end; returns the output and the pieces
        that came after the piece that ended the stream (like lzma's, the object refuses input
        once at its end)."""
        out, later = [], b""
        for p in pieces(source, size):
            if d.eof:
                later += p
            else:
                out.append(d.decompress(p))
        if not d.eof:
            out.append(d.flush())
        return b"".join(out), later

    d = vintu.Decompressor()
    restored, later = feed(d, packed)
    assert restored == data
    assert d.eof and not d.needs_input
    # The file's end is found exactly: what follows it is kept, to the byte. The two-byte
    # stream of an empty input is never read, but belongs to its file.
    assert d.unused_data + later == b"after"
    assert d.size == len(data)
    with pytest.raises(EOFError):
        d.decompress(b"x")

    # The code stream alone, restored to a size given.
    raw = vintu.Decompressor(size=len(data), raw=True)
    restored, later = feed(raw, packed[4:])
    assert restored == data
    assert raw.unused_data + later == b"after"


@pytest.mark.parametrize("limit", [1, 7, 4096, "random"])
def test_max_length_bounds_each_call_and_loses_nothing(limit):
    data = GENERATED["mixed"]
    packed = vintu.pack(data)
    rng = random.Random(3)
    d = vintu.Decompressor()
    feed = pieces(packed, 5000)
    out = []
    while not d.eof:
        cap = rng.randrange(1, 10000) if limit == "random" else limit
        if d.needs_input:
            chunk = next(feed, None)
            if chunk is None:
                out.append(d.flush())
                break
        else:
            chunk = b""
        got = d.decompress(chunk, max_length=cap)
        assert len(got) <= cap
        out.append(got)
    assert b"".join(out) == data
    assert d.unused_data == b""


def test_decompressor_after_the_end_and_on_a_cut():
    packed = vintu.pack(GENERATED["text"][:3000])
    d = vintu.Decompressor()
    d.decompress(packed)
    d.flush()
    with pytest.raises(EOFError):
        d.decompress(b"more")
    # Every cut: whatever was restored is the file's start, and the end of input is an error.
    for cut in range(0, len(packed), 37):
        d = vintu.Decompressor()
        start = d.decompress(packed[:cut])
        assert GENERATED["text"].startswith(start)
        with pytest.raises(vintu.StreamError):
            d.flush()


def test_files_laid_end_to_end_are_read_one_decompressor_each():
    parts = [GENERATED["text"][:4000], b"", b"x", GENERATED["random"][:3000]]
    joined = b"".join(vintu.compress(p) for p in parts)
    restored, rest = [], joined
    while rest:
        d = vintu.Decompressor()
        restored.append(d.decompress(rest))
        assert d.eof
        rest = d.unused_data
    assert restored == parts


def test_raw_and_size_are_asked_for_together():
    with pytest.raises(ValueError, match="raw"):
        vintu.Decompressor(5)  # 1.x read a raw stream so: refused, not read as a file
    with pytest.raises(ValueError, match="size"):
        vintu.Decompressor(raw=True)
    with pytest.raises(ValueError, match="size"):
        vintu.Compressor(5, raw=True)


def test_compressor_declared_size_is_checked():
    c = vintu.Compressor(size=10)
    c.compress(b"12345")
    with pytest.raises(ValueError):
        c.flush()
    c = vintu.Compressor(size=3)
    with pytest.raises(ValueError):
        c.compress(b"12345")
        c.flush()
    for c in (vintu.Compressor(), vintu.Compressor(raw=True)):
        c.flush()
        with pytest.raises(ValueError):
            c.flush()
    with pytest.raises(ValueError):
        vintu.Compressor(size=-1)
    with pytest.raises(TypeError):
        vintu.Compressor().compress("text")

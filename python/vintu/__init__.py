# SPDX-License-Identifier: MIT
"""Compression in the vintu format, as Python's own gzip, lzma and zlib modules offer it.

A compressed file is a 4-byte size header (the restored length, a signed 32-bit little-endian
number) followed by the code stream: an LZ-style sliding-window code with an adaptive Huffman
code. The codec is the same library the ``vintu`` tool uses, so the bytes are the tool's.

Whole files in memory, as gzip.compress and gzip.decompress::

    packed = vintu.compress(data)      # the bytes `vintu e` writes (1.x name: vintu.pack)
    data = vintu.decompress(packed)    # what `vintu d` restores (1.x name: vintu.unpack)
    vintu.decompress(vintu.compress(a) + vintu.compress(b)) == a + b

The code stream alone, when the length is kept elsewhere::

    stream = vintu.compress(data, raw=True)
    data = vintu.decompress(stream, raw=True, size=len(data))

Incremental objects, as lzma.LZMACompressor and lzma.LZMADecompressor::

    c = vintu.Compressor()                    # a whole file; size=n writes the header first
    out = c.compress(part1) + c.compress(part2) + c.flush()
    d = vintu.Decompressor()
    data = d.decompress(out) + d.flush()

Files, as gzip.open::

    with vintu.open("notes.v", "wb", level=9) as f:
        f.write(b"...")
    with vintu.open("notes.v", "rt", encoding="utf-8") as f:
        for line in f:
            ...

On the command line, as gzip's: python -m vintu [-d] [-c] [-k] [-f] [-1 ... -9] [FILE ...]

Errors: StreamError (an OSError and a ValueError) when compressed data is cut, too short for its
header, has a negative header, or is followed by bytes that are not a whole file; MemoryError
when memory cannot be had; TypeError for input without the buffer protocol or an argument of the
wrong type, ValueError for one out of range (each names the argument); OverflowError for more
than 2,147,483,647 bytes to compress, which the header cannot describe.

Every function takes any object with the buffer protocol (bytes, bytearray, memoryview, mmap,
array.array, numpy arrays) and reads it in place. The interpreter lock is released while the
codec works, so threads compress and restore in parallel. The codec starts no thread unless
asked: workers=0 (the default) runs everything on the calling thread; workers=n lets one
compression search for matches on up to n threads of its own, with the same output bytes.
"""

from ._vintu import (
    DEFAULT_LEVEL,
    HEADER_SIZE,
    MAX_INPUT_SIZE,
    MAX_LEVEL,
    MIN_LEVEL,
    StreamError,
    library_version,
)
from ._codec import Compressor, Decompressor, compress, decompress, pack, unpack
from ._file import VintuFile, open

VintuFile.__module__ = "vintu"

# The codec is linked in from this tree, so its version is the module's.
__version__ = library_version

__all__ = [
    "DEFAULT_LEVEL",
    "HEADER_SIZE",
    "MAX_INPUT_SIZE",
    "MAX_LEVEL",
    "MIN_LEVEL",
    "Compressor",
    "Decompressor",
    "StreamError",
    "VintuFile",
    "compress",
    "decompress",
    "library_version",
    "open",
    "pack",
    "unpack",
]

# SPDX-License-Identifier: MIT
"""Compression in the vintu format, as Python's own gzip, lzma and zlib modules offer it.

A compressed file is a 4-byte size header (the restored length, a signed 32-bit little-endian
number) followed by the code stream: an LZ-style sliding-window code with an adaptive Huffman
code. The codec is the same library the ``vintu`` tool uses, so the bytes are the tool's.

Whole files in memory::

    packed = vintu.pack(data)          # the bytes `vintu e` writes
    data = vintu.unpack(packed)        # restores what `vintu e` wrote

The code stream alone, when the length is kept elsewhere::

    stream = vintu.compress(data)
    data = vintu.decompress(stream, len(data))

Incremental objects, as lzma.LZMACompressor and lzma.LZMADecompressor::

    c = vintu.Compressor(size=len(data))      # a whole file, header first
    out = c.compress(part1) + c.compress(part2) + c.flush()
    d = vintu.Decompressor()
    data = d.decompress(out) + d.flush()

Files, as gzip.open::

    with vintu.open("notes.v", "wb") as f:
        f.write(b"...")
    with vintu.open("notes.v", "rt", encoding="utf-8") as f:
        for line in f:
            ...

Errors: StreamError (a ValueError) when compressed data is cut or too short for its header;
MemoryError when memory cannot be had; TypeError for input without the buffer protocol;
OverflowError for more than 2,147,483,647 bytes to compress, which the header cannot describe.

Every function takes any object with the buffer protocol (bytes, bytearray, memoryview, mmap,
array.array, numpy arrays) and reads it in place. The interpreter lock is released while the
codec works, so threads compress and restore in parallel. The codec starts no thread unless
asked: workers=0 (the default) runs everything on the calling thread; workers=n lets one
compression search for matches on up to n threads of its own, with the same output bytes.
"""

from ._vintu import (
    HEADER_SIZE,
    MAX_INPUT_SIZE,
    Compressor,
    Decompressor,
    StreamError,
    compress,
    decompress,
    library_version,
    pack,
    unpack,
)
from ._file import VintuFile, open

VintuFile.__module__ = "vintu"

# The codec is linked in from this tree, so its version is the module's.
__version__ = library_version

__all__ = [
    "HEADER_SIZE",
    "MAX_INPUT_SIZE",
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

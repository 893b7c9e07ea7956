# SPDX-License-Identifier: MIT
# Types of the extension vintu._vintu; the vintu package re-exports all of it.
from typing import Optional

from _typeshed import ReadableBuffer as _Buffer

HEADER_SIZE: int
MAX_INPUT_SIZE: int
library_version: str

class StreamError(ValueError):
    """Compressed data ends before the bytes its size header promises, or has no header."""

def pack(data: _Buffer, *, workers: int = 0) -> bytes:
    """A whole compressed file: the size header, then the code stream (`vintu e`'s bytes)."""

def unpack(data: _Buffer) -> bytes:
    """Restore a whole compressed file; StreamError if it is cut."""

def compress(data: _Buffer, *, workers: int = 0) -> bytes:
    """The code stream alone, without the size header."""

def decompress(data: _Buffer, size: int) -> bytes:
    """Restore exactly size bytes from a code stream; StreamError if it is cut."""

class Compressor:
    """Compresses data given in pieces: a whole file with size, else the code stream alone."""

    def __init__(self, size: Optional[int] = None, *, workers: int = 0) -> None: ...
    def compress(self, data: _Buffer) -> bytes: ...
    def flush(self) -> bytes: ...
    @property
    def total_in(self) -> int: ...

class Decompressor:
    """Restores data given in pieces: a whole file, or with size a code stream."""

    def __init__(self, size: Optional[int] = None) -> None: ...
    def decompress(self, data: _Buffer, max_length: int = -1) -> bytes: ...
    def flush(self) -> bytes: ...
    @property
    def eof(self) -> bool: ...
    @property
    def needs_input(self) -> bool: ...
    @property
    def unused_data(self) -> bytes: ...
    @property
    def size(self) -> Optional[int]: ...

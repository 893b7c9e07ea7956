# SPDX-License-Identifier: MIT
# Types of the extension vintu._vintu, the core of the vintu package: the package's calls give
# these their keywords and defaults (vintu/_codec.py), and check nothing themselves.
from typing import Optional

from _typeshed import ReadableBuffer as _Buffer

HEADER_SIZE: int
MAX_INPUT_SIZE: int
MIN_LEVEL: int
DEFAULT_LEVEL: int
MAX_LEVEL: int
library_version: str

class StreamError(OSError, ValueError):
    """Compressed data that is not a whole compressed file: cut, without a header, with a
    negative header, or followed by bytes that are not a whole file."""

def compress(data: _Buffer, level: int, workers: int, raw: bool) -> bytes:
    """A whole file (size header and stream), or with raw the code stream alone."""

def decompress(data: _Buffer, raw: bool, size: Optional[int]) -> bytes:
    """Whole files laid end to end, or with raw a code stream restored to size bytes."""

class Compressor:
    """Compresses in pieces: a raw stream, a whole file of a declared size, or one held."""

    def __init__(self, level: int, workers: int, raw: bool, size: Optional[int]) -> None: ...
    def compress(self, data: _Buffer) -> bytes: ...
    def flush(self) -> bytes: ...
    @property
    def total_in(self) -> int: ...

class Decompressor:
    """Restores in pieces one whole file, or with raw a code stream of a size given."""

    def __init__(self, raw: bool, size: Optional[int]) -> None: ...
    def decompress(self, data: _Buffer, max_length: int) -> bytes: ...
    def flush(self) -> bytes: ...
    @property
    def eof(self) -> bool: ...
    @property
    def needs_input(self) -> bool: ...
    @property
    def unused_data(self) -> bytes: ...
    @property
    def size(self) -> Optional[int]: ...

# SPDX-License-Identifier: MIT
"""The one-shot calls and the incremental objects, with the signatures Python's gzip, lzma and
zlib modules lead a caller to expect; the work is done by the extension, vintu._vintu.

The common names work on whole files, the size header and the code stream, as gzip.compress
gives a whole .gz file: compress/decompress (and their 1.x names pack/unpack), and Compressor
and Decompressor by default. raw=True asks for the code stream alone, whose length the caller
keeps elsewhere.

Every argument is handed to the extension as given, which checks it and names a wrong one
without printing what it held (the input may be gigabytes).
"""

from __future__ import annotations

from typing import Any, Optional

from . import _vintu
from ._vintu import DEFAULT_LEVEL

__all__ = ["Compressor", "Decompressor", "compress", "decompress", "pack", "unpack"]


def _level(level: Any, compresslevel: Any) -> Any:
    """level, or compresslevel as gzip and bz2 spell it; DEFAULT_LEVEL when neither is given."""
    if compresslevel is not None:
        if level is not None:
            raise TypeError("give level or compresslevel, not both")
        return compresslevel
    return DEFAULT_LEVEL if level is None else level


def compress(
    data: Any,
    level: Optional[int] = None,
    *,
    compresslevel: Optional[int] = None,
    workers: int = 0,
    raw: bool = False,
) -> bytes:
    """Compress data into a whole compressed file: the 4-byte size header, then the code stream.

    These are the bytes `vintu e` writes for the same input; decompress() restores them. data is
    any bytes-like object, read in place. level (or compresslevel, as gzip names it) is 1
    (fastest) to 9 (smallest), 6 by default, the stream every earlier version wrote. workers > 0
    lets the codec search for matches on up to that many threads of its own; the bytes are the
    same. raw=True returns the code stream alone, without the header (compress(data)[4:]);
    restoring it needs the length, kept by the caller: decompress(stream, raw=True,
    size=len(data)). OverflowError for more than 2,147,483,647 bytes, which the header cannot
    hold.
    """
    return _vintu.compress(data, _level(level, compresslevel), workers, raw)


def decompress(data: Any, size: Optional[int] = None, *, raw: bool = False) -> bytes:
    """Restore compressed files: what `vintu e` wrote, as `vintu d` restores it.

    Files laid end to end (compress(a) + compress(b)) restore to their contents one after the
    other (a + b), as gzip does for its members. StreamError (an OSError and a ValueError) if
    data is shorter than a size header, a code stream ends before its header's count of bytes
    is restored, a header is negative (no compressor writes one), or bytes after a whole file
    are not a whole file themselves. The format has no mark that tells a file from other bytes,
    so bytes that happen to read as a whole file restore as one; Decompressor.unused_data gives
    the bytes after one file for a caller that keeps other data there.

    raw=True restores a code stream without a header to size bytes; bytes after it are not part
    of it and are left alone. size is for raw streams only: a whole file's header gives its own.
    """
    return _vintu.decompress(data, raw, size)


def pack(
    data: Any,
    level: Optional[int] = None,
    *,
    compresslevel: Optional[int] = None,
    workers: int = 0,
) -> bytes:
    """The name compress() had in 1.x: compress(data), a whole file."""
    return _vintu.compress(data, _level(level, compresslevel), workers, False)


def unpack(data: Any) -> bytes:
    """The name decompress() had in 1.x: decompress(data), whole files laid end to end."""
    return _vintu.decompress(data, False, None)


class Compressor:
    """Compresses data given in pieces, as lzma.LZMACompressor does: compress(chunk) returns the
    bytes ready so far, flush() the rest; together they are the bytes compress() gives.

    Compressor(size=None, *, level=None, compresslevel=None, workers=0, raw=False)

    By default the output is a whole file. Its size header comes first but is known only at the
    end, so the compressed bytes are held here and flush() returns all of them, header first
    (compress() returns b""). With size, the header is written at once and the stream follows
    as it is made; flush() (or compress(), once more than size bytes arrive) raises ValueError
    unless exactly size bytes were given. raw=True gives the code stream alone, as it is made;
    total_in tells the length to keep beside it.

    level (or compresslevel) is 1 to 9, 6 by default, as for compress(); workers is checked as
    for compress(), but the incremental context runs on the calling thread alone.
    """

    def __init__(
        self,
        size: Optional[int] = None,
        *,
        level: Optional[int] = None,
        compresslevel: Optional[int] = None,
        workers: int = 0,
        raw: bool = False,
    ) -> None:
        self._core = _vintu.Compressor(_level(level, compresslevel), workers, raw, size)

    def compress(self, data: Any) -> bytes:
        """Compress a bytes-like chunk; returns the output ready so far."""
        return self._core.compress(data)

    def flush(self) -> bytes:
        """End the input; returns the rest of the output. The compressor cannot be used
        afterwards."""
        return self._core.flush()

    @property
    def total_in(self) -> int:
        """The number of bytes given so far."""
        return self._core.total_in


class Decompressor:
    """Restores data given in pieces, as lzma.LZMADecompressor does.

    Decompressor(size=None, *, raw=False)

    By default it reads one whole file, the size header first; raw=True with size reads a code
    stream restored to size bytes.

    decompress(data, max_length=-1) returns what can be restored so far, at most max_length
    bytes when max_length >= 0; needs_input is then False if more output is ready, and the next
    call may pass b"". The code stream has no end marker, so the codec may need to know that the
    input has ended to finish the last bytes: flush() says so, returns the rest, and raises
    StreamError if the file is cut. eof becomes True once the file is read to its end; the bytes
    given after it (another file laid after this one, or other data) are kept in unused_data,
    and decompress() raises EOFError from then on.
    """

    def __init__(self, size: Optional[int] = None, *, raw: bool = False) -> None:
        self._core = _vintu.Decompressor(raw, size)

    def decompress(self, data: Any, max_length: int = -1) -> bytes:
        """Restore from a further bytes-like chunk; at most max_length bytes if it is not
        negative."""
        return self._core.decompress(data, max_length)

    def flush(self) -> bytes:
        """End the input: returns the rest of the restored bytes, or raises StreamError if the
        file ends before its size."""
        return self._core.flush()

    @property
    def eof(self) -> bool:
        """True once the whole file (or raw stream) has been read and restored."""
        return self._core.eof

    @property
    def needs_input(self) -> bool:
        """False while restored bytes are ready without more input."""
        return self._core.needs_input

    @property
    def unused_data(self) -> bytes:
        """The bytes given after the end of the file (or raw stream)."""
        return self._core.unused_data

    @property
    def size(self) -> Optional[int]:
        """The restored length, once the size header has been read (or the size given), else
        None."""
        return self._core.size


for _cls in (Compressor, Decompressor):
    _cls.__module__ = "vintu"

# SPDX-License-Identifier: MIT
"""vintu.open and VintuFile: compressed files as file objects, as gzip.open and lzma.open give.

Reading goes through an internal raw reader, _Reader, that restores the code stream with a
Decompressor and hands io.BufferedReader the bytes it asks for; the buffered reader gives
readline, iteration, peek and read1. The reader reads the 4-byte size header itself, so it knows
the restored length before the first byte is restored (seek from the end needs no pass to the
end), and it tells the codec that the input has ended when the underlying file runs out, so a
cut file is a StreamError and never a short read that looks whole.

Writing compresses as it goes. The size header comes first in the file but is only known at the
end, so either the caller declares the size when opening (the header is then written first and
the size is checked at close), or the file object must be able to seek back: a placeholder
header is written, the code stream follows, and close() writes the real header over it.
"""

from __future__ import annotations

import builtins
import io
import os
import struct
from typing import IO, Any, Optional, Union

from ._vintu import HEADER_SIZE, MAX_INPUT_SIZE, Compressor, Decompressor, StreamError

__all__ = ["VintuFile", "open"]

# Compressed bytes read from the underlying file at a time.
READ_CHUNK_SIZE = 64 * 1024
# The restored bytes io.BufferedReader asks the raw reader for at a time.
BUFFER_SIZE = 128 * 1024

_MODE_CLOSED = 0
_MODE_READ = 1
_MODE_WRITE = 2

_Header = struct.Struct("<i")

FileArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]


class _Reader(io.RawIOBase):
    """The restored bytes of the compressed file in fp, from where fp stood when opened."""

    def __init__(self, fp: Any) -> None:
        self._fp = fp
        # Where the compressed file starts, for seeking backwards (which restores from there).
        self._origin: Optional[int] = fp.tell() if _seekable(fp) else None
        self._start()

    def _start(self) -> None:
        self._decompressor: Optional[Decompressor] = None
        self._size: Optional[int] = None  # the restored length, once the header is read
        self._tail = b""  # bytes restored once the end of the input was known
        self._pos = 0
        self._eof = False
        self._input_ended = False

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._origin is not None

    def tell(self) -> int:
        return self._pos

    def restored_size(self) -> int:
        self._read_header()
        assert self._size is not None
        return self._size

    def _read_header(self) -> None:
        if self._decompressor is not None:
            return
        header = b""
        while len(header) < HEADER_SIZE:
            part = self._fp.read(HEADER_SIZE - len(header))
            if not part:
                raise StreamError("the file is too short to hold the size header")
            header += part
        (size,) = _Header.unpack(header)
        self._size = max(size, 0)
        self._decompressor = Decompressor(self._size)

    def readinto(self, b: Any) -> int:
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def read(self, size: int = -1) -> bytes:
        if size is None or size < 0:
            return self.readall()
        if size == 0 or self._eof:
            return b""
        self._read_header()
        decompressor = self._decompressor
        assert decompressor is not None
        while True:
            if self._tail:
                data, self._tail = self._tail[:size], self._tail[size:]
                break
            if decompressor.eof:
                # Bytes after the stream are not part of it and are ignored, as the tool does.
                self._eof = True
                return b""
            chunk = b""
            if decompressor.needs_input:
                chunk = self._fp.read(READ_CHUNK_SIZE)
                if not chunk:
                    if self._input_ended:
                        # flush() either finishes the stream or raises: never a silent stop.
                        raise StreamError("the code stream ends before its restored length")
                    # The file ends here: the codec now tells a whole stream from a cut one.
                    self._input_ended = True
                    self._tail = decompressor.flush()
                    continue
            data = decompressor.decompress(chunk, size)
            if data:
                break
        self._pos += len(data)
        return data

    def readall(self) -> bytes:
        parts: list[bytes] = []
        while True:
            data = self.read(1 << 20)
            if not data:
                return b"".join(parts)
            parts.append(data)

    def _rewind(self) -> None:
        if self._origin is None:
            raise io.UnsupportedOperation("the underlying file cannot seek")
        self._fp.seek(self._origin)
        self._start()

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_SET:
            pass
        elif whence == io.SEEK_CUR:
            offset = self._pos + offset
        elif whence == io.SEEK_END:
            offset = self.restored_size() + offset
        else:
            raise ValueError(f"invalid whence ({whence!r}, should be 0, 1 or 2)")
        if offset < self._pos:
            self._rewind()
        # Forward: restore and drop what lies between; past the end stops at the end.
        while self._pos < offset:
            if not self.read(min(offset - self._pos, BUFFER_SIZE)):
                break
        return self._pos


def _seekable(fp: Any) -> bool:
    try:
        return bool(fp.seekable())
    except (AttributeError, OSError, ValueError):
        return False


class VintuFile(io.BufferedIOBase):
    """A compressed file as a binary file object (io.BufferedIOBase), as gzip.GzipFile is.

    VintuFile(file, mode="rb", *, size=None, workers=0)

    file is a path (str, bytes or os.PathLike), which is opened and closed here, or a binary
    file object, which is used from where it stands and left open. mode is "rb" (also "r") to
    read, "wb" ("w") to write, "xb" ("x") to create a file that must not exist yet.

    Reading gives read, read1, readinto, readinto1, readline, readlines, iteration, peek, seek
    and tell over the restored bytes. seek works as gzip's does: forward restores and drops the
    bytes in between, backward restores from the start again (the underlying file must seek);
    from the end it needs no pass over the file, as the size header gives the length. A file
    that ends before its size header's count of bytes raises StreamError. Bytes after the code
    stream are ignored, as `vintu d` ignores them.

    Writing: the 4-byte size header comes first but its value is known only at the end, so
      - if size is given, the header is written at once and close() raises ValueError unless
        exactly size bytes were written; this is how to write to a pipe, a socket or any file
        object that cannot seek, e.g. vintu.open(sys.stdout.buffer, "wb", size=n);
      - otherwise the file object must be able to seek: a placeholder header is written, and
        close() seeks back and writes the real one (then returns to the end). Opening an
        unseekable file object (or one in append mode) for writing without size raises
        ValueError at once, before anything is written.
    workers is passed to the compressor (0: no threads of its own).
    """

    def __init__(
        self,
        file: FileArg,
        mode: str = "rb",
        *,
        size: Optional[int] = None,
        workers: int = 0,
    ) -> None:
        self._mode = _MODE_CLOSED
        self._fp: Any = None
        self._closefp = False
        if mode in ("r", "rb"):
            mode_code = _MODE_READ
            if size is not None:
                raise ValueError("size is for writing; a compressed file declares its own")
        elif mode in ("w", "wb", "x", "xb"):
            mode_code = _MODE_WRITE
        else:
            raise ValueError(f"invalid mode: {mode!r}")
        if size is not None and not 0 <= size <= MAX_INPUT_SIZE:
            raise ValueError(f"size must be between 0 and {MAX_INPUT_SIZE}")
        if workers < 0:
            raise ValueError("workers must not be negative")

        if isinstance(file, (str, bytes, os.PathLike)):
            fp = builtins.open(file, mode if "b" in mode else mode + "b")
            closefp = True
        elif hasattr(file, "read") or hasattr(file, "write"):
            fp = file
            closefp = False
        else:
            raise TypeError("file must be a str, bytes or os.PathLike object, or a file object")

        try:
            if mode_code == _MODE_READ:
                self._buffer: Optional[io.BufferedReader] = io.BufferedReader(
                    _Reader(fp), buffer_size=BUFFER_SIZE
                )
            else:
                self._buffer = None
                self._start_writing(fp, size, workers)
        except BaseException:
            if closefp:
                fp.close()
            raise
        self._fp = fp
        self._closefp = closefp
        self._mode = mode_code

    def _start_writing(self, fp: Any, size: Optional[int], workers: int) -> None:
        self._written = 0
        self._header_at: Optional[int] = None
        if size is not None:
            self._compressor = Compressor(size, workers=workers)
            return
        # Append mode writes at the end whatever the position, so the header could not be
        # written back in place.
        if not _seekable(fp) or "a" in str(getattr(fp, "mode", "")):
            raise ValueError(
                "this file object cannot seek back to write the size header at the end: "
                "pass the size up front, vintu.open(f, 'wb', size=n)"
            )
        self._header_at = fp.tell()
        fp.write(_Header.pack(0))
        self._compressor = Compressor(workers=workers)

    # ---- state -------------------------------------------------------------------------

    @property
    def closed(self) -> bool:
        return self._mode == _MODE_CLOSED

    @property
    def mode(self) -> str:
        return "wb" if self._mode == _MODE_WRITE else "rb"

    @property
    def name(self) -> Any:
        self._check_not_closed()
        return self._fp.name

    def fileno(self) -> int:
        self._check_not_closed()
        return int(self._fp.fileno())

    def readable(self) -> bool:
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self) -> bool:
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    def seekable(self) -> bool:
        return self.readable() and self._reading().seekable()

    def _check_not_closed(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _reading(self) -> io.BufferedReader:
        self._check_not_closed()
        if self._mode != _MODE_READ:
            raise io.UnsupportedOperation("file not open for reading")
        assert self._buffer is not None
        return self._buffer

    def _check_writing(self) -> None:
        self._check_not_closed()
        if self._mode != _MODE_WRITE:
            raise io.UnsupportedOperation("file not open for writing")

    # ---- reading -----------------------------------------------------------------------

    def read(self, size: Optional[int] = -1) -> bytes:
        """Read up to size restored bytes; all the rest if size is negative or None."""
        return self._reading().read(size)

    def read1(self, size: int = -1) -> bytes:
        """Read up to size bytes with at most one restore from the underlying file."""
        if size is None or size < 0:
            size = BUFFER_SIZE
        return self._reading().read1(size)

    def readinto(self, b: Any) -> int:
        """Read restored bytes into a writable buffer; returns how many."""
        return self._reading().readinto(b)

    def readinto1(self, b: Any) -> int:
        return self._reading().readinto1(b)

    def readline(self, size: Optional[int] = -1) -> bytes:
        """Read one line, up to and including b"\\n" (at most size bytes if size >= 0)."""
        return self._reading().readline(size)

    def peek(self, size: int = -1) -> bytes:
        """Return buffered restored bytes without moving the position (at least one byte
        unless at the end)."""
        return self._reading().peek(size)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Move to a position in the restored bytes; returns it. Backward seeks restore from
        the start again; see the class's note."""
        return self._reading().seek(offset, whence)

    def tell(self) -> int:
        """The position in the restored bytes (when writing: the bytes written so far)."""
        self._check_not_closed()
        if self._mode == _MODE_WRITE:
            return self._written
        return self._reading().tell()

    # ---- writing -----------------------------------------------------------------------

    def write(self, data: Any) -> int:
        """Compress and write a bytes-like object; returns its length in bytes."""
        self._check_writing()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        out = self._compressor.compress(data)
        if out:
            self._fp.write(out)
        self._written += length
        return length

    def flush(self) -> None:
        """Flush the underlying file object; compressed bytes still held by the codec stay
        there until close(), since the format has no way to end a block early."""
        self._check_not_closed()
        if self._mode == _MODE_WRITE:
            self._fp.flush()

    def _finish_writing(self) -> None:
        out = self._compressor.flush()
        if out:
            self._fp.write(out)
        if self._header_at is not None:
            if self._written > MAX_INPUT_SIZE:
                raise OverflowError("more than 2147483647 bytes written")
            end = self._fp.tell()
            self._fp.seek(self._header_at)
            self._fp.write(_Header.pack(self._written))
            self._fp.seek(end)
        self._fp.flush()

    def close(self) -> None:
        """Finish the file (when writing) and close it; the underlying file object is closed
        only if this object opened it. Safe to call more than once."""
        if self._mode == _MODE_CLOSED:
            return
        try:
            if self._mode == _MODE_READ:
                assert self._buffer is not None
                self._buffer.close()
            else:
                self._finish_writing()
        finally:
            try:
                if self._closefp:
                    self._fp.close()
            finally:
                self._fp = None
                self._buffer = None
                self._closefp = False
                self._mode = _MODE_CLOSED


def open(
    file: FileArg,
    mode: str = "rb",
    *,
    size: Optional[int] = None,
    workers: int = 0,
    encoding: Optional[str] = None,
    errors: Optional[str] = None,
    newline: Optional[str] = None,
) -> Union[VintuFile, io.TextIOWrapper]:
    """Open a vintu-compressed file in binary or text mode, as gzip.open does.

    file is a path or a binary file object. mode is "rb" (default), "wb" or "xb" for binary,
    "rt", "wt" or "xt" for text ("r", "w" and "x" are binary). Binary modes return a VintuFile;
    text modes wrap it in io.TextIOWrapper with encoding, errors and newline.

    Writing to a file object that cannot seek (a pipe, a socket, sys.stdout) needs the size of
    the data up front, since the size header comes first: vintu.open(f, "wb", size=n) writes
    the header at once, and close() raises ValueError unless exactly n bytes were written (in
    text mode, n counts the encoded bytes). Without size, such a file object is refused with
    ValueError when opened; a seekable one gets its header written at close(). workers is
    passed to the compressor (0, the default, starts no threads).
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("argument 'newline' not supported in binary mode")
    binary = VintuFile(file, mode.replace("t", ""), size=size, workers=workers)
    if "t" in mode:
        text_encoding = getattr(io, "text_encoding", None)
        if text_encoding is not None:
            encoding = text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)  # type: ignore[arg-type]
    return binary

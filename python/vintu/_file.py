# SPDX-License-Identifier: MIT
"""vintu.open and VintuFile: compressed files as file objects, as gzip.open and lzma.open give.

Reading goes through an internal raw reader, _Reader, that restores the files in the underlying
file one after the other with a Decompressor each and hands io.BufferedReader the bytes it asks
for; the buffered reader gives readline, iteration, peek and read1. The reader tells the codec
that the input has ended when the underlying file runs out, so a cut file is a StreamError and
never a short read that looks whole, and bytes after a whole file must be whole files too.

Writing compresses as it goes. The size header comes first in the file but is known only at the
end, so one of three things is done:
  - the caller declared the size when opening: the header is written first and the size is
    checked at close;
  - the target writes wherever it is told (it can seek, and its descriptor is not in append
    mode): a placeholder header of 2^31 - 1 is written, the code stream follows, and close()
    writes the real header over the placeholder and checks that it landed there. A writer that
    dies part-way leaves a header that no stream of the file can fill, so the file reads as cut;
  - the target appends every write at its end (mode "ab", or a descriptor opened with O_APPEND,
    as a shell's >> opens standard output): the compressed bytes are held in memory and written
    at close, header first.
A target that cannot seek, given no size and not opened for appending, is refused at once.
"""

from __future__ import annotations

import builtins
import io
import os
import struct
from typing import IO, Any, Callable, Optional, Union

from ._codec import Compressor, Decompressor
from ._vintu import HEADER_SIZE, MAX_INPUT_SIZE, StreamError

try:
    import fcntl
except ImportError:  # no descriptor flags to read (Windows): the landing check stands alone
    fcntl = None  # type: ignore[assignment]

__all__ = ["VintuFile", "open"]

# Compressed bytes read from the underlying file at a time.
READ_CHUNK_SIZE = 64 * 1024
# The restored bytes io.BufferedReader asks the raw reader for at a time.
BUFFER_SIZE = 128 * 1024

_MODE_CLOSED = 0
_MODE_READ = 1
_MODE_WRITE = 2

_Header = struct.Struct("<i")

# The header a writer puts first while the length is unknown: more than any stream of the file
# can restore, so a file whose writer never finished reads as cut, never as a whole file.
PLACEHOLDER_SIZE = MAX_INPUT_SIZE

FileArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]


class _Reader(io.RawIOBase):
    """The restored bytes of the compressed files in fp, laid end to end, from where fp stood
    when opened."""

    def __init__(self, fp: Any) -> None:
        self._fp = fp
        # Where the compressed data starts, for seeking backwards (which restores from there).
        self._origin: Optional[int] = fp.tell() if _seekable(fp) else None
        self._total: Optional[int] = None  # the restored length, once read to the end
        self._start()

    def _start(self) -> None:
        self._decompressor = Decompressor()
        self._later = False  # the file being read is not the first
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
        # Files laid end to end declare no total: it is known once they are read to the end.
        if self._total is None:
            while self.read(BUFFER_SIZE):
                pass
        assert self._total is not None
        return self._total

    def readinto(self, b: Any) -> int:
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def _restore(self, call: Callable[..., bytes], *args: Any) -> bytes:
        try:
            return call(*args)
        except StreamError as error:
            if not self._later:
                raise
            raise StreamError(
                f"bytes after the end of a compressed file are not a whole compressed file: "
                f"{error}"
            ) from None

    def _read_input(self) -> bytes:
        if self._input_ended:
            return b""
        chunk: bytes = self._fp.read(READ_CHUNK_SIZE)
        if not chunk:
            self._input_ended = True
        return chunk

    def read(self, size: int = -1) -> bytes:
        if size is None or size < 0:
            return self.readall()
        if size == 0 or self._eof:
            return b""
        while True:
            if self._tail:
                data, self._tail = self._tail[:size], self._tail[size:]
                break
            decompressor = self._decompressor
            chunk = b""
            if decompressor.eof:
                # Another file may follow this one: its bytes, or the end of the input.
                chunk = decompressor.unused_data or self._read_input()
                if not chunk:
                    self._eof = True
                    self._total = self._pos
                    return b""
                self._decompressor = decompressor = Decompressor()
                self._later = True
            elif decompressor.needs_input:
                chunk = self._read_input()
                if not chunk:
                    # The input ends here: the codec now tells a whole file from a cut one,
                    # and flush() either finishes the file or raises, never a silent stop.
                    self._tail = self._restore(decompressor.flush)
                    continue
            data = self._restore(decompressor.decompress, chunk, size)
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


def _appends(fp: Any) -> bool:
    """Whether every write to fp lands at its end, wherever it is told to seek: its descriptor
    is in append mode, or (without a descriptor to ask) its mode says so. A file object that
    appends without saying so is caught when its header's rewrite does not land in place."""
    try:
        descriptor = fp.fileno()
    except (AttributeError, OSError, ValueError):
        descriptor = None
    if descriptor is not None and fcntl is not None:
        try:
            return bool(fcntl.fcntl(descriptor, fcntl.F_GETFL) & os.O_APPEND)
        except OSError:
            pass
    return "a" in str(getattr(fp, "mode", ""))


def _seekable(fp: Any) -> bool:
    try:
        return bool(fp.seekable())
    except (AttributeError, OSError, ValueError):
        return False


class VintuFile(io.BufferedIOBase):
    """A compressed file as a binary file object (io.BufferedIOBase), as gzip.GzipFile is.

    VintuFile(file, mode="rb", level=None, *, compresslevel=None, size=None, workers=0)

    file is a path (str, bytes or os.PathLike), which is opened and closed here, or a binary
    file object, which is used from where it stands and left open. mode is "rb" (also "r") to
    read, "wb" ("w") to write, "xb" ("x") to create a file that must not exist yet, "ab" ("a")
    to append a whole new compressed file after those already there.

    Reading gives read, read1, readinto, readinto1, readline, readlines, iteration, peek, seek
    and tell over the restored bytes. Compressed files laid end to end read as one, their
    contents one after the other, as gzip reads its members. seek works as gzip's does: forward
    restores and drops the bytes in between, backward restores from the start again (the
    underlying file must seek); from the end it first restores to the end to learn the length,
    once. A file that ends before its size header's count of bytes, or bytes after a whole file
    that are not a whole file, raise StreamError.

    Writing: the 4-byte size header comes first but its value is known only at the end, so
      - if size is given, the header is written at once and close() raises ValueError unless
        exactly size bytes were written;
      - in mode "ab", or to a file object whose descriptor appends every write at its end
        (O_APPEND: a shell's >> opens standard output so), the compressed bytes are held in
        memory until close(), which writes the header and then them;
      - otherwise the file object must be able to seek: a placeholder header (2^31 - 1, which
        no stream of the file can fill, so a file whose writer died reads as cut) is written,
        and close() seeks back, writes the real one, checks that it landed there (OSError if
        the file object put it elsewhere; the file then reads as cut) and returns to the end.
        An unseekable file object (a pipe, a socket) is refused with ValueError when opened,
        before anything is written: give it size=n, or open it with "ab" to hold the bytes.
    level (or compresslevel) is 1 to 9, 6 by default; workers is passed to the compressor
    (0: no threads of its own). Both are ignored when reading, as gzip ignores compresslevel.
    """

    def __init__(
        self,
        file: FileArg,
        mode: str = "rb",
        level: Optional[int] = None,
        *,
        compresslevel: Optional[int] = None,
        size: Optional[int] = None,
        workers: int = 0,
    ) -> None:
        self._mode = _MODE_CLOSED
        self._fp: Any = None
        self._closefp = False
        self._appending = False
        if mode in ("r", "rb"):
            mode_code = _MODE_READ
            if size is not None:
                raise ValueError("size is for writing; a compressed file declares its own")
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            mode_code = _MODE_WRITE
            self._appending = "a" in mode
            # Checked before a file is created or truncated.
            compressor = Compressor(
                size, level=level, compresslevel=compresslevel, workers=workers
            )
        else:
            raise ValueError(f"invalid mode: {mode!r}")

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
                self._start_writing(fp, compressor, size is not None, level, compresslevel, workers)
        except BaseException:
            if closefp:
                fp.close()
            raise
        self._fp = fp
        self._closefp = closefp
        self._mode = mode_code

    def _start_writing(
        self,
        fp: Any,
        compressor: Compressor,
        declared: bool,
        level: Optional[int],
        compresslevel: Optional[int],
        workers: int,
    ) -> None:
        self._written = 0
        self._header_at: Optional[int] = None
        # Declared: the header is first already. Appending: the header and the held stream are
        # written at close, wherever the target puts them.
        self._compressor = compressor
        if declared:
            return
        if self._appending or _appends(fp):
            self._appending = True
            return
        if not _seekable(fp):
            raise ValueError(
                "this file object cannot seek back to write the size header at the end: pass "
                "the size up front, vintu.open(f, 'wb', size=n), or open it with 'ab' to hold "
                "the compressed bytes until close"
            )
        self._header_at = fp.tell()
        self._compressor = Compressor(
            level=level, compresslevel=compresslevel, workers=workers, raw=True
        )
        fp.write(_Header.pack(PLACEHOLDER_SIZE))

    # ---- state -------------------------------------------------------------------------

    @property
    def closed(self) -> bool:
        return self._mode == _MODE_CLOSED

    @property
    def mode(self) -> str:
        if self._mode == _MODE_WRITE:
            return "ab" if self._appending else "wb"
        return "rb"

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
            # Flushed first: a buffered writer tells where its bytes will go, not where they went.
            self._fp.flush()
            landed = self._fp.tell()
            self._fp.seek(end)
            if landed != self._header_at + HEADER_SIZE:
                raise OSError(
                    "the size header did not land where the file began (the file object "
                    "appends its writes at its end): the file keeps its placeholder header and "
                    "reads as cut; open it with 'ab' to append"
                )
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
    level: Optional[int] = None,
    *,
    compresslevel: Optional[int] = None,
    size: Optional[int] = None,
    workers: int = 0,
    encoding: Optional[str] = None,
    errors: Optional[str] = None,
    newline: Optional[str] = None,
) -> Union[VintuFile, io.TextIOWrapper]:
    """Open a vintu-compressed file in binary or text mode, as gzip.open does.

    file is a path or a binary file object. mode is "rb" (default), "wb", "xb" or "ab" for
    binary, "rt", "wt", "xt" or "at" for text ("r", "w", "x" and "a" are binary). Binary modes
    return a VintuFile; text modes wrap it in io.TextIOWrapper with encoding, errors and newline.
    Reading restores compressed files laid end to end one after the other; "ab" appends a whole
    new compressed file after those already there.

    The size header comes first, so writing to a file object that cannot seek (a pipe, a
    socket) needs the size of the data up front: vintu.open(f, "wb", size=n) writes the header
    at once, and close() raises ValueError unless exactly n bytes were written (in text mode, n
    counts the encoded bytes); or "ab", which holds the compressed bytes in memory and writes
    them at close(). Without either, such a file object is refused with ValueError when opened.
    A seekable one gets its header written at close(); one whose descriptor appends (a shell's
    >>) holds its bytes as "ab" does. level (or compresslevel, as gzip.open names it) is 1 to 9,
    6 by default; workers is passed to the compressor (0, the default, starts no threads).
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
    binary = VintuFile(
        file,
        mode.replace("t", ""),
        level,
        compresslevel=compresslevel,
        size=size,
        workers=workers,
    )
    if "t" in mode:
        text_encoding = getattr(io, "text_encoding", None)
        if text_encoding is not None:
            encoding = text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)  # type: ignore[arg-type]
    return binary

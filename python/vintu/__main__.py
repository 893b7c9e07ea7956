# SPDX-License-Identifier: MIT
"""python -m vintu: compress or restore files on the command line, in the manner of gzip.

    python -m vintu [-d] [-c] [-k] [-f] [-1 ... -9] [FILE ...]

Each FILE is compressed into FILE.v, or with -d restored from FILE.v into FILE; the input is
kept (-k is accepted and changes nothing), and an existing output is never overwritten
without -f. -c writes to standard output instead, everything one after the other. With no FILE,
or a FILE of "-", standard input goes to standard output. -1 to -9 choose the level (6 by
default). The exit status is 0 when every file went well, 1 when any did not; each failure is a
line on standard error, and the others are still done. An output left unfinished by a failure
is removed.
"""

from __future__ import annotations

import argparse
import os
import shutil
import stat
import sys
from typing import IO, List, Optional

from . import DEFAULT_LEVEL, MAX_LEVEL, MIN_LEVEL, StreamError
from ._file import VintuFile

SUFFIX = ".v"
COPY_CHUNK = 1 << 20
PROGRAM = "vintu"


class Refusal(Exception):
    """A file that is not handled, for a reason given to the user."""


def parse(argv: List[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m vintu",
        description="Compress FILEs into FILE.v, or restore them with -d; the inputs are kept.",
    )
    parser.add_argument("-d", "--decompress", action="store_true", help="restore FILE.v to FILE")
    parser.add_argument(
        "-c", "--stdout", action="store_true", help="write to standard output, files untouched"
    )
    parser.add_argument(
        "-k", "--keep", action="store_true", help="keep the inputs (they always are)"
    )
    parser.add_argument("-f", "--force", action="store_true", help="overwrite existing outputs")
    for level in range(MIN_LEVEL, MAX_LEVEL + 1):
        parser.add_argument(
            f"-{level}",
            dest="level",
            action="store_const",
            const=level,
            help=argparse.SUPPRESS,
        )
    parser.set_defaults(level=DEFAULT_LEVEL)
    parser.add_argument(
        "files",
        nargs="*",
        metavar="FILE",
        help="files to handle; - or none: standard input to standard output (-1 ... -9: the "
        f"level, {DEFAULT_LEVEL} by default)",
    )
    return parser.parse_args(argv)


def compress_into(source: IO[bytes], target: IO[bytes], level: int, size: Optional[int]) -> None:
    # A target that cannot seek back to the header holds the bytes to the end ("ab") unless the
    # length is known up front; one that can gets its header at close.
    if size is not None:
        mode = "wb"
    elif _seekable(target):
        mode = "wb"
    else:
        mode = "ab"
    with VintuFile(target, mode, level, size=size) as packed:
        shutil.copyfileobj(source, packed, COPY_CHUNK)


def restore_into(source: IO[bytes], target: IO[bytes]) -> None:
    with VintuFile(source, "rb") as packed:
        shutil.copyfileobj(packed, target, COPY_CHUNK)


def _seekable(fp: IO[bytes]) -> bool:
    try:
        return fp.seekable()
    except (OSError, ValueError):
        return False


def regular_size(fp: IO[bytes]) -> Optional[int]:
    """The length of a regular file, taken once as the tool takes it; None for anything else."""
    try:
        info = os.fstat(fp.fileno())
    except (OSError, ValueError, AttributeError):
        return None
    return info.st_size if stat.S_ISREG(info.st_mode) else None


def output_name(name: str, restoring: bool) -> str:
    if restoring:
        if not name.endswith(SUFFIX) or len(name) == len(SUFFIX):
            raise Refusal(f"unknown suffix, not {SUFFIX}: ignored")
        return name[: -len(SUFFIX)]
    if name.endswith(SUFFIX):
        raise Refusal(f"already has the {SUFFIX} suffix: unchanged")
    return name + SUFFIX


def handle_standard(args: argparse.Namespace) -> None:
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    if args.decompress:
        if stdin.isatty() and not args.force:
            raise Refusal("compressed data not read from a terminal (-f to force)")
        restore_into(stdin, stdout)
    else:
        if stdout.isatty() and not args.force:
            raise Refusal("compressed data not written to a terminal (-f to force)")
        compress_into(stdin, stdout, args.level, regular_size(stdin))
    stdout.flush()


def handle_file(name: str, args: argparse.Namespace) -> None:
    if os.path.isdir(name):
        raise Refusal("is a directory: ignored")
    target_name = None if args.stdout else output_name(name, args.decompress)
    with open(name, "rb") as source:
        if target_name is None:
            stdout = sys.stdout.buffer
            if args.decompress:
                restore_into(source, stdout)
            else:
                if stdout.isatty() and not args.force:
                    raise Refusal("compressed data not written to a terminal (-f to force)")
                compress_into(source, stdout, args.level, regular_size(source))
            stdout.flush()
            return
        try:
            target = open(target_name, "wb" if args.force else "xb")
        except FileExistsError:
            raise Refusal(f"{target_name} already exists: not overwritten (-f to overwrite)")
        try:
            with target:
                if args.decompress:
                    restore_into(source, target)
                else:
                    compress_into(source, target, args.level, None)
        except BaseException:
            os.unlink(target_name)
            raise
        shutil.copystat(name, target_name)


def main(argv: Optional[List[str]] = None) -> int:
    args = parse(sys.argv[1:] if argv is None else argv)
    status = 0
    for name in args.files or ["-"]:
        shown = "(standard input)" if name == "-" else name
        try:
            if name == "-":
                handle_standard(args)
            else:
                handle_file(name, args)
        except (Refusal, StreamError, OSError, ValueError, OverflowError, MemoryError) as error:
            message = error.strerror if isinstance(error, OSError) and error.strerror else error
            print(f"{PROGRAM}: {shown}: {message}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())

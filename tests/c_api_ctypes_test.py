# SPDX-License-Identifier: MIT
"""The C interface from Python through ctypes, with the shared library alone (no C++ in the
caller): the one-shot and stream calls round-trip a corpus file and give the tool's bytes, a cut
file is an error, the version comes through, and every result vintu.h declares has its name,
message and class.

Usage: c_api_ctypes_test.py <libvintu.so> <corpus file> <the tool's compressed file>
"""
import ctypes
import os
import re
import sys

VINTU_OK, VINTU_ERROR_TRUNCATED = 0, 1
VINTU_CONTINUE, VINTU_END = 0, 1


class InBuffer(ctypes.Structure):
    _fields_ = [("src", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


class OutBuffer(ctypes.Structure):
    _fields_ = [("dst", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


def load(path):
    lib = ctypes.CDLL(path)
    size_p = ctypes.POINTER(ctypes.c_size_t)
    lib.vintu_version_string.restype = ctypes.c_char_p
    lib.vintu_version_number.restype = ctypes.c_uint
    lib.vintu_error_name.restype = ctypes.c_char_p
    lib.vintu_error_name.argtypes = [ctypes.c_int]
    for call in (lib.vintu_error_message, lib.vintu_result_symbol):
        call.restype = ctypes.c_char_p
        call.argtypes = [ctypes.c_int]
    lib.vintu_result_class.restype = ctypes.c_int
    lib.vintu_result_class.argtypes = [ctypes.c_int]
    lib.vintu_pack_bound.restype = ctypes.c_size_t
    lib.vintu_pack_bound.argtypes = [ctypes.c_size_t]
    lib.vintu_pack.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
                               ctypes.c_size_t, size_p, ctypes.c_void_p]
    lib.vintu_unpack.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
                                 ctypes.c_size_t, size_p, size_p]
    lib.vintu_read_size_header.argtypes = [ctypes.c_char_p, ctypes.c_size_t,
                                           ctypes.POINTER(ctypes.c_int32)]
    lib.vintu_cstream_create.restype = ctypes.c_void_p
    lib.vintu_cstream_create.argtypes = [ctypes.c_int, ctypes.c_int32, ctypes.c_void_p,
                                         ctypes.c_void_p]
    lib.vintu_cstream_free.argtypes = [ctypes.c_void_p]
    lib.vintu_cstream_compress.argtypes = [ctypes.c_void_p, ctypes.POINTER(OutBuffer),
                                           ctypes.POINTER(InBuffer), ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_int)]
    lib.vintu_dstream_create.restype = ctypes.c_void_p
    lib.vintu_dstream_create.argtypes = [ctypes.c_int, ctypes.c_int32, ctypes.c_void_p]
    lib.vintu_dstream_free.argtypes = [ctypes.c_void_p]
    lib.vintu_dstream_decompress.argtypes = lib.vintu_cstream_compress.argtypes
    return lib


HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "codec", "include",
                      "vintu", "vintu.h")


def header_enum(name):
    """The enumerators of one enum in vintu.h, as {symbol: value}, read from the header's text so
    that one added there is checked here without a list to keep beside it."""
    with open(HEADER) as f:
        text = f.read()
    body = re.search(r"typedef enum %s \{(.*?)\} %s;" % (name, name), text, re.S).group(1)
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"(\w+)\s*=\s*(\d+)", body)}


def check_result_table(lib):
    """Every result in vintu.h has its row in the library's table: its own symbol, a name and a
    message of its own, and a class; a value past them is no result."""
    results = header_enum("vintu_result")
    classes = header_enum("vintu_error_class")
    assert len(results) >= 11 and len(classes) >= 8, (results, classes)
    names, messages = set(), set()
    for symbol, value in results.items():
        assert lib.vintu_result_symbol(value) == symbol.encode(), symbol
        name, message = lib.vintu_error_name(value), lib.vintu_error_message(value)
        assert name and name != b"unknown result" and name not in names, (symbol, name)
        assert message and message not in messages, (symbol, message)
        names.add(name)
        messages.add(message)
        kind = lib.vintu_result_class(value)
        expected_none = symbol == "VINTU_OK"
        assert (kind == classes["VINTU_CLASS_NONE"]) == expected_none, (symbol, kind)
        assert kind in classes.values() and kind != classes["VINTU_CLASS_UNKNOWN"], (symbol, kind)
    for beyond in (-1, max(results.values()) + 1, 1 << 30):
        assert lib.vintu_result_symbol(beyond) is None, beyond
        assert lib.vintu_error_name(beyond) == b"unknown result", beyond
        assert lib.vintu_result_class(beyond) == classes["VINTU_CLASS_UNKNOWN"], beyond


def pack(lib, data):
    out = ctypes.create_string_buffer(lib.vintu_pack_bound(len(data)))
    size = ctypes.c_size_t()
    assert lib.vintu_pack(data, len(data), out, len(out), ctypes.byref(size), None) == VINTU_OK
    return out.raw[:size.value]


def unpack(lib, packed):
    declared = ctypes.c_int32()
    assert lib.vintu_read_size_header(packed, len(packed), ctypes.byref(declared)) == VINTU_OK
    out = ctypes.create_string_buffer(max(declared.value, 1))
    size, taken = ctypes.c_size_t(), ctypes.c_size_t()
    result = lib.vintu_unpack(packed, len(packed), out, len(out), ctypes.byref(size),
                              ctypes.byref(taken))
    return result, out.raw[:size.value], taken.value


def streamed(lib, create, step, free, data, chunk, capacity):
    """Feeds and drains a context `chunk` bytes at a time; returns the output."""
    context = create()
    source = ctypes.create_string_buffer(data, len(data))
    sink = ctypes.create_string_buffer(capacity)
    inb = InBuffer(ctypes.cast(source, ctypes.c_void_p), 0, 0)
    outb = OutBuffer(ctypes.cast(sink, ctypes.c_void_p), 0, 0)
    finished = ctypes.c_int(0)
    while not finished.value:
        if inb.pos == inb.size:
            inb.size = min(inb.size + chunk, len(data))
        outb.size = min(outb.pos + chunk, capacity)
        end = VINTU_END if inb.size == len(data) else VINTU_CONTINUE
        result = step(context, ctypes.byref(outb), ctypes.byref(inb), end,
                      ctypes.byref(finished))
        assert result == VINTU_OK, lib.vintu_error_name(result)
    free(context)
    return sink.raw[:outb.pos]


def main():
    lib = load(sys.argv[1])
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    with open(sys.argv[3], "rb") as f:
        tool = f.read()

    major, minor, patch = map(int, lib.vintu_version_string().decode().split("."))
    assert lib.vintu_version_number() == major * 10000 + minor * 100 + patch
    assert lib.vintu_error_name(VINTU_ERROR_TRUNCATED) == b"truncated stream"
    check_result_table(lib)

    packed = pack(lib, data)
    assert packed == tool, "the file differs from the tool's"
    result, restored, taken = unpack(lib, packed + b"trailing")
    assert result == VINTU_OK and restored == data and taken == len(packed)
    result, _, _ = unpack(lib, packed[:-1])
    assert result == VINTU_ERROR_TRUNCATED, lib.vintu_error_name(result)

    for chunk in (7, 4096):
        streamed_file = streamed(
            lib, lambda: lib.vintu_cstream_create(1, len(data), None, None),
            lib.vintu_cstream_compress, lib.vintu_cstream_free, data, chunk,
            lib.vintu_pack_bound(len(data)))
        assert streamed_file == tool, "the streamed file differs from the tool's"
        back = streamed(lib, lambda: lib.vintu_dstream_create(0, 0, None),
                        lib.vintu_dstream_decompress, lib.vintu_dstream_free, tool, chunk,
                        len(data))
        assert back == data, "the streamed restore differs"
    print("ctypes: %d bytes round-trip through the shared library" % len(data))


if __name__ == "__main__":
    main()

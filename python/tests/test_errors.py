# SPDX-License-Identifier: MIT
"""Every result of the C interface becomes an exception chosen from the library's own table of
results. The results are read from vintu.h, so one added there is checked here without a list to
keep beside it."""

import re

from conftest import ROOT

import vintu
from vintu import _vintu

# The exceptions the package documents for the results a caller can meet.
DOCUMENTED = {
    "VINTU_ERROR_TRUNCATED": vintu.StreamError,
    "VINTU_ERROR_SHORT_HEADER": vintu.StreamError,
    "VINTU_ERROR_BAD_HEADER": vintu.StreamError,
    "VINTU_ERROR_MEMORY": MemoryError,
    "VINTU_ERROR_INPUT_TOO_LARGE": OverflowError,
    "VINTU_ERROR_SIZE_MISMATCH": ValueError,
}


def header_results():
    text = (ROOT / "codec" / "include" / "vintu" / "vintu.h").read_text()
    body = re.search(r"typedef enum vintu_result \{(.*?)\} vintu_result;", text, re.S).group(1)
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"(\w+)\s*=\s*(\d+)", body)}


def test_every_result_in_the_header_has_its_exception():
    results = header_results()
    assert set(DOCUMENTED) < set(results)
    for symbol, value in results.items():
        error = _vintu._error_for(value)
        assert isinstance(error, Exception), symbol
        # A result the table lacks is "unknown result" to the library, and a SystemError here.
        assert "unknown result" not in str(error), symbol
        if symbol in DOCUMENTED:
            assert type(error) is DOCUMENTED[symbol], (symbol, error)
        if symbol != "VINTU_OK" and not isinstance(error, MemoryError):
            assert str(error), symbol
    # OK is no error, and a number past the results none of the library's.
    assert isinstance(_vintu._error_for(results["VINTU_OK"]), SystemError)
    beyond = _vintu._error_for(max(results.values()) + 1)
    assert isinstance(beyond, SystemError) and "unknown result" in str(beyond)


def test_released_messages_come_through():
    results = header_results()
    messages = {
        "VINTU_ERROR_INPUT_TOO_LARGE": "input longer than 2147483647 bytes",
        "VINTU_ERROR_SIZE_MISMATCH": "the data written is not of the size declared for it",
        "VINTU_ERROR_BAD_HEADER": "the size header is negative, which no compressor writes: "
        "this is not a compressed file",
        "VINTU_ERROR_SHORT_HEADER": "the compressed data is too short to hold the 4-byte size "
        "header",
        "VINTU_ERROR_TRUNCATED": "the code stream ends before the length its size header "
        "promises",
    }
    for symbol, message in messages.items():
        assert str(_vintu._error_for(results[symbol])) == message, symbol

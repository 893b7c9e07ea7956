# SPDX-License-Identifier: MIT
"""Shared inputs for the module's tests: the corpus, generated data of several shapes, and the
vintu tool (VINTU_TOOL, else the first build under the source tree's build/ that has one)."""

import os
import random
import shutil
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CORPUS = sorted((ROOT / "tests" / "corpus").iterdir())


def generated_inputs():
    """Inputs around the format's boundaries: empty, one byte, the 4096-byte window, runs that
    make the longest matches, text-like data with many repeats, and bytes with none."""
    rng = random.Random(1313)
    words = [b"the", b"cat", b"sat", b"on", b"a", b"mat", b"window", b"\n", b"and", b"then"]
    text = b" ".join(rng.choice(words) for _ in range(30000))
    return {
        "empty": b"",
        "one": b"x",
        "three": b"abc",
        "window": bytes(rng.randrange(256) for _ in range(4096)),
        "window+1": b"ab" * 2048 + b"c",
        "zeros": bytes(70000),
        "text": text,
        "random": rng.randbytes(50000),
        "mixed": text[:20000] + rng.randbytes(3000) + text[:20000],
    }


GENERATED = generated_inputs()


def corpus_inputs():
    return {path.name: path.read_bytes() for path in CORPUS}


@pytest.fixture(scope="session")
def tool():
    configured = os.environ.get("VINTU_TOOL")
    if configured:
        if not os.access(configured, os.X_OK):
            pytest.fail(f"VINTU_TOOL={configured} is not an executable")
        return configured
    for candidate in sorted(ROOT.glob("build/*/tool/vintu")):
        if os.access(candidate, os.X_OK):
            return str(candidate)
    found = shutil.which("vintu")
    if found:
        return found
    pytest.skip("no vintu tool: build it or set VINTU_TOOL")

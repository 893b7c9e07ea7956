# SPDX-License-Identifier: MIT
"""python -m vintu: files to FILE.v and back, standard input to standard output, the levels,
and the refusals (an existing output, a wrong suffix, a cut file) with their statuses."""

import os
import subprocess
import sys

import pytest

import vintu
from conftest import GENERATED, corpus_inputs

TEXT = corpus_inputs()["alice29.txt"]


def cli(*args, cwd, stdin=b""):
    done = subprocess.run(
        [sys.executable, "-m", "vintu", *map(str, args)],
        cwd=cwd,
        input=stdin,
        capture_output=True,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
    )
    return done.returncode, done.stdout, done.stderr.decode()


def test_a_file_becomes_file_v_with_the_tools_bytes_and_comes_back(tmp_path, tool):
    (tmp_path / "alice").write_bytes(TEXT)
    os.chmod(tmp_path / "alice", 0o640)
    status, out, err = cli("alice", cwd=tmp_path)
    assert (status, out, err) == (0, b"", "")
    assert (tmp_path / "alice").read_bytes() == TEXT  # the input is kept
    subprocess.run([tool, "e", tmp_path / "alice", tmp_path / "tool.v"], check=True)
    assert (tmp_path / "alice.v").read_bytes() == (tmp_path / "tool.v").read_bytes()
    assert os.stat(tmp_path / "alice.v").st_mode & 0o777 == 0o640

    os.rename(tmp_path / "alice", tmp_path / "original")
    status, out, err = cli("-d", "-k", "alice.v", cwd=tmp_path)
    assert (status, out, err) == (0, b"", "")
    assert (tmp_path / "alice").read_bytes() == TEXT
    assert (tmp_path / "alice.v").exists()


def test_an_existing_output_is_overwritten_only_with_force(tmp_path):
    (tmp_path / "a").write_bytes(b"new contents")
    (tmp_path / "a.v").write_bytes(b"older file")
    status, _, err = cli("a", cwd=tmp_path)
    assert status == 1 and "a.v already exists" in err
    assert (tmp_path / "a.v").read_bytes() == b"older file"
    status, _, err = cli("-d", "a.v", cwd=tmp_path)  # restoring would write over a
    assert status == 1 and "a already exists" in err
    assert (tmp_path / "a").read_bytes() == b"new contents"
    assert cli("-f", "a", cwd=tmp_path)[0] == 0
    assert vintu.decompress((tmp_path / "a.v").read_bytes()) == b"new contents"


def test_standard_input_to_standard_output(tmp_path):
    data = GENERATED["mixed"]
    for args in ((), ("-",)):
        status, packed, err = cli(*args, cwd=tmp_path, stdin=data)
        assert (status, err) == (0, "")
        assert packed == vintu.compress(data)
        status, restored, err = cli("-d", *args, cwd=tmp_path, stdin=packed)
        assert (status, restored, err) == (0, data, "")
    # Files laid end to end on standard input restore one after the other.
    status, restored, _ = cli("-d", cwd=tmp_path, stdin=vintu.compress(b"a") + packed)
    assert status == 0 and restored == b"a" + data


def test_to_standard_output_every_file_one_after_the_other(tmp_path):
    (tmp_path / "one").write_bytes(TEXT[:3000])
    (tmp_path / "two").write_bytes(b"")
    status, packed, _ = cli("-c", "one", "two", cwd=tmp_path)
    assert status == 0 and packed == vintu.compress(TEXT[:3000]) + vintu.compress(b"")
    assert not (tmp_path / "one.v").exists()
    (tmp_path / "both.v").write_bytes(packed)
    status, restored, _ = cli("-dc", "both.v", cwd=tmp_path)
    assert status == 0 and restored == TEXT[:3000]


@pytest.mark.parametrize("level", range(vintu.MIN_LEVEL, vintu.MAX_LEVEL + 1))
def test_every_level_restores(level, tmp_path):
    status, packed, _ = cli(f"-{level}", cwd=tmp_path, stdin=TEXT)
    assert status == 0 and packed == vintu.compress(TEXT, level)
    assert vintu.decompress(packed) == TEXT


def test_refusals_are_status_1_and_the_other_files_are_still_done(tmp_path):
    packed = vintu.compress(TEXT)
    (tmp_path / "cut.v").write_bytes(packed[:-10])
    (tmp_path / "plain").write_bytes(b"x")
    (tmp_path / "good.v").write_bytes(vintu.compress(b"good"))
    (tmp_path / "dir.v").mkdir()
    status, _, err = cli("-d", "cut.v", "plain", "missing.v", "dir.v", "good.v", cwd=tmp_path)
    assert status == 1
    lines = err.splitlines()
    assert len(lines) == 4, err
    assert lines[0].startswith("vintu: cut.v: the code stream ends")
    assert "plain: unknown suffix" in lines[1]
    assert "missing.v: No such file" in lines[2]
    assert "dir.v: is a directory" in lines[3]
    assert not (tmp_path / "cut").exists()  # the unfinished output is removed
    assert (tmp_path / "good").read_bytes() == b"good"
    status, _, err = cli("good.v", cwd=tmp_path)
    assert status == 1 and "already has the .v suffix" in err
    status, _, err = cli("-d", cwd=tmp_path, stdin=b"\xff\xff\xff\xff\x00\x00")
    assert status == 1 and "negative" in err

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python module as a user installs it: the wheel built with Debian's pybind11 and no package
# index, installed into a fresh virtual environment that sees Debian's packages (pytest, numpy,
# Dask), then its tests against the tool, the stubs, and the batch example on a local Dask
# cluster. Usage: scripts/python_check.sh [path to the vintu tool]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
python=/usr/bin/python3
tool=$(realpath "${1:-build/ci/tool/vintu}")
out=$root/build/python-check
rm -rf "$out" python/build
mkdir -p "$out"

# Warnings are errors here, as in the ci preset.
VINTU_CMAKE_ARGS=-DVINTU_WERROR=ON "$python" -m pip wheel --no-build-isolation --no-deps --wheel-dir "$out/wheel" ./python
"$python" -m venv --system-site-packages "$out/venv"
"$out/venv/bin/pip" install --no-index --no-deps "$out"/wheel/vintu-*.whl

# From a folder without the sources, so the installed module is the one imported.
cd "$out"
venv/bin/python -c "import vintu, sys; assert vintu.__file__.startswith('$out/venv'), vintu.__file__"
VINTU_TOOL=$tool venv/bin/python -m pytest -q -p no:cacheprovider "$root/python/tests"
venv/bin/python -m mypy.stubtest vintu._vintu --allowlist "$root/python/tests/stubtest-allowlist.txt"

# The batch example: a tree of the corpus and many small files, compressed with threads,
# restored on a local Dask cluster, compared with the original; one file checked with the tool.
mkdir -p tree/small
cp "$root"/tests/corpus/* tree/
venv/bin/python - <<'PY'
import random
rng = random.Random(5)
words = [b"alpha", b"beta", b"gamma", b"delta", b"\n"]
for i in range(400):
    text = b" ".join(rng.choice(words) for _ in range(rng.randrange(0, 2000)))
    open(f"tree/small/file{i:03}.txt", "wb").write(text)
PY
venv/bin/python "$root/examples/python/batch.py" compress tree packed --threads 4
venv/bin/python "$root/examples/python/batch.py" restore packed restored --dask
diff -r tree restored
"$tool" d packed/alice29.txt.v alice29.txt >/dev/null
cmp alice29.txt tree/alice29.txt

# The extension and the codec under AddressSanitizer + UndefinedBehaviorSanitizer (the whole
# suite but the two tests that cap the address space, which the sanitizer's shadow memory
# cannot live under), and under ThreadSanitizer (the thread tests), loaded into Debian's
# uninstrumented Python by preloading the sanitizer's runtime.
sanitized() {
  local name=$1 preload=$2 filter=$3
  shift 3
  cmake -S "$root/python" -B "$out/build-$name" -DPython_EXECUTABLE="$python" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINTU_WERROR=ON "$@" >/dev/null
  cmake --build "$out/build-$name" --target vintu_extension -j "$(nproc)" >/dev/null
  mkdir -p "$out/$name/vintu"
  cp "$root"/python/vintu/*.py "$out/build-$name"/_vintu*.so "$out/$name/vintu/"
  LD_PRELOAD=$preload PYTHONPATH="$out/$name" VINTU_TOOL=$tool \
    "$python" -m pytest -q -p no:cacheprovider "$root/python/tests" -k "$filter"
}
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1
sanitized asan "$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
  "not forged and not memory_that" -DVINTU_SANITIZE=ON
sanitized tsan "$(gcc -print-file-name=libtsan.so)" "threads" \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread
echo "python check: passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks vintu used as a subproject: tests/consumer adds this tree with add_subdirectory while
# GoogleTest and Google Benchmark cannot be found, once with static and once with shared
# libraries. The configure must succeed without them, no test, fuzz or benchmark target may be
# built, and vintu::vintu must follow BUILD_SHARED_LIBS. Last, the release preset (README's first
# command) must configure and build the tool and the libraries without GoogleTest too.
# Usage: scripts/subproject_check.sh [scratch dir]   (default: build/subproject-check)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
work=${1:-$repo/build/subproject-check}
case $work in /*) ;; *) work=$repo/$work ;; esac
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "subproject_check: $*" >&2
  exit 1
}
if [ -f codec/c_api.cpp ]; then c_interface=ON; else c_interface=OFF; fi
jobs=$(nproc)
corpus=$repo/tests/corpus/alice29.txt

for shared in OFF ON; do
  echo "== add_subdirectory(vintu), no GoogleTest, BUILD_SHARED_LIBS=$shared"
  dir=$work/shared-$shared
  cmake -S "$repo/tests/consumer" -B "$dir" -DVINTU_SOURCE_DIR="$repo" -DBUILD_SHARED_LIBS=$shared \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DVINTU_CONSUMER_C=$c_interface >"$dir.configure.log" 2>&1 ||
    fail "configure failed: $(tail -n 20 "$dir.configure.log")"
  cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1 || fail "build failed: $(tail -n 20 "$dir.build.log")"
  # Nothing of the test suite, the fuzz harnesses or the benchmarks is a target.
  targets=$(cmake --build "$dir" --target help)
  for t in unit_bit_io fuzz_restore_replay make_fuzz_seeds vintu_codec_bench vintu_exactness_check; do
    if grep -w "$t" <<<"$targets" >/dev/null; then fail "the subproject builds $t"; fi
  done
  [ ! -e "$dir/vintu/CTestTestfile.cmake" ] || [ -z "$(grep add_test "$dir/vintu/CTestTestfile.cmake" || true)" ] ||
    fail "the subproject registers tests"
  "$dir/vintu/tool/vintu" e "$corpus" "$dir/corpus.v" >/dev/null
  programs=cpp_default
  [ "$c_interface" = OFF ] || programs="cpp_default c_default"
  for program in $programs; do
    "$dir/$program" "$corpus" "$dir/corpus.v" || fail "$program failed"
    if readelf -d "$dir/$program" | grep 'NEEDED.*libvintu\.so' >/dev/null; then linked=ON; else linked=OFF; fi
    [ "$linked" = "$shared" ] || fail "$program: shared libvintu $linked, BUILD_SHARED_LIBS $shared"
  done
done
echo "== the release preset, no GoogleTest"
cmake --preset release -B "$work/release" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/release.configure.log" 2>&1 ||
  fail "the release preset needs GoogleTest: $(tail -n 20 "$work/release.configure.log")"
cmake --build "$work/release" -j"$jobs" >"$work/release.build.log" 2>&1 ||
  fail "the release preset does not build: $(tail -n 20 "$work/release.build.log")"
for f in tool/vintu codec/libvintu.a codec/libvintu.so.1; do
  [ -e "$work/release/$f" ] || fail "the release preset did not build $f"
done
echo "subproject_check: all good"

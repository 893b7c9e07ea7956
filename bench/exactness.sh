#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the codec in the build still produces exactly what the plain reference coder in
# tests/reference/ (the first codec, kept frozen) produces: runs tests/exactness_check.cpp built
# on each of them over the corpus, any files given, and the generated inputs. ctest runs the
# same check on the corpus as the test `exactness`.
#
#   bench/exactness.sh BUILD_DIR [FILE...]      e.g. bench/exactness.sh build/ci big.txt big.so
#   REFERENCE_COMMIT=<commit> bench/exactness.sh ...   compare with another commit's codec
#                                                      instead (taken from git history)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: bench/exactness.sh BUILD_DIR [FILE...]}"
shift
check="$build/tests/vintu_exactness_check"
reference="$build/tests/vintu_exactness_reference"
[[ -x "$check" ]] || { echo "build $check first (VINTU_BUILD_TESTS=ON)" >&2; exit 2; }

if [[ -n "${REFERENCE_COMMIT:-}" ]]; then
    tree="$(mktemp -d)"
    trap 'rm -rf "$tree"' EXIT
    git -C "$root" archive "$REFERENCE_COMMIT" codec | tar -x -C "$tree"
    # A codec whose long_codes.cpp is linked as an object would clash with the check's own.
    rm -f "$tree/codec/long_codes.cpp"
    "${CXX:-c++}" -std=c++20 -O2 -I"$tree/codec/include" "$root/tests/exactness_check.cpp" \
        "$tree"/codec/*.cpp -o "$tree/exactness_reference"
    reference="$tree/exactness_reference"
fi
[[ -x "$reference" ]] || { echo "build $reference first (VINTU_BUILD_TESTS=ON)" >&2; exit 2; }

"$check" --ref "$reference" "$root"/tests/corpus/* "$@"

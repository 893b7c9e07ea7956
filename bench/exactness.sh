#!/usr/bin/env bash
# Checks that the codec in the build still produces exactly what the first codec commit did:
# builds bench/exactness_check.cpp against that commit's codec (taken from git history into a
# temporary directory, never into the tree) and runs the comparison on the corpus, any files
# given, and the generated inputs.
#
#   bench/exactness.sh BUILD_DIR [FILE...]      e.g. bench/exactness.sh build/ci big.txt big.so
#   REFERENCE_COMMIT=<commit> bench/exactness.sh ...
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: bench/exactness.sh BUILD_DIR [FILE...]}"
shift
commit="${REFERENCE_COMMIT:-ea84563}"
check="$build/bench/vintu_exactness_check"
[[ -x "$check" ]] || { echo "build $check first (VINTU_BUILD_BENCH=ON)" >&2; exit 2; }

reference="$(mktemp -d)"
trap 'rm -rf "$reference"' EXIT
git -C "$root" archive "$commit" codec | tar -x -C "$reference"
"${CXX:-c++}" -std=c++20 -O2 -DVINTU_REFERENCE_BUILD -I"$reference/codec/include" \
    "$root/bench/exactness_check.cpp" \
    "$reference"/codec/*.cpp -o "$reference/exactness_reference"

"$check" --ref "$reference/exactness_reference" "$root"/tests/corpus/* "$@"

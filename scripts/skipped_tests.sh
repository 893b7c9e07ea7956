#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists the tests that the last ctest run in BUILD_DIR skipped, each with the reason its
# GTEST_SKIP() gave, which ctest itself only counts ("Skipped") and does not show.
#
#   scripts/skipped_tests.sh BUILD_DIR      e.g. after cmake --workflow --preset ci: build/ci
set -euo pipefail

log="${1:?usage: scripts/skipped_tests.sh BUILD_DIR}/Testing/Temporary/LastTest.log"
[[ -f $log ]] || { echo "skipped_tests.sh: no $log (run ctest first)" >&2; exit 2; }
# The output of each test follows its '"NAME" start time:' line; a skip prints
# 'FILE:LINE: Skipped' and then its reason, up to a blank line or gtest's '[  SKIPPED ]'.
awk '
    /^".*" start time:/ { name = $0; sub(/^"/, "", name); sub(/" start time:.*/, "", name) }
    /: Skipped$/ { reason = ""; taking = 1; next }
    taking && (/^$/ || /^\[  SKIPPED \]/) {
        printf "skipped: %s: %s\n", name, reason == "" ? "(no reason given)" : reason
        taking = 0; count++; next
    }
    taking { reason = reason == "" ? $0 : reason " " $0 }
    END { printf "%d test(s) skipped\n", count }
' "$log"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the tool and the whole test suite without sanitizers and runs every test under valgrind
# memcheck, following the tool into each process a test starts. Fails on any memcheck error
# (invalid access, use of an uninitialised value, a leak) in any process, or any failed test.
#
# Usage: scripts/valgrind.sh [--build DIR] [--also 'PROGRAM ARG...']... [extra ctest arguments,
#        e.g. -L unit]
#   --build DIR  test the build in DIR as it is configured (one without sanitizers that has the
#                tests, e.g. the asserts preset's, with -g for the reports' lines) instead of
#                configuring a build of its own; it is brought up to date first
#   --also CMD   also run CMD under valgrind (a program of the build, relative to it, and its
#                arguments, split at spaces), e.g. a test left out of the ctest run given a
#                smaller input
# Environment: VINTU_VALGRIND_BUILD_DIR   build folder (default build/valgrind; not with --build)
#              VINTU_VALGRIND_BUILD_TYPE  default RelWithDebInfo (not with --build)
#              VINTU_VALGRIND_TRACE_TOOL=0  check only the test programs, not the tool runs they
#                                           start (much faster: most of the time goes there)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${VINTU_VALGRIND_BUILD_DIR:-$root/build/valgrind}")
type=${VINTU_VALGRIND_BUILD_TYPE:-RelWithDebInfo}
jobs=$(nproc)
start=$SECONDS
given=""
also=()
while (($#)); do
    case $1 in
        --build) given=$(realpath "${2:?valgrind.sh: --build needs a folder}"); shift 2 ;;
        --also) also+=("${2:?valgrind.sh: --also needs a command}"); shift 2 ;;
        *) break ;;
    esac
done

command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind is not installed" >&2; exit 2; }

if [[ -n $given ]]; then
    build=$given
    cache=$build/CMakeCache.txt
    [[ -f $cache ]] || { echo "valgrind.sh: $build is not a configured build" >&2; exit 2; }
    # Valgrind cannot run a sanitized program, and without the tests there is nothing to run.
    if grep -qE '^VINTU_(SANITIZE|TSAN):BOOL=ON$' "$cache" ||
        ! grep -qE '^VINTU_BUILD_TESTS:BOOL=ON$' "$cache"; then
        echo "valgrind.sh: $build is sanitized or has no tests" >&2
        exit 2
    fi
else
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="$type" -DVINTU_BUILD_TESTS=ON \
        -DVINTU_SANITIZE=OFF -DVINTU_BUILD_FUZZ=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null

# One log per process (%p), so a tool run by a test neither overwrites the test's log nor hides
# its errors behind an exit status the test expected anyway.
logs=$build/valgrind-logs
rm -rf "$logs"
mkdir -p "$logs"
options="--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,possible"
if [[ ${VINTU_VALGRIND_TRACE_TOOL:-1} != 0 ]]; then
    options+=" --trace-children=yes --trace-children-skip=/bin/*,/usr/bin/*,/usr/sbin/*"
fi
options+=" --log-file=$logs/%p.log"

cd "$build"
# The programs given with --also run beside ctest (started first: they are one process each,
# which would otherwise end the run alone), their output kept apart.
also_pids=()
for i in "${!also[@]}"; do
    read -ra words <<<"${also[$i]}"
    echo "valgrind.sh: also ${also[$i]}"
    # shellcheck disable=SC2086 # the options are words, as ctest splits them
    valgrind $options "${words[@]}" >"$logs/also-$i.out" 2>&1 &
    also_pids+=($!)
done
# ctest looks for its own log per test, which our per-process logs replace; drop that notice.
set +e
ctest -T memcheck -j "$jobs" --output-on-failure \
    --overwrite MemoryCheckCommand="$(command -v valgrind)" \
    --overwrite MemoryCheckCommandOptions="$options" "$@" 2>&1 |
    grep -v '^Cannot find memory tester output file'
status=${PIPESTATUS[0]}
failed_also=0
for i in "${!also[@]}"; do
    wait "${also_pids[$i]}" || {
        echo "valgrind.sh: ${also[$i]} FAILED:" >&2
        cat "$logs/also-$i.out" >&2
        failed_also=1
    }
done
set -e

processes=$(find "$logs" -name '*.log' | wc -l)
# A process that exec'd a skipped system program leaves a log without a summary; only a
# nonzero summary is an error (a process that died before its summary fails its test anyway).
bad=$(grep -l -E 'ERROR SUMMARY: [1-9]' "$logs"/*.log 2>/dev/null || true)
if [[ -n $bad ]]; then
    for log in $bad; do
        echo "==== $log"
        cat "$log"
    done
fi

elapsed=$((SECONDS - start))
if ((processes == 0)); then
    echo "valgrind.sh: no process ran under valgrind" >&2
    exit 1
fi
if [[ -n $bad || $status != 0 || $failed_also != 0 ]]; then
    echo "valgrind.sh: FAILED ($(wc -w <<<"$bad") of $processes processes with memcheck errors," \
        "ctest status $status, ${#also[@]} more program(s), $failed_also failed, ${elapsed} s)" >&2
    exit 1
fi
echo "valgrind.sh: no memcheck error in $processes processes, all tests passed" \
    "(${#also[@]} more program(s); ${elapsed} s)"

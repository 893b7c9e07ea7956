#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The fault sweep: runs the tool over a whole compress and a whole restore of a 100,000-byte file
# with the fault library preloaded, once for every call of open, read, write, lseek, fstat,
# ftruncate, close and the memory requests and every way that call can go wrong (EIO, ENOSPC,
# EINTR, EAGAIN, ENOMEM, a short count, a read of 0 followed by data), through a regular file, a
# pipe as the input, and /dev/stdout (a pipe) as the output. Every run must:
#   - end within a few seconds;
#   - succeed when the fault is only an interrupted call (EINTR) or a short count;
#   - with a non-zero status, show the failure line with that status and a "vintu: NAME: reason"
#     line, and keep the failure line out of the data;
#   - with status 0, leave an output that restores exactly to what its header counts (compress:
#     the input's first that-many bytes; restore: the whole input);
#   - leave the input as it was.
#
# Usage: scripts/fault_sweep.sh [build folder]     (default build/ci; needs the tool and the
#        fault library built there). Environment: VINTU_SWEEP_JOBS runs side by side (default:
#        the processors, at most 8); VINTU_SWEEP_RESULTS a file that receives every run's line.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "${1:-$root/build/ci}")
export SWEEP_TOOL=$build/tool/vintu
export SWEEP_LIB=$build/tests/libvintu_fault_inject.so
for f in "$SWEEP_TOOL" "$SWEEP_LIB"; do
    [[ -e $f ]] || { echo "fault_sweep.sh: $f is missing; build the ci preset first" >&2; exit 2; }
done
jobs=${VINTU_SWEEP_JOBS:-$(nproc)}
((jobs > 8)) && jobs=8

work=$(mktemp -d "${TMPDIR:-/tmp}/vintu-sweep.XXXXXX")
export SWEEP_WORK=$work
trap 'rm -rf "$work"' EXIT

# Text, then bytes of a binary: the file has literals, matches and more than 24 blocks.
head -c 60000 "$root/tests/corpus/alice29.txt" >"$work/plain"
head -c 40000 "$root/tests/corpus/kppkn.gtb" >>"$work/plain"
"$SWEEP_TOOL" e "$work/plain" "$work/packed" >/dev/null
"$SWEEP_TOOL" d "$work/packed" "$work/check" >/dev/null
cmp -s "$work/plain" "$work/check" || { echo "fault_sweep.sh: the plain run fails" >&2; exit 1; }

# One run: mode (e or d), path (file, pipe or stdout), the call, the kind of fault, N.
# Prints one line: "ok ..." or "FAIL ...: reason".
one_case() {
    local mode=$1 path=$2 call=$3 kind=$4 n=$5
    local dir input copy status=0
    dir=$(mktemp -d "$SWEEP_WORK/case.XXXXXX")
    if [[ $mode == e ]]; then input=$SWEEP_WORK/plain; else input=$SWEEP_WORK/packed; fi
    copy=$dir/input
    cp "$input" "$copy"
    local -a fault=(env "LD_PRELOAD=$SWEEP_LIB" "VINTU_FAULT_CALL=$call" "VINTU_FAULT_N=$n"
                    "VINTU_FAULT_KIND=$kind")
    case $path in
        file) timeout 5 "${fault[@]}" "$SWEEP_TOOL" "$mode" "$copy" "$dir/out" \
                  >"$dir/console" 2>"$dir/err" </dev/null || status=$? ;;
        pipe) cat "$copy" | { timeout 5 "${fault[@]}" "$SWEEP_TOOL" "$mode" /dev/stdin \
                  "$dir/out" >"$dir/console" 2>"$dir/err" || status=$?; echo "$status" \
                  >"$dir/status"; }
              status=$(cat "$dir/status") ;;
        stdout) { timeout 5 "${fault[@]}" "$SWEEP_TOOL" "$mode" "$copy" /dev/stdout \
                  2>"$dir/err" </dev/null || status=$?; echo "$status" >"$dir/status"; } |
                  cat >"$dir/out"
              status=$(cat "$dir/status")
              cp "$dir/err" "$dir/console" ;;
    esac
    local what="$mode $path $call $kind $n (status $status)"
    local problem=""
    if ! cmp -s "$input" "$copy"; then
        problem="the input changed"
    elif ((status == 124 || (status > 128 && status != 203))); then
        # 124 is the timeout's; the tool's own statuses are errno values, 100, 101 and 203.
        problem="ended by a signal or took too long"
    elif ((status != 0)) && [[ $kind == eintr || $kind == short ]]; then
        problem="an interrupted call or a short count is not a failure"
    elif ((status != 0)); then
        local line
        line=$(printf 'Runtime error %03d at ' "$status")
        if ! grep -aq "^${line}[0-9A-F]\{4\}:[0-9A-F]\{4\}\.$(printf '\r')\$" \
                <(tr '+' '\n' <"$dir/console"); then
            problem="no failure line for the status"
        elif ! grep -aq '^vintu: .*: ..*$' "$dir/err"; then
            problem="no message on standard error"
        elif [[ -e $dir/out ]] && grep -aq 'Runtime error' "$dir/out"; then
            problem="the failure line is in the data"
        fi
    elif [[ $mode == e ]]; then
        local header
        header=$(od -An -t d4 -N4 "$dir/out" | tr -d ' ')
        if [[ -z $header ]] || ((header < 0 || header > 100000)); then
            problem="status 0 with a header of '${header}'"
        elif ! "$SWEEP_TOOL" d "$dir/out" "$dir/restored" >/dev/null 2>&1; then
            problem="status 0 with an output that does not restore"
        elif ! cmp -s "$dir/restored" <(head -c "$header" "$input"); then
            problem="status 0 with an output that restores to other bytes than its header counts"
        fi
    elif ! cmp -s "$dir/out" "$SWEEP_WORK/plain"; then
        problem="status 0 with a wrong restored file"
    fi
    if [[ -n $problem ]]; then
        # One write, so that the lines of runs side by side do not interleave.
        printf '%s\n%s\n%s\n' "FAIL $what: $problem" \
            "$(tr -d '\r' <"$dir/console" | head -c 400 | sed 's/^/    console: /')" \
            "$(head -c 400 "$dir/err" | sed 's/^/    err: /')"
    else
        echo "ok $what"
    fi
    rm -rf "$dir"
}
export -f one_case

# How each kind of fault applies to each call.
declare -A kinds=(
    [open]="eio eintr eagain"
    [read]="eio eintr eagain short zero"
    [write]="eio enospc eintr eagain short"
    [lseek]="eio eintr"
    [fstat]="eio eintr"
    [ftruncate]="eio eintr"
    [close]="eio eintr"
    [malloc]="enomem"
)
calls=(open read write lseek fstat ftruncate close malloc)

# Every call of each kind that a plain run of each mode and path makes, and two more (a pipe may
# deliver in other pieces from run to run).
: >"$work/cases"
for mode in e d; do
    if [[ $mode == e ]]; then input=$work/plain; else input=$work/packed; fi
    for path in file pipe stdout; do
        counts=$work/counts.$mode.$path
        case $path in
            file) VINTU_FAULT_COUNTS=$counts LD_PRELOAD=$SWEEP_LIB "$SWEEP_TOOL" "$mode" \
                      "$input" "$work/out" >/dev/null ;;
            pipe) cat "$input" | VINTU_FAULT_COUNTS=$counts LD_PRELOAD=$SWEEP_LIB \
                      "$SWEEP_TOOL" "$mode" /dev/stdin "$work/out" >/dev/null ;;
            stdout) VINTU_FAULT_COUNTS=$counts LD_PRELOAD=$SWEEP_LIB "$SWEEP_TOOL" "$mode" \
                      "$input" /dev/stdout 2>/dev/null | cat >/dev/null ;;
        esac
        for call in "${calls[@]}"; do
            total=$(awk -v c="$call" '$1 == c { print $2 }' "$counts")
            for kind in ${kinds[$call]}; do
                for ((n = 1; n <= total + 2; ++n)); do
                    echo "$mode $path $call $kind $n" >>"$work/cases"
                done
            done
        done
    done
done

started=$SECONDS
xargs -P "$jobs" -L 1 bash -c 'one_case "$@"' _ <"$work/cases" >"$work/results"
[[ -n ${VINTU_SWEEP_RESULTS:-} ]] && cp "$work/results" "$VINTU_SWEEP_RESULTS"
runs=$(grep -c '^ok \|^FAIL ' "$work/results" || true)
failures=$(grep -c '^FAIL ' "$work/results" || true)
by_status=$(grep -o '(status [0-9]*)' "$work/results" | sort | uniq -c | sort -rn |
                awk '{ printf "%s%s x%s", sep, $3, $1; sep = ", " }' | tr -d ')')
echo "fault_sweep.sh: $runs runs in $((SECONDS - started)) s, $jobs side by side; statuses: $by_status"
if ((failures != 0)); then
    grep -A 8 '^FAIL ' "$work/results" | grep -v '^ok ' | head -n 200
    echo "fault_sweep.sh: $failures of $runs runs FAILED" >&2
    exit 1
fi
echo "fault_sweep.sh: every run kept to the rules"

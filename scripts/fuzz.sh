#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer harnesses (ASan + UBSan, clang) and runs each for a bounded time on a
# fresh copy of its seed corpus. Prints the executions each reached; exits non-zero if any
# harness finds a crash, a leak, undefined behaviour, a timeout or an out-of-memory input.
#
# Usage: scripts/fuzz.sh [seconds per harness]      (default 60)
# Environment: VINTU_FUZZ_BUILD_DIR  build folder (default: the fuzz preset's, build/fuzz)
#              VINTU_FUZZ_KEEP=1     keep the working corpora and logs even when all is well
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
build=$(realpath -m "${VINTU_FUZZ_BUILD_DIR:-$root/build/fuzz}")
harnesses=(fuzz_restore fuzz_roundtrip fuzz_dstream fuzz_cstream)

if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 1)); then
    echo "fuzz.sh: seconds per harness must be a positive whole number" >&2
    exit 2
fi

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${harnesses[@]}" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/vintu-fuzz.XXXXXX")
echo "fuzz.sh: ${seconds} s per harness, working folder $work"

# The harnesses run side by side; each writes its own log and artefacts.
pids=()
for h in "${harnesses[@]}"; do
    mkdir -p "$work/$h/corpus" "$work/$h/artifacts"
    cp "$root/fuzz/corpus/$h/"* "$work/$h/corpus/"
    "$build/fuzz/$h" "$work/$h/corpus" \
        -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
        -artifact_prefix="$work/$h/artifacts/" -print_final_stats=1 \
        >"$work/$h/log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!harnesses[@]}"; do
    h=${harnesses[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$h/log" | tail -n 1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$h/log" | tail -n 1)
    corpus=$(find "$work/$h/corpus" -type f | wc -l)
    artefacts=$(find "$work/$h/artifacts" -type f | wc -l)
    if ((status != 0 || artefacts != 0)); then
        failed=1
        echo "fuzz.sh: $h FAILED (status $status, $artefacts artefact(s) in $work/$h/artifacts)"
        tail -n 40 "$work/$h/log"
        echo "fuzz.sh: replay with: $build/fuzz/$h $work/$h/artifacts/<file>"
    else
        echo "fuzz.sh: $h ok: ${execs:-?} executions (${speed:-?}/s), corpus $corpus files"
    fi
done

if ((failed)); then
    echo "fuzz.sh: logs and artefacts kept in $work" >&2
    exit 1
fi
if [[ ${VINTU_FUZZ_KEEP:-0} == 1 ]]; then
    echo "fuzz.sh: working folder kept: $work"
else
    rm -rf "$work"
fi

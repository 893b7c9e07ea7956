#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Counts what `vintu e` and `vintu d` execute, whole process, under valgrind's cachegrind: the
# instructions, and the mispredicted conditional branches of cachegrind's simulated predictor.
# On a shared machine one run's time moves by more than most changes do, and these virtual
# machines expose no hardware counters; the counts do not move between runs, so they show a
# change's effect where bench/compare.sh cannot. They are not times: a change can take
# instructions off without the time following (when they ran beside a longer chain of loads),
# and the simulated predictor is not the processor's, so weigh a change's time as well. Both
# builds run on files whose names are equally long, as a few hundred instructions and simulated
# misses move with the lengths of the names (the builds' own paths included).
#
# With two builds each file is counted under both, side by side, and their code streams and
# restored files are compared byte for byte.
#
#   bench/count.sh VINTU [BEFORE]    e.g. bench/count.sh build/rel/tool/vintu /tmp/old/vintu
#   MODES=e bench/count.sh ...        compression only (MODES=d restoring only)
#   FILES="a b" bench/count.sh ...    these files in place of the default set
#
# The default set: 2 MB of the system headers and 2 MB of the large binary that bench/compare.sh
# uses (cut shorter, as the counts run 30 to 50 times slower than the programs), then the corpus.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
after="${1:?usage: bench/count.sh VINTU [BEFORE]}"
before="${2:-}"
for build in "$after" ${before:+"$before"}; do
    [[ -x "$build" ]] || { echo "not a program: $build" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
modes="${MODES:-e d}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [[ -n "${FILES:-}" ]]; then
    read -r -a files <<<"$FILES"
else
    sample=$((2000 * 1000))
    find /usr/include -type f -name '*.h' -print0 | LC_ALL=C sort -z |
        xargs -0 cat 2>/dev/null | head -c "$sample" >"$work/text-headers" || true
    big="$(find /usr/lib /usr/bin /usr/libexec -type f -size +20M 2>/dev/null | LC_ALL=C sort |
        head -n 1 || true)"
    files=("$work/text-headers")
    if [[ -n "$big" ]]; then
        head -c "$sample" "$big" >"$work/binary-library"
        files+=("$work/binary-library")
    fi
    files+=("$root"/tests/corpus/*)
fi

# count BUILD MODE IN OUT: "instructions mispredicted" of one run.
count() {
    valgrind --tool=cachegrind --cache-sim=no --branch-sim=yes --cachegrind-out-file=/dev/null \
        --log-file="$work/log" "$1" "$2" "$3" "$4" >/dev/null
    awk '/ I +refs:/ { gsub(",", "", $NF); ir = $NF }
         / Mispredicts:/ { gsub(",", "", $3); bcm = $3 }
         END { print ir, bcm }' "$work/log"
}

millions() { awk -v n="$1" 'BEGIN { printf "%.2f M", n / 1e6 }'; }
change() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f%%", (b - a) * 100 / a }'; }

if [[ -n "$before" ]]; then
    printf '%-16s %-2s | %-34s | %s\n' file "" "instructions: before -> after" \
        "mispredicted: before -> after"
else
    printf '%-16s %-2s | %14s | %s\n' file "" instructions mispredicted
fi
for file in "${files[@]}"; do
    [[ -s "$file" ]] || continue
    base="$(basename "$file")"
    # Each build restores its own stream.
    "$after" e "$file" "$work/new.v" >/dev/null
    [[ -z "$before" ]] || "$before" e "$file" "$work/old.v" >/dev/null
    if [[ -n "$before" ]] && ! cmp -s "$work/old.v" "$work/new.v"; then
        echo "the two builds' code streams of $base differ" >&2
        exit 1
    fi
    for mode in $modes; do
        if [[ "$mode" == e ]]; then in="$file"; else in="$work/new.v"; fi
        read -r ir bcm < <(count "$after" "$mode" "$in" "$work/new.out")
        if [[ "$mode" == d ]] && ! cmp -s "$file" "$work/new.out"; then
            echo "$after did not restore $base" >&2
            exit 1
        fi
        if [[ -z "$before" ]]; then
            printf '%-16.16s %-2s | %14s | %s\n' "$base" "$mode" "$(millions "$ir")" \
                "$(millions "$bcm")"
            continue
        fi
        [[ "$mode" == e ]] || in="$work/old.v"
        read -r ir0 bcm0 < <(count "$before" "$mode" "$in" "$work/old.out")
        printf '%-16.16s %-2s | %12s -> %12s %7s | %s -> %s %s\n' "$base" "$mode" \
            "$(millions "$ir0")" "$(millions "$ir")" "$(change "$ir0" "$ir")" \
            "$(millions "$bcm0")" "$(millions "$bcm")" "$(change "$bcm0" "$bcm")"
    done
done

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times two builds of the codec's static library in one process, call by call, on the same files
# (bench/alternate_calls.cpp says how and why). Each library's symbols are renamed, so that both
# link into one program. The two must write identical files, or nothing is timed.
#
#   bench/alternate.sh BEFORE/libvintu.a AFTER/libvintu.a [FILE...]   the corpus by default
#   MODES=c ... compression only (d: restoring only; cd, the default: both)
#   PAIRS=41 ... pairs of timed stretches (21 by default)
#   CPU=5 ... the program pinned to that processor (the figures the README leads with)
#
# A build timed against itself reads 0.99-1.01 (geometric means of both ways round); a change
# within that is not shown by one run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
usage="usage: bench/alternate.sh BEFORE.a AFTER.a [FILE...]"
before="${1:?$usage}"
after="${2:?$usage}"
shift 2
for lib in "$before" "$after"; do
    [[ -f "$lib" ]] || { echo "not a library: $lib" >&2; exit 2; }
done
files=("$@")
[[ ${#files[@]} -gt 0 ]] || files=("$root"/tests/corpus/*)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Every symbol the library defines becomes PREFIX_name, in its definitions and its uses alike.
rename() {
    nm --defined-only -g "$1" | awk 'NF == 3 { print $3 }' | sort -u |
        awk -v prefix="$2" '{ print $1, prefix "_" $1 }' >"$work/$2.symbols"
    objcopy --redefine-syms="$work/$2.symbols" "$1" "$work/lib$2.a"
}
rename "$before" before
rename "$after" after
# Where each copy's code lands moves its time by a percent or two (a build against itself reads
# 0.98-1.02 from its place alone), so the program is linked both ways round, each way runs every
# file, and the two ratios' geometric mean is the result: the places' effects cancel.
for order in "before after" "after before"; do
    read -r first second <<<"$order"
    "${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Werror -I"$root/codec/include" "$root/bench/alternate_calls.cpp" \
        "$work/lib$first.a" "$work/lib$second.a" -lpthread -o "$work/$first-first"
done

pin=()
[[ -z "${CPU:-}" ]] || pin=(taskset -c "$CPU")
for file in "${files[@]}"; do
    for program in before-first after-first; do
        "${pin[@]}" "$work/$program" "${MODES:-cd}" "${PAIRS:-21}" "$file" |
            sed "s/^/$(printf '%-13s ' "$program")/"
    done | tee "$work/lines"
    # Each mode's two ratios, one from each way round.
    awk '{ for (i = 1; i < NF; ++i) if ($i == "after/before") ratio[$3] = ratio[$3] " " $(i + 1) }
         END { for (m = 1; m <= 2; ++m) {
                   mode = m == 1 ? "compress" : "restore"
                   if (!(mode in ratio)) continue
                   split(ratio[mode], r, " ")
                   printf "%-13s %-16s %-8s after/before %.3f, the geometric mean of both ways\n",
                          "", "", mode, sqrt(r[1] * r[2]) } }' "$work/lines"
done

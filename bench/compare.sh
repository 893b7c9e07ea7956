#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times `vintu e` / `vintu d` against gzip -6, zstd -3 and xz -6 (and their decompressors) on
# the same files: a large real text (system headers), a large real binary (a big library) and
# the test corpus. Runs are interleaved across the programs, the median of RUNS is kept, and
# one table is printed: time ratios against gzip, compression ratios and peak memory (median of
# 9 runs). A second table times compression on the large files on one processor, on two and on
# all that this script may use (taskset), wall and processor time (user + system) beside gzip -6
# and pigz -6 (when installed); then the loaded row: as many runs of vintu e at once as there are
# processors, unpinned, against the same runs each pinned to its own processor.
#
#   bench/compare.sh [VINTU_BINARY]     (default: build/speed/tool/vintu, else build/*/tool/vintu)
#   RUNS=7 WORK=/tmp/dir bench/compare.sh ...
#   TABLE=docs/speed.tsv SVG=docs/speed.svg bench/compare.sh ...
#                      where the levels table (bench/speed_table.py) and its plot
#                      (bench/plot_speed.py) go (default WORK/speed.tsv, WORK/speed.svg;
#                      SVG= leaves the plot out; the plot is redrawn from the table alone with
#                      /usr/bin/python3 bench/plot_speed.py docs/speed.tsv --out docs/speed.svg)
#   TABLES=processors bench/compare.sh ...   (only the processor table and the loaded row)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
vintu="${1:-}"
if [[ -z "$vintu" ]]; then
    for candidate in "$root"/build/speed/tool/vintu "$root"/build/*/tool/vintu; do
        if [[ -x "$candidate" ]]; then vintu="$candidate"; break; fi
    done
fi
[[ -x "$vintu" ]] || { echo "no vintu binary (build the tool or pass its path)" >&2; exit 2; }
for tool in gzip zstd xz; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

runs="${RUNS:-5}"
work="${WORK:-$(mktemp -d)}"
mkdir -p "$work"
large=$((24 * 1024 * 1024))

# The large text: system headers in name order, cut to 24 MiB.
text="$work/text-headers"
if [[ ! -s "$text" ]]; then
    find /usr/include -type f -name '*.h' -print0 | LC_ALL=C sort -z |
        xargs -0 cat 2>/dev/null | head -c "$large" >"$text" || true
fi
# The large binary: the first library or program of at least 20 MB, cut to 24 MiB; else the
# largest ones concatenated.
binary="$work/binary-library"
found="$(find /usr/lib /usr/bin /usr/libexec -type f -size +20M 2>/dev/null | LC_ALL=C sort |
    head -n 1 || true)"
if [[ ! -s "$binary" ]]; then
    if [[ -n "$found" ]]; then
        head -c "$large" "$found" >"$binary"
    else
        find /usr/lib /usr/bin -type f -size +1M -print0 2>/dev/null | LC_ALL=C sort -z |
            xargs -0 cat 2>/dev/null | head -c "$large" >"$binary" || true
    fi
fi
files=("$text" "$binary" "$root"/tests/corpus/*)
echo "vintu: $vintu"
echo "text: system headers, $(stat -c %s "$text") bytes; binary: ${found:-concatenated libraries}"

# stamp NAME: sets NAME to the microseconds since the epoch, without starting a process (a run
# of `date` takes about a millisecond, which made the small files' ratios look closer to 1).
stamp() { printf -v "$1" '%s' "${EPOCHREALTIME/[.,]/}"; }

# peak_kb COMMAND...: peak resident memory, in KiB: the median of 9 runs, as a single run's
# figure moves by a few hundred KiB.
peak_kb() {
    local k
    for ((k = 0; k < 9; ++k)); do peak_once "$@"; done | median
}
peak_once() {
    if [[ -x /usr/bin/time ]]; then
        /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1
        tail -n 1 "$work/peak"
    else
        python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
    fi
}

# The programs: name, compress command, restore command (IN and OUT are substituted).
names=(vintu gzip zstd xz)
compress_cmd() {
    case "$1" in
        vintu) "$vintu" e "$2" "$3" >/dev/null ;;
        gzip) gzip -6 -c "$2" >"$3" ;;
        zstd) zstd -3 -q -f -c "$2" >"$3" ;;
        xz) xz -6 -c "$2" >"$3" ;;
    esac
}
restore_cmd() {
    case "$1" in
        vintu) "$vintu" d "$2" "$3" >/dev/null ;;
        gzip) gzip -d -c "$2" >"$3" ;;
        zstd) zstd -d -q -f -c "$2" >"$3" ;;
        xz) xz -d -c "$2" >"$3" ;;
    esac
}

median() { LC_ALL=C sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

if [[ "${TABLES:-all}" == all ]]; then
printf '%-16s %9s | %-23s | %-23s | %-27s | %s\n' "file" "bytes" \
    "compress time / gzip -6" "restore time / gzip -d" "compression ratio" "peak KiB (e, d)"
printf '%-16s %9s | %7s %7s %7s | %7s %7s %7s | %6s %6s %6s %6s | %s\n' "" "" \
    vintu zstd xz vintu zstd xz vintu gzip zstd xz "vintu / gzip"
for file in "${files[@]}"; do
    [[ -s "$file" ]] || continue
    base="$(basename "$file")"
    size=$(stat -c %s "$file")
    # A small file runs several times in each timed stretch (up to 4 MiB in all, at most 50
    # times), so that the stretch lasts long enough for the timer and the noise; its time is
    # the stretch's over the runs, process start-up included.
    reps=$(((4194304 + size - 1) / size))
    ((reps > 50)) && reps=50
    declare -A ctimes=() xtimes=() packed=()
    for ((run = 0; run < runs; ++run)); do
        for name in "${names[@]}"; do
            stamp t0
            for ((k = 0; k < reps; ++k)); do compress_cmd "$name" "$file" "$work/$base.$name"; done
            stamp t1
            ctimes[$name]+="$(((t1 - t0) / reps)) "
            stamp t0
            for ((k = 0; k < reps; ++k)); do
                restore_cmd "$name" "$work/$base.$name" "$work/$base.$name.out"
            done
            stamp t1
            xtimes[$name]+="$(((t1 - t0) / reps)) "
            cmp -s "$file" "$work/$base.$name.out" ||
                { echo "$name did not restore $file" >&2; exit 1; }
        done
    done
    declare -A cmed=() xmed=()
    for name in "${names[@]}"; do
        cmed[$name]=$(tr ' ' '\n' <<<"${ctimes[$name]}" | grep . | median)
        xmed[$name]=$(tr ' ' '\n' <<<"${xtimes[$name]}" | grep . | median)
        packed[$name]=$(stat -c %s "$work/$base.$name")
    done
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
    pe=$(peak_kb "$vintu" e "$file" "$work/$base.peak")
    pd=$(peak_kb "$vintu" d "$work/$base.peak" "$work/$base.peak.out")
    pg=$(peak_kb gzip -6 -k -f -c "$file")
    pgd=$(peak_kb gzip -d -c "$work/$base.gzip")
    printf '%-16.16s %9d | %7s %7s %7s | %7s %7s %7s | %6s %6s %6s %6s | %s, %s / %s, %s\n' \
        "$base" "$size" \
        "$(ratio "${cmed[vintu]}" "${cmed[gzip]}")" "$(ratio "${cmed[zstd]}" "${cmed[gzip]}")" \
        "$(ratio "${cmed[xz]}" "${cmed[gzip]}")" \
        "$(ratio "${xmed[vintu]}" "${xmed[gzip]}")" "$(ratio "${xmed[zstd]}" "${xmed[gzip]}")" \
        "$(ratio "${xmed[xz]}" "${xmed[gzip]}")" \
        "$(ratio "$size" "${packed[vintu]}")" "$(ratio "$size" "${packed[gzip]}")" \
        "$(ratio "$size" "${packed[zstd]}")" "$(ratio "$size" "${packed[xz]}")" \
        "$pe" "$pd" "$pg" "$pgd"
    secs() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
    rate() { awk -v bytes="$1" -v us="$2" 'BEGIN { printf "%.1f", bytes / us }'; }
    printf '%-16s %9s   vintu e %s s (%s MB/s), d %s s (%s MB/s); gzip -6 %s s, -d %s s\n' \
        "" "" "$(secs "${cmed[vintu]}")" "$(rate "$size" "${cmed[vintu]}")" \
        "$(secs "${xmed[vintu]}")" "$(rate "$size" "${xmed[vintu]}")" \
        "$(secs "${cmed[gzip]}")" "$(secs "${xmed[gzip]}")"
    rm -f "$work/$base".*
    unset ctimes xtimes packed cmed xmed
done
echo "median of $runs interleaved runs; ratios below 1 mean faster than gzip; work dir $work"
# Every level of vintu beside its peers' levels on the same files (bench/speed_table.py), and
# the plot drawn from that table (bench/plot_speed.py, with Debian's matplotlib).
table="${TABLE:-$work/speed.tsv}"
RUNS="$runs" python3 "$root/bench/speed_table.py" --vintu "$vintu" --out "$table" "${files[@]}"
svg="${SVG-$work/speed.svg}"
if [[ -n "$svg" ]]; then /usr/bin/python3 "$root/bench/plot_speed.py" "$table" --out "$svg"; fi
fi

# ---- Processors: one, two, all; wall and processor time ----
command -v taskset >/dev/null || { echo "taskset is not installed: no processor table" >&2; exit 0; }
all_cpus="$(taskset -pc $$ | sed 's/.*: //')"
cpu_list=($(awk -v list="$all_cpus" 'BEGIN { n = split(list, parts, ",");
    for (i = 1; i <= n; ++i) { m = split(parts[i], r, "-"); lo = r[1]; hi = m > 1 ? r[2] : r[1];
        for (c = lo; c <= hi; ++c) print c } }'))
ncpu=${#cpu_list[@]}
two="${cpu_list[0]}"
((ncpu >= 2)) && two="${cpu_list[0]},${cpu_list[1]}"
# timed CPUS COMMAND...: "wall cpu" in seconds, processor time as user + system.
timed() {
    local cpus="$1"; shift
    /usr/bin/time -f '%e %U %S' -o "$work/time" taskset -c "$cpus" "$@" >/dev/null 2>&1
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}
pack_names=(vintu gzip)
command -v pigz >/dev/null && pack_names+=(pigz)
pack_cmd() {
    case "$1" in
        vintu) echo "$vintu e $2 $work/p.vintu" ;;
        gzip) echo "sh -c 'gzip -6 -c $2 >$work/p.gz'" ;;
        pigz) echo "sh -c 'pigz -6 -c $2 >$work/p.pz'" ;;
    esac
}
declare -A wm=() cm=()
echo
printf '%-16s %-10s' "file" "processors"
for name in "${pack_names[@]}"; do printf ' | %-17s' "$name e wall, cpu s"; done
printf ' | %s\n' "vintu / gzip wall, cpu"
for file in "$text" "$binary"; do
    [[ -s "$file" ]] || continue
    for cpus in "${cpu_list[0]}" "$two" "$all_cpus"; do
        declare -A walls=() cpus_used=()
        for ((run = 0; run < runs; ++run)); do
            for name in "${pack_names[@]}"; do
                read -r w c < <(eval timed "$cpus" $(pack_cmd "$name" "$file"))
                walls[$name]+="$w "; cpus_used[$name]+="$c "
            done
        done
        printf '%-16.16s %-10s' "$(basename "$file")" "$(awk -v l="$cpus" 'BEGIN { n = split(l, a, ","); print (l ~ /-/ ? "all" : n) }')"
        for name in "${pack_names[@]}"; do
            wm[$name]=$(tr ' ' '\n' <<<"${walls[$name]}" | grep . | median)
            cm[$name]=$(tr ' ' '\n' <<<"${cpus_used[$name]}" | grep . | median)
            printf ' | %8s %8s' "${wm[$name]}" "${cm[$name]}"
        done
        printf ' | %s, %s\n' "$(awk -v a="${wm[vintu]}" -v b="${wm[gzip]}" 'BEGIN { printf "%.2f", a / b }')" \
            "$(awk -v a="${cm[vintu]}" -v b="${cm[gzip]}" 'BEGIN { printf "%.2f", a / b }')"
        unset walls cpus_used
    done
done

# ---- The loaded row: as many runs at once as processors, unpinned against pinned ----
loaded() {
    local pinned="$1" t0 t1 i
    stamp t0
    for ((i = 0; i < ncpu; ++i)); do
        if [[ "$pinned" == 1 ]]; then
            taskset -c "${cpu_list[i]}" "$vintu" e "$text" "$work/load.$i" >/dev/null &
        else
            "$vintu" e "$text" "$work/load.$i" >/dev/null &
        fi
    done
    wait
    stamp t1
    rm -f "$work"/load.*
    echo $((t1 - t0))
}
declare -a free_us=() pinned_us=()
for ((run = 0; run < runs; ++run)); do
    free_us+=("$(loaded 0)")
    pinned_us+=("$(loaded 1)")
done
fm=$(printf '%s\n' "${free_us[@]}" | median)
pm=$(printf '%s\n' "${pinned_us[@]}" | median)
printf '%d runs of vintu e on the text at once: unpinned %.2f s, each pinned to its own processor %.2f s (%.2f)\n' \
    "$ncpu" "$(awk -v u="$fm" 'BEGIN { print u / 1e6 }')" "$(awk -v u="$pm" 'BEGIN { print u / 1e6 }')" \
    "$(awk -v a="$fm" -v b="$pm" 'BEGIN { print a / b }')"

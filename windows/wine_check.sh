#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build under Wine, against the Linux build of the same tree:
#   windows/wine_check.sh LINUX_VINTU WINDOWS_BUILD_DIR
# 1. library_check.exe: the library's own checks, and every input packed by the library.
# 2. vintu.exe e on every input gives the Linux tool's file and marks byte for byte, and
#    vintu.exe d restores the Linux tool's files with the same marks.
# 3. The command-line cases of both forms (usage, bad mode letter, missing file, short and cut
#    streams, the same file as input and output, directories; the option form's outputs,
#    refusals, -t, -f, --rm and many files): the documented stdout bytes, stderr and status,
#    the same as the Linux tool's, and the same files left behind.
# 4. What only Windows has: Unicode and long file names, other spellings of the input's name;
#    FIFOs (which Wine opens like named pipes) for the size-header rewrite and the spool; and
#    the option form reading a pipe on standard input.
# Wine runs headless in a scratch prefix; console programs need no display.
set -euo pipefail

linux=$(realpath "$1")
build=$(realpath "$2")
exe=$build/tool/vintu.exe
check=$build/windows/library_check.exe
here=$(cd "$(dirname "$0")/.." && pwd)
corpus=$here/tests/corpus

wine=
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  if [[ -n $candidate && -x $candidate ]]; then wine=$candidate; break; fi
done
[[ -n $wine ]] || { echo "wine_check: no wine64 found" >&2; exit 1; }
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=$(dirname "$wine")/wineserver64
[[ -x $wineserver ]] || wineserver=$(command -v wineserver || true)

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# File names reach Wine in the locale's encoding: UTF-8, so that Unicode names survive.
export LC_ALL=C.UTF-8
cleanup() {
  if [[ -n $wineserver ]]; then "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The prefix is made first, whole (several seconds; its messages are not the tool's): wineboot
# goes on in the background after the first program returns, so the set-up waits until every
# process of the prefix has ended. The server then stays up until the end, so that no run meets
# one that is shutting down.
mkdir -p "$WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1 || true
if [[ -n $wineserver ]]; then
  "$wineserver" -w
  "$wineserver" -p
fi
"$wine" "$exe" >/dev/null 2>&1 || true

# wine_run DIR OUT ERR PROGRAM ARGS...: PROGRAM ARGS under Wine in DIR, stdout to OUT and
# stderr to ERR, its status in $wine_status. Now and then, on a busy machine, a run under Wine
# ends with status 1 before the program prints anything; such a run is made once more, and the
# log says so when the second run differs, so that a fault of the program's (which repeats)
# still fails and a fault of Wine's is seen. Runs on a FIFO set once_only=1: their writer is
# gone after the first.
wine_run() {
  local dir=$1 out=$2 err=$3
  shift 3
  wine_status=0
  (cd "$dir" && "$wine" "$@" >"$out" 2>"$err") || wine_status=$?
  if [[ $wine_status == 1 && ! -s $out && ! -s $err && ${once_only:-0} == 0 ]]; then
    wine_status=0
    (cd "$dir" && "$wine" "$@" >"$out" 2>"$err") || wine_status=$?
    if [[ $wine_status != 1 || -s $out || -s $err ]]; then
      echo "note $(basename "$1") ${*:2}: status 1 and nothing printed; run again: status $wine_status"
    fi
  fi
}
# wine_tool DIR OUT ERR ARGS...: vintu.exe ARGS, as wine_run runs it.
wine_tool() { wine_run "$1" "$2" "$3" "$exe" "${@:4}"; }

# ---- Inputs: the corpus and generated files, among them line ends and a ^Z that a text-mode
# ---- file would translate or stop at.
inputs=$work/inputs
mkdir -p "$inputs"
cp "$corpus"/* "$inputs"/
: >"$inputs/empty"
printf 'a' >"$inputs/one_byte"
printf 'abc' >"$inputs/abc"
for i in $(seq 1 400); do printf 'line %d\r\nbare LF\n\x1a after a ^Z\r\r\n' "$i"; done >"$inputs/line_ends"
head -c 100000 /dev/zero >"$inputs/zeros_100000"
for n in 4095 4096 4097 8193 70000; do head -c $n /dev/urandom >"$inputs/random_$n"; done
head -c 12345 "$corpus/alice29.txt" >"$inputs/text_12345"
{ cat "$corpus"/*; head -c 300000 /dev/urandom; } >"$inputs/mixed_large"

# ---- 1. The library's checks.
mkdir -p "$work/library"
names=()
for path in "$inputs"/*; do names+=("$(basename "$path")"); done
wine_run "$inputs" "$work/library.log" "$work/library.err" "$check" "$work/library" "${names[@]}"
if [[ $wine_status == 0 ]]; then
  pass "library_check.exe: $(grep -c '^ok' "$work/library.log") checks"
else
  fail "library_check.exe"; cat "$work/library.log" "$work/library.err"
fi

# ---- 2. Streams and marks against the Linux tool.
mkdir -p "$work/linux" "$work/windows"
for path in "$inputs"/*; do
  name=$(basename "$path")
  l=$work/linux/$name w=$work/windows/$name
  status_l=0 status_w=0
  (cd "$inputs" && "$linux" e "$name" "$l.v" >"$l.marks" 2>"$l.err") || status_l=$?
  wine_tool "$inputs" "$w.marks" "$w.err" e "$name" "$w.v"
  status_w=$wine_status
  if [[ $status_l == 0 && $status_w == 0 ]] && cmp -s "$l.v" "$w.v" && cmp -s "$l.marks" "$w.marks" &&
     [[ ! -s $w.err ]]; then
    pass "e $name: $(stat -c %s "$w.v") bytes, file and marks as on Linux"
  else
    fail "e $name: status $status_w (Linux $status_l): $(head -c 300 "$w.err")"
  fi
  if cmp -s "$work/library/$name.v" "$l.v"; then
    pass "library $name: the Linux tool's file"
  else
    fail "library $name: differs from the Linux tool's file"
  fi
  status_l=0 status_w=0
  "$linux" d "$l.v" "$l.back" >"$l.dmarks" 2>/dev/null || status_l=$?
  wine_tool "$work/linux" "$w.dmarks" "$w.err" d "$name.v" "$w.back"
  status_w=$wine_status
  if [[ $status_w == 0 ]] && cmp -s "$w.back" "$path" && cmp -s "$l.dmarks" "$w.dmarks"; then
    pass "d $name: restored, marks as on Linux"
  else
    fail "d $name: status $status_w (Linux $status_l): $(head -c 300 "$w.err")"
  fi
done

# ---- 3. Command-line cases. Each runs both tools in fresh copies of the same fixtures; the
# ---- statuses, stdout and the files left behind must agree, and stdout (and stderr, where
# ---- given) must be the documented bytes.
fixtures=$work/fixtures
mkdir -p "$fixtures/sub"
printf 'abc' >"$fixtures/in.txt"
ln "$fixtures/in.txt" "$fixtures/hard.txt"
head -c 20000 "$corpus/alice29.txt" >"$fixtures/t.txt"
"$linux" e "$fixtures/t.txt" "$fixtures/t.v" >/dev/null
head -c 3000 "$fixtures/t.v" >"$fixtures/cut.v"
printf '\x05\x00\x00' >"$fixtures/short.v"
printf '\x00\x00\x00\x00\xf6\x80' >"$fixtures/zero.v"
"$linux" e "$fixtures/in.txt" "$fixtures/in.v" >/dev/null

usage=$'Usage:vintu e(compression)|d(uncompression) infile outfile\r'
failure_line() { printf 'Runtime error %03d at %s.\r' "$1" "$2"; }

# cli NAME STATUS STDOUT STDERR ARGS...: STDOUT is matched at the end of stdout (marks may
# come first; "" means stdout must be empty), STDERR exactly; "-" leaves either to the
# comparison with Linux alone. The trailing LF of both is left out above and added here.
cli() {
  local name=$1 status=$2 out=$3 err=$4
  shift 4
  local c=$work/cli/$name
  mkdir -p "$c"
  cp -a "$fixtures" "$c/linux"
  cp -a "$fixtures" "$c/windows"
  local status_l=0 status_w=0
  (cd "$c/linux" && "$linux" "$@" >"$c/linux.out" 2>"$c/linux.err") || status_l=$?
  wine_tool "$c/windows" "$c/windows.out" "$c/windows.err" "$@"
  status_w=$wine_status
  local problems=()
  [[ $status_w == "$status" ]] || problems+=("status $status_w, not $status")
  [[ $status_l == "$status" ]] || problems+=("Linux status $status_l, not $status")
  cmp -s "$c/linux.out" "$c/windows.out" || problems+=("stdout differs from Linux")
  if [[ -z $out ]]; then
    [[ ! -s $c/windows.out ]] || problems+=("stdout not empty")
  elif [[ $out != - ]]; then
    local expected
    expected=$(printf '%s\n' "$out" | od -An -tx1 | tr -d ' \n')
    local got
    got=$(od -An -tx1 "$c/windows.out" | tr -d ' \n')
    [[ $got == *"$expected" ]] || problems+=("stdout ends in $got")
  fi
  if [[ -z $err ]]; then
    [[ ! -s $c/windows.err ]] || problems+=("stderr: $(cat "$c/windows.err")")
  elif [[ $err != - ]] && [[ $(cat "$c/windows.err"; echo .) != "$err"$'\n.' ]]; then
    problems+=("stderr: $(cat "$c/windows.err")")
  fi
  diff -r "$c/linux" "$c/windows" >/dev/null || problems+=("files left differ from Linux")
  if ((${#problems[@]} == 0)); then
    pass "cli $name: status $status_w"
  else
    fail "cli $name: ${problems[*]}"
  fi
}

cli usage_none 1 "$usage" ""
cli usage_two 1 "$usage" "" e in.txt
cli usage_four 1 "$usage" "" e in.txt out extra
cli bad_mode_x 1 "" "" x in.txt out
# A first argument that begins with '-' is the option form's: '-e' is an unknown option there.
cli option_unknown 1 "" $'vintu: unknown option \'-e\'\nTry \'vintu --help\' for more information.' \
  -e in.txt out
cli bad_mode_empty 1 "" "" "" in.txt out
cli missing_e 2 "$(failure_line 2 0001:0002)" "vintu: missing: No such file or directory" \
  e missing out
cli missing_d 2 "$(failure_line 2 0001:0002)" "vintu: missing: No such file or directory" \
  d missing out
cli short_header 100 "$(failure_line 100 0001:000F)" \
  "vintu: short.v: too short to hold the size header" d short.v out
cli cut_stream 100 "$(failure_line 100 0002:0003)" \
  "vintu: cut.v: the compressed data ends before the length in its size header" d cut.v out
cli zero_header 0 "" "" d zero.v out
cli same_file 1 "" "vintu: in.txt: is the input file itself; refusing to overwrite it" \
  e in.txt in.txt
cli same_file_d 1 "" "vintu: in.txt: is the input file itself; refusing to overwrite it" \
  d in.txt in.txt
cli same_file_hard_link 1 "" "vintu: hard.txt: is the input file itself; refusing to overwrite it" \
  e in.txt hard.txt
cli same_file_dot 1 "" "vintu: ./in.txt: is the input file itself; refusing to overwrite it" \
  e in.txt ./in.txt
cli directory_input 21 "$(failure_line 21 0001:0004)" "vintu: sub: Is a directory" e sub out
cli directory_output 21 "$(failure_line 21 0001:0006)" "vintu: sub: Is a directory" e in.txt sub
cli missing_folder 2 "$(failure_line 2 0001:0006)" \
  "vintu: nowhere/out: No such file or directory" e in.txt nowhere/out
cli compress_abc 0 $'++\r\n+\r\n+\r\n+\r' "" e in.txt out
cli compress_mode_extra 0 - "" eXtra t.txt out
cli restore_mode_dump 0 - "" dump t.v out
cli restore_mode_upper 0 - "" D t.v out
cli full_device 101 "$(failure_line 101 0001:000B)" - e t.txt /dev/full

# The option form: the same files as the Linux tool's (the comparison of the files left covers
# the outputs), the same refusals with every file unchanged, and the same statuses.
cli option_compress 0 "" "" -k t.txt
cli option_compress_o 0 "" "" -9 -o other.v t.txt
cli option_compress_threads 0 "" "" -T 4 in.txt
cli option_stdout 0 - "" -c t.txt
cli option_restore 0 "" "" -d -o back.txt t.v
cli option_restore_stdout 0 - "" -dc in.v
cli option_force 0 "" "" -f -o t.v t.txt
cli option_rm 0 "" "" --rm in.txt
cli option_test 0 "" "" -t t.v
cli option_test_cut 1 "" "vintu: cut.v: the compressed data ends before the length in its size header" \
  -t cut.v
cli option_exists 1 "" "vintu: t.txt: already exists; use -f to overwrite" -o t.txt in.txt
cli option_suffix 1 "" "vintu: t.txt: does not end in .v; use -o or -c to name the output" -d t.txt
cli option_same_file 1 "" "vintu: in.txt: is the input file itself; refusing to overwrite it" \
  -f -o in.txt in.txt
cli option_same_hard_link 1 "" "vintu: hard.txt: is the input file itself; refusing to overwrite it" \
  -f -o hard.txt in.txt
cli option_missing 1 "" "vintu: missing: No such file or directory" -k missing
cli option_directory 1 "" "vintu: sub: is a directory" -k sub
cli option_many 1 "" "vintu: missing: No such file or directory" -k in.txt missing t.txt
cli option_short 1 "" "vintu: short.v: too short to hold the size header" -d short.v
# A failed run removes the part it wrote: no file "cut" is left, as on Linux.
cli option_cut_restore 1 "" \
  "vintu: cut.v: the compressed data ends before the length in its size header" -d cut.v
cli option_help 0 - "" --help
cli option_version 0 - "" -V

# ---- 4. What only Windows has. These runs have no Linux twin; each says what it expects.
win=$work/win
mkdir -p "$win"
cp "$fixtures/t.txt" "$fixtures/t.v" "$win"/
win_run() { # win_run OUT_PREFIX ARGS...: status in $? via the file OUT_PREFIX.status
  local prefix=$1
  shift
  wine_tool "$win" "$prefix.out" "$prefix.err" "$@"
  echo "$wine_status" >"$prefix.status"
}
refused() { # refused OUT_PREFIX NAME: the same-file refusal, the input kept
  [[ $(cat "$1.status") == 1 && ! -s $1.out ]] &&
    [[ $(cat "$1.err") == "vintu: $2: is the input file itself; refusing to overwrite it" ]] &&
    cmp -s "$win/t.txt" "$fixtures/t.txt"
}
for spelling in 'T.TXT' '.\t.txt' 'sub\..\t.txt' "Z:${win//\//\\}\\t.txt"; do
  mkdir -p "$win/sub"
  win_run "$work/spelling" e t.txt "$spelling"
  if refused "$work/spelling" "$spelling"; then
    pass "same file spelt $spelling: refused, input kept"
  else
    fail "same file spelt $spelling: status $(cat "$work/spelling.status"), $(cat "$work/spelling.err")"
  fi
done

# Not checked here: standard output redirected to the output file itself. Wine cannot query
# the handles it makes from inherited Unix descriptors (GetFileInformationByHandle fails with
# ERROR_INVALID_HANDLE), so under Wine the marks stay on standard output in that case.

unicode='naïve-日本語-ß-😀.txt'
cp "$fixtures/t.txt" "$win/$unicode"
win_run "$work/uni_e" e "$unicode" "$unicode.v"
win_run "$work/uni_d" d "$unicode.v" "$unicode.back"
if [[ $(cat "$work/uni_e.status")$(cat "$work/uni_d.status") == 00 ]] &&
   cmp -s "$win/$unicode.v" "$fixtures/t.v" && cmp -s "$win/$unicode.back" "$fixtures/t.txt"; then
  pass "Unicode name $unicode: the Linux file, restored"
else
  fail "Unicode name $unicode"
fi
win_run "$work/uni_missing" e "missing-$unicode" out
if [[ $(cat "$work/uni_missing.status") == 2 ]] &&
   [[ $(cat "$work/uni_missing.err") == "vintu: missing-$unicode: No such file or directory" ]]; then
  pass "Unicode name in the diagnostic"
else
  fail "Unicode name in the diagnostic: $(cat "$work/uni_missing.err")"
fi

long=$(printf 'a-folder-with-a-rather-long-name-to-pass-the-limit-%02d/' 1 2 3 4 5 6)
mkdir -p "$win/$long"
cp "$fixtures/t.txt" "$win/$long/t.txt"
win_run "$work/long_e" e "$long/t.txt" "$long/t.v"
win_run "$work/long_d" d "$long/t.v" "$long/back"
if [[ $(cat "$work/long_e.status")$(cat "$work/long_d.status") == 00 ]] &&
   cmp -s "$win/$long/t.v" "$fixtures/t.v" && cmp -s "$win/$long/back" "$fixtures/t.txt"; then
  pass "name of ${#long}+ characters: the Linux file, restored"
else
  fail "long name: $(cat "$work/long_e.err" "$work/long_d.err")"
fi

# FIFOs stand for pipes: the header is written as 2^31 - 1 and put right at the end, and into
# an output that cannot be rewound the stream waits in the spool and follows the true header.
# Each end is opened under a time limit, so that a run that never opens the other cannot hold
# the check up for ever.
feed() { timeout 120 sh -c 'cat "$1" >"$2"' feed "$@"; }
mkfifo "$win/in.fifo" "$win/out.fifo"
feed "$fixtures/t.txt" "$win/in.fifo" &
once_only=1 win_run "$work/fifo_in" e in.fifo from_fifo.v
wait
if [[ $(cat "$work/fifo_in.status") == 0 ]] && cmp -s "$win/from_fifo.v" "$fixtures/t.v"; then
  pass "pipe input: the header corrected, the Linux file"
else
  fail "pipe input: status $(cat "$work/fifo_in.status")"
fi
feed "$fixtures/t.txt" "$win/in.fifo" &
feed "$win/out.fifo" "$win/through_fifo.v" &
once_only=1 win_run "$work/fifo_out" e in.fifo out.fifo
wait
if [[ $(cat "$work/fifo_out.status") == 0 ]] && cmp -s "$win/through_fifo.v" "$fixtures/t.v"; then
  pass "pipe into pipe: the Linux file, through the spool"
else
  fail "pipe into pipe: status $(cat "$work/fifo_out.status"), $(cat "$work/fifo_out.err")"
fi

# The option form on standard input from a pipe: its length is not known and standard output is
# never rewound, so the stream goes through the spool; then restored from a pipe.
piped() { # piped OUT INPUT ARGS...: vintu.exe ARGS with INPUT through a pipe, stdout to OUT
  local out=$1 input=$2
  shift 2
  piped_status=0
  (cd "$win" && cat "$input" | "$wine" "$exe" "$@" >"$out" 2>"$out.err") || piped_status=$?
}
head -c 1500000 /dev/urandom >"$work/spool_input"
for input in "$fixtures/t.txt" "$work/spool_input"; do
  expected=$work/expected.v
  "$linux" e "$input" "$expected" >/dev/null
  piped "$work/piped.v" "$input" -c
  piped_c=$piped_status
  piped "$work/piped.back" "$work/piped.v" -d
  if [[ $piped_c$piped_status == 00 ]] && cmp -s "$work/piped.v" "$expected" &&
     cmp -s "$work/piped.back" "$input"; then
    pass "option form, pipe in ($(stat -c %s "$input") bytes): the Linux file, restored from a pipe"
  else
    fail "option form, pipe in: status $piped_c, $piped_status: $(cat "$work/piped.v.err" "$work/piped.back.err")"
  fi
done

echo "wine_check: $failures failed"
((failures == 0))

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the Windows zip's contents: exactly vintu.exe (a 64-bit Windows program), LICENSE (the
# tree's) and vintu.txt (the Windows text: plain ASCII, every line ending in CR LF, titled with
# the version, holding docs/TOOL.md's "On Windows" section and nothing of the Unix manual page).
# Usage: windows/zip_check.sh <windows build dir>
set -euo pipefail
build=$(cd "${1:?usage: zip_check.sh <windows build dir>}" && pwd)
cd "$(dirname "$0")/.."
repo=$PWD

fail() {
  echo "zip_check: $*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$build/vintu-$version-win64.zip
[ -f "$zip" ] || fail "no $zip"
top=vintu-$version-win64
diff <(cmake -E tar tf "$zip" | grep -v '/$' | sort) \
  <(printf '%s\n' "$top/LICENSE" "$top/vintu.exe" "$top/vintu.txt") ||
  fail "the zip holds other files than vintu.exe, LICENSE and vintu.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
file -b "$work/$top/vintu.exe" | grep -q '^PE32+ executable.*x86-64' ||
  fail "vintu.exe is not a 64-bit Windows program: $(file -b "$work/$top/vintu.exe")"
cmp "$work/$top/LICENSE" "$repo/LICENSE" || fail "the zip's LICENSE is not the tree's"

text=$work/$top/vintu.txt
if LC_ALL=C grep -n '[^[:print:][:space:]]' "$text" >&2; then fail "vintu.txt is not plain ASCII"; fi
if grep -n -v $'\r$' "$text" >&2; then fail "the lines above of vintu.txt do not end in CR LF"; fi
if grep -n $'\r\r' "$text" >&2; then fail "vintu.txt has a CR CR"; fi
[ "$(head -n 1 "$text" | tr -d '\r')" = "vintu $version for Windows" ] ||
  fail "vintu.txt's title is not 'vintu $version for Windows'"
# Each paragraph's first line of the section is there, its Markdown marks dropped.
awk '/^## On Windows$/ {on = 1; next} on && /^##? / {exit} on {print}' "$repo/docs/TOOL.md" |
  awk 'NF && !last {print} {last = NF}' | sed -E 's/\*\*//g; s/`//g' |
  sed -E 's/−|–/-/g; s/—/--/g; s/‘|’/'"'"'/g; s/“|”/"/g; s/…/.../g' >"$work/firsts"
[ -s "$work/firsts" ] || fail "docs/TOOL.md has no \"On Windows\" section"
tr -d '\r' <"$text" >"$work/text"
while IFS= read -r line; do
  grep -qxF -- "$line" "$work/text" || fail "vintu.txt lacks this line of docs/TOOL.md: $line"
done <"$work/firsts"
# What only the Unix manual page says.
for unix in '.TH' 'ulimit' '/usr/share/doc' 'man -l' 'less'; do
  if grep -nwF -- "$unix" "$work/text" >&2; then fail "vintu.txt holds the Unix manual's '$unix'"; fi
done
echo "zip_check: $(basename "$zip"): vintu.exe, LICENSE and vintu.txt ($(wc -l <"$text") lines)"

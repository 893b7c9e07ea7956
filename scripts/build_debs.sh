#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds vintu's Debian source package and its three binary packages with debhelper
# (debian/): vintu (the tool and its manual), libvintu1 (the shared library) and libvintu-dev
# (headers, static library, the libvintu.so link, CMake package, pkg-config file). The build
# runs dpkg-buildpackage on a copy of the source tree as it stands (the files git tracks or would
# track, edits included, none of the build trees), so nothing is built inside the tree.
# dpkg-buildflags' hardening flags, the symbols check of libvintu1 (debian/libvintu1.symbols) and
# the maintainer scripts come from debhelper.
# Usage: scripts/build_debs.sh [output dir]   (default: build/debs). Prints the files made; the
# build's log is <output dir>/build.log.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

fail() {
  echo "build_debs: $*" >&2
  exit 1
}

out=${1:-build/debs}
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(dpkg-parsechangelog -S Version)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

src=$work/vintu-$version
mkdir "$src"
if git -C "$repo" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$repo" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ ! -e "$f" ] || printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude=./build --exclude=./.venv --exclude=./web/node_modules -cf - . | tar -xf - -C "$src"
fi

log=$out/build.log
(cd "$src" && dpkg-buildpackage -us -uc -j"$jobs") >"$log" 2>&1 || {
  tail -n 40 "$log" >&2
  if grep -q '^dpkg-gensymbols: error' "$log"; then
    echo "build_debs: the library's exports differ from debian/libvintu1.symbols: list each new" \
      "export (a + line above) there with the version it first appears in" >&2
  fi
  fail "dpkg-buildpackage failed (the whole log: $log)"
}
rm -f "$out"/vintu_* "$out"/libvintu*
for f in "$work"/*.deb "$work"/*.dsc "$work"/*.tar.* "$work"/*.changes "$work"/*.buildinfo; do
  [ -f "$f" ] || fail "dpkg-buildpackage made no $(basename "$f")"
  cp "$f" "$out/"
  echo "$out/$(basename "$f")"
done

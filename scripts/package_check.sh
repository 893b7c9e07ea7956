#!/usr/bin/env bash
# Checks what a user of vintu gets: install into a scratch prefix, build and run examples/
# against it through the CMake package and through pkg-config, then build the .deb and check
# its contents, and build the example once more against the .deb unpacked into a scratch root.
# Usage: scripts/package_check.sh [scratch dir]   (default: build/package-check). Exits non-zero
# on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
work=${1:-$repo/build/package-check}
case $work in /*) ;; *) work=$repo/$work ;; esac
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "package_check: $*" >&2
  exit 1
}
step() { echo "== $*"; }

step "configure and build"
cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DVINTU_BUILD_TESTS=OFF \
  -DVINTU_BUILD_BENCH=OFF -DVINTU_BUILD_FUZZ=OFF -DVINTU_WERROR=ON >"$work/configure.log"
cmake --build "$work/build" -j"$(nproc)" >"$work/build.log"

step "install to a scratch prefix"
prefix=$work/prefix
cmake --install "$work/build" --prefix "$prefix" >"$work/install.log"
for f in bin/vintu share/man/man1/vintu.1 lib/libvintu.a include/vintu/vintu.hpp \
  include/vintu/detail/compressor.hpp include/vintu/detail/expander.hpp \
  lib/cmake/vintu/vintuConfig.cmake lib/cmake/vintu/vintuConfigVersion.cmake \
  lib/cmake/vintu/vintuTargets.cmake lib/pkgconfig/vintu.pc share/doc/vintu/FORMAT.md \
  share/doc/vintu/LIBRARY.md; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
# Every header the chief header reaches must be installed.
for h in $(cd "$repo/codec/include" && find vintu -name '*.hpp'); do
  [ -f "$prefix/include/$h" ] || fail "header not installed: $h"
done

step "man page renders"
if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man -l "$prefix/share/man/man1/vintu.1" >"$work/man.txt" 2>"$work/man.err" ||
    fail "man -l failed: $(cat "$work/man.err")"
  grep -q "EXIT STATUS" "$work/man.txt" || fail "man page has no EXIT STATUS section"
  if grep -q "warning" "$work/man.err"; then fail "man page warnings: $(cat "$work/man.err")"; fi
else
  grep -q '^\.TH VINTU 1' "$prefix/share/man/man1/vintu.1" || fail "man page has no .TH line"
fi

step "installed tool round-trips a file"
head -c 100000 "$repo/tests/corpus/alice29.txt" >"$work/sample"
"$prefix/bin/vintu" e "$work/sample" "$work/sample.v" >/dev/null
"$prefix/bin/vintu" d "$work/sample.v" "$work/sample.out" >/dev/null
cmp "$work/sample" "$work/sample.out" || fail "installed tool did not restore the file"

step "examples/ against the installed CMake package"
cmake -S "$repo/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/example-configure.log"
grep -qx "vintu_DIR:PATH=$prefix/lib/cmake/vintu" "$work/example/CMakeCache.txt" ||
  fail "examples/ found a vintu package other than the scratch one"
cmake --build "$work/example" >"$work/example-build.log"
"$work/example/vintu_example" || fail "example failed against the installed package"
"$work/example/vintu_c_example" || fail "the C example failed against the installed package"

step "pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
flags=$(pkg-config --cflags --libs vintu) || fail "pkg-config --cflags --libs vintu failed"
echo "   $flags"
[ "$(pkg-config --modversion vintu)" = "$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/vintu.pc")" ]
# shellcheck disable=SC2086  # the flags are words
"${CXX:-c++}" -std=c++20 "$repo/examples/vintu_example.cpp" $flags -o "$work/example-pc"
"$work/example-pc" || fail "example built with pkg-config flags failed"
unset PKG_CONFIG_PATH

step "cpack -G DEB"
(cd "$work/build" && cpack -G DEB >"$work/cpack.log") || fail "cpack failed: $(cat "$work/cpack.log")"
deb=$(ls "$work/build"/vintu_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no .deb produced"
echo "   $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/deb-files.txt"
for f in /usr/bin/vintu /usr/share/man/man1/vintu.1 /usr/lib/libvintu.a /usr/include/vintu/vintu.hpp \
  /usr/include/vintu/detail/compressor.hpp /usr/lib/cmake/vintu/vintuConfig.cmake \
  /usr/lib/cmake/vintu/vintuConfigVersion.cmake /usr/lib/cmake/vintu/vintuTargets.cmake \
  /usr/lib/pkgconfig/vintu.pc /usr/share/doc/vintu/FORMAT.md; do
  grep -qx "$f" "$work/deb-files.txt" || fail ".deb lacks $f"
done
for field in Package Version Architecture Maintainer Description Depends Section; do
  dpkg-deb -f "$deb" "$field" | grep -q . || fail ".deb control has no $field field"
done

step "examples/ against the .deb unpacked into a scratch root"
dpkg-deb -x "$deb" "$work/root"
cmake -S "$repo/examples" -B "$work/example-deb" -DCMAKE_PREFIX_PATH="$work/root/usr" \
  >"$work/example-deb-configure.log"
grep -qx "vintu_DIR:PATH=$work/root/usr/lib/cmake/vintu" "$work/example-deb/CMakeCache.txt" ||
  fail "examples/ found a vintu package other than the unpacked one"
cmake --build "$work/example-deb" >"$work/example-deb-build.log"
"$work/example-deb/vintu_example" || fail "example failed against the unpacked .deb"
"$work/root/usr/bin/vintu" d "$work/sample.v" "$work/sample.deb.out" >/dev/null
cmp "$work/sample" "$work/sample.deb.out" || fail "packaged tool did not restore the file"

echo "package_check: all good"

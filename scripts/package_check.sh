#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what a user of vintu gets: builds the tool and both libraries, checks the shared
# library exports only the interface, installs into a scratch prefix and builds examples/
# against it; then builds the three Debian packages (vintu, libvintu1, libvintu-dev), checks
# their contents and runs lintian on them, unpacks them into a scratch root, runs the packaged
# tool on a corpus file and builds a C and a C++ program against the packaged development
# files, through pkg-config and CMake, linked statically and dynamically. The packages are built
# by debhelper (scripts/build_debs.sh); lintian must find no hardening or symbols tag in them.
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

part() { sed -n "s/^#define VINTU_VERSION_$1 \([0-9][0-9]*\)\$/\1/p" codec/include/vintu/vintu.h; }
version=$(part MAJOR).$(part MINOR).$(part PATCH)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no VINTU_VERSION_MAJOR, _MINOR and _PATCH in vintu.h"
# The shared library's ABI number is the runtime package's (libvintu1), not the version's major.
abi=$(sed -n 's/^Package: libvintu\([0-9][0-9]*\)$/\1/p' debian/control)
[ -n "$abi" ] || fail "debian/control has no libvintu<N> package"
soname=libvintu.so.$abi
grep "^## $version " CHANGELOG.md >/dev/null || fail "CHANGELOG.md has no entry for $version"

# The C programs need the C interface in the library; until its sources are in the codec the
# C checks are skipped, and once they are, they must pass.
if [ -f codec/c_api.cpp ]; then c_interface=ON; else c_interface=OFF; fi
[ "$c_interface" = ON ] || echo "package_check: NOTE: codec/c_api.cpp is absent, C programs skipped"

# Whether an executable loads libvintu (it does when linked dynamically).
needs_libvintu() { readelf -d "$1" | grep "NEEDED.*\[$soname\]" >/dev/null; }

step "configure and build"
# Configured for /usr, as the packages are (the deb preset); the scratch prefix below is given
# at install time.
cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVINTU_BUILD_TESTS=OFF -DVINTU_BUILD_BENCH=OFF -DVINTU_BUILD_FUZZ=OFF -DVINTU_WERROR=ON \
  >"$work/configure.log"
lib=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$work/build/CMakeCache.txt")
cmake --build "$work/build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >"$work/build.log"
grep -qx "CMAKE_PROJECT_VERSION:STATIC=$version" "$work/build/CMakeCache.txt" ||
  fail "the project's version is not vintu.h's $version"

step "the shared library exports only the interface"
bash scripts/symbol_check.sh --selftest
[ "$(readelf -d "$work/build/codec/$soname" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')" = "$soname" ] ||
  fail "the shared library's SONAME is not $soname"
bash scripts/symbol_check.sh "$work/build/codec/$soname"

step "install to a scratch prefix"
prefix=$work/prefix
cmake --install "$work/build" --prefix "$prefix" >"$work/install.log"
for f in bin/vintu share/man/man1/vintu.1.gz "$lib/libvintu.a" "$lib/libvintu.so.$version" \
  "$lib/$soname" "$lib/libvintu.so" include/vintu/vintu.h include/vintu/vintu.hpp \
  "$lib/cmake/vintu/vintuConfig.cmake" "$lib/cmake/vintu/vintuConfigVersion.cmake" \
  "$lib/cmake/vintu/vintuTargets.cmake" "$lib/pkgconfig/vintu.pc" share/doc/vintu/FORMAT.md \
  share/doc/vintu/LIBRARY.md share/doc/vintu/TOOL.md include/vintu/streaming.hpp \
  include/vintu/protocols.hpp; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# Every header the chief header reaches must be installed.
for h in $(cd "$repo/codec/include" && find vintu -name '*.hpp' -o -name '*.h'); do
  [ -f "$prefix/include/$h" ] || fail "header not installed: $h"
done

step "man page renders"
if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man -l "$prefix/share/man/man1/vintu.1.gz" >"$work/man.txt" 2>"$work/man.err" ||
    fail "man -l failed: $(cat "$work/man.err")"
  grep -q "EXIT STATUS" "$work/man.txt" || fail "man page has no EXIT STATUS section"
  if grep -q "warning" "$work/man.err"; then fail "man page warnings: $(cat "$work/man.err")"; fi
else
  gzip -dc "$prefix/share/man/man1/vintu.1.gz" | grep '^\.TH VINTU 1' >/dev/null ||
    fail "man page has no .TH line"
fi

step "installed tool round-trips a file and names its version"
head -c 100000 "$repo/tests/corpus/alice29.txt" >"$work/sample"
"$prefix/bin/vintu" e "$work/sample" "$work/sample.v" >/dev/null
"$prefix/bin/vintu" d "$work/sample.v" "$work/sample.out" >/dev/null
cmp "$work/sample" "$work/sample.out" || fail "installed tool did not restore the file"
strings "$prefix/bin/vintu" | grep -x "vintu $version" >/dev/null || fail "no 'vintu $version' in the tool"

step "examples/ against the installed CMake package"
cmake -S "$repo/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/example-configure.log"
grep -qx "vintu_DIR:PATH=$prefix/$lib/cmake/vintu" "$work/example/CMakeCache.txt" ||
  fail "examples/ found a vintu package other than the scratch one"
cmake --build "$work/example" >"$work/example-build.log"
"$work/example/vintu_example" || fail "example failed against the installed package"
"$work/example/vintu_c_example" || fail "the C example failed against the installed package"

step "the Debian packages (debhelper, dpkg-buildpackage)"
bash scripts/build_debs.sh "$work/debs" | sed 's/^/   /'
arch=$(dpkg --print-architecture)
deb_tool=$work/debs/vintu_${version}_$arch.deb
deb_lib=$work/debs/libvintu1_${version}_$arch.deb
deb_dev=$work/debs/libvintu-dev_${version}_$arch.deb
changes=$work/debs/vintu_${version}_$arch.changes
for f in "$deb_tool" "$deb_lib" "$deb_dev" "$changes" "$work/debs/vintu_$version.dsc"; do
  [ -f "$f" ] || fail "not produced: $(basename "$f")"
done
# Each package's files, exactly.
list() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort; }
expect() { printf '%s\n' "$@" | sort; }
doc() { printf '/usr/share/doc/%s/changelog.gz\n/usr/share/doc/%s/copyright\n' "$1" "$1"; }
diff <(list "$deb_tool") <( (expect /usr/bin/vintu /usr/share/man/man1/vintu.1.gz \
  /usr/share/doc/vintu/FORMAT.md /usr/share/doc/vintu/LIBRARY.md /usr/share/doc/vintu/TOOL.md
  doc vintu) | sort) ||
  fail "vintu holds other files than these"
diff <(list "$deb_lib") <( (expect "/usr/$lib/libvintu.so.$version" "/usr/$lib/$soname"; doc libvintu1) | sort) ||
  fail "libvintu1 holds other files than these"
list "$deb_dev" >"$work/dev-files.txt"
for f in "/usr/$lib/libvintu.a" "/usr/$lib/libvintu.so" /usr/include/vintu/vintu.h \
  /usr/include/vintu/vintu.hpp "/usr/$lib/cmake/vintu/vintuConfig.cmake" \
  "/usr/$lib/cmake/vintu/vintuTargets.cmake" "/usr/$lib/pkgconfig/vintu.pc" \
  /usr/share/doc/libvintu-dev/copyright /usr/share/doc/libvintu-dev/changelog.gz \
  /usr/share/doc/libvintu-dev/examples/CMakeLists.txt; do
  grep -qx "$f" "$work/dev-files.txt" || fail "libvintu-dev lacks $f"
done
if grep -v -e '^/usr/include/vintu/' -e "^/usr/$lib/cmake/vintu/" -e '^/usr/share/doc/libvintu-dev/' \
  -e "^/usr/$lib/libvintu\\.\\(a\\|so\\)\$" -e "^/usr/$lib/pkgconfig/vintu\\.pc\$" "$work/dev-files.txt"; then
  fail "libvintu-dev holds the files above, which are not development files"
fi
for deb in "$deb_tool" "$deb_lib" "$deb_dev"; do
  for field in Package Version Architecture Maintainer Description Section; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$(basename "$deb") has no $field field"
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb") is not version $version"
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/doc/$(dpkg-deb -f "$deb" Package)/changelog.gz" |
    gzip -dc | sed -n 1p | grep "^vintu ($version) " >/dev/null || fail "$(basename "$deb"): changelog does not start at $version"
done
dpkg-deb --fsys-tarfile "$deb_tool" | tar -xOf - ./usr/share/man/man1/vintu.1.gz | gzip -dc |
  grep "^\.TH VINTU 1 \"[^\"]*\" \"vintu $version\"" >/dev/null || fail "the packaged manual is not version $version"
dpkg-deb -f "$deb_dev" Depends | grep "libvintu1 (= $version)" >/dev/null || fail "libvintu-dev does not depend on libvintu1 (= $version)"
dpkg-deb -f "$deb_lib" Depends | grep "libc6" >/dev/null || fail "libvintu1 has no shared library dependencies"
dpkg-deb -I "$deb_lib" shlibs | grep "^libvintu $abi libvintu$abi\b" >/dev/null || fail "libvintu1 has no shlibs file"
dpkg-deb -I "$deb_lib" triggers | grep -x "activate-noawait ldconfig" >/dev/null || fail "libvintu1 has no ldconfig trigger"
# The packaged symbols file is debian/libvintu1.symbols with its versions; the build checks it
# against the library's exports with dpkg-gensymbols -c4. The same check, here on the packaged
# library, passes with the packaged file and fails when one export is missing from it.
dpkg-deb -I "$deb_lib" symbols >"$work/symbols"
grep -x " vintu_compress2@VINTU_1 2.0.0" "$work/symbols" >/dev/null || fail "libvintu1's symbols file lacks vintu_compress2 2.0.0"
mkdir -p "$work/gensymbols/debian"
cp debian/control debian/changelog "$work/gensymbols/debian/"
dpkg-deb -x "$deb_lib" "$work/gensymbols/root"
(cd "$work/gensymbols" && dpkg-gensymbols -c4 -plibvintu1 -Proot -I"$repo/debian/libvintu1.symbols" -O/dev/null) ||
  fail "libvintu1's exports differ from debian/libvintu1.symbols"
grep -v 'vintu_compress2@' "$repo/debian/libvintu1.symbols" >"$work/gensymbols/short.symbols"
if (cd "$work/gensymbols" && dpkg-gensymbols -c4 -plibvintu1 -Proot -Ishort.symbols -O/dev/null) \
  >/dev/null 2>&1; then
  fail "dpkg-gensymbols -c4 does not notice an export missing from the symbols file"
fi

step "lintian"
if command -v lintian >/dev/null 2>&1; then
  # The source package and the binary ones, info tags shown. Running as root is what CI does;
  # lintian warns about it on stderr only.
  lintian --fail-on error,warning --display-info --tag-display-limit 0 "$changes" \
    >"$work/lintian.txt" 2>"$work/lintian.err" || {
    cat "$work/lintian.txt" "$work/lintian.err" >&2
    fail "lintian reports errors or warnings"
  }
  cat "$work/lintian.txt"
  # What debhelper is there for: hardening flags and the symbols file, at any level.
  if grep -E '^[EWIPX]: [^:]+: [a-z0-9-]*(hardening|symbols)[a-z0-9-]*' "$work/lintian.txt" >&2; then
    fail "lintian reports the hardening or symbols tags above"
  fi
  echo "   lintian: no errors, no warnings, no hardening or symbols tags"
elif [ "${CI:-}" = true ]; then
  fail "lintian is not installed"
else
  echo "package_check: NOTE: lintian is not installed, the packages were not linted"
fi

step "the packages unpacked into a scratch root"
root=$work/root
for deb in "$deb_tool" "$deb_lib" "$deb_dev"; do dpkg-deb -x "$deb" "$root"; done
corpus=$repo/tests/corpus/alice29.txt
"$root/usr/bin/vintu" e "$corpus" "$work/corpus.v" >/dev/null
"$root/usr/bin/vintu" d "$work/corpus.v" "$work/corpus.out" >/dev/null
cmp "$corpus" "$work/corpus.out" || fail "the packaged tool did not restore $corpus"
# Built with Debian's hardening flags, the tool still writes the bytes of the plain release build.
for f in "$repo"/tests/corpus/*; do
  "$root/usr/bin/vintu" e "$f" "$work/packaged.v" >/dev/null
  "$prefix/bin/vintu" e "$f" "$work/plain.v" >/dev/null
  cmp "$work/packaged.v" "$work/plain.v" || fail "the packaged tool compresses $(basename "$f") otherwise"
done
strings "$root/usr/bin/vintu" | grep -x "vintu $version" >/dev/null || fail "no 'vintu $version' in the packaged tool"
bash scripts/symbol_check.sh "$root/usr/$lib/$soname" >/dev/null || fail "the packaged library exports more than the interface"
export LD_LIBRARY_PATH=$root/usr/$lib

# run <program> <linked: static|shared>: runs it on the corpus file and the tool's output.
run() {
  "$1" "$corpus" "$work/corpus.v" || fail "$(basename "$1") failed"
  if [ "$2" = shared ]; then
    needs_libvintu "$1" || fail "$(basename "$1") does not load $soname"
  else
    ! needs_libvintu "$1" || fail "$(basename "$1") loads $soname but was linked statically"
  fi
}

step "C and C++ programs against the unpacked CMake package"
cmake -S "$repo/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root/usr" \
  -DVINTU_CONSUMER_C=$c_interface -DBUILD_SHARED_LIBS=ON >"$work/consumer-configure.log"
grep -qx "vintu_DIR:PATH=$root/usr/$lib/cmake/vintu" "$work/consumer/CMakeCache.txt" ||
  fail "the consumer found a vintu package other than the unpacked one"
cmake --build "$work/consumer" >"$work/consumer-build.log"
languages=cpp
[ "$c_interface" = OFF ] || languages="cpp c"
for language in $languages; do
  run "$work/consumer/${language}_static" static
  run "$work/consumer/${language}_shared" shared
  run "$work/consumer/${language}_default" shared # BUILD_SHARED_LIBS=ON picks the shared one
done

step "C and C++ programs against the unpacked pkg-config file"
export PKG_CONFIG_PATH=$root/usr/$lib/pkgconfig
[ "$(pkg-config --modversion vintu)" = "$version" ] || fail "pkg-config gives another version"
echo "   $(pkg-config --cflags --libs vintu) | --static: $(pkg-config --static --libs vintu)"
pc() { pkg-config "$@" vintu; }
# shellcheck disable=SC2046  # the flags are words
{
  "${CXX:-c++}" -std=c++20 "$repo/tests/consumer/roundtrip.cpp" $(pc --cflags --libs) -o "$work/pc_cpp_shared"
  "${CXX:-c++}" -std=c++20 -static "$repo/tests/consumer/roundtrip.cpp" $(pc --static --cflags --libs) \
    -o "$work/pc_cpp_static"
  "${CXX:-c++}" -std=c++20 "$repo/examples/vintu_example.cpp" $(pc --cflags) -static $(pc --static --libs) \
    -o "$work/pc_example"
  if [ "$c_interface" = ON ]; then
    "${CC:-cc}" -std=c99 -Wall -Wextra -Wpedantic -Werror "$repo/tests/consumer/roundtrip.c" \
      $(pc --cflags --libs) -o "$work/pc_c_shared"
    "${CC:-cc}" -std=c99 -Wall -Wextra -Wpedantic -Werror -static "$repo/tests/consumer/roundtrip.c" \
      $(pc --static --cflags --libs) -o "$work/pc_c_static"
  fi
} 2>"$work/pc-build.err" || fail "building against pkg-config failed: $(cat "$work/pc-build.err")"
"$work/pc_example" || fail "examples/ built with pkg-config failed"
for language in $languages; do
  run "$work/pc_${language}_static" static
  run "$work/pc_${language}_shared" shared
done
unset PKG_CONFIG_PATH LD_LIBRARY_PATH

echo "package_check: all good"

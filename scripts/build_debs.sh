#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the three Debian packages from a configured and built vintu tree, split the way Debian
# splits a library: vintu (the tool and its manual), libvintu1 (the shared library) and
# libvintu-dev (headers, static library, the libvintu.so link, CMake package, pkg-config file).
# Each package is one install component staged with cmake --install --strip, then wrapped by
# dpkg-deb with a control file, md5sums, dependencies from dpkg-shlibdeps and, for the library,
# a shlibs file and the ldconfig trigger (cpack writes ldconfig calls into maintainer scripts
# instead, which lintian warns about). The build must be configured for /usr so that the
# libraries go to Debian's multiarch directory (the deb preset does this).
# Usage: scripts/build_debs.sh <build dir> [output dir]   (default output: the build dir)
set -euo pipefail

build=$(cd "${1:?usage: build_debs.sh <build dir> [output dir]}" && pwd)
out=${2:-$build}
mkdir -p "$out"
out=$(cd "$out" && pwd)

fail() {
  echo "build_debs: $*" >&2
  exit 1
}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

version=$(cache CMAKE_PROJECT_VERSION)
[ -n "$version" ] || fail "$build is not a configured vintu build"
major=${version%%.*}
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$(cache CMAKE_INSTALL_LIBDIR)" = "lib/$multiarch" ] ||
  fail "libraries would go to $(cache CMAKE_INSTALL_LIBDIR), not lib/$multiarch: configure with -DCMAKE_INSTALL_PREFIX=/usr (the deb preset)"
maintainer=${VINTU_MAINTAINER:-"vintu developers <developers@vintu.invalid>"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# package <name> <component> <section> <multi-arch> <depends> <description>: one .deb.
package() {
  local name=$1 component=$2 section=$3 multi=$4 depends=$5 description=$6
  local stage=$work/$name
  cmake --install "$build" --component "$component" --prefix "$stage/usr" --strip >/dev/null
  [ -f "$stage/usr/share/doc/$name/copyright" ] || fail "$name: no copyright file was installed"
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod 0644 {} +
  [ ! -d "$stage/usr/bin" ] || chmod 0755 "$stage"/usr/bin/*

  # The shared objects and executables, for their library dependencies.
  local elves=() f
  while IFS= read -r -d '' f; do
    if file -b "$f" | grep -q '^ELF .*\(executable\|shared object\)'; then elves+=("$f"); fi
  done < <(find "$stage" -type f -print0)
  if [ ${#elves[@]} -gt 0 ]; then
    mkdir -p "$work/shlibdeps/debian"
    printf 'Source: vintu\n\nPackage: %s\nArchitecture: any\n' "$name" >"$work/shlibdeps/debian/control"
    local found
    found=$(cd "$work/shlibdeps" && dpkg-shlibdeps -O -e"${elves[@]}" 2>"$work/shlibdeps.err") ||
      fail "$name: dpkg-shlibdeps failed: $(cat "$work/shlibdeps.err")"
    found=${found#shlibs:Depends=}
    depends=${depends:+$depends, }$found
  fi

  mkdir -p "$stage/DEBIAN"
  {
    echo "Package: $name"
    echo "Version: $version"
    echo "Architecture: $arch"
    [ -z "$multi" ] || echo "Multi-Arch: $multi"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)"
    [ -z "$depends" ] || echo "Depends: $depends"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Description: $description"
  } >"$stage/DEBIAN/control"
  if [ "$component" = runtime ]; then
    echo "libvintu $major libvintu$major (>= $version)" >"$stage/DEBIAN/shlibs"
    echo "activate-noawait ldconfig" >"$stage/DEBIAN/triggers"
  fi
  (cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
  chmod 0644 "$stage"/DEBIAN/*
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/${name}_${version}_$arch.deb" >/dev/null
  echo "$out/${name}_${version}_$arch.deb"
}

about="vintu compresses and restores data in one fixed format: a 4-byte length
 header and an LZ-style code stream over a 4096-byte window with an
 adaptive Huffman code."
library="$about
 .
 The library offers a C interface, for C and any language that can call
 C, and a C++20 interface."

package vintu tool utils "" "" "file compressor for the vintu format
 $about
 .
 This package holds the vintu command-line tool and its manual page."

package "libvintu$major" runtime libs same "" "codec library for the vintu compressed format
 $library
 .
 This package holds the shared library."

package libvintu-dev dev libdevel same "libvintu$major (= $version)" \
  "codec library for the vintu compressed format - development files
 $library
 .
 This package holds the headers, the static library, the CMake package
 and the pkg-config file."

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that every place naming vintu's version names the one in codec/include/vintu/vintu.h
# (VINTU_VERSION_MAJOR, _MINOR, _PATCH): the header's own string and number, CMake's project
# version, the Python module's metadata and __version__, web/package.json and its lock file, the
# version examples/ asks for (major and minor), the top entry of debian/changelog, the manual
# page's title line and a heading of CHANGELOG.md. CMake, setup.py and the module read the
# header themselves; the others are copies that must be edited with it.
# Usage: scripts/version_check.sh   Prints each place with the version it gives; exits non-zero
# if any of them disagrees or cannot be read.
set -euo pipefail
cd "$(dirname "$0")/.."

header=codec/include/vintu/vintu.h
part() { sed -n "s/^#define VINTU_VERSION_$1 \([0-9][0-9]*\)\$/\1/p" "$header"; }
version=$(part MAJOR).$(part MINOR).$(part PATCH)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || {
  echo "version_check: $header has no VINTU_VERSION_MAJOR, _MINOR and _PATCH" >&2
  exit 1
}
echo "version_check: $header: $version"

failures=0
# given <place> <version it gives>: one place's verdict.
given() {
  if [[ $2 == "$version" ]]; then
    echo "  $1: $2"
  else
    echo "version_check: $1 gives '${2}', not $version" >&2
    failures=$((failures + 1))
  fi
}

# The header's string and number as a compiler sees them.
macros=$(printf '#include "vintu/vintu.h"\nstring= VINTU_VERSION_STRING\nnumber= VINTU_VERSION_NUMBER\n' |
  "${CC:-cc}" -E -P -Icodec/include -x c -)
given "VINTU_VERSION_STRING" "$(sed -n 's/^string= //p' <<<"$macros" | sed -E 's/" *"//g; s/^"(.*)"$/\1/')"
number=$(($(sed -n 's/^number= //p' <<<"$macros")))
given "VINTU_VERSION_NUMBER" "$((number / 10000)).$((number / 100 % 100)).$((number % 100))"

# CMake's project version, as a configure step finds it.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'cmake_minimum_required(VERSION 3.25)\nproject(probe NONE)\n' >"$scratch/CMakeLists.txt"
sed -n '/^file(STRINGS/,/^endforeach/p' CMakeLists.txt |
  sed 's|${CMAKE_CURRENT_SOURCE_DIR}|'"$PWD"'|' >>"$scratch/CMakeLists.txt"
# shellcheck disable=SC2016  # CMake's variables
printf 'message(STATUS "version ${vintu_version_MAJOR}.${vintu_version_MINOR}.${vintu_version_PATCH}")\n' \
  >>"$scratch/CMakeLists.txt"
given "CMakeLists.txt project()" \
  "$(cmake -S "$scratch" -B "$scratch/build" 2>&1 | sed -n 's/^-- version //p')"
grep -q '^        VERSION ${vintu_version_MAJOR}.${vintu_version_MINOR}.${vintu_version_PATCH}$' \
  CMakeLists.txt || given "CMakeLists.txt project() VERSION line" "not the header's parts"

# The Python module: setup.py gives the metadata's version; pyproject.toml leaves it to setup.py
# or names the same; __init__.py takes the linked library's or names the same.
given "python/setup.py --version" \
  "$(cd python && python3 setup.py --version 2>/dev/null | tail -n 1)"
if grep -q '^version *=' python/pyproject.toml; then
  given "python/pyproject.toml" "$(sed -n 's/^version *= *"\(.*\)"$/\1/p' python/pyproject.toml)"
else
  grep -q '^dynamic *=.*"version"' python/pyproject.toml ||
    given "python/pyproject.toml" "neither a version nor a dynamic one"
fi
init=$(sed -n 's/^__version__ *= *//p' python/vintu/__init__.py)
if [[ $init == library_version ]]; then
  echo "  python/vintu/__init__.py: the linked library's version"
else
  given "python/vintu/__init__.py" "${init//\"/}"
fi

# The web tests' npm package and its lock file (the package and the lock's root entry).
json() { python3 -c 'import json, sys; d = json.load(open(sys.argv[1]))
for key in sys.argv[2:]: d = d.get(key, {}) if isinstance(d, dict) else {}
print(d if isinstance(d, str) else "")' "$@"; }
given "web/package.json" "$(json web/package.json version)"
given "web/package-lock.json" "$(json web/package-lock.json version)"
given "web/package-lock.json packages[\"\"]" "$(json web/package-lock.json packages '' version)"

given "examples/CMakeLists.txt find_package(vintu)" \
  "$(sed -n 's/^find_package(vintu \([0-9.]*\) .*/\1/p' examples/CMakeLists.txt).${version##*.}"
given "debian/changelog" "$(sed -n '1s/^vintu (\([^)]*\)) .*/\1/p' debian/changelog)"
given "docs/vintu.1 .TH" "$(sed -n 's/^\.TH VINTU 1 "[^"]*" "vintu \([^"]*\)".*/\1/p' docs/vintu.1)"
given "CHANGELOG.md" "$(grep -m1 -o "^## $version\\b" CHANGELOG.md | sed 's/^## //' || true)"

if [[ $failures -gt 0 ]]; then
  echo "version_check: $failures place(s) disagree with $header" >&2
  exit 1
fi
echo "version_check: every place gives $version"

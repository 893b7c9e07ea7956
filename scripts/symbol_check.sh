#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists the dynamic symbols a shared vintu library defines and fails on any outside the
# interface: the C functions vintu_*, and the C++ functions of namespace vintu that are not in
# vintu::detail and not template instantiations. Anything else (vintu::detail, the standard
# library's template instantiations, typeinfo, vtables, the C++ runtime) is a leak.
# Usage: scripts/symbol_check.sh [--quiet] <libvintu.so>   or   scripts/symbol_check.sh --selftest
# (--quiet lists the symbols only when the check fails; the build runs it so on every link.)
set -euo pipefail

# Reads demangled names, one a line; prints the ones outside the interface.
outside_interface() {
  awk '
    /^vintu_[A-Za-z0-9_]+$/ { next }
    /^vintu::detail::/ { print; next }
    # A function or member of a class of vintu, with an optional ABI tag, then its parameters.
    /^vintu::([A-Za-z_][A-Za-z0-9_]*::)*~?[A-Za-z_][A-Za-z0-9_]*(\[abi:[a-z0-9]+\])*\(/ { next }
    { print }
  '
}

if [ "${1:-}" = "--selftest" ]; then
  # Each name with the verdict the check must reach on it.
  cases='inside|vintu_compress
inside|vintu_version_string
inside|vintu::Pack(std::span<unsigned char const, 18446744073709551615ul>)
inside|vintu::SetMemoryFailureHandler(void (*)(unsigned long))
inside|vintu::StreamError::fault() const
inside|vintu::Name[abi:cxx11](int)
outside|vintu::detail::CompressStream(int&)
outside|vintu::detail::Workspace::Acquire()
outside|vintu::Compress<int&, int&>(int&, int&, int&)
outside|std::vector<unsigned char, std::allocator<unsigned char> >::_M_default_append(unsigned long)
outside|typeinfo for vintu::detail::Workspace
outside|vtable for std::runtime_error
outside|vintu
outside|vintuX
outside|vintu_
outside|_ZN5vintu6detail9WorkspaceC1Ev
outside|operator new(unsigned long)
outside|__cxa_throw
outside|std::thread::_State_impl<int>::_M_run()'
  failures=0
  while IFS='|' read -r want name; do
    if [ -n "$(printf '%s\n' "$name" | outside_interface)" ]; then got=outside; else got=inside; fi
    if [ "$got" != "$want" ]; then
      echo "symbol_check selftest: '$name' judged $got, should be $want" >&2
      failures=$((failures + 1))
    fi
  done <<<"$cases"
  [ "$failures" -eq 0 ] || exit 1
  echo "symbol_check selftest: all good"
  exit 0
fi

quiet=0
if [ "${1:-}" = "--quiet" ]; then
  quiet=1
  shift
fi
lib=${1:?usage: symbol_check.sh [--quiet] <libvintu.so> | --selftest}
[ -f "$lib" ] || { echo "symbol_check: no such file: $lib" >&2; exit 1; }

# Defined dynamic symbols, without the library's own version tag; the version node itself is an
# absolute symbol named after it. A symbol of any other version keeps its tag and so fails.
symbols=$(nm -D --defined-only "$lib" |
  awk '!($2 == "A" && $3 ~ /^VINTU_[0-9]+$/) { print $3 }' | sed -E 's/@@?VINTU_[0-9]+$//')
leaks=$(printf '%s\n' "$symbols" | grep . | c++filt | outside_interface || true)
if [ "$quiet" = 0 ] || [ -n "$leaks" ]; then
  echo "symbol_check: $(basename "$lib") exports $(printf '%s' "$symbols" | grep -c . || true) symbols"
  if [ -n "$symbols" ]; then
    printf '%s\n' "$symbols" | c++filt | sed 's/^/  /'
  fi
fi
if [ -n "$leaks" ]; then
  echo "symbol_check: exported outside the interface:" >&2
  printf '%s\n' "$leaks" | sed 's/^/  /' >&2
  exit 1
fi
[ "$quiet" = 1 ] || echo "symbol_check: nothing outside the interface"

#!/usr/bin/env bash
# Checks a built executable as a file, whatever the link flags became, and
# the objects that went into it for what the hardening flags leave behind.
#
# The executable: self-contained (no program interpreter, no shared
# libraries) and linked as the given kind, either static-pie (ELF type DYN,
# placed at a random address on each run) or static (type EXEC, for targets
# whose C library has no static-pie start-up); with read-only relocations
# bound at start (GNU_RELRO and BIND_NOW).
#
# The objects (archives or object files): each calls __stack_chk_fail, which
# only -fstack-protector leaves; and, with --fortified, at least one of them
# calls a checked __*_chk function, which only _FORTIFY_SOURCE leaves.
#
# Usage: check_executable.sh <executable> static-pie|static [--fortified] <object>...
set -u
exe=$1 kind=$2
shift 2
fortified=no
if [ "${1:-}" = --fortified ]; then
  fortified=yes
  shift
fi
fail=0
headers=$(readelf --wide --file-header --program-headers --dynamic "$exe") || exit 1
check() {
  if grep -qE "$2" <<<"$headers"; then :; else
    echo "FAIL: $1"
    fail=1
  fi
}
case $kind in
  static-pie) check "ELF type is DYN (position-independent)" '^ +Type: +DYN ' ;;
  static) check "ELF type is EXEC (static)" '^ +Type: +EXEC ' ;;
  *) echo "unknown kind $kind" && exit 2 ;;
esac
check "has a GNU_RELRO segment" '^ +GNU_RELRO '
if [ "$kind" = static-pie ]; then
  # A static executable has no dynamic section to carry the flag; its
  # relocations, if any, are applied before main either way.
  check "binds every symbol at start (BIND_NOW)" '\((BIND_NOW|FLAGS_1)\).*(BIND_NOW|NOW)'
fi
if grep -q 'INTERP' <<<"$headers"; then
  echo "FAIL: asks for a program interpreter"
  fail=1
fi
if grep -q '(NEEDED)' <<<"$headers"; then
  echo "FAIL: needs shared libraries:"
  grep '(NEEDED)' <<<"$headers"
  fail=1
fi

checked_calls=0
for object in "$@"; do
  undefined=$(readelf --wide --syms "$object" | awk '$7 == "UND" { print $8 }') || exit 1
  if ! grep -qx '__stack_chk_fail' <<<"$undefined"; then
    echo "FAIL: $(basename "$object") has no stack protector (no call to __stack_chk_fail)"
    fail=1
  fi
  grep -qE '^__[a-z_]+_chk$' <<<"$(grep -vx '__stack_chk_fail' <<<"$undefined")" &&
    checked_calls=1
done
if [ "$fortified" = yes ] && [ "$checked_calls" = 0 ]; then
  echo "FAIL: no checked __*_chk call in $*: built without _FORTIFY_SOURCE"
  fail=1
fi
[ "$fail" = 0 ] && echo "$exe: $kind, no interpreter, no shared libraries, RELRO$(
  [ "$kind" = static-pie ] && echo ', BIND_NOW'), stack protector$(
  [ "$fortified" = yes ] && echo ', fortified calls')"
exit "$fail"

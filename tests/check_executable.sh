#!/usr/bin/env bash
# Checks the built acctoken as a file, whatever the link flags became: a
# position-independent executable (ELF type DYN) that needs no program
# interpreter and no shared libraries, with read-only relocations bound at
# start (GNU_RELRO and BIND_NOW).
set -u
exe=$1
fail=0
headers=$(readelf --wide --file-header --program-headers --dynamic "$exe") || exit 1
check() {
  if grep -qE "$2" <<<"$headers"; then :; else
    echo "FAIL: $1"
    fail=1
  fi
}
check "ELF type is DYN (position-independent)" '^ +Type: +DYN '
check "has a GNU_RELRO segment" '^ +GNU_RELRO '
check "binds every symbol at start (BIND_NOW)" '\((BIND_NOW|FLAGS_1)\).*(BIND_NOW|NOW)'
if grep -q 'INTERP' <<<"$headers"; then
  echo "FAIL: asks for a program interpreter"
  fail=1
fi
if grep -q '(NEEDED)' <<<"$headers"; then
  echo "FAIL: needs shared libraries:"
  grep '(NEEDED)' <<<"$headers"
  fail=1
fi
[ "$fail" = 0 ] && echo "$exe: static-pie, no interpreter, no shared libraries, RELRO, BIND_NOW"
exit "$fail"

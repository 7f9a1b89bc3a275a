#!/usr/bin/env bash
# Checks that the built acctoken needs nothing at run time: no program
# interpreter and no shared libraries, whatever the link flags became.
set -u
exe=$1
fail=0
headers=$(readelf --wide --file-header --program-headers --dynamic "$exe") || exit 1
if grep -q 'INTERP' <<<"$headers"; then
  echo "$exe asks for a program interpreter"; fail=1
fi
if grep -q '(NEEDED)' <<<"$headers"; then
  echo "$exe needs shared libraries:"; grep '(NEEDED)' <<<"$headers"; fail=1
fi
[ "$fail" = 0 ] && echo "$exe is self-contained"
exit "$fail"

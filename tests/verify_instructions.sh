#!/usr/bin/env bash
# The same work for every answer of a login's check, counted rather than
# timed: the instructions that callgrind counts inside one call of the
# check, for a stored token that matches, one that differs in its first, a
# middle or its last character or in all of them, and an account with no
# stored token, must be the same number. The program runs the one call the
# case names (tests/verify_count.c, or a Python program); the count is of
# the function named, and all it calls.
# Usage: verify_instructions.sh <function> <program> [arguments before the case]...
set -euo pipefail
function=$1
shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
command -v valgrind >/dev/null || { echo "SKIP: no valgrind"; exit 77; }
declare -A counts codes
for case in match first middle last all absent; do
  codes[$case]=$(env -i PATH=/usr/bin:/bin PYTHONPATH="${PYTHONPATH:-}" PYTHONHASHSEED=0 \
    valgrind --tool=callgrind --callgrind-out-file="$out/$case.out" \
    --toggle-collect="$function" "$@" "$case" 2>"$out/$case.log")
  counts[$case]=$(sed -n 's/^summary: //p' "$out/$case.out")
  printf '%-7s answer %s, %s instructions\n' "$case" "${codes[$case]}" "${counts[$case]}"
done
fail=0
[ "${counts[match]}" -gt 1000 ] || { echo "FAIL: the count missed the call"; fail=1; }
for case in first middle last all absent; do
  [ "${counts[$case]}" = "${counts[match]}" ] ||
    { echo "FAIL: $case costs ${counts[$case]}, a match ${counts[match]}"; fail=1; }
  [ "${codes[$case]}" != "${codes[match]}" ] ||
    { echo "FAIL: $case gave a match's answer"; fail=1; }
done
[ "$fail" = 0 ] && echo "ok: every answer costs ${counts[match]} instructions"
exit "$fail"

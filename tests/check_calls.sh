#!/usr/bin/env bash
# Checks that the objects of the given static libraries call nothing outside
# themselves but __stack_chk_fail: a call into the C library may be bound
# lazily in a program linked the default way, and the dynamic linker's
# resolver then saves the caller's registers, secrets among them, in the
# stack. Every symbol that a relocation of theirs names must be defined in
# one of the libraries, but the stack protector's own: its failure call, and
# the canary that some targets (AArch64) keep in a variable.
# Usage: check_calls.sh <library.a>...
set -euo pipefail
defined=$(nm --defined-only --format=posix "$@" 2>/dev/null | awk 'NF >= 2 && $2 != "U" { print $1 }' | sort -u)
fail=0
for library in "$@"; do
  # Each object's relocations, by the symbols they name.
  names=$(readelf --wide --relocs "$library" | awk '
    /^File: / { object = $2 }
    /^[0-9a-f]+ +[0-9a-f]+ +R_/ && NF >= 5 { print object, $5 }' | sed 's/+.*//' | sort -u)
  while read -r object name; do
    [ -n "$name" ] || continue
    case $name in
      __stack_chk_fail | __stack_chk_guard | .* | _GLOBAL_OFFSET_TABLE_) continue ;;
    esac
    if ! grep -qxF "$name" <<<"$defined"; then
      echo "FAIL: ${object#*(} calls or uses $name, outside the libraries"
      fail=1
    fi
  done <<<"$names"
done
[ "$fail" = 0 ] && echo "$(for l in "$@"; do basename "$l"; done | tr '\n' ' ')call nothing outside themselves but __stack_chk_fail"
exit "$fail"

#!/usr/bin/env bash
# Checks libacctoken.so.1 as a file. Its SONAME is the one the Debian
# symbols file names; it exports exactly the symbols that file lists, each
# under its version node (a symbol added or lost fails until the file, and
# so the ABI, says so); it needs the C library alone, no C++ runtime; binds
# every symbol at load; and calls nothing outside itself but the stack
# protector's __stack_chk_fail, and uses its canary where a target keeps
# it in a variable (the C runtime's start files add weak hooks that run at
# load and unload only).
# Usage: check_library.sh <libacctoken.so.N> <symbols-file>
set -euo pipefail
library=$1 symbols=$2
fail=0
name=$(basename "$library")
soname=$(readelf --dynamic "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
listed_soname=$(head -1 "$symbols" | awk '{ print $1 }')
if [ "$soname" != "$listed_soname" ]; then
  echo "FAIL: $name has SONAME '$soname', the symbols file '$listed_soname'"
  fail=1
fi
# name@node for each symbol, the node's own symbol as node@node.
exported=$(readelf --dyn-syms --wide "$library" | awk '$7 != "UND" && $5 != "LOCAL" && NR > 3 && $8 != "" {
    split($8, part, "@@"); print (part[2] == "" ? part[1] "@" part[1] : part[1] "@" part[2]) }' | sort)
listed=$(grep '^ ' "$symbols" | awk '{ print $1 }' | sort)
if [ "$exported" != "$listed" ]; then
  echo "FAIL: $name exports other symbols than $(basename "$symbols") lists (< listed, > exported):"
  diff <(echo "$listed") <(echo "$exported") || true
  fail=1
fi
# The C library, and on targets that keep the stack protector's canary in
# the dynamic loader (AArch64), the loader.
needed=$(readelf --dynamic "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^ld-linux' || true)
if [ "$needed" != "libc.so.6" ]; then
  echo "FAIL: $name needs more than the C library: $(tr '\n' ' ' <<<"$needed")"
  fail=1
fi
undefined=$(nm --dynamic --undefined-only "$library" | awk '{ print $1, $2 }' | sed 's/@.*//' |
  grep -vxE 'U __stack_chk_(fail|guard)|w (__cxa_finalize|__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable)' || true)
if [ -n "$undefined" ]; then
  echo "FAIL: $name calls or uses outside itself: $(tr '\n' ' ' <<<"$undefined")"
  fail=1
fi
if ! readelf --dynamic "$library" | grep -qE '\((BIND_NOW|FLAGS_1)\).*(BIND_NOW|NOW)'; then
  echo "FAIL: $name is not bound at load (BIND_NOW)"
  fail=1
fi
[ "$fail" = 0 ] && echo "$name: SONAME $soname, exports the $(wc -l <<<"$listed") symbols listed, needs libc.so.6 alone, calls only __stack_chk_fail, BIND_NOW"
exit "$fail"

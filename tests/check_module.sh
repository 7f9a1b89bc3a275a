#!/usr/bin/env bash
# Checks a module (a database's, Python's) as a file: it exports exactly the
# given entry points (no C++ symbol, nothing of the libraries linked into
# it), needs no C++ runtime (nothing that could throw or allocate inside the
# server, and no libstdc++ loaded into it), binds its symbols at load, and
# has the stack protector (its canary checks call __stack_chk_fail). What
# its compiler was told, _FORTIFY_SOURCE among it, tests/check_flags.py
# checks.
# Usage: check_module.sh <module.so> <entry point>...
set -euo pipefail
module=$1
shift
fail=0
exported=$(nm --dynamic --defined-only "$module" | awk '{ print $3 }' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$exported" != "$expected" ]; then
  echo "FAIL: $(basename "$module") exports other symbols than its entry points:"
  diff <(echo "$expected") <(echo "$exported") || true
  fail=1
fi
needed=$(readelf --dynamic "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if grep -qE 'libstdc\+\+|libgcc_s' <<<"$needed"; then
  echo "FAIL: $(basename "$module") needs the C++ runtime: $(tr '\n' ' ' <<<"$needed")"
  fail=1
fi
runtime=$(nm --dynamic --undefined-only "$module" | awk '{ print $2 }' |
  grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' | grep -v '^__cxa_finalize' || true)
if [ -n "$runtime" ]; then
  echo "FAIL: $(basename "$module") calls into the C++ runtime: $(tr '\n' ' ' <<<"$runtime")"
  fail=1
fi
if ! nm --dynamic --undefined-only "$module" | grep -q ' __stack_chk_fail'; then
  echo "FAIL: $(basename "$module") has no stack protector (no call to __stack_chk_fail)"
  fail=1
fi
if ! readelf --dynamic "$module" | grep -qE '\((BIND_NOW|FLAGS_1)\).*(BIND_NOW|NOW)'; then
  echo "FAIL: $(basename "$module") is not bound at load (BIND_NOW)"
  fail=1
fi
[ "$fail" = 0 ] && echo "$(basename "$module"): exports $# entry points only, no C++ runtime, stack protector, BIND_NOW"
exit "$fail"

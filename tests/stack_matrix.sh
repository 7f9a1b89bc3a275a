#!/usr/bin/env bash
# Builds the stack test with g++ and clang at -O0, -Os, -O2 and -O3 (the
# Debug, MinSizeRel, RelWithDebInfo and Release builds) and runs it in each:
# as linked with -z now, as a program linked with lazy binding over the
# installed libraries, and over the C library's archive and its shared
# library: no compiler, optimisation level or link may leave the phrase on
# the stack.
# Usage: tests/stack_matrix.sh [build-root]   (default build/stack-matrix)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$top/build/stack-matrix}
mkdir -p "$root"
status=0
for compilers in gcc:g++ clang-14:clang++-14; do
  c_compiler=${compilers%%:*} compiler=${compilers##*:}
  for level in Debug:O0 MinSizeRel:Os RelWithDebInfo:O2 Release:O3; do
    type=${level%%:*}
    build=$root/$compiler-${level##*:}
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$compiler" \
      -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_EXTENSIONS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
      -DACCTOKEN_BUILD_BENCH=OFF >"$build.log" 2>&1 &&
      cmake --build "$build" --target stack_test stack_test_lazy stack_test_c stack_test_c_lazy \
        >>"$build.log" 2>&1 ||
      { cat "$build.log"; exit 1; }
    for test in stack_test stack_test_lazy stack_test_c stack_test_c_lazy; do
      if "$build/tests/$test" >"$build.log" 2>&1; then
        echo "$compiler -${level##*:}, $test: passed ($(grep -m1 'stack used' "$build.log" | sed 's/.*: //') used)"
      else
        cat "$build.log"
        echo "$compiler -${level##*:}, $test: FAILED"
        status=1
      fi
    done
  done
done
exit $status

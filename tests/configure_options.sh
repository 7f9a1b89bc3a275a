#!/usr/bin/env bash
# Checks the build options in a fresh configure of the tool alone:
#   defaults   ACCTOKEN_STATIC and ACCTOKEN_VECTOR are ON unless asked off;
#   fallback   with the static-pie probe's answer forced off, as on a target
#              whose C library has no static-pie start-up, both programs
#              build as static executables with the same hardening.
# Usage: configure_options.sh defaults|fallback <source-dir> <build-dir>
set -u
check=$1 source=$2 build=$3
rm -rf "$build"
trap 'rm -rf "$build"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
case $check in
  defaults)
    output=$(cmake -S "$source" -B "$build" -G Ninja -DACCTOKEN_BUILD_TESTS=OFF \
      -DACCTOKEN_BUILD_BENCH=OFF 2>&1) || { echo "$output"; exit 1; }
    fail=0
    for option in ACCTOKEN_STATIC ACCTOKEN_VECTOR; do
      value=$(sed -n "s/^$option:BOOL=//p" "$build/CMakeCache.txt")
      if [ "$value" = ON ]; then echo "ok: $option defaults to ON"; else
        echo "FAIL: $option defaults to '$value', not ON"
        fail=1
      fi
    done
    exit "$fail"
    ;;
  fallback)
    output=$(cmake -S "$source" -B "$build" -G Ninja -DACCTOKEN_BUILD_TESTS=OFF \
      -DACCTOKEN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release -DACCTOKEN_LINKS_STATIC_PIE=OFF 2>&1 &&
      cmake --build "$build" 2>&1) || { echo "$output"; exit 1; }
    grep -q 'cannot link static-pie' <<<"$output" || { echo "FAIL: the probe's answer was not taken"; exit 1; }
    bash "$here/check_executable.sh" "$build/token/acctoken" static \
      "$build/token/libacctoken_derive.a" "$build/digest/libacctoken_digest.a" &&
      bash "$here/check_executable.sh" "$build/batch/acctoken-batch" static --fortified \
        "$build/batch/libacctoken_batch.a"
    ;;
  *) echo "usage: configure_options.sh defaults|fallback <source-dir> <build-dir>" >&2 && exit 2 ;;
esac

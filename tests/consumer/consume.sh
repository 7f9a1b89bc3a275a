#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the consumer against it
# once with find_package and once with pkg-config, and checks that both
# print what the installed acctoken prints for the same pair, and that both
# packages name the home domain of the build.
# Usage: consume.sh <build-dir> <home-domain> [compiler flags of that build]
set -euo pipefail
build=$1
domain=$2
flags=${3:-}  # a sanitizer build's libraries need its runtime in the consumer too
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=$("$prefix/bin/acctoken" Alice@example.com 'correct horse battery staple') || test $? -eq 1
fail=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: got '$2', expected '$3'"; fail=1; fi
}

cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
check "find_package consumer" "$("$work/cmake/consumer")" "$expected"
check "CMake package names the home domain" \
  "$(sed -n 's/^-- acctoken home domain: //p' "$work/cmake.log")" "$domain"

PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name acctoken.pc)")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046,SC2086
c++ -std=c++20 $flags "$here/main.cpp" $(pkg-config --cflags --libs acctoken) -o "$work/pc-consumer"
check "pkg-config consumer" "$("$work/pc-consumer")" "$expected"
check "pkg-config names the home domain" "$(pkg-config --variable=home_domain acctoken)" "$domain"
exit "$fail"

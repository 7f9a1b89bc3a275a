#!/usr/bin/env bash
# Builds the consumer against an installed acctoken, once with find_package
# and once with pkg-config, both at C++11, and checks that both, and the
# installed acctoken-batch, print what the installed acctoken prints for the
# same pair, and that both packages name the home domain of the build. The installed tree is either a build
# installed into a temporary prefix, or the Debian packages in a folder
# unpacked into a temporary root.
# Usage: consume.sh --build <build-dir> | --packages <folder-of-debs>
#                   <home-domain> [compiler flags of that build]
set -euo pipefail
kind=$1 from=$2 domain=$3
flags=${4:-}  # a sanitizer build's libraries need its runtime in the consumer too
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case $kind in
  --build)
    prefix=$work/prefix
    cmake --install "$from" --prefix "$prefix" >/dev/null
    ;;
  --packages)
    for deb in "$from"/acctoken_*.deb "$from"/libacctoken-dev_*.deb; do
      dpkg-deb -x "$deb" "$work/root"
    done
    prefix=$work/root/usr
    ;;
  *) echo "usage: consume.sh --build <dir> | --packages <dir> <domain> [flags]" >&2 && exit 2 ;;
esac

expected=$("$prefix/bin/acctoken" Alice@example.com 'correct horse battery staple') || test $? -eq 1
fail=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: got '$2', expected '$3'"; fail=1; fi
}

check "installed acctoken-batch" \
  "$(printf 'Alice@example.com\tcorrect horse battery staple\n' | "$prefix/bin/acctoken-batch")" \
  "$expected"

# The installed libraries call nothing outside themselves; a sanitizer's
# instrumentation calls its runtime.
if [[ $flags != *-fsanitize* ]]; then
  # shellcheck disable=SC2046
  if calls=$(bash "$here/../check_calls.sh" $(find "$prefix" -name 'libacctoken_*.a' | sort)); then
    echo "ok: installed libraries: $calls"
  else
    echo "$calls"
    fail=1
  fi
fi

cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
check "find_package consumer" "$("$work/cmake/consumer")" "$expected"
check "CMake package names the home domain" \
  "$(sed -n 's/^-- acctoken home domain: //p' "$work/cmake.log")" "$domain"

PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name acctoken.pc)")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046,SC2086
c++ -std=c++11 $flags "$here/main.cpp" $(pkg-config --cflags --libs acctoken) -o "$work/pc-consumer"
check "pkg-config consumer" "$("$work/pc-consumer")" "$expected"
check "pkg-config names the home domain" "$(pkg-config --variable=home_domain acctoken)" "$domain"
exit "$fail"

#!/usr/bin/env bash
# Builds consumers against an installed acctoken: the C++ one with
# find_package and with pkg-config at C++11; a C99 one through CMake and
# through pkg-config, each linked to the shared and to the static C
# library; and a Go one through cgo. Each, and the installed
# acctoken-batch, must print what the installed acctoken prints for the
# same pair, and the packages name the home domain of the build. The
# installed libraries are checked as files, as in the build. The installed
# tree is either a build installed into a temporary prefix, or the Debian
# packages in a folder unpacked into a temporary root.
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
    for deb in "$from"/acctoken_*.deb "$from"/libacctoken1_*.deb "$from"/libacctoken-dev_*.deb; do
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
  if calls=$(bash "$here/../check_calls.sh" $(find "$prefix" -name 'libacctoken*.a' | sort)); then
    echo "ok: installed libraries: $calls"
  else
    echo "$calls"
    fail=1
  fi
fi

cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
check "find_package consumer" "$("$work/cmake/consumer")" "$expected"
library=$(find "$prefix" -name 'libacctoken.so.1')
libdir=$(dirname "$library")
if [[ $flags == *-fsanitize* ]]; then
  echo "ok: a sanitizer's shared library is not held to the symbols list"
elif result=$(bash "$here/../check_library.sh" "$library" "$here/../../packaging/libacctoken1.symbols"); then
  echo "ok: installed $result"
else
  echo "$result"
  fail=1
fi
check "find_package C consumer, shared" "$("$work/cmake/c_consumer_shared")" "$expected"
check "find_package C consumer, static" "$("$work/cmake/c_consumer_static")" "$expected"
# Linked as C, the archive brings no C++ runtime along.
check "find_package C consumer, static, needs no C++ runtime" \
  "$(readelf --dynamic "$work/cmake/c_consumer_static" | grep -c 'NEEDED.*lib\(stdc++\|gcc_s\)' || true)" 0
check "CMake package names the home domain" \
  "$(sed -n 's/^-- acctoken home domain: //p' "$work/cmake.log")" "$domain"

PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name acctoken.pc)")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046,SC2086
c++ -std=c++11 $flags "$here/main.cpp" $(pkg-config --cflags --libs acctoken) -o "$work/pc-consumer"
check "pkg-config consumer" "$("$work/pc-consumer")" "$expected"
check "pkg-config names the home domain" "$(pkg-config --variable=home_domain acctoken)" "$domain"

# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Wextra -pedantic -Werror $flags "$here/main.c" $(pkg-config --cflags --libs libacctoken) \
  -Wl,-rpath,"$libdir" -o "$work/pc-c-shared"
check "pkg-config C consumer, shared" "$("$work/pc-c-shared")" "$expected"
# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Wextra -pedantic -Werror $flags "$here/main.c" $(pkg-config --cflags libacctoken) \
  "$(pkg-config --variable=libdir libacctoken)/libacctoken.a" -o "$work/pc-c-static"
check "pkg-config C consumer, static" "$("$work/pc-c-static")" "$expected"
check "pkg-config names the home domain of the C library" \
  "$(pkg-config --variable=home_domain libacctoken)" "$domain"

# Go reaches C libraries through cgo; a sanitizer's library would need its
# runtime linked into the Go program too.
if [[ $flags == *-fsanitize* ]]; then
  echo "ok: the Go consumer is not built against a sanitizer's library"
else
  mkdir -p "$work/go"
  cp "$here/main.go" "$work/go/"
  if (cd "$work/go" && GOCACHE=$work/go/cache GOPATH=$work/go/path GOFLAGS=-mod=mod \
    CGO_ENABLED=1 go build -o consumer main.go) >"$work/go.log" 2>&1; then
    check "Go consumer through cgo" "$(LD_LIBRARY_PATH=$libdir "$work/go/consumer")" "$expected"
  else
    cat "$work/go.log"
    fail=1
  fi
fi
exit "$fail"

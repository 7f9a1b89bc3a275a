#!/usr/bin/env bash
# The Go package and the Node.js addon against the installed C library,
# outside the source tree: the Debian packages libacctoken1 and
# libacctoken-dev unpacked into a temporary root. Go: go vet, and go test
# with the race detector (its examples among the tests), offline, from a
# copy of go/. Node: the node-acctoken package required from where it
# installs, and the npm package as npm pack makes it, installed offline
# into an empty project, where it builds against the installed static
# library. Each must give what the installed acctoken prints.
# Usage: bindings.sh <folder-of-debs>
set -euo pipefail
from=$1
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for deb in "$from"/acctoken_*.deb "$from"/libacctoken1_*.deb "$from"/libacctoken-dev_*.deb \
  "$from"/node-acctoken_*.deb; do
  dpkg-deb -x "$deb" "$work/root"
done
prefix=$work/root/usr
expected=$("$prefix/bin/acctoken" Alice@example.com 'correct horse battery staple') || test $? -eq 1
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name libacctoken.pc)")
LD_LIBRARY_PATH=$(dirname "$(find "$prefix" -name libacctoken.so.1)")
export PKG_CONFIG_PATH LD_LIBRARY_PATH
fail=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: got '$2', expected '$3'"; fail=1; fi
}

# Go, with no module proxy and no download: the package needs the standard
# library and cgo alone.
cp -r "$top/go" "$work/go"
export GOCACHE=$work/gocache GOPATH=$work/gopath GOFLAGS=-mod=mod GOPROXY=off CGO_ENABLED=1
if (cd "$work/go" && go vet ./... && go test -race -count=1 ./...) >"$work/go.log" 2>&1; then
  echo "ok: go vet and go test -race: $(grep -E '^ok' "$work/go.log")"
else
  cat "$work/go.log"
  fail=1
fi

# Node: the Debian package, where it installs.
library=$(dirname "$(find "$prefix" -path '*/nodejs/acctoken/package.json')")
check "node-acctoken from $(dirname "${library#"$work/root"}")" "$(NODE_PATH=$(dirname "$library") node -e \
  'process.stdout.write(require("acctoken").token("Alice@example.com", "correct horse battery staple"))')" \
  "$expected"

# Node: npm pack, then npm install of the tarball with nothing but it.
mkdir "$work/pack" "$work/project"
(cd "$top/node" && cp -r package.json package-lock.json index.js index.d.ts binding.cpp binding.gyp \
  build.js acctoken.map node_modules "$work/pack/")
tarball=$(cd "$work/pack" && npm pack --silent)
if (cd "$work/project" && echo '{"name": "consumer", "private": true}' >package.json &&
  npm install --offline --no-audit --no-fund "$work/pack/$tarball") >"$work/npm.log" 2>&1; then
  check "npm install of $tarball, offline, built at install" "$(cd "$work/project" && node -e \
    'process.stdout.write(require("acctoken").token("Alice@example.com", "correct horse battery staple"))')" \
    "$expected"
else
  cat "$work/npm.log"
  fail=1
fi
exit "$fail"

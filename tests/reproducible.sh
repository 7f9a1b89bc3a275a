#!/usr/bin/env bash
# Builds acctoken and its Debian packages twice from the tracked files of this
# checkout, each time from a different source folder into a different build
# folder, and fails unless the executables and the packages of both builds
# are byte-identical. The package's timestamps come from SOURCE_DATE_EPOCH, the
# time of the last commit. With a folder argument, the packages are left there.
# Usage: tests/reproducible.sh [package-dir]
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sides=(first second-in-a-longer-path)
for side in "${sides[@]}"; do
  mkdir -p "$work/$side"
  git -C "$top" ls-files -z | (cd "$top" && xargs -0 tar -cf - --) | tar -xf - -C "$work/$side"
  # What npm ci put beside the Node.js addon, which its build reads.
  cp -r "$top/node/node_modules" "$work/$side/node/"
  (cd "$work/$side" && cmake --workflow --preset package >"$work/$side.log" 2>&1) ||
    { cat "$work/$side.log"; exit 1; }
done
fail=0
debs=$(cd "$work/${sides[0]}/build/package" && ls -- *.deb)
for file in token/acctoken batch/acctoken-batch verify/acctoken-verify verify/acctoken-index $debs; do
  first=$work/${sides[0]}/build/package/$file
  second=$work/${sides[1]}/build/package/$file
  if cmp -s "$first" "$second"; then
    echo "reproducible: $(basename "$first") $(sha256sum <"$first" | cut -c1-64)"
  else
    echo "NOT reproducible: the two builds of $(basename "$first") differ"
    fail=1
  fi
done
if [ $# -gt 0 ]; then
  mkdir -p "$1"
  cp "$work/${sides[0]}"/build/package/*.deb "$1/"
fi
exit "$fail"

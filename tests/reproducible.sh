#!/usr/bin/env bash
# Builds acctoken twice from the tracked files of this checkout, each time
# from a different source folder into a different build folder, and fails
# unless the two executables are byte-identical.
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for side in first second-in-a-longer-path; do
  mkdir -p "$work/$side/source"
  git -C "$top" ls-files -z | (cd "$top" && xargs -0 tar -cf - --) | tar -xf - -C "$work/$side/source"
  cmake -S "$work/$side/source" -B "$work/$side/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DACCTOKEN_BUILD_TESTS=OFF -DACCTOKEN_BUILD_BENCH=OFF >/dev/null
  cmake --build "$work/$side/build" --target acctoken >/dev/null
done
first=$work/first/build/token/acctoken
second=$work/second-in-a-longer-path/build/token/acctoken
if cmp -s "$first" "$second"; then
  echo "reproducible: both builds give $(sha256sum <"$first" | cut -c1-64)"
else
  echo "NOT reproducible: the two builds of acctoken differ"
  cmp "$first" "$second" | head -5 || true
  exit 1
fi

#!/usr/bin/env bash
# Counts the instructions of acctoken-batch given 1,000 and then 8,000 FILE
# arguments (the same empty file each time), with callgrind, and fails
# unless the second costs at most 10 times the first: parsing the arguments
# must grow with their number, not with its square.
# Usage: bench/arguments.sh [build-dir]   (default build/release)
set -euo pipefail
build=${1:-build/release}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
: >"$out/empty"

count() {  # count <number of FILE arguments>
  local files=()
  for ((i = 0; i < $1; ++i)); do files+=("$out/empty"); done
  env -i valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
    "$build/batch/acctoken-batch" "${files[@]}" >/dev/null 2>"$out/log"
  sed -n 's/^summary: //p' "$out/callgrind.out"
}

few=$(count 1000)
many=$(count 8000)
printf '1,000 FILE arguments: %s instructions\n' "$few"
printf '8,000 FILE arguments: %s instructions (%s times)\n' "$many" \
  "$(awk -v a="$many" -v b="$few" 'BEGIN { printf "%.1f", a / b }')"
[ "$many" -le $((10 * few)) ] || { echo "argument parsing grows faster than the arguments"; exit 1; }

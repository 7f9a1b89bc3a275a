#!/usr/bin/env bash
# Counts the instructions of one whole run of acctoken and of a program that
# only returns 1, linked the same way, with callgrind (exact and repeatable,
# unlike wall time), and prints both and their difference.
# Usage: bench/instructions.sh [build-dir]   (default build/release)
set -euo pipefail
build=${1:-build/release}
suffix=$(sed -n 's/.*home_suffix\[\] = "\(.*\)";/\1/p' "$build/token/generated/home_domain.h")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

count() {
  env -i valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" "$@" \
    >/dev/null 2>"$out/log" || true
  sed -n 's/^summary: //p' "$out/callgrind.out"
}

tool=$(count "$build/token/acctoken" "Alice$suffix" "correct horse battery staple!!")
noop=$(count "$build/bench/noop_main")
printf 'acctoken Alice%s <30-byte phrase>: %s instructions\n' "$suffix" "$tool"
printf 'int main() { return 1; }:            %s instructions\n' "$noop"
printf 'difference:                          %s instructions\n' "$((tool - noop))"

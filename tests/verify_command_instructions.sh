#!/usr/bin/env bash
# acctoken-verify answers a wrong phrase and an unknown account after the
# same work, counted rather than timed: the instructions that callgrind
# counts in the whole process, for an account whose stored token does not
# match the phrase given and for one that the token file does not have
# (identifiers of one length), must be the same number.
# Usage: verify_command_instructions.sh <acctoken> <acctoken-verify>
set -euo pipefail
acctoken=$1 verify=$2
command -v valgrind >/dev/null || { echo "SKIP: no valgrind"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  for n in $(seq 100 140); do printf 'user%s\t%s\n' "$n" "$("$acctoken" "user$n" x || true)"; done
  printf 'alice\t%s\n' "$("$acctoken" alice "the right phrase" || true)"
  for n in $(seq 141 180); do printf 'user%s\t%s\n' "$n" "$("$acctoken" "user$n" x || true)"; done
} >"$work/tokens.tsv"
declare -A counts
for user in alice carla; do
  status=0
  echo "a wrong phrase" | env -i valgrind --tool=callgrind --callgrind-out-file="$work/$user.out" \
    "$verify" -t "$work/tokens.tsv" "$user" 2>"$work/$user.log" || status=$?
  counts[$user]=$(sed -n 's/^summary: //p' "$work/$user.out")
  printf '%-6s status %s, %s instructions\n' "$user" "$status" "${counts[$user]}"
  [ "$status" = 1 ] || { echo "FAIL: $user: status $status, not 1"; exit 1; }
done
[ "${counts[alice]}" -gt 100000 ] || { echo "FAIL: the count missed the run"; exit 1; }
[ "${counts[alice]}" = "${counts[carla]}" ] ||
  { echo "FAIL: an unknown account costs ${counts[carla]}, a wrong phrase ${counts[alice]}"; exit 1; }
echo "ok: a wrong phrase and an unknown account each cost ${counts[alice]} instructions"

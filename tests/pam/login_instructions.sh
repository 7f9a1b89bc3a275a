#!/usr/bin/env bash
# The same work for every answer of pam_acctoken's lookup and check,
# counted by callgrind (tests/verify_instructions.sh): an index of accounts
# whose tokens are right, or wrong in their first, a middle or their last
# character or in all, and an account that is not there.
# Usage: login_instructions.sh <acctoken> <acctoken-index> <login_count>
set -euo pipefail
acctoken=$1 index=$2 count=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
phrase="correct horse battery staple"
changed() {  # the token with character $2 (from 0) changed, or all of them
  local token=$1 at=$2
  if [ "$at" = all ]; then
    "$acctoken" "$3" "another phrase"
    return 0
  fi
  local c=${token:$at:1}
  local d=3
  [ "$c" = 3 ] && d=4
  printf '%s%s%s' "${token:0:$at}" "$d" "${token:$((at + 1))}"
}
{
  printf 'alice\t%s\n' "$("$acctoken" alice "$phrase" || true)"
  printf 'bobby\t%s\n' "$(changed "$("$acctoken" bobby "$phrase" || true)" 0)"
  printf 'carol\t%s\n' "$(changed "$("$acctoken" carol "$phrase" || true)" 31)"
  printf 'daves\t%s\n' "$(changed "$("$acctoken" daves "$phrase" || true)" 63)"
  printf 'erins\t%s\n' "$(changed "" all erins || true)"
  for n in $(seq 100 130); do printf 'other%s\t%s\n' "$n" "$("$acctoken" "other$n" x || true)"; done
} >"$work/tokens.tsv"
"$index" "$work/tokens.tsv" "$work/tokens.index"
bash "$here/../verify_instructions.sh" check_login "$count" "$work/tokens.index"

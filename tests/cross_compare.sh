#!/usr/bin/env bash
# Runs the acctoken and acctoken-batch of a cross build under its emulator
# and those of a native build side by side, on a table of pairs and on files
# of records, and fails unless every output and exit status is the same.
# Usage: tests/cross_compare.sh <native-build-dir> <cross-build-dir> <emulator>...
set -euo pipefail
native=$1 cross=$2
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail=0 compared=0
same() {  # same <what> <command...>: the command's output and status agree
  local what=$1
  shift
  local status_native=0 status_cross=0
  "$native/$1" "${@:2}" >"$work/native.out" 2>"$work/native.err" || status_native=$?
  "${emulator[@]}" "$cross/$1" "${@:2}" >"$work/cross.out" 2>"$work/cross.err" || status_cross=$?
  compared=$((compared + 1))
  if [ "$status_native" != "$status_cross" ] || ! cmp -s "$work/native.out" "$work/cross.out" ||
    ! cmp -s "$work/native.err" "$work/cross.err"; then
    echo "DIFFERENT: $what (status $status_native native, $status_cross cross)"
    fail=1
  fi
}

long() { head -c "$1" /dev/zero | tr '\0' "$2"; }
pairs=(
  "" ""
  "Alice@example.com" "correct horse battery staple"
  "ALICE@EXAMPLE.COM" "pw"
  "bob@x@example.com" "pw"
  "carol@example.co" "near miss"
  $'\xc3\xa9lise\xff\x80' $'\xc3\xa9t\xc3\xa9'
  "-v" "--"
  "dave" $'a phrase\nwith a line end'
  "$(long 1500 Q)@example.com" "pw"
  "eve" "$(long 1023 p)"
  "eve" "$(long 2000 p)"
)
# Joined texts of 55, 56, 63, 64, 65, 119 and 120 bytes: both sides of the
# padding and block boundaries.
for length in 55 56 63 64 65 119 120; do
  pairs+=("abc" "$(long $((length - 3)) x)")
done
for ((i = 0; i < ${#pairs[@]}; i += 2)); do
  same "acctoken pair $((i / 2 + 1))" token/acctoken "${pairs[i]}" "${pairs[i + 1]}"
done
same "acctoken with one argument" token/acctoken "only one"

# Records for acctoken-batch: the pairs as lines and as NUL-ended fields,
# random ones, and a file that ends in a refused line.
for ((i = 0; i < ${#pairs[@]}; i += 2)); do
  [[ ${pairs[i + 1]} == *$'\n'* ]] && continue
  printf '%s\t%s\n' "${pairs[i]}" "${pairs[i + 1]}" >>"$work/pairs.tsv"
  printf '%s\0%s\0' "${pairs[i]}" "${pairs[i + 1]}" >>"$work/pairs.bin"
done
python3 - "$work/random.tsv" <<'PY'
import random, sys
random.seed(9)
with open(sys.argv[1], "wb") as out:
    for _ in range(500):
        field = lambda n, banned: bytes(b for b in random.randbytes(n) if b not in banned)
        identifier = field(random.randrange(40), b"\t\n\0")
        if random.random() < 0.5:
            identifier += b"@example.com"
        phrase = field(random.randrange(300), b"\n\0").rstrip(b"\r")
        out.write(identifier + b"\t" + phrase + b"\n")
PY
printf 'a\tb\nno tab here\nc\td\n' >"$work/refused.tsv"
same "acctoken-batch, lines" batch/acctoken-batch "$work/pairs.tsv"
same "acctoken-batch, --null" batch/acctoken-batch --null "$work/pairs.bin"
same "acctoken-batch, random records" batch/acctoken-batch "$work/random.tsv"
same "acctoken-batch, a refused line" batch/acctoken-batch "$work/pairs.tsv" "$work/refused.tsv"
# --version names the compress in use, which differs by CPU: compare --help.
same "acctoken-batch --help" batch/acctoken-batch --help

[ "$fail" = 0 ] && echo "same bytes and statuses: $compared runs of $(basename "$cross") and native"
exit "$fail"

#!/usr/bin/env bash
# Runs the README's acctoken lines as a reader would: the example prints the
# token shown under it (for the default home domain, which the README
# assumes), and the line for scripts under set -e takes the token on
# success and still stops the script on any other status.
# Usage: readme_commands.sh <README.md> <acctoken> <home-domain>
set -u
readme=$1 acctoken=$2 domain=$3
PATH=$(dirname "$acctoken"):$PATH
fail=0
example=$(grep -m1 -A1 '^\$ acctoken ' "$readme")
command=${example%%$'\n'*}
shown=${example#*$'\n'}
got=$(eval "${command#\$ }")
if [ "$domain" != example.com ]; then
  echo "ok: the example's token is example.com's; this build's domain is $domain"
  shown=$got
elif [ "$got" = "$shown" ]; then
  echo "ok: the example prints the token shown"
else
  echo "FAIL: the example printed '$got', not '$shown'"
  fail=1
fi

idiom=$(grep -m1 '^token=$(acctoken ' "$readme")
[ -n "$idiom" ] || { echo "FAIL: no 'token=\$(acctoken ...)' line in $readme"; exit 1; }
script="set -e; identifier=Alice@example.com; phrase='correct horse battery staple'
$idiom
echo \"\$token\""
got=$(bash -c "$script")
if [ "$got" = "$shown" ]; then echo "ok: under set -e the idiom takes the token"; else
  echo "FAIL: under set -e the idiom gave '$got'"
  fail=1
fi
for status in 74 255; do
  if bash -c "acctoken() { return $status; }; $script" >/dev/null 2>&1; then
    echo "FAIL: under set -e the idiom goes on after status $status"
    fail=1
  else
    echo "ok: under set -e the idiom stops the script on status $status"
  fi
done
exit "$fail"

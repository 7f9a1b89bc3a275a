#!/usr/bin/env bash
# Configures the project for one home domain and checks the outcome:
# "refused" means configure fails and its message names ACCTOKEN_HOME_DOMAIN,
# "accepted" means configure succeeds, and "default" that configure without
# a domain gives the suffix of the documented default, given here as the
# domain. Only the tool is configured, to be quick.
# Usage: configure_domain.sh refused|accepted|default <source-dir> <build-dir> <domain>
set -u
expect=$1 source=$2 build=$3 domain=$4
rm -rf "$build"
setting=("-DACCTOKEN_HOME_DOMAIN=$domain")
[ "$expect" = default ] && setting=()
output=$(cmake -S "$source" -B "$build" -G Ninja -DACCTOKEN_BUILD_TESTS=OFF \
  -DACCTOKEN_BUILD_BENCH=OFF "${setting[@]}" 2>&1)
status=$?
suffix=$(sed -n 's/.*home_suffix\[\] = "\(.*\)";/\1/p' "$build/token/generated/home_domain.h" 2>/dev/null)
rm -rf "$build"
case $expect in
  default)
    if [ "$status" -ne 0 ] || [ "$suffix" != "@$domain" ]; then
      echo "FAIL: configure without a domain gave the suffix '$suffix', not '@$domain'"
      echo "$output"
      exit 1
    fi
    ;;
  refused)
    if [ "$status" -eq 0 ]; then
      echo "FAIL: configure accepted '$domain'"
      exit 1
    fi
    if ! grep -q 'ACCTOKEN_HOME_DOMAIN' <<<"$output"; then
      echo "FAIL: configure refused '$domain' without naming ACCTOKEN_HOME_DOMAIN:"
      echo "$output"
      exit 1
    fi
    ;;
  accepted)
    if [ "$status" -ne 0 ]; then
      echo "FAIL: configure refused '$domain':"
      echo "$output"
      exit 1
    fi
    ;;
esac
echo "ok: '$domain' $expect"

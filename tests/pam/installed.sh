#!/usr/bin/env bash
# pam_acctoken as libpam-acctoken installs it, with acctoken-batch and
# acctoken-index as the acctoken package does: both unpacked outside the
# tree, and tests/pam/pam_test.py run over them.
# Usage: tests/pam/installed.sh <folder of .deb files> <home domain>
set -euo pipefail
packages=$1
domain=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "$packages"/acctoken_*.deb "$packages"/libpam-acctoken_*.deb; do
  dpkg-deb -x "$deb" "$root"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
/usr/bin/python3 "$here/pam_test.py" "$root/usr/lib/$multiarch/security/pam_acctoken.so" \
  "$root/usr/bin/acctoken-batch" "$root/usr/bin/acctoken-index" "$domain" \
  "/usr/lib/$multiarch/libpam_wrapper.so" "/usr/lib/$multiarch/pam_wrapper/pam_set_items.so"

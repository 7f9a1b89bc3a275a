#!/usr/bin/env bash
# Downloads Debian's libssl-dev for another architecture and unpacks it, for
# the tests of a cross build, whose oracle is OpenSSL's MD5. apt works on a
# state of its own in the folder: the machine's package lists and installed
# packages stay as they are, and nothing of the target is installed.
# Usage: cmake/target-openssl.sh <debian-architecture> <folder>
set -euo pipefail
arch=$1 folder=$2
mkdir -p "$folder/apt/lists/partial" "$folder/apt/cache/archives/partial" "$folder/apt/sources"
shopt -s nullglob
cp /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list "$folder/apt/sources/"
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$folder/apt/sources/main.list"
options=(-q -o "Dir::State::Lists=$folder/apt/lists" -o "Dir::Cache=$folder/apt/cache"
  -o "Dir::Etc::SourceParts=$folder/apt/sources" -o Dir::Etc::SourceList=/dev/null
  -o Dir::State::Status=/dev/null -o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
  -o APT::Sandbox::User=root)
apt-get "${options[@]}" update >"$folder/apt/update.log" 2>&1 ||
  { cat "$folder/apt/update.log"; exit 1; }
(cd "$folder" && apt-get "${options[@]}" download "libssl-dev:$arch" >apt/download.log 2>&1) ||
  { cat "$folder/apt/download.log"; exit 1; }
dpkg-deb -x "$folder"/libssl-dev_*.deb "$folder/root"
echo "$(basename "$folder"/libssl-dev_*.deb) unpacked into $folder/root"

#!/usr/bin/env bash
# The installed module, imported by a fresh interpreter outside the source
# tree and the build, from where each way of installing it puts it: with
# --build, `cmake --install --component python` into a temporary prefix,
# and `pip install .` from a clean copy of the source tree into a
# virtual environment (the home domain given by ACCTOKEN_HOME_DOMAIN); with
# --package, the python3-acctoken package unpacked. Each must give the
# acctoken command's tokens (for pip's other domain, those of the rules'
# model) and name its home domain.
# Usage: installed.sh --build <build-dir> <python>
#        installed.sh --package <deb> <acctoken> <home-domain> <python>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: got '$2', expected '$3'"; fail=1; fi
}

# Imports the module with python from an empty folder, the given folder
# alone on its path; prints where it was found, its home domain and two
# tokens: the README's pair, and one of a home identifier of domain $3.
probe() {  # probe <python> <folder or ""> <domain>
  mkdir -p "$work/elsewhere"
  (cd "$work/elsewhere" && env -i PATH=/usr/bin:/bin ${2:+PYTHONPATH=$2} "$1" -c '
import sys, acctoken
print(acctoken.__file__)
print(acctoken.HOME_DOMAIN)
print(acctoken.token("Alice@example.com", "correct horse battery staple"))
print(acctoken.tokens([("Bob@" + sys.argv[1], b"pw")])[0])' "$3")
}

# The tokens the probe must print, by the acctoken command given, or by the
# rules' model for a domain no command here was built for.
tokens_of() {  # tokens_of <acctoken or "model"> <domain>
  if [ "$1" = model ]; then
    PYTHONPATH=$here /usr/bin/python3 -c '
import sys
from model import model_token
print(model_token(b"Alice@example.com", b"correct horse battery staple", sys.argv[1]))
print(model_token(b"Bob@" + sys.argv[1].encode(), b"pw", sys.argv[1]))' "$2"
  else
    { "$1" Alice@example.com 'correct horse battery staple' || test $? -eq 1; } && echo
    { "$1" "Bob@$2" pw || test $? -eq 1; } && echo
  fi
}

expect() {  # expect <what> <acctoken or "model"> <domain> <probe output> <folder it must be in>
  local what=$1 domain=$3 output=$4 folder=$5
  mapfile -t lines <<<"$output"
  mapfile -t tokens < <(tokens_of "$2" "$domain")
  check "$what: imported from $folder" "${lines[0]#"$folder"/}" "acctoken/__init__.py"
  check "$what: home domain" "${lines[1]}" "$domain"
  check "$what: the README's token" "${lines[2]}" "${tokens[0]}"
  check "$what: the token of a home identifier" "${lines[3]}" "${tokens[1]}"
}

case $1 in
  --build)
    build=$2 python=$3
    tool=$build/token/acctoken
    domain=$(sed -n 's/^ACCTOKEN_HOME_DOMAIN:STRING=//p' "$build/CMakeCache.txt")
    cmake --install "$build" --component python --prefix "$work/prefix" >/dev/null
    folder=$(dirname "$(find "$work/prefix" -name __init__.py -path '*/acctoken/*')")
    expect "cmake --install" "$tool" "$domain" "$(probe "$python" "$(dirname "$folder")" "$domain")" \
      "$(dirname "$folder")"

    # pip from a clean copy, for another domain than the build's: the source
    # tree as a release tarball has it (no git, no build folders), so that
    # this runs from one too.
    mkdir "$work/source"
    inside=$(realpath -m --relative-to="$top" "$build")
    tar -C "$top" --exclude-vcs --exclude=./build --exclude="./$inside" -cf - . |
      tar -xf - -C "$work/source"
    other=Mail-2.Corp.test
    "$python" -m venv --system-site-packages "$work/venv"
    if ! (cd "$work" && ACCTOKEN_HOME_DOMAIN=$other "$work/venv/bin/pip" install --no-index \
      --no-build-isolation --quiet "$work/source") >"$work/pip.log" 2>&1; then
      cat "$work/pip.log"
      exit 1
    fi
    site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
    expect "pip install ." model "$other" "$(probe "$work/venv/bin/python" "" "$other")" \
      "$site"
    ;;
  --package)
    deb=$2 tool=$3 domain=$4 python=$5
    dpkg-deb -x "$deb" "$work/root"
    folder=$(dirname "$(dirname "$(find "$work/root" -name __init__.py -path '*/acctoken/*')")")
    expect "$(basename "$deb")" "$tool" "$domain" "$(probe "$python" "$folder" "$domain")" "$folder"
    ;;
  *) echo "usage: installed.sh --build <dir> <python> | --package <deb> <acctoken> <domain> <python>" >&2 && exit 2 ;;
esac
exit "$fail"

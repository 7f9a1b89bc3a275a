#!/usr/bin/env bash
# Checks the build options in a fresh configure of the tool alone:
#   defaults   ACCTOKEN_STATIC and ACCTOKEN_VECTOR are ON unless asked off;
#   fallback   with the static-pie probe's answer forced off, as on a target
#              whose C library has no static-pie start-up, both programs
#              build as static executables with the same hardening;
#   postgresql-headers
#              with a pg_config that names a server header folder that is
#              not there (libpq-dev's, without postgresql-server-dev-NN),
#              -DACCTOKEN_POSTGRESQL=ON fails at configure time, naming the
#              package, and not at build time on postgres.h.
# Usage: configure_options.sh defaults|fallback|postgresql-headers <source-dir> <build-dir>
set -u
check=$1 source=$2 build=$3
rm -rf "$build"
trap 'rm -rf "$build"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
case $check in
  defaults)
    output=$(cmake -S "$source" -B "$build" -G Ninja -DACCTOKEN_BUILD_TESTS=OFF \
      -DACCTOKEN_BUILD_BENCH=OFF 2>&1) || { echo "$output"; exit 1; }
    fail=0
    for option in ACCTOKEN_STATIC ACCTOKEN_VECTOR; do
      value=$(sed -n "s/^$option:BOOL=//p" "$build/CMakeCache.txt")
      if [ "$value" = ON ]; then echo "ok: $option defaults to ON"; else
        echo "FAIL: $option defaults to '$value', not ON"
        fail=1
      fi
    done
    exit "$fail"
    ;;
  fallback)
    output=$(cmake -S "$source" -B "$build" -G Ninja -DACCTOKEN_BUILD_TESTS=OFF \
      -DACCTOKEN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release -DACCTOKEN_LINKS_STATIC_PIE=OFF 2>&1 &&
      cmake --build "$build" 2>&1) || { echo "$output"; exit 1; }
    grep -q 'cannot link static-pie' <<<"$output" || { echo "FAIL: the probe's answer was not taken"; exit 1; }
    bash "$here/check_executable.sh" "$build/token/acctoken" static \
      "$build/token/libacctoken_derive.a" "$build/digest/libacctoken_digest.a" &&
      bash "$here/check_executable.sh" "$build/batch/acctoken-batch" static --fortified \
        "$build/batch/libacctoken_batch.a"
    ;;
  postgresql-headers)
    mkdir -p "$build"
    cat >"$build/pg_config" <<'EOF'
#!/bin/sh
case $1 in
  --includedir-server) echo /usr/include/postgresql/15/server-not-installed ;;
  --pkglibdir) echo /usr/lib/postgresql/15/lib ;;
  --sharedir) echo /usr/share/postgresql/15 ;;
  --version) echo "PostgreSQL 15.18" ;;
esac
EOF
    chmod +x "$build/pg_config"
    if output=$(cmake -S "$source" -B "$build/tree" -G Ninja -DACCTOKEN_BUILD_TESTS=OFF \
      -DACCTOKEN_BUILD_BENCH=OFF -DACCTOKEN_POSTGRESQL=ON -DPG_CONFIG="$build/pg_config" 2>&1); then
      echo "FAIL: configure succeeded without the server's headers"
      exit 1
    fi
    if grep -q 'postgresql-server-dev-15' <<<"$output"; then
      echo "ok: configure fails without the server's headers, naming postgresql-server-dev-15"
    else
      echo "FAIL: configure failed without naming the package:"
      echo "$output"
      exit 1
    fi
    ;;
  *) echo "usage: configure_options.sh defaults|fallback|postgresql-headers <source-dir> <build-dir>" >&2 && exit 2 ;;
esac

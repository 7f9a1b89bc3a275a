#!/usr/bin/env bash
# Runs the MD5 benchmark with its cases interleaved (so that drift in the
# machine's speed hits both sides alike) and prints our throughput over
# OpenSSL's for each size, then derive_token over a bare MD5 of its text.
# Usage: bench/run.sh [build-dir]   (default build/release)
set -euo pipefail
build=${1:-build/release}
repetitions=${REPETITIONS:-15}
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/md5_bench" --benchmark_enable_random_interleaving=true \
  --benchmark_repetitions="$repetitions" --benchmark_min_time=0.2 \
  --benchmark_format=json >"$json"
python3 - "$json" <<'PY'
import json, statistics, sys
from collections import defaultdict
runs = defaultdict(list)
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs[b["run_name"]].append(b)
def speeds(name):
    return [b["bytes_per_second"] / 2**20 for b in runs[name]]
ratio = lambda o, t: f"{statistics.median(o) / statistics.median(t):.3f} / {max(o) / max(t):.3f}"
fmt = lambda v: f"{statistics.median(v):.1f} ({min(v):.1f}-{max(v):.1f})"
print(f"{'bytes':>8}  {'ours/OpenSSL (median / best)':>28}  {'ours MiB/s median (min-max)':>28}  {'OpenSSL MiB/s median (min-max)':>30}")
for size in (64, 1024, 65536, 1048576):
    ours, theirs = speeds(f"md5/ours/{size}"), speeds(f"md5/openssl/{size}")
    print(f"{size:>8}  {ratio(ours, theirs):>28}  {fmt(ours):>28}  {fmt(theirs):>30}")
derive = [b["cpu_time"] for b in runs["token/derive_token"]]
bare = [b["cpu_time"] for b in runs["token/md5_of_joined_text"]]
print(f"derive_token {fmt(derive)} ns, bare MD5 of its text {fmt(bare)} ns: "
      f"ratio {statistics.median(derive) / statistics.median(bare):.2f} (best {min(derive) / min(bare):.2f})")
PY

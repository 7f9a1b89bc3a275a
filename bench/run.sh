#!/usr/bin/env bash
# Runs the MD5 benchmark with its cases interleaved (so that drift in the
# machine's speed hits every side alike) and prints, for each size, the
# throughput of each of our compresses over OpenSSL's, then derive_token
# over a bare MD5 of its text, and the lane engines' messages a second.
# Ratios are of medians, then of the best repetitions ("best"), which the
# shared host disturbs least.
# Usage: bench/run.sh [build-dir]   (default build/release)
set -euo pipefail
build=${1:-build/release}
repetitions=${REPETITIONS:-15}
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/md5_bench" --benchmark_enable_random_interleaving=true \
  --benchmark_repetitions="$repetitions" --benchmark_min_time=0.2 \
  --benchmark_format=json >"$json" 2>/dev/null
python3 - "$json" <<'PY'
import json, statistics, sys
from collections import defaultdict
runs = defaultdict(list)
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration" and not b.get("error_occurred"):
        runs[b["run_name"]].append(b)
def speeds(name):
    return [b["bytes_per_second"] / 2**20 for b in runs[name]]
ratio = lambda o, t: f"{statistics.median(o) / statistics.median(t):.3f} / {max(o) / max(t):.3f}"
fmt = lambda v: f"{statistics.median(v):.1f} ({min(v):.1f}-{max(v):.1f})"
paths = [p for p in ("portable", "avx512vl") if runs[f"md5/{p}/64"]]
print("ratios: median / best; MiB/s: median (min-max)")
for size in (64, 1024, 65536, 1048576):
    theirs = speeds(f"md5/openssl/{size}")
    line = [f"{size:>8} B:"]
    for p in paths:
        line.append(f"{p}/OpenSSL {ratio(speeds(f'md5/{p}/{size}'), theirs)}")
    if len(paths) == 2:
        line.append(f"avx512vl/portable {ratio(speeds(f'md5/avx512vl/{size}'), speeds(f'md5/portable/{size}'))}")
    print("  ".join(line))
    print("           " + "  ".join(f"{p} {fmt(speeds(f'md5/{p}/{size}'))}" for p in paths + ["openssl"]))
for engine in ("avx512", "avx2"):
    for size in (40, 100):
        name = f"lanes/{engine}/{size}"
        if runs[name]:
            rates = [b["items_per_second"] / 1e6 for b in runs[name]]
            print(f"lanes, {engine}, messages of {size} B: {fmt(rates)} million a second, "
                  f"{1e3 / statistics.median(rates):.2f} ns each")
derive = [b["cpu_time"] for b in runs["token/derive_token"]]
bare = [b["cpu_time"] for b in runs["token/md5_of_joined_text"]]
print(f"derive_token {fmt(derive)} ns, bare MD5 of its text {fmt(bare)} ns: "
      f"ratio {statistics.median(derive) / statistics.median(bare):.2f} (best {min(derive) / min(bare):.2f})")
PY

#!/usr/bin/python3
"""The C library through libacctoken.so.1, as a C program calls it, beside
the plain loop of derive_token (batch_bench bare), on the two record sets
of bench/batch.py: a loop of acctoken_token, and acctoken_tokens over the
records 10,000 a call; and a loop of acctoken_verify, each record checked
against a stored token not its own, beside acctoken_token's loop. All of
them over the same records parsed in memory beforehand, interleaved
repetition after repetition; the checksums of their tokens must agree, and
the check must find no record's token.

Usage: bench/c_library.py [--build DIR] [--records N] [--repetitions K]
  (defaults: build/release, 10000000 records, 5 repetitions)
"""
import argparse
import os
import subprocess
import sys
import tempfile

from measure import cpu, cpu_line, ratio, summary


def run(command, count):
    """Tokens a second of one run, and its checksum."""
    words = subprocess.run(command, capture_output=True, check=True).stdout.decode().split()
    if int(words[0]) != count:
        sys.exit(f"{command[0]} {command[1]} read {words[0]} records, not {count}")
    return count / float(words[2]), words[5]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--records", type=int, default=10_000_000)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    helper = os.path.join(args.build, "bench", "batch_bench")
    c_bench = os.path.join(args.build, "bench", "c_bench")
    print(cpu_line(cpu()))
    engine = subprocess.run([os.path.join(args.build, "batch", "acctoken-batch"), "--version"],
                            capture_output=True, check=True).stdout.decode()
    print(engine.strip().replace("\n", "; "))
    loops = {"derive_token loop": [helper, "bare"], "acctoken_token loop": [c_bench, "one"],
             "acctoken_tokens": [c_bench, "bulk"], "acctoken_verify loop": [c_bench, "verify"]}
    with tempfile.TemporaryDirectory() as work:
        for kind in ("records", "realistic"):
            records = os.path.join(work, f"{kind}.tsv")
            with open(records, "wb") as out:
                subprocess.run([helper, kind, str(args.records)], stdout=out, check=True)
            rates = {name: [] for name in loops}
            for _ in range(args.repetitions):
                sums = set()
                for name, command in loops.items():
                    rate, checksum = run(command + [records], args.records)
                    rates[name].append(rate)
                    if name == "acctoken_verify loop":
                        # Its checksum counts the records it found no match for: all.
                        if int(checksum, 16) != args.records:
                            sys.exit(f"{kind}: acctoken_verify matched a token not its own")
                    else:
                        sums.add(checksum)
                if len(sums) != 1:
                    sys.exit(f"{kind}: the loops' tokens differ: checksums {sorted(sums)}")
            os.remove(records)
            print(f"{kind}: {args.records:,} records, {args.repetitions} repetitions, the "
                  "tokens' checksums alike; tokens per second, median (min-max)")
            for name in loops:
                print(f"  {name + ':':22} {summary(rates[name])}")
            bare = rates["derive_token loop"]
            print(f"  acctoken_token loop / derive_token loop: "
                  f"{ratio(rates['acctoken_token loop'], bare)}")
            print(f"  acctoken_tokens / derive_token loop:     {ratio(rates['acctoken_tokens'], bare)}")
            print(f"  acctoken_verify loop / acctoken_token loop: "
                  f"{ratio(rates['acctoken_verify loop'], rates['acctoken_token loop'])}")


main()

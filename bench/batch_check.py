#!/usr/bin/python3
"""acctoken-batch --check side by side with acctoken-batch on the same
records: the audit of a store against making its tokens, from a file to
/dev/null, on bench/batch.py's three sets of records, as built and with each
lane engine forced.

The store is the records with each one's token appended, a tenth of them
spoiled (half another token, half no token at all); before timing, the
lines --check prints must name exactly the spoiled records.

Beside them, batch_bench times the reading alone of both inputs (read,
listed, cut and cleared as acctoken-batch does, no token made). --check
makes every token that acctoken-batch makes, and more: it can take no less
than acctoken-batch's time with the store's reading in place of the
records', so that the ratio it may reach at most is printed too.

Usage: bench/batch_check.py [--build DIR] [--records N] [--repetitions K]
  (defaults: build/release, 2000000 records, 5 repetitions)
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from batch import helper_seconds, lane_programs
from measure import cpu, cpu_line, ratio, summary


def timed(command, stdout, status=0):
    """Seconds of wall time of one run of command, which must end with
    status: --check ends with 1 when records do not verify."""
    begin = time.perf_counter()
    ended = subprocess.run(command, stdout=stdout).returncode
    seconds = time.perf_counter() - begin
    if ended != status:
        sys.exit(f"{command[0]}: status {ended}")
    return seconds


def make_store(program, records, store):
    """Writes records with their tokens appended, every tenth spoiled;
    returns the lines that --check must print for them."""
    tokens = subprocess.run([program, records], capture_output=True, check=True).stdout
    expected = []
    lines = []
    with open(records, "rb") as pairs:
        for n, (line, token) in enumerate(zip(pairs, tokens.splitlines()), start=1):
            if n % 10 == 0:
                token = token[:-1] + (b"0" if token[-1:] != b"0" else b"1")
                expected.append(f"{n}\tmismatch\n")
            elif n % 10 == 5:
                token = token.upper().replace(b"3", b"F")
                expected.append(f"{n}\tmalformed\n")
            lines.append(line.rstrip(b"\n") + b"\t" + token + b"\n")
    # In one write, as the records' file is: a file written in small pieces
    # is slower to read back on some kernels, which would be no fault of
    # either run.
    with open(store, "wb") as out:
        out.write(b"".join(lines))
    return "".join(expected).encode()


def measure(kind, args, work, programs, helper):
    records = os.path.join(work, f"{kind}.tsv")
    store = os.path.join(work, f"{kind}.store")
    with open(records, "wb") as out:
        subprocess.run([helper, kind, str(args.records)], stdout=out, check=True)
    expected = make_store(programs["default"], records, store)
    for program in programs.values():
        found = subprocess.run([program, "--check", store], capture_output=True)
        if found.returncode != 1 or found.stdout != expected:
            sys.exit(f"{program} --check does not name the spoiled records")
    print(f"{kind}: --check with each engine ({', '.join(programs)}) names the "
          f"{len(expected.splitlines()):,} spoiled records of {args.records:,}")

    runs = {}
    for name in programs:
        runs[f"{name}/tokens"] = []
        runs[f"{name}/check"] = []
        runs[f"{name}/ceiling"] = []
    with open(os.devnull, "wb") as null:
        for _ in range(args.repetitions):
            for name, program in programs.items():
                tokens = timed([program, records], null)
                runs[f"{name}/tokens"].append(args.records / tokens)
                seconds = timed([program, "--check", store], null, status=1)
                runs[f"{name}/check"].append(args.records / seconds)
                extra = helper_seconds(helper, "read-check", store, name) - helper_seconds(
                    helper, "read", records, name)
                runs[f"{name}/ceiling"].append(tokens / (tokens + extra))
    print(f"{kind}: {args.records:,} records, {args.repetitions} repetitions; "
          "records per second, median (min-max)")
    for name in programs:
        shown = "as built" if name == "default" else f"{name} forced"
        print(f"  {shown + ',':16} tokens: {summary(runs[f'{name}/tokens'])}")
        print(f"  {shown + ',':16} --check: {summary(runs[f'{name}/check'])}")
        print(f"  {shown + ',':16} --check / tokens: "
              f"{ratio(runs[f'{name}/check'], runs[f'{name}/tokens'])}")
        ceiling = runs[f"{name}/ceiling"]
        print(f"  {shown + ',':16} --check / tokens at most, from the reading alone: "
              f"{statistics.median(ceiling):.2f} ({min(ceiling):.2f}-{max(ceiling):.2f})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--records", type=int, default=2_000_000)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    helper = os.path.join(args.build, "bench", "batch_bench")
    print(cpu_line(cpu()))
    programs = lane_programs(args.build)
    with tempfile.TemporaryDirectory() as work:
        for kind in ("records", "realistic", "users"):
            measure(kind, args, work, programs, helper)


main()

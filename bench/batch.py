#!/usr/bin/python3
"""acctoken-batch side by side with a plain loop of derive_token over the
same records parsed in memory beforehand, and with a Python loop that
derives the tokens with hashlib, on two sets of records: those of
batch_bench records (identifiers of about 20 bytes, phrases of 8 to 40) and
a realistic mix (identifiers of 5 to 30 bytes, phrases of 8 to 24).

acctoken-batch runs from the file to /dev/null, into a pipe that another
process reads (cat, on another core than the one this script is pinned to,
if any), and with its AVX2 lane engine forced (acctoken-batch-avx2, built
with the benchmarks), whatever the CPU is given. For scale, a shell loop
over acctoken runs once.

All of them run interleaved, repetition after repetition, so that drift in
the machine's speed hits all alike. Before timing, the tokens of each
acctoken-batch and of the Python loop must be the same bytes.

Usage: bench/batch.py [--build DIR] [--records N] [--repetitions K]
  (defaults: build/release, 10000000 records, 5 repetitions)
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))


def timed(command, stdout=None):
    """Seconds of wall time of one run of command."""
    begin = time.perf_counter()
    status = subprocess.run(command, stdout=stdout).returncode
    seconds = time.perf_counter() - begin
    if status != 0:
        sys.exit(f"{command[0]} failed: status {status}")
    return seconds


def peak_resident(batch, records, count):
    """Peak resident KiB of acctoken-batch over all the records. Its own
    VmHWM, read while it waits on a second input after the file: the peak
    that wait4 reports would count the forked parent's pages before exec."""
    process = subprocess.Popen([batch, records, "-"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE)
    expected, received = count * 65, 0
    while received < expected:
        chunk = process.stdout.read1(1 << 20)
        if not chunk:
            sys.exit("acctoken-batch ended early")
        received += len(chunk)
    with open(f"/proc/{process.pid}/status") as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    process.stdin.close()
    process.wait()
    return peak


def summary(rates):
    return f"{statistics.median(rates):,.0f} ({min(rates):,.0f}-{max(rates):,.0f})"


def ratio(a, b):
    """Of the medians, of the best runs, and the median of each repetition's
    own ratio: its two runs are next to each other in time, so that the
    drift of a shared host between repetitions cancels there."""
    paired = statistics.median(x / y for x, y in zip(a, b))
    return (f"{statistics.median(a) / statistics.median(b):.2f} median, "
            f"{max(a) / max(b):.2f} best, {paired:.2f} median of each repetition's")


def check(command, reference, work, count):
    """The tokens of command must be the reference file's bytes."""
    ours = os.path.join(work, "ours")
    with open(ours, "wb") as out:
        timed(command, out)
    if subprocess.run(["cmp", "-s", ours, reference]).returncode != 0:
        sys.exit(f"{command[0]} and the Python loop give different tokens")
    with open(ours, "rb") as out:
        lines = sum(1 for _ in out)
    if lines != count:
        sys.exit(f"{command[0]} gave {lines} tokens for {count} records")
    os.remove(ours)


def measure(kind, args, work, batch, batch_avx2, helper, python_loop):
    records = os.path.join(work, f"{kind}.tsv")
    with open(records, "wb") as out:
        subprocess.run([helper, kind, str(args.records)], stdout=out, check=True)

    # Every acctoken-batch must give the Python loop's bytes before any is timed.
    theirs = os.path.join(work, "theirs")
    with open(theirs, "wb") as out:
        timed(python_loop + [records], out)
    for command in ([batch, records], [batch_avx2, records]):
        check(command, theirs, work, args.records)
    os.remove(theirs)
    print(f"{kind}: tokens checked, acctoken-batch with each engine and the Python loop "
          f"agree on {args.records:,} records")

    peak = peak_resident(batch, records, args.records)
    runs = {name: [] for name in ("null", "pipe", "avx2", "bare", "python")}
    # The pipe's reader is another process, on another core where there is
    # one: pinned with acctoken-batch, it would take turns with it.
    ours = os.sched_getaffinity(0)
    others = sorted(set(range(os.cpu_count())) - ours)
    reader = f"taskset -c {others[0]} cat" if others else "cat"
    pipe = f"set -o pipefail; {batch} {records} | {reader} >/dev/null"
    with open(os.devnull, "wb") as null:
        for _ in range(args.repetitions):
            line = subprocess.run([helper, "bare", records], capture_output=True,
                                  check=True).stdout.split()
            runs["bare"].append(args.records / float(line[2]))
            runs["null"].append(args.records / timed([batch, records], null))
            runs["pipe"].append(args.records / timed(["bash", "-c", pipe]))
            runs["avx2"].append(args.records / timed([batch_avx2, records], null))
            runs["python"].append(args.records / timed(python_loop + [records], null))
    os.remove(records)

    print(f"{kind}: {args.records:,} records, {args.repetitions} repetitions; "
          "tokens per second, median (min-max)")
    print(f"  acctoken-batch to /dev/null:  {summary(runs['null'])}")
    print(f"  acctoken-batch into a pipe:   {summary(runs['pipe'])}")
    print(f"  acctoken-batch, AVX2 forced:  {summary(runs['avx2'])}")
    print(f"  derive_token loop in memory:  {summary(runs['bare'])}")
    print(f"  Python loop with hashlib:     {summary(runs['python'])}")
    print(f"  to /dev/null / derive_token loop: {ratio(runs['null'], runs['bare'])}")
    print(f"  to /dev/null / Python loop:       {ratio(runs['null'], runs['python'])}")
    print(f"  into a pipe / derive_token loop:  {ratio(runs['pipe'], runs['bare'])}")
    print(f"  AVX2 forced / derive_token loop:  {ratio(runs['avx2'], runs['bare'])}")
    print(f"  peak resident size: {peak / 1024:.1f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--records", type=int, default=10_000_000)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    batch = os.path.join(args.build, "batch", "acctoken-batch")
    batch_avx2 = os.path.join(args.build, "bench", "acctoken-batch-avx2")
    tool = os.path.join(args.build, "token", "acctoken")
    helper = os.path.join(args.build, "bench", "batch_bench")
    version = subprocess.run([batch, "--version"], capture_output=True, check=True).stdout
    domain = version.decode().split("home domain: ")[1].split("\n")[0]
    print(version.decode().strip().replace("\n", "; "))
    python_loop = ["/usr/bin/python3", os.path.join(here, "batch_hashlib.py"), domain]

    with tempfile.TemporaryDirectory() as work:
        for kind in ("records", "realistic"):
            measure(kind, args, work, batch, batch_avx2, helper, python_loop)

        # A shell loop over acctoken, for scale: a process a record.
        head = os.path.join(work, "head.tsv")
        with open(head, "wb") as out:
            subprocess.run([helper, "records", "1000"], stdout=out, check=True)
        loop = ("while IFS=$'\\t' read -r id phrase; do "
                f"{tool} \"$id\" \"$phrase\"; echo; done < {head}")
        with open(os.devnull, "wb") as null:
            shell = 1000 / timed(["bash", "-c", loop], null)
        print(f"shell loop over acctoken: {shell:,.0f} tokens per second (1,000 records, once)")


main()

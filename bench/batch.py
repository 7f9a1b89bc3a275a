#!/usr/bin/python3
"""acctoken-batch side by side with a plain loop of derive_token over the
same records parsed in memory beforehand, with a Python loop that derives
the tokens with hashlib, and, for scale, with a shell loop over acctoken.

The three run interleaved, repetition after repetition, so that drift in
the machine's speed hits all alike. Before timing, the tokens of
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


def timed(command, stdout):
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--records", type=int, default=10_000_000)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    batch = os.path.join(args.build, "batch", "acctoken-batch")
    tool = os.path.join(args.build, "token", "acctoken")
    helper = os.path.join(args.build, "bench", "batch_bench")
    version = subprocess.run([batch, "--version"], capture_output=True, check=True).stdout
    domain = version.decode().split("home domain: ")[1].split("\n")[0]
    python_loop = ["/usr/bin/python3", os.path.join(here, "batch_hashlib.py"), domain]

    with tempfile.TemporaryDirectory() as work:
        records = os.path.join(work, "records.tsv")
        with open(records, "wb") as out:
            subprocess.run([helper, "records", str(args.records)], stdout=out, check=True)

        # Both must give the same bytes before either is timed.
        ours, theirs = os.path.join(work, "ours"), os.path.join(work, "theirs")
        with open(ours, "wb") as out:
            timed([batch, records], out)
        with open(theirs, "wb") as out:
            timed(python_loop + [records], out)
        if subprocess.run(["cmp", "-s", ours, theirs]).returncode != 0:
            sys.exit("acctoken-batch and the Python loop give different tokens")
        with open(ours, "rb") as out:
            lines = sum(1 for _ in out)
        if lines != args.records:
            sys.exit(f"acctoken-batch gave {lines} tokens for {args.records} records")
        print(f"tokens checked: acctoken-batch and the Python loop agree on {lines:,} records")
        os.remove(ours)
        os.remove(theirs)

        peak = peak_resident(batch, records, args.records)
        bare, ours, python = [], [], []
        with open(os.devnull, "wb") as null:
            for _ in range(args.repetitions):
                line = subprocess.run([helper, "bare", records], capture_output=True,
                                      check=True).stdout.split()
                bare.append(args.records / float(line[2]))
                ours.append(args.records / timed([batch, records], null))
                seconds = timed(python_loop + [records], null)
                python.append(args.records / seconds)

            # A shell loop over acctoken, for scale: a process a record.
            head = os.path.join(work, "head.tsv")
            subprocess.run(f"head -n 1000 {records} > {head}", shell=True, check=True)
            loop = ("while IFS=$'\\t' read -r id phrase; do "
                    f"{tool} \"$id\" \"$phrase\"; echo; done < {head}")
            shell = 1000 / timed(["bash", "-c", loop], null)

    ratio = lambda a, b: (f"{statistics.median(a) / statistics.median(b):.3f} median, "
                          f"{max(a) / max(b):.3f} best")
    print(f"records: {args.records:,}, repetitions: {args.repetitions}; tokens per second, median (min-max)")
    print(f"  acctoken-batch:              {summary(ours)}")
    print(f"  derive_token loop in memory: {summary(bare)}")
    print(f"  Python loop with hashlib:    {summary(python)}")
    print(f"  shell loop over acctoken:    {shell:,.0f} (1,000 records, once)")
    print(f"acctoken-batch / derive_token loop: {ratio(ours, bare)}")
    print(f"acctoken-batch / Python loop:       {ratio(ours, python)}")
    print(f"acctoken-batch peak resident size: {peak / 1024:.1f} MiB")


main()

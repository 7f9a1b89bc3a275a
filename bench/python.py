#!/usr/bin/python3
"""The Python module against the loop that a Python program would write
with hashlib, on the two record sets of bench/batch.py, 10,000,000
records from a list of (identifier, phrase) pairs of str: acctoken.tokens()
of the whole list, a loop of acctoken.token(), and the hashlib loop, each
making the list of all tokens; and acctoken-batch over the same records as
a file, to /dev/null, for scale. Before any is timed, the three lists must
be equal.

Each record set runs in a process of its own, which reads the pairs once
and then runs the cases interleaved, repetition after repetition, freeing
each list before the next case. A list of ten million tokens takes over a
gigabyte of new memory, and what each first touch of a page costs (the
kernel's, or a hypervisor's) weighs on every case alike: the script
measures it and prints it beside the figures. With --huge-pages, Python
allocates through glibc's malloc with transparent huge pages
(PYTHONMALLOC=malloc GLIBC_TUNABLES=glibc.malloc.hugetlb=1), which takes a
page fault for every 2 MiB instead of every 4 KiB.

Usage: bench/python.py [--build DIR] [--records N] [--repetitions K] [--huge-pages]
  (defaults: build/release, 10000000 records, 5 repetitions; the module
  from DIR/python)
"""
import argparse
import hashlib
import json
import mmap
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))


def hashlib_tokens(pairs, suffix):
    """The loop a Python program would write: the rules with hashlib."""
    out = []
    for identifier, phrase in pairs:
        identifier = identifier.encode()
        if identifier.endswith(suffix):
            identifier = identifier.split(b"@", 1)[0]
        joined = (phrase.encode() + identifier.lower())[:1023]  # bytes.lower() is ASCII only
        out.append(hashlib.md5(joined).hexdigest().encode().hex())
    return out


def fault_cost():
    """Microseconds that the first touch of a page of new memory costs here."""
    size = 256 << 20
    area = mmap.mmap(-1, size)
    begin = time.perf_counter()
    for at in range(0, size, mmap.PAGESIZE):
        area[at] = 1
    seconds = time.perf_counter() - begin
    area.close()
    return seconds / (size // mmap.PAGESIZE) * 1e6


def worker(records, batch, repetitions):
    """Runs in the record set's own process; prints its rates as JSON."""
    import acctoken

    suffix = b"@" + acctoken.HOME_DOMAIN.encode()
    with open(records, encoding="utf-8") as lines:
        pairs = [tuple(line.rstrip("\n").split("\t", 1)) for line in lines]
    count = len(pairs)
    theirs = hashlib_tokens(pairs, suffix)
    if acctoken.tokens(pairs) != theirs or [acctoken.token(i, p) for i, p in pairs] != theirs:
        sys.exit("acctoken and the hashlib loop give different tokens")
    del theirs
    cases = {
        "tokens()": lambda: acctoken.tokens(pairs),
        "token() loop": lambda: [acctoken.token(i, p) for i, p in pairs],
        "hashlib loop": lambda: hashlib_tokens(pairs, suffix),
    }
    rates = {name: [] for name in list(cases) + ["acctoken-batch"]}
    with open(os.devnull, "wb") as null:
        for _ in range(repetitions):
            for name, case in cases.items():
                begin = time.perf_counter()
                made = case()
                rates[name].append(count / (time.perf_counter() - begin))
                del made
            begin = time.perf_counter()
            subprocess.run([batch, records], stdout=null, check=True)
            rates["acctoken-batch"].append(count / (time.perf_counter() - begin))
    print(json.dumps({"rates": rates, "engine": acctoken.engine(), "fault_us": fault_cost()}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--records", type=int, default=10_000_000)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--huge-pages", action="store_true")
    parser.add_argument("--worker", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    batch = os.path.join(args.build, "batch", "acctoken-batch")
    if args.worker:
        worker(args.worker[0], batch, args.repetitions)
        return

    sys.path.insert(0, here)
    from measure import cpu, cpu_line, ratio, summary

    print(cpu_line(cpu()))
    env = dict(os.environ, PYTHONPATH=os.path.abspath(os.path.join(args.build, "python")))
    if args.huge_pages:
        env.update(PYTHONMALLOC="malloc", GLIBC_TUNABLES="glibc.malloc.hugetlb=1")
    helper = os.path.join(args.build, "bench", "batch_bench")
    with tempfile.TemporaryDirectory() as work:
        for kind in ("records", "realistic"):
            records = os.path.join(work, f"{kind}.tsv")
            with open(records, "wb") as out:
                subprocess.run([helper, kind, str(args.records)], stdout=out, check=True)
            done = subprocess.run([sys.executable, os.path.abspath(__file__), "--build",
                                   args.build, "--repetitions", str(args.repetitions),
                                   "--worker", records, kind], env=env,
                                  capture_output=True, check=True)
            figures = json.loads(done.stdout)
            rates = figures["rates"]
            os.remove(records)
            print(f"{kind}: {args.records:,} records from a list of pairs, {args.repetitions} "
                  f"repetitions, engine {figures['engine']}; "
                  f"{'huge pages' if args.huge_pages else 'Python as it runs by default'}, "
                  f"a page's first touch {figures['fault_us']:.2f} us; "
                  "tokens per second, median (min-max)")
            for name, runs in rates.items():
                print(f"  {name + ':':24} {summary(runs)}")
            for name in ("tokens()", "token() loop"):
                print(f"  {name} / hashlib loop: {ratio(rates[name], rates['hashlib loop'])}")
            print(f"  tokens() / acctoken-batch: "
                  f"{ratio(rates['tokens()'], rates['acctoken-batch'])}")


main()

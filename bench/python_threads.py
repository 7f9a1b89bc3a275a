#!/usr/bin/python3
"""What threads give acctoken.tokens(): the bench records of bench/batch.py
(2,000,000 by default) as a list of (identifier, phrase) pairs of str,
split into as many slices as there are threads, each thread making the
tokens of its slice with one tokens() call, all at once. Tokens a second
for 1, 2, 4 and 8 threads, interleaved repetitions, median (min-max), and
each over one thread. tokens() holds the GIL while it reads the texts and
makes the str objects of the tokens, and releases it while the lanes
work: what threads can overlap is that part alone.

Usage: bench/python_threads.py [--build DIR] [--records N] [--repetitions K]
  (defaults: build/release, 2000000 records, 5 repetitions)
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))


def rate(acctoken, slices):
    """Tokens a second with one thread a slice, started together."""
    start = threading.Barrier(len(slices) + 1)
    made = [None] * len(slices)

    def work(n):
        start.wait()
        made[n] = acctoken.tokens(slices[n])

    threads = [threading.Thread(target=work, args=(n,)) for n in range(len(slices))]
    for thread in threads:
        thread.start()
    start.wait()
    began = time.perf_counter()
    for thread in threads:
        thread.join()
    seconds = time.perf_counter() - began
    return sum(len(m) for m in made) / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(here), "build", "release"))
    parser.add_argument("--records", type=int, default=2_000_000)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
    sys.path.insert(0, here)
    import acctoken
    from measure import cpu, cpu_line

    print(cpu_line(cpu()))
    with tempfile.TemporaryDirectory() as work:
        records = os.path.join(work, "records.tsv")
        with open(records, "wb") as out:
            subprocess.run([os.path.join(args.build, "bench", "batch_bench"), "records",
                            str(args.records)], stdout=out, check=True)
        with open(records, encoding="utf-8") as lines:
            pairs = [tuple(line.rstrip("\n").split("\t", 1)) for line in lines]
    counts = (1, 2, 4, 8)
    rates = {count: [] for count in counts}
    for _ in range(args.repetitions):
        for count in counts:
            step = -(-len(pairs) // count)
            rates[count].append(rate(acctoken, [pairs[n:n + step] for n in range(0, len(pairs), step)]))
    print(f"{len(pairs):,} records, engine {acctoken.engine()}, {os.cpu_count()} CPUs, "
          f"{args.repetitions} repetitions; tokens a second, median (min-max)")
    base = statistics.median(rates[1])
    for count in counts:
        median = statistics.median(rates[count])
        print(f"  {count} thread{'s' if count > 1 else ' '}: {median:,.0f} "
              f"({min(rates[count]):,.0f}-{max(rates[count]):,.0f}), {median / base:.2f} times one")


main()

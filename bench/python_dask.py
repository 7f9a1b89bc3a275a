#!/usr/bin/python3
"""The Dask recipe of docs/python.md against one process doing the same
work: CSV files of accounts (id, identifier, phrase) in a temporary
folder, read, given their tokens and written back as id, identifier and
token. One process reads each file with pandas (the python engine, as the
recipe), calls tokens() on its rows and writes its tokens; the recipe runs
on a LocalCluster of 1, 2, 4 and more single-threaded worker processes on
loopback, reading the same files in blocks. The tokens each writes must be
alike. Times are wall-clock seconds, median and range of the repetitions.

Usage: bench/python_dask.py [--build DIR] [--rows N] [--files K] [--workers 1,2,4,8]
                     [--repetitions R]
  (defaults: build/release, 10000000 rows in 16 files, workers 1,2,4,8, 3
  repetitions; the module from DIR/python)
"""
import argparse
import glob
import logging
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(here)


def recipe():
    with open(os.path.join(top, "docs", "python.md"), encoding="utf-8") as page:
        blocks = re.findall(r"```python\n(.*?)```", page.read(), re.S)
    block = next(b for b in blocks if b.startswith("# Tokens for the accounts in CSV files"))
    namespace = {"__name__": "recipe"}
    exec(compile(block, "<the recipe of docs/python.md>", "exec"), namespace)
    return namespace


def write_accounts(folder, rows, files, domain):
    """Identifiers of about 20 bytes, half in the home domain; phrases of 8
    to 40 printable bytes, as bench/batch.py's bench records."""
    import random
    import pandas
    pick = random.Random(1)
    printable = "".join(chr(c) for c in range(33, 127) if chr(c) not in "\"'\\,")
    per_file = -(-rows // files)
    for k in range(files):
        count = min(per_file, rows - k * per_file)
        ids = [f"{k * per_file + n}" for n in range(count)]
        identifiers = [f"user{pick.randrange(10**9):09d}" + (f"@{domain}" if n % 2 else "@x.org")
                       for n in range(count)]
        phrases = ["".join(pick.choices(printable, k=pick.randrange(8, 41))) for _ in range(count)]
        pandas.DataFrame({"id": ids, "identifier": identifiers, "phrase": phrases}).to_csv(
            os.path.join(folder, f"accounts-{k:03d}.csv"), index=False)


def one_process(source, target):
    """What one process does with the same files, file after file."""
    import acctoken
    import pandas
    for path in sorted(glob.glob(source)):
        accounts = pandas.read_csv(path, dtype=str, keep_default_na=False, na_filter=False,
                                   engine="python")
        tokens = acctoken.tokens(zip(accounts["identifier"], accounts["phrase"]), refused=None)
        accounts.drop(columns="phrase").assign(token=tokens).to_csv(
            os.path.join(target, os.path.basename(path)), index=False)


def tokens_written(folder):
    """The tokens written, ordered by id (the C engine: no NUL to keep)."""
    import pandas
    frame = pandas.concat(pandas.read_csv(f, dtype={"id": "int64", "token": str},
                                          usecols=["id", "token"])
                          for f in glob.glob(f"{folder}/*.csv"))
    return frame.sort_values("id")["token"].reset_index(drop=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(top, "build", "release"))
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--files", type=int, default=16)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--repetitions", type=int, default=3)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
    import acctoken
    import dask
    import distributed

    # As docs/python.md advises for Debian 12's Python: see test_dask.py.
    dask.config.set({"distributed.worker.profile.enabled": False})

    functions = recipe()
    work = tempfile.mkdtemp(prefix="acctoken-dask-")
    try:
        source = os.path.join(work, "accounts")
        os.makedirs(source)
        write_accounts(source, args.rows, args.files, acctoken.HOME_DOMAIN)
        size = sum(os.path.getsize(f) for f in glob.glob(f"{source}/*.csv"))
        print(f"{args.rows:,} rows in {args.files} files, {size / 2**20:.0f} MiB; "
              f"engine {acctoken.engine()}; {os.cpu_count()} CPUs")
        cases = [("one process", None)] + [(f"{n} workers", n)
                                           for n in map(int, args.workers.split(","))]
        times = {name: [] for name, _ in cases}
        first = None
        for _ in range(args.repetitions):
            for name, workers in cases:
                target = os.path.join(work, "tokens")
                shutil.rmtree(target, ignore_errors=True)
                os.makedirs(target)
                if workers is None:
                    began = time.perf_counter()
                    one_process(f"{source}/*.csv", target)
                    times[name].append(time.perf_counter() - began)
                else:
                    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1,
                                                  processes=True, host="127.0.0.1",
                                                  dashboard_address=None,
                                                  silence_logs=logging.ERROR) as cluster, \
                            distributed.Client(cluster):
                        began = time.perf_counter()
                        refused = functions["make_tokens"](f"{source}/*.csv", f"{target}/*.csv")
                        times[name].append(time.perf_counter() - began)
                        assert refused == []
                written = tokens_written(target)
                if first is None:
                    first = written
                    assert len(first) == args.rows
                assert written.equals(first), f"{name}: other tokens than the first case's"
                print(f"  {name}: {times[name][-1]:.1f} s", flush=True)
        base = statistics.median(times["one process"])
        print("| case | seconds, median (min-max) | rows a second | over one process |")
        print("| --- | --- | --- | --- |")
        for name, _ in cases:
            median = statistics.median(times[name])
            print(f"| {name} | {median:.1f} ({min(times[name]):.1f}-{max(times[name]):.1f}) | "
                  f"{args.rows / median:,.0f} | {base / median:.2f} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

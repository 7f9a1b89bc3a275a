#!/usr/bin/python3
"""The SQLite extension against the export recipe that SQLite users have
without it, end to end, on a database of 1,000,000 accounts: filling the
token of every row. SQLite has no MD5 of its own, so the recipe is the one
a user would run: .mode ascii export, tr, acctoken-batch --null --key, and
.import of the tokens into a table by key; the extension is one UPDATE.
Interleaved, repetition after repetition, each on a fresh copy of the
database; the tokens of both are checked to be the same first.

Usage: bench/sqlite.py [--build DIR] [--rows N] [--repetitions K]
  (defaults: build/release, 1000000 rows, 5 repetitions; Debian's python3)
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time


def make_database(path, rows):
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, identifier TEXT NOT NULL, "
                   "phrase TEXT, token TEXT)")
        db.executemany("INSERT INTO accounts (id, identifier, phrase) VALUES (?, ?, ?)",
                       ((i, f"user{i}" + ("@example.com" if i % 2 == 0 else ""),
                         f"{i * 2654435761 % 4294967296:x}phrase"[:8 + i % 17])
                        for i in range(1, rows + 1)))


def with_extension(database, extension):
    subprocess.run(["sqlite3", database, f".load {extension}",
                    "UPDATE accounts SET token = acctoken(identifier, phrase) "
                    "WHERE phrase IS NOT NULL"], check=True)


def with_export(database, batch, work):
    recipe = f"""set -euo pipefail
sqlite3 {database} ".mode ascii" "SELECT id, identifier, phrase FROM accounts WHERE phrase IS NOT NULL" |
  tr '\\037\\036' '\\0\\0' | {batch} --null --key >{work}/tokens.tsv
sqlite3 {database} "CREATE TABLE tokens (id INTEGER PRIMARY KEY, token TEXT NOT NULL)" \\
  ".mode tabs" ".import {work}/tokens.tsv tokens" \\
  "UPDATE accounts SET token = (SELECT token FROM tokens WHERE tokens.id = accounts.id)" \\
  "DROP TABLE tokens"
"""
    subprocess.run(["bash", "-c", recipe], check=True)


def tokens(database):
    with sqlite3.connect(database) as db:
        return db.execute("SELECT group_concat(token, '') FROM (SELECT token FROM accounts "
                          "ORDER BY id)").fetchone()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    extension = os.path.abspath(os.path.join(args.build, "sqlite", "acctoken"))
    batch = os.path.abspath(os.path.join(args.build, "batch", "acctoken-batch"))
    with tempfile.TemporaryDirectory() as work:
        pristine = os.path.join(work, "pristine.db")
        make_database(pristine, args.rows)
        database = os.path.join(work, "accounts.db")
        answers = []
        for fill in (lambda: with_extension(database, extension),
                     lambda: with_export(database, batch, work)):
            shutil.copy(pristine, database)
            fill()
            answers.append(tokens(database))
        if answers[0] != answers[1] or len(answers[0]) != 64 * args.rows:
            sys.exit("the extension and the export recipe give different tokens")
        print(f"{args.rows:,} rows: the extension and the export recipe agree")
        runs = {"acctoken() in one UPDATE": [], "export, acctoken-batch, import": []}
        for _ in range(args.repetitions):
            for name, fill in (("acctoken() in one UPDATE",
                                lambda: with_extension(database, extension)),
                               ("export, acctoken-batch, import",
                                lambda: with_export(database, batch, work))):
                shutil.copy(pristine, database)
                begin = time.perf_counter()
                fill()
                runs[name].append(time.perf_counter() - begin)
    print(f"{args.repetitions} repetitions, interleaved; seconds, median (min-max):")
    for name, values in runs.items():
        print(f"  {name:32} {statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})")
    a, b = runs.values()
    print(f"  export / extension: {statistics.median(b) / statistics.median(a):.2f} of the medians, "
          f"{statistics.median(y / x for x, y in zip(a, b)):.2f} median of each repetition's")


main()

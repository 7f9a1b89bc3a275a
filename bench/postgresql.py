#!/usr/bin/python3
"""The PostgreSQL extension against the SQL expression a DBA would write
without it, on 1,000,000 rows of a throwaway cluster (tests/database/
servers.py) whose server has the extension installed from the build:

  acctoken(identifier, phrase)
  encode(md5(phrase || CASE WHEN identifier LIKE '%@example.com'
             THEN lower(split_part(identifier, '@', 1)) ELSE lower(identifier)
             END)::bytea, 'hex')

(the expression is wrong past ASCII and the 1023-byte cut; it is here for
its speed). Each is timed as the server reports the execution of
SELECT sum(length(...)) FROM accounts, interleaved with the other and with
a bare scan, repetition after repetition; then the function again with
two parallel workers.

Usage: bench/postgresql.py [--build DIR] [--rows N] [--repetitions K]
  (defaults: build/ci-databases, 1000000 rows, 7 repetitions)
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests", "database"))
from servers import PostgreSQL  # noqa: E402

expression = ("encode(md5(phrase || CASE WHEN identifier LIKE '%@example.com' "
              "THEN lower(split_part(identifier, '@', 1)) ELSE lower(identifier) END)::bytea, "
              "'hex')")
cases = {
    "bare scan": "sum(length(identifier) + length(phrase))",
    "acctoken()": "sum(length(acctoken(identifier, phrase)))",
    "SQL expression": f"sum(length({expression}))",
}
serial = "SET max_parallel_workers_per_gather = 0; "
parallel = ("SET max_parallel_workers_per_gather = 2; SET parallel_setup_cost = 0; "
            "SET parallel_tuple_cost = 0; ")


def psql(server, sql):
    done = subprocess.run([os.path.join(server.bin, "psql"), "-X", "-q", "-At", "-v",
                           "ON_ERROR_STOP=1", "-c", sql], env=server.env(os.environ),
                          capture_output=True)
    if done.returncode != 0:
        sys.exit("psql failed: " + done.stderr.decode())
    return done.stdout.decode()


def execution_ms(server, settings, aggregate):
    plan = psql(server, settings + "EXPLAIN (ANALYZE, TIMING OFF, FORMAT JSON) "
                f"SELECT {aggregate} FROM accounts")
    return json.loads(plan)[0]["Execution Time"]


def summary(values):
    return f"{statistics.median(values):,.0f} ms ({min(values):,.0f}-{max(values):,.0f})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/ci-databases")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repetitions", type=int, default=7)
    args = parser.parse_args()
    with PostgreSQL(os.path.abspath(args.build)) as server:
        server.start("max_parallel_workers_per_gather=2", "shared_buffers=256MB")
        psql(server, "CREATE EXTENSION acctoken")
        # Identifiers of 5 to 14 bytes, half of them home ones; phrases of 8
        # to 24.
        psql(server, "CREATE TABLE accounts AS SELECT i AS id, 'user' || i || "
             "CASE WHEN i % 2 = 0 THEN '@example.com' ELSE '' END AS identifier, "
             "substr(md5(i::text), 1, 8 + i % 17) AS phrase "
             f"FROM generate_series(1, {args.rows}) AS i")
        psql(server, "VACUUM ANALYZE accounts")
        same = psql(server, f"SELECT count(*) FROM accounts WHERE acctoken(identifier, phrase) "
                    f"= {expression}").strip()
        print(f"{args.rows:,} rows; acctoken() and the expression agree on {int(same):,} "
              "(all ASCII, short)")
        for aggregate in cases.values():  # warm the cache
            execution_ms(server, serial, aggregate)
        runs = {name: [] for name in list(cases) + ["acctoken(), 2 workers"]}
        for _ in range(args.repetitions):
            for name, aggregate in cases.items():
                runs[name].append(execution_ms(server, serial, aggregate))
            runs["acctoken(), 2 workers"].append(
                execution_ms(server, parallel, cases["acctoken()"]))
    print(f"{args.repetitions} repetitions, interleaved; execution time, median (min-max):")
    for name, values in runs.items():
        print(f"  {name:24} {summary(values)}")
    paired = statistics.median(e / f for e, f in zip(runs["SQL expression"], runs["acctoken()"]))
    print(f"  expression / acctoken(): {statistics.median(runs['SQL expression']) / statistics.median(runs['acctoken()']):.2f} "
          f"of the medians, {paired:.2f} median of each repetition's")
    scan = statistics.median(runs["bare scan"])
    for name in ("acctoken()", "SQL expression", "acctoken(), 2 workers"):
        per_row = (statistics.median(runs[name]) - (scan if "workers" not in name else 0))
        print(f"  {name}: {per_row * 1000 / args.rows:.3f} us a row"
              + (" over the bare scan" if "workers" not in name else " in all, 2 workers"))


main()

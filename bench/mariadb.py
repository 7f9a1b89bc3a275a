#!/usr/bin/python3
"""The MariaDB loadable function against the SQL expression a DBA would
write without it, on 1,000,000 rows of a throwaway server
(tests/database/servers.py) whose plugin_dir is the build's:

  acctoken(identifier, phrase)
  LOWER(HEX(MD5(CONCAT(phrase, IF(identifier LIKE '%@example.com',
      LOWER(SUBSTRING_INDEX(identifier, '@', 1)), LOWER(identifier))))))

(wrong past ASCII and the 1023-byte cut; here for its speed), each timed
as SELECT SUM(LENGTH(...)) FROM accounts, interleaved with the other and
with a bare scan, repetition after repetition.

Usage: bench/mariadb.py [--build DIR] [--rows N] [--repetitions K]
  (defaults: build/release, 1000000 rows, 7 repetitions)
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests", "database"))
from servers import MariaDB  # noqa: E402

expression = ("LOWER(HEX(MD5(CONCAT(phrase, IF(identifier LIKE '%@example.com', "
              "LOWER(SUBSTRING_INDEX(identifier, '@', 1)), LOWER(identifier))))))")
cases = {
    "bare scan": "SUM(LENGTH(identifier) + LENGTH(phrase))",
    "acctoken()": "SUM(LENGTH(acctoken(identifier, phrase)))",
    "SQL expression": f"SUM(LENGTH({expression}))",
}


def sql(server, statements):
    done = subprocess.run(server.client("--database=bench"), input=statements.encode(),
                          capture_output=True)
    if done.returncode != 0:
        sys.exit("mariadb: " + done.stderr.decode())
    return done.stdout.decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repetitions", type=int, default=7)
    args = parser.parse_args()
    with MariaDB(os.path.abspath(args.build)) as server:
        server.start()
        subprocess.run(server.client("-e", "CREATE DATABASE bench"), check=True)
        sql(server, "CREATE FUNCTION acctoken RETURNS STRING SONAME 'acctoken_udf.so'")
        # The rows from the server's own sequence table.
        sql(server, "CREATE TABLE accounts (id INT PRIMARY KEY, identifier VARCHAR(100), "
            "phrase VARCHAR(100)) ENGINE=InnoDB; "
            "INSERT INTO accounts SELECT seq, CONCAT('user', seq, "
            "IF(seq % 2 = 0, '@example.com', '')), SUBSTRING(MD5(seq), 1, 8 + seq % 17) "
            f"FROM seq_1_to_{args.rows}")
        same = sql(server, f"SELECT COUNT(*) FROM accounts WHERE acctoken(identifier, phrase) "
                   f"= {expression}").strip()
        print(f"{args.rows:,} rows; acctoken() and the expression agree on {int(same):,}")
        runs = {name: [] for name in cases}
        for _ in range(args.repetitions):
            for name, aggregate in cases.items():
                begin = time.perf_counter()
                sql(server, f"SELECT {aggregate} FROM accounts")
                runs[name].append(time.perf_counter() - begin)
    print(f"{args.repetitions} repetitions, interleaved; seconds, median (min-max):")
    for name, values in runs.items():
        print(f"  {name:16} {statistics.median(values):.3f} ({min(values):.3f}-{max(values):.3f})")
    a, e, s = runs["acctoken()"], runs["SQL expression"], runs["bare scan"]
    print(f"  expression / acctoken(): {statistics.median(e) / statistics.median(a):.2f} of the "
          f"medians, {statistics.median(y / x for x, y in zip(a, e)):.2f} median of each "
          "repetition's")
    for name in ("acctoken()", "SQL expression"):
        per_row = (statistics.median(runs[name]) - statistics.median(s)) * 1e6 / args.rows
        print(f"  {name}: {per_row:.3f} us a row over the bare scan")


main()

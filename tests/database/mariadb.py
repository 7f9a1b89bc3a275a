#!/usr/bin/python3
"""The MariaDB loadable function's tests, against a throwaway server
(servers.py) whose plugin_dir is the build's mariadb/ folder: the token of
each case through VARBINARY and utf8mb4 columns against acctoken's, an
UPDATE of a table, NULL, the refusals, and several connections calling it
at once with every token right. When the server cannot be started, the
test says so and fails.

Usage: tests/database/mariadb.py [--build DIR]   (default build/ci-databases)
"""
import argparse
import os
import subprocess
import sys

from cases import cases, check, token
from servers import MariaDB

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(os.path.dirname(here))


def sql(server, statements, expect_failure=False):
    done = subprocess.run(server.client("--database=accounts"), input=statements.encode(),
                          capture_output=True)
    if (done.returncode != 0) != expect_failure:
        sys.exit(f"mariadb: {statements[:200]}\n" + done.stderr.decode())
    return done.stdout.decode() if not expect_failure else done.stderr.decode()


def hex_of(data):
    return "X'" + data.hex() + "'"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(top, "build", "ci-databases"))
    build = os.path.abspath(parser.parse_args().build)
    rows = cases(build)
    expected = [(what, token(build, i, p)) for what, i, p, _ in rows]
    with MariaDB(build) as server:
        server.start()
        subprocess.run(server.client("-e", "CREATE DATABASE accounts"), check=True)
        sql(server, "CREATE FUNCTION acctoken RETURNS STRING SONAME 'acctoken_udf.so'")
        sql(server, "CREATE TABLE binary_accounts (id INT PRIMARY KEY, "
            "identifier VARBINARY(2000), phrase VARBINARY(2000)); "
            "CREATE TABLE text_accounts (id INT PRIMARY KEY, "
            "identifier VARCHAR(2000) CHARACTER SET utf8mb4, "
            "phrase VARCHAR(2000) CHARACTER SET utf8mb4, token CHAR(64))")
        sql(server, "; ".join(
            f"INSERT INTO binary_accounts VALUES ({n}, {hex_of(i)}, {hex_of(p)})"
            for n, (_, i, p, _) in enumerate(rows)))
        sql(server, "; ".join(
            f"INSERT INTO text_accounts (id, identifier, phrase) VALUES ({n}, "
            f"CONVERT({hex_of(i)} USING utf8mb4), CONVERT({hex_of(p)} USING utf8mb4))"
            for n, (_, i, p, utf8) in enumerate(rows) if utf8))

        got = sql(server, "SELECT id, acctoken(identifier, phrase) FROM binary_accounts "
                  "ORDER BY id").split()
        check("MariaDB, VARBINARY", [(rows[int(n)][0], t) for n, t in zip(got[::2], got[1::2])],
              expected)
        sql(server, "UPDATE text_accounts SET token = acctoken(identifier, phrase) "
            "WHERE phrase IS NOT NULL")
        got = sql(server, "SELECT id, token FROM text_accounts ORDER BY id").split()
        check("MariaDB, utf8mb4, UPDATE", [(rows[int(n)][0], t) for n, t in
                                           zip(got[::2], got[1::2])],
              [expected[n] for n, row in enumerate(rows) if row[3]])

        nulls = sql(server, "SELECT acctoken(NULL, 'pw') IS NULL, acctoken('a', NULL) IS NULL, "
                    "acctoken(X'610062', 'pw') IS NULL, acctoken('a', X'700077') IS NULL").split()
        if nulls != ["1", "1", "1", "1"]:
            sys.exit(f"MariaDB: NULL or a NUL byte gives a token: {nulls}")
        for arguments in ("'alice'", "'alice', 'pw', 'x'"):
            error = sql(server, f"SELECT acctoken({arguments})", expect_failure=True)
            if "acctoken() takes two arguments: identifier, phrase" not in error:
                sys.exit(f"MariaDB: acctoken({arguments}): {error}")
        print("MariaDB: NULL gives NULL, a NUL byte NULL and never a token; "
              "a wrong argument count is refused, naming the function")

        # Several connections at once over many rows, every token right:
        # their expected tokens from acctoken-batch.
        count = 20000
        records = b"".join(b"%d\tuser%d%s\tphrase %d\n" % (
            n, n, b"@" + rows[1][1].split(b"@")[1] if n % 2 else b"", n) for n in range(count))
        batch = subprocess.run([os.path.join(build, "batch", "acctoken-batch"), "--key"],
                               input=records, capture_output=True, check=True).stdout
        sql(server, "CREATE TABLE many (id INT PRIMARY KEY, identifier VARCHAR(100), "
            "phrase VARCHAR(100), expected CHAR(64))")
        values = []
        for record, line in zip(records.decode().splitlines(), batch.decode().splitlines()):
            key, identifier, phrase = record.split("\t")
            values.append(f"({key}, '{identifier}', '{phrase}', '{line.split()[1]}')")
        sql(server, "INSERT INTO many VALUES " + ", ".join(values))
        query = ("SELECT COUNT(*) FROM many WHERE acctoken(identifier, phrase) = expected; "
                 "SELECT COUNT(*) FROM many WHERE acctoken(identifier, phrase) = expected")
        clients = [subprocess.Popen(server.client("--database=accounts", "-e", query),
                                    stdout=subprocess.PIPE) for _ in range(4)]
        answers = [client.communicate()[0].decode().split() for client in clients]
        if any(answer != [str(count)] * 2 for answer in answers) or any(
                client.returncode != 0 for client in clients):
            sys.exit(f"MariaDB: connections at once: {answers}")
        print(f"MariaDB: 4 connections at once, {count:,} rows twice each, every token right")

        sql(server, "DROP FUNCTION acctoken")
        error = sql(server, "SELECT acctoken('a', 'b')", expect_failure=True)
        if "FUNCTION accounts.acctoken does not exist" not in error:
            sys.exit(f"MariaDB: after DROP FUNCTION: {error}")
        print("MariaDB: DROP FUNCTION removes it")


if __name__ == "__main__":
    main()

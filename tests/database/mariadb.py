#!/usr/bin/python3
"""The MariaDB loadable function's tests, against a throwaway server
(servers.py) whose plugin_dir is the build's mariadb/ folder: the token of
each case through VARBINARY and utf8mb4 columns against acctoken's, an
UPDATE of a table, NULL, the refusals, numbers taken as their text, a
column made from its result holding a whole token, an UPDATE in either
order over rows
with a NUL byte in the middle (NULL for those rows alone), several
connections calling it at once with every token right, and the grant an
ordinary user needs to create it. When the server cannot be started, the
test says so and fails.

Usage: tests/database/mariadb.py [--build DIR]   (default build/ci-databases)
"""
import argparse
import os
import subprocess
import sys

from cases import cases, check, home_domain, token, verify_cases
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


def accounts(build, count):
    """(identifier, phrase, token) of count plain accounts, every other one
    in the home domain: their tokens from acctoken-batch."""
    at = b"@" + home_domain(build).encode()
    records = [(b"user%d%s" % (n, at if n % 2 else b""), b"phrase %d" % n) for n in range(count)]
    batch = subprocess.run([os.path.join(build, "batch", "acctoken-batch")],
                           input=b"".join(i + b"\t" + p + b"\n" for i, p in records),
                           capture_output=True, check=True).stdout.decode().split()
    return [(i, p, t) for (i, p), t in zip(records, batch)]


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
        # A number is taken as the text the server writes it as, as acctoken
        # would be given it, not as the bytes of its binary value.
        numbers = [("'alice', 1234", b"alice", b"1234"), ("'alice', 12.5", b"alice", b"12.5"),
                   ("1234, 'pw'", b"1234", b"pw"), ("-7, 0", b"-7", b"0")]
        got = sql(server, "SELECT " + ", ".join(f"acctoken({a})" for a, _, _ in numbers)).split()
        want = [token(build, i, p) for _, i, p in numbers]
        if got != want:
            sys.exit(f"MariaDB: numbers as arguments: {got}, not {want}")
        # The result is declared as long as a token: a column made from it
        # holds it whole.
        sql(server, "CREATE TABLE made AS SELECT acctoken('alice', 'pw') AS token")
        made = sql(server, "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS "
                   "WHERE TABLE_SCHEMA = 'accounts' AND TABLE_NAME = 'made'; "
                   "SELECT token FROM made").split()
        if made != ["64", token(build, b"alice", b"pw")]:
            sys.exit(f"MariaDB: CREATE TABLE ... SELECT acctoken(): {made}")
        print("MariaDB: numbers are taken as their text; a column made from it holds 64 "
              "characters")
        for arguments in ("'alice'", "'alice', 'pw', 'x'"):
            error = sql(server, f"SELECT acctoken({arguments})", expect_failure=True)
            if "acctoken() takes two arguments: identifier, phrase" not in error:
                sys.exit(f"MariaDB: acctoken({arguments}): {error}")
        print("MariaDB: NULL gives NULL, a NUL byte NULL and never a token; "
              "a wrong argument count is refused, naming the function")

        # A NUL byte costs its own row alone: the rows after it in the
        # scan, in either order, keep their tokens.
        nul_rows = {150: (None, b"phr\0ase"), 210: (b"us\0er", None)}
        records = accounts(build, 300)
        sql(server, "CREATE TABLE nul_rows (id INT PRIMARY KEY, identifier VARBINARY(100), "
            "phrase VARBINARY(100), token CHAR(64))")
        sql(server, "INSERT INTO nul_rows (id, identifier, phrase) VALUES " + ", ".join(
            f"({n}, {hex_of(nul_rows.get(n, (i, p))[0] or i)}, "
            f"{hex_of(nul_rows.get(n, (i, p))[1] or p)})"
            for n, (i, p, _) in enumerate(records)))
        for order in ("ASC", "DESC"):
            sql(server, "UPDATE nul_rows SET token = NULL; UPDATE nul_rows SET token = "
                f"acctoken(identifier, phrase) ORDER BY id {order}")
            got = dict(line.split("\t") for line in
                       sql(server, "SELECT id, token FROM nul_rows").splitlines())
            wrong = [n for n, (_, _, right) in enumerate(records)
                     if got[str(n)] != ("NULL" if n in nul_rows else right)]
            if wrong or len(got) != len(records):
                sys.exit(f"MariaDB: UPDATE ... ORDER BY id {order} over NUL rows: wrong ids {wrong}")
        print(f"MariaDB: {len(records)} rows updated in both orders, the {len(nul_rows)} with a "
              "NUL byte NULL, every other one its token")

        # Several connections at once over many rows, every token right.
        count = 20000
        records = accounts(build, count)
        sql(server, "CREATE TABLE many (id INT PRIMARY KEY, identifier VARCHAR(100), "
            "phrase VARCHAR(100), expected CHAR(64))")
        sql(server, "INSERT INTO many VALUES " + ", ".join(
            f"({n}, '{i.decode()}', '{p.decode()}', '{t}')" for n, (i, p, t) in enumerate(records)))
        query = ("SELECT COUNT(*) FROM many WHERE acctoken(identifier, phrase) = expected; "
                 "SELECT COUNT(*) FROM many WHERE acctoken(identifier, phrase) = expected")
        clients = [subprocess.Popen(server.client("--database=accounts", "-e", query),
                                    stdout=subprocess.PIPE) for _ in range(4)]
        answers = [client.communicate()[0].decode().split() for client in clients]
        if any(answer != [str(count)] * 2 for answer in answers) or any(
                client.returncode != 0 for client in clients):
            sys.exit(f"MariaDB: connections at once: {answers}")
        print(f"MariaDB: 4 connections at once, {count:,} rows twice each, every token right")

        # A login's check: 1 or 0, no stored token by the two-argument call,
        # NULL for a stored value that is no token or a NUL byte.
        sql(server, "CREATE FUNCTION acctoken_verify RETURNS INTEGER SONAME 'acctoken_udf.so'")
        cases_ = verify_cases(build)
        got = sql(server, "; ".join(
            f"SELECT acctoken_verify({hex_of(i)}, {hex_of(p)}"
            + ("" if stored is None else f", {hex_of(stored.encode())}") + ")"
            for _, i, p, stored, _ in cases_)).split()
        expected = ["NULL" if answer in ("not a token", "NUL") else str(int(answer))
                    for *_, answer in cases_]
        wrong = [what for (what, *_), g, e in zip(cases_, got, expected) if g != e]
        if wrong or len(got) != len(expected):
            sys.exit(f"MariaDB acctoken_verify: wrong answers for {wrong}: {got}")
        # A stored value that is no token costs its own row alone, in either
        # order of the scan.
        records = accounts(build, 300)
        bad = {40: "0" * 63, 260: "A" * 64}
        sql(server, "CREATE TABLE logins (id INT PRIMARY KEY, identifier VARBINARY(100), "
            "phrase VARBINARY(100), token VARCHAR(100), answer INT)")
        sql(server, "INSERT INTO logins (id, identifier, phrase, token) VALUES " + ", ".join(
            f"({n}, {hex_of(i)}, {hex_of(p)}, '{bad.get(n, t)}')"
            for n, (i, p, t) in enumerate(records)))
        for order in ("ASC", "DESC"):
            sql(server, "UPDATE logins SET answer = NULL; UPDATE logins SET answer = "
                f"acctoken_verify(identifier, phrase, token) ORDER BY id {order}")
            answers = dict(line.split("\t") for line in
                           sql(server, "SELECT id, answer FROM logins").splitlines())
            wrong = [n for n in range(len(records))
                     if answers[str(n)] != ("NULL" if n in bad else "1")]
            if wrong:
                sys.exit(f"MariaDB: acctoken_verify ORDER BY id {order}: wrong ids {wrong}")
        sql(server, "DROP FUNCTION acctoken_verify")
        print(f"MariaDB: acctoken_verify answers all {len(cases_)} cases; a stored value that "
              "is no token NULL for its row alone, in both orders")

        sql(server, "DROP FUNCTION acctoken")
        error = sql(server, "SELECT acctoken('a', 'b')", expect_failure=True)
        if "FUNCTION accounts.acctoken does not exist" not in error:
            sys.exit(f"MariaDB: after DROP FUNCTION: {error}")
        print("MariaDB: DROP FUNCTION removes it")

        # An ordinary user may neither create nor drop it until granted what
        # the README names.
        sql(server, "CREATE USER acctoken_admin@localhost; "
            "GRANT ALL ON accounts.* TO acctoken_admin@localhost")
        admin = server.client("--database=accounts", user="acctoken_admin")
        create = "CREATE FUNCTION acctoken RETURNS STRING SONAME 'acctoken_udf.so'"
        done = subprocess.run(admin, input=create.encode(), capture_output=True)
        if done.returncode == 0 or b"Access denied" not in done.stderr:
            sys.exit(f"MariaDB: an ordinary user's CREATE FUNCTION: {done.stderr.decode()}")
        sql(server, "GRANT INSERT, DELETE ON mysql.* TO acctoken_admin@localhost")
        done = subprocess.run(admin, input=f"{create}; DROP FUNCTION acctoken".encode(),
                              capture_output=True)
        if done.returncode != 0:
            sys.exit(f"MariaDB: CREATE and DROP FUNCTION after the grant: {done.stderr.decode()}")
        print("MariaDB: an ordinary user creates and drops it only with INSERT and DELETE on "
              "mysql.*")


if __name__ == "__main__":
    main()

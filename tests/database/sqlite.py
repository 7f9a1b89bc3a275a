#!/usr/bin/python3
"""The SQLite extension's tests, through Debian's python3 (its sqlite3
module loads extensions) and the sqlite3 shell: the token of each case as
TEXT and as BLOB against acctoken's, also in UTF-16 databases; NULL, the
refusals of a NUL byte and of a wrong argument count; an index and a
generated column on acctoken(identifier, phrase), which only a
deterministic function may serve; and a view and a trigger with
trusted_schema off, which only an innocuous one may.

Usage: tests/database/sqlite.py [--build DIR]   (default build/ci-databases)
"""
import argparse
import os
import sqlite3
import subprocess
import sys
import tempfile

from cases import cases, check, token, verify_cases

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(os.path.dirname(here))


def expect_error(db, sql, message, what):
    try:
        db.execute(sql).fetchall()
    except sqlite3.Error as error:
        if str(error) != message:
            sys.exit(f"{what}: the error says {str(error)!r}, not {message!r}")
        return
    sys.exit(f"{what}: no error")


def db_sql(sql, arguments):
    """sql with its arguments written in, as expect_error takes it: texts
    as blobs, so that any byte may be in them."""
    for argument in arguments:
        data = argument.encode() if isinstance(argument, str) else argument
        sql = sql.replace("?", f"x'{data.hex()}'" if isinstance(argument, bytes) else
                          f"CAST(x'{data.hex()}' AS TEXT)", 1)
    return sql


def connect(extension, encoding=None):
    """A database in memory with the extension loaded, in that encoding."""
    db = sqlite3.connect(":memory:")
    if encoding:
        db.execute(f"PRAGMA encoding = '{encoding}'")
    db.enable_load_extension(True)
    db.load_extension(extension)  # finds sqlite3_acctoken_init by itself
    db.enable_load_extension(False)
    return db


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(top, "build", "ci-databases"))
    build = os.path.abspath(parser.parse_args().build)
    extension = os.path.join(build, "sqlite", "acctoken")
    rows = cases(build)
    expected = [(what, token(build, i, p)) for what, i, p, _ in rows]

    db = connect(extension)
    as_blobs = [(what, db.execute("SELECT acctoken(?, ?)", (i, p)).fetchone()[0])
                for what, i, p, _ in rows]
    check("SQLite, BLOB arguments", as_blobs, expected)
    as_text = [(what, db.execute("SELECT acctoken(CAST(? AS TEXT), CAST(? AS TEXT))",
                                 (i, p)).fetchone()[0]) for what, i, p, _ in rows]
    check("SQLite, TEXT arguments", as_text, expected)
    db.execute("CREATE TABLE accounts (id INTEGER PRIMARY KEY, identifier TEXT, "
                        "phrase TEXT)")
    for n, (_, i, p, utf8) in enumerate(rows):
        if utf8:
            db.execute("INSERT INTO accounts VALUES (?, ?, ?)", (n, i.decode(), p.decode()))
    from_table = db.execute("SELECT id, acctoken(identifier, phrase) FROM accounts ORDER BY id")
    check("SQLite, TEXT columns", [(rows[n][0], t) for n, t in from_table],
          [expected[n] for n, row in enumerate(rows) if row[3]])

    nulls = db.execute("SELECT acctoken(NULL, 'pw') IS NULL, acctoken('alice', NULL) IS NULL, "
                       "acctoken(NULL, NULL) IS NULL").fetchone()
    if nulls != (1, 1, 1):
        sys.exit(f"SQLite: NULL in does not give NULL: {nulls}")
    expect_error(db, "SELECT acctoken(x'616c00', 'pw')",
                 "acctoken: the identifier holds a NUL byte", "a NUL in the identifier")
    expect_error(db, "SELECT acctoken('alice', x'7365637265740073')",
                 "acctoken: the phrase holds a NUL byte", "a NUL in the phrase")
    expect_error(db, "SELECT acctoken('alice')",
                 "wrong number of arguments to function acctoken()", "one argument")
    expect_error(db, "SELECT acctoken('alice', 'pw', 'x')",
                 "wrong number of arguments to function acctoken()", "three arguments")
    print("SQLite: NULL gives NULL; NUL bytes and wrong argument counts are refused")

    # One row with a NUL byte in the middle of a table fails the whole
    # UPDATE, whichever way it is scanned (the first one met names its
    # argument), and no row is changed. Without a key of their own, the
    # tables are scanned in the order their rows were inserted.
    nul_rows = {150: (None, b"phr\0ase"), 210: (b"us\0er", None)}
    for table, order, first in (("nul_rows_up", range(300), "phrase"),
                                ("nul_rows_down", range(299, -1, -1), "identifier")):
        db.execute(f"CREATE TABLE {table} (id INTEGER, identifier BLOB, phrase BLOB, token TEXT)")
        db.executemany(f"INSERT INTO {table} VALUES (?, ?, ?, 'none')", [
            (n, nul_rows.get(n, (None, None))[0] or b"user%d" % n,
             nul_rows.get(n, (None, None))[1] or b"phrase %d" % n) for n in order])
        expect_error(db, f"UPDATE {table} SET token = acctoken(identifier, phrase)",
                     f"acctoken: the {first} holds a NUL byte", f"UPDATE of {table}")
        unchanged = db.execute(f"SELECT count(*) FROM {table} WHERE token = 'none'").fetchone()
        if unchanged != (300,):
            sys.exit(f"SQLite: a failed UPDATE of {table} changed rows: {unchanged}")
    print("SQLite: a NUL byte in one of 300 rows fails the UPDATE in either order, "
          "and no row changes")

    db.execute("CREATE INDEX accounts_by_token ON accounts (acctoken(identifier, phrase))")
    db.execute("ALTER TABLE accounts ADD COLUMN token TEXT "
               "GENERATED ALWAYS AS (acctoken(identifier, phrase)) VIRTUAL")
    readme = expected[0][1]
    found = db.execute("SELECT id FROM accounts WHERE acctoken(identifier, phrase) = ?",
                       (readme,)).fetchall()
    plan = " ".join(r[-1] for r in db.execute(
        "EXPLAIN QUERY PLAN SELECT id FROM accounts WHERE acctoken(identifier, phrase) = ?",
        (readme,)))
    generated = db.execute("SELECT token FROM accounts WHERE id = 0").fetchone()[0]
    if found != [(0,)] or "accounts_by_token" not in plan or generated != readme:
        sys.exit(f"SQLite: index or generated column: {found}, {plan!r}, {generated}")
    print("SQLite: an index and a generated column on acctoken(identifier, phrase)")

    # With trusted_schema off, as hardened applications set it, only an
    # innocuous function may serve in a view or a trigger.
    hardened = connect(extension)
    hardened.execute("PRAGMA trusted_schema = OFF")
    hardened.execute("CREATE TABLE accounts (identifier TEXT, phrase TEXT)")
    hardened.execute("CREATE TABLE made (token TEXT)")
    hardened.execute("CREATE VIEW tokens AS SELECT acctoken(identifier, phrase) AS token "
                     "FROM accounts")
    hardened.execute("CREATE TRIGGER new_account AFTER INSERT ON accounts BEGIN "
                     "INSERT INTO made VALUES (acctoken(new.identifier, new.phrase)); END")
    hardened.execute("INSERT INTO accounts VALUES ('Alice@example.com', "
                     "'correct horse battery staple')")
    seen = (hardened.execute("SELECT token FROM tokens").fetchall(),
            hardened.execute("SELECT token FROM made").fetchall())
    readme_pair = token(build, b"Alice@example.com", b"correct horse battery staple")
    if seen != ([(readme_pair,)], [(readme_pair,)]):
        sys.exit(f"SQLite: with trusted_schema off, a view and a trigger gave {seen}")
    print("SQLite: with trusted_schema off, a view and a trigger call it")

    # In a database that keeps its text as UTF-16, a TEXT's token is that of
    # its UTF-8 bytes, as everywhere else.
    for encoding in ("UTF-16le", "UTF-16be"):
        wide = connect(extension, encoding)
        wide.execute("CREATE TABLE accounts (identifier TEXT, phrase TEXT)")
        if wide.execute("PRAGMA encoding").fetchone()[0] != encoding:
            sys.exit(f"SQLite: the database is not {encoding}")
        texts = [(what, i.decode(), p.decode()) for what, i, p, utf8 in rows if utf8]
        wide.executemany("INSERT INTO accounts VALUES (?, ?)", [(i, p) for _, i, p in texts])
        got = wide.execute("SELECT acctoken(identifier, phrase) FROM accounts").fetchall()
        check(f"SQLite, TEXT in a {encoding} database",
              [(what, t) for (what, _, _), (t,) in zip(texts, got)],
              [expected[n] for n, row in enumerate(rows) if row[3]])

    # A login's check: the stored token as TEXT, no stored token by the
    # two-argument call, a stored value that is no token failing the
    # statement as a NUL byte does.
    for what, i, p, stored, answer in verify_cases(build):
        sql, arguments = (("SELECT acctoken_verify(?, ?)", (i, p)) if stored is None else
                          ("SELECT acctoken_verify(?, ?, ?)", (i, p, stored)))
        if answer in ("not a token", "NUL"):
            message = ("acctoken: the token is not 64 characters 0-9 and a-f"
                       if answer == "not a token" else
                       f"acctoken: the {'identifier' if 'identifier' in what else 'phrase'} "
                       "holds a NUL byte")
            expect_error(db, db_sql(sql, arguments), message, what)
            continue
        got = db.execute(sql, arguments).fetchone()[0]
        if got != int(answer):
            sys.exit(f"SQLite acctoken_verify, {what}: {got}, not {int(answer)}")
    nulls = db.execute("SELECT acctoken_verify(NULL, 'pw', 'x') IS NULL, "
                       "acctoken_verify('alice', 'pw', NULL) IS NULL, "
                       "acctoken_verify('alice', NULL) IS NULL").fetchone()
    if nulls != (1, 1, 1):
        sys.exit(f"SQLite acctoken_verify: NULL in does not give NULL: {nulls}")
    print(f"SQLite: acctoken_verify answers all {len(verify_cases(build))} cases; NULL gives NULL")

    # The sqlite3 shell's .load finds it by the same name.
    shell = subprocess.run(["sqlite3", ":memory:", f".load {extension}",
                            "SELECT acctoken('Alice@example.com', "
                            "'correct horse battery staple')"], capture_output=True)
    if shell.returncode != 0 or shell.stdout.decode().strip() != readme:
        sys.exit("sqlite3 .load: " + shell.stdout.decode() + shell.stderr.decode())
    print("sqlite3 shell: .load and the README's token")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Runs the database recipes of the README and docs/databases.md, as they
stand there, over the awkward rows of rows.txt: the functions inside
PostgreSQL (its extension
installed from the build), SQLite (Debian's sqlite3 shell and python3) and
MariaDB, then the export recipes for where no function can be installed,
against a real PostgreSQL and the real sqlite3, and a spreadsheet's export.
Every token, stored by the function or loaded back by key, is compared with
what acctoken prints for the same two byte strings; the recipes' own check
queries must find no wrong row.

The servers are throwaway ones (servers.py). When one cannot be started,
the test says so and fails: it never skips.

Usage: tests/database/recipes.py [--build DIR]   (default build/ci-databases)
"""
import argparse
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

from servers import MariaDB, PostgreSQL

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(os.path.dirname(here))


def unescape(field):
    """The bytes that a field of rows.txt stands for."""
    out = bytearray()
    i = 0
    raw = field.encode()
    while i < len(raw):
        if raw[i:i + 1] != b"\\":
            out += raw[i:i + 1]
            i += 1
        elif raw[i + 1:i + 2] == b"x":
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        else:
            out += {b"t": b"\t", b"n": b"\n", b"r": b"\r", b"\\": b"\\"}[raw[i + 1:i + 2]]
            i += 2
    return bytes(out)


def load_rows():
    """(id, identifier, phrase or None) for each row of rows.txt."""
    rows = []
    with open(os.path.join(here, "rows.txt"), encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if not line or line.startswith("#"):
                continue
            columns = line.split("\t")
            phrase = unescape(columns[2]) if len(columns) > 2 else None
            rows.append((int(columns[0]), unescape(columns[1]), phrase))
    return rows


def recipe(title, language="sh"):
    """The one block of the language, in the README or docs/databases.md,
    whose first line starts with its comment mark and title."""
    mark = "--" if language == "sql" else "#"
    blocks = []
    for page in ("README.md", os.path.join("docs", "databases.md")):
        with open(os.path.join(top, page), encoding="utf-8") as f:
            blocks += re.findall(rf"```{language}\n(.*?)```", f.read(), re.S)
    found = [block for block in blocks if block.startswith(f"{mark} {title}")]
    if len(found) != 1:
        sys.exit(f"no single {language} recipe starting '{mark} {title}' in the README and "
                 "docs/databases.md")
    return found[0]


# Where the README loads the SQLite extension from, once installed.
installed_sqlite = "/usr/lib/x86_64-linux-gnu/sqlite3/acctoken"


def with_build(text, build):
    """A recipe that loads the SQLite extension from the build instead."""
    if installed_sqlite not in text:
        sys.exit(f"the SQLite recipe no longer loads {installed_sqlite}")
    return text.replace(installed_sqlite, os.path.join(build, "sqlite", "acctoken"))


def expected_tokens(build, rows):
    """What acctoken prints for each row with a phrase, by id."""
    tokens = {}
    for id_, identifier, phrase in rows:
        if phrase is not None:
            done = subprocess.run([os.path.join(build, "token", "acctoken"), identifier, phrase],
                                  capture_output=True)
            if done.returncode != 1 or len(done.stdout) != 64:
                sys.exit(f"acctoken failed for row {id_}")
            tokens[id_] = done.stdout.decode()
    return tokens


def run_recipe(title, folder, env, text=None):
    """Runs an sh recipe; what it printed."""
    done = subprocess.run(["bash", "-c", text or recipe(title)], cwd=folder, env=env,
                          capture_output=True)
    if done.returncode != 0:
        sys.exit(f"{title} recipe failed with status {done.returncode}:\n"
                 + done.stderr.decode(errors="replace"))
    return done.stdout.decode()


def stored(title, loaded, expected, rows):
    """loaded: (id, token or None) of every row, as the function stored them."""
    got = {int(id_): token for id_, token in loaded}
    phrases = {id_: phrase for id_, _, phrase in rows}
    wrong = [id_ for id_ in phrases if got.get(id_) != expected.get(id_)]
    if wrong or len(got) != len(rows):
        sys.exit(f"{title}: wrong tokens for ids {wrong}")
    print(f"{title}: {len(expected)} tokens right, and no token for a NULL phrase")


def compare(title, loaded, expected):
    """loaded: (id, token) rows read back from the database after the recipe."""
    got = {int(id_): token for id_, token in loaded}
    wrong = [id_ for id_ in expected if got.get(id_) != expected[id_]]
    extra = sorted(set(got) - set(expected))
    if wrong or extra or len(loaded) != len(expected):
        sys.exit(f"{title}: wrong or missing tokens for ids {wrong}, unexpected ids {extra}")
    print(f"{title}: {len(expected)} of {len(expected)} tokens right, loaded back by key")


def psql(env, *args, stdin=None):
    done = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", *args], env=env,
                          input=stdin, capture_output=True)
    if done.returncode != 0:
        sys.exit("psql failed: " + done.stderr.decode(errors="replace"))
    return done.stdout


def csv_field(value):
    """A CSV field that PostgreSQL reads back as exactly these bytes, or NULL."""
    if value is None:
        return b""
    return b'"' + value.replace(b'"', b'""') + b'"'


def test_postgresql(rows, expected, env, work, build):
    with PostgreSQL(build) as server:
        server.start()
        env = server.env(env)
        psql(env, "-c", "CREATE TABLE accounts (id integer PRIMARY KEY, identifier text NOT NULL,"
                        " phrase text, token text); CREATE TABLE tokens (id integer PRIMARY KEY,"
                        " token text NOT NULL)")
        data = b"".join(b",".join([str(id_).encode(), csv_field(identifier), csv_field(phrase),
                                   b""]) + b"\n" for id_, identifier, phrase in rows)
        psql(env, "-c", "\\copy accounts FROM STDIN WITH (FORMAT csv)", stdin=data)
        kept = psql(env, "-At", "-z", "-0", "-c", "SELECT identifier, phrase FROM accounts"
                                                  " WHERE phrase IS NOT NULL ORDER BY id")
        if kept.split(b"\0")[:-1] != [f for r in rows if r[2] is not None for f in r[1:]]:
            sys.exit("PostgreSQL did not store the rows' bytes as they are")

        # The function, as a user who is not a superuser would install it.
        psql(env, "-c", "CREATE ROLE owner; GRANT CREATE ON DATABASE postgres TO owner;"
                        " GRANT CREATE ON SCHEMA public TO owner; ALTER TABLE accounts OWNER TO owner")
        wrong = psql(env, "-At", "-c", "SET ROLE owner", "-f", "-",
                     stdin=recipe("PostgreSQL:", "sql").encode())
        if wrong.strip():
            sys.exit(f"PostgreSQL: the recipe's check found wrong rows: {wrong}")
        loaded = psql(env, "-At", "-F", "\t", "-c", "SELECT id, token FROM accounts")
        stored("PostgreSQL, acctoken()",
               [(i, t or None) for i, t in (line.split("\t") for line in
                                            loaded.decode().splitlines())], expected, rows)

        run_recipe("PostgreSQL export", work, env)
        loaded = psql(env, "-At", "-F", "\t", "-c",
                      "SELECT a.id, t.token FROM accounts a JOIN tokens t USING (id)")
        compare("PostgreSQL export", [line.split("\t") for line in loaded.decode().splitlines()],
                expected)


def sqlite_accounts(database, rows):
    with sqlite3.connect(database) as db:
        db.execute("CREATE TABLE accounts (id integer PRIMARY KEY, identifier text NOT NULL,"
                   " phrase text, token text)")
        db.execute("CREATE TABLE tokens (id integer PRIMARY KEY, token text NOT NULL)")
        db.executemany("INSERT INTO accounts (id, identifier, phrase) VALUES (?, ?, ?)",
                       [(i, a.decode(), None if p is None else p.decode()) for i, a, p in rows])


def sqlite_tokens(database):
    with sqlite3.connect(database) as db:
        return db.execute("SELECT id, token FROM accounts").fetchall()


def test_sqlite(rows, expected, env, work, build):
    database = os.path.join(work, "accounts.db")
    sqlite_accounts(database, rows)
    wrong = run_recipe("SQLite:", work, env, with_build(recipe("SQLite:"), build))
    if wrong.strip() != "0":
        sys.exit(f"SQLite: the recipe's check counts {wrong.strip()} wrong rows")
    stored("SQLite, acctoken()", sqlite_tokens(database), expected, rows)

    os.remove(database)
    sqlite_accounts(database, rows)
    done = subprocess.run(["/usr/bin/python3", "-c",
                           with_build(recipe("SQLite from Python", "python"), build)],
                          cwd=work, capture_output=True)
    if done.returncode != 0:
        sys.exit("SQLite from Python failed:\n" + done.stderr.decode())
    stored("SQLite from Python, acctoken()", sqlite_tokens(database), expected, rows)

    os.remove(database)
    sqlite_accounts(database, rows)
    run_recipe("SQLite export", work, env)
    loaded = subprocess.run(["sqlite3", "-separator", "\t", database,
                             "SELECT a.id, t.token FROM accounts a JOIN tokens t USING (id)"],
                            capture_output=True, check=True).stdout.decode()
    compare("SQLite export", [line.split("\t") for line in loaded.splitlines()], expected)


def test_mariadb(rows, expected, env, work, build):
    def hex_of(data):
        return "NULL" if data is None else f"CONVERT(X'{data.hex()}' USING utf8mb4)"

    def sql(statements):
        done = subprocess.run(server.client("--database=accounts"), input=statements.encode(),
                              capture_output=True)
        if done.returncode != 0:
            sys.exit("mariadb: " + done.stderr.decode())
        return done.stdout.decode()

    with MariaDB(build) as server:
        server.start()
        subprocess.run(server.client("-e", "CREATE DATABASE accounts"), check=True)
        sql("CREATE TABLE accounts (id integer PRIMARY KEY, identifier VARCHAR(2000) CHARACTER"
            " SET utf8mb4 NOT NULL, phrase VARCHAR(2000) CHARACTER SET utf8mb4, token CHAR(64))")
        # A phrase with a NUL byte has no token: MariaDB leaves that row
        # alone without a token, and the recipe's check must name it.
        nul = max(r[0] for r in rows) + 1
        rows = rows + [(nul, b"nul", b"ph\0rase")]
        sql("; ".join(f"INSERT INTO accounts (id, identifier, phrase) VALUES ({i}, {hex_of(a)},"
                      f" {hex_of(p)})" for i, a, p in rows))
        wrong = sql(recipe("MariaDB:", "sql"))
        if wrong.split() != [str(nul)]:
            sys.exit(f"MariaDB: the recipe's check found {wrong.split()}, not the NUL row {nul}")
        loaded = [line.split("\t") for line in sql("SELECT id, token FROM accounts").splitlines()]
        stored("MariaDB, acctoken()", [(i, None if t == "NULL" else t) for i, t in loaded],
               expected, rows)
        print(f"MariaDB: the recipe's check names the row with a NUL byte, {nul}, alone")


def test_spreadsheet(rows, expected, env, work, build):
    """The rows that a spreadsheet cell can hold: no TAB, CR or LF."""
    fit = [r for r in rows if r[2] is not None
           and not any(c in r[1] + r[2] for c in (b"\t", b"\r", b"\n"))]
    lines = [b"id\tidentifier\tphrase"] + [b"%d\t%s\t%s" % r for r in fit]
    with open(os.path.join(work, "accounts.tsv"), "wb") as f:
        f.write(b"\xef\xbb\xbf" + b"\r\n".join(lines) + b"\r\n")
    run_recipe("A spreadsheet", work, env)
    with open(os.path.join(work, "tokens.tsv")) as f:
        loaded = [line.split("\t") for line in f.read().splitlines()]
    compare("spreadsheet export", loaded, {r[0]: expected[r[0]] for r in fit})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(top, "build", "ci-databases"))
    build = os.path.abspath(parser.parse_args().build)
    rows = load_rows()
    expected = expected_tokens(build, rows)
    env = dict(os.environ, PATH=os.path.join(build, "batch") + os.pathsep + os.environ["PATH"])
    for test in (test_postgresql, test_sqlite, test_mariadb, test_spreadsheet):
        work = tempfile.mkdtemp(prefix="acctoken-recipe-")
        try:
            test(rows, expected, env, work, build)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print(f"database recipes: {len(rows)} rows, {len(expected)} with a phrase, all right")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Runs the README's recipes "From a database and back", as they stand
there, against a real PostgreSQL and the real sqlite3, and a spreadsheet's
export, over the awkward rows of rows.txt; loads the tokens back by key and
compares every row with what acctoken prints for the same two byte strings.

PostgreSQL runs as a throwaway cluster: made with initdb as an unprivileged
user in a temporary folder, listening only on a unix socket there, stopped
and removed however the test ends. When it cannot be started, the test says
so and fails: it never skips.

Usage: tests/database/recipes.py [--build DIR]   (default build/ci)
"""
import argparse
import csv
import glob
import io
import os
import pwd
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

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


def recipe(title):
    """The README's sh block whose first line starts with title."""
    with open(os.path.join(top, "README.md"), encoding="utf-8") as f:
        blocks = re.findall(r"```sh\n(.*?)```", f.read(), re.S)
    found = [block for block in blocks if block.startswith("# " + title)]
    if len(found) != 1:
        sys.exit(f"no single README recipe starting '# {title}'")
    return found[0]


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


def run_recipe(title, folder, env):
    done = subprocess.run(["bash", "-c", recipe(title)], cwd=folder, env=env,
                          capture_output=True)
    if done.returncode != 0:
        sys.exit(f"{title} recipe failed with status {done.returncode}:\n"
                 + done.stderr.decode(errors="replace"))


def compare(title, loaded, expected):
    """loaded: (id, token) rows read back from the database after the recipe."""
    got = {int(id_): token for id_, token in loaded}
    wrong = [id_ for id_ in expected if got.get(id_) != expected[id_]]
    extra = sorted(set(got) - set(expected))
    if wrong or extra or len(loaded) != len(expected):
        sys.exit(f"{title}: wrong or missing tokens for ids {wrong}, unexpected ids {extra}")
    print(f"{title}: {len(expected)} of {len(expected)} tokens right, loaded back by key")


class PostgreSQL:
    """A cluster of its own in a temporary folder, run by an unprivileged user."""

    def __init__(self):
        versions = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
        if not versions:
            sys.exit("cannot start PostgreSQL: no /usr/lib/postgresql/*/bin/pg_ctl "
                     "(Debian's postgresql package)")
        self.bin = os.path.dirname(versions[-1])
        self.folder = tempfile.mkdtemp(prefix="acctoken-pg-")
        self.data = os.path.join(self.folder, "data")
        self.user = []
        if os.geteuid() == 0:  # initdb refuses to run as root
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
            self.user = ["runuser", "-u", "nobody", "--"]
        self.started = False

    def server(self, *args):
        return subprocess.run(self.user + list(args), capture_output=True, cwd=self.folder)

    def start(self):
        steps = [
            [os.path.join(self.bin, "initdb"), "-D", self.data, "-U", "acctoken",
             "--auth=trust", "--encoding=UTF8", "--no-locale"],
            [os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-w", "-l",
             os.path.join(self.folder, "log"), "-o",
             f"-k {self.folder} -c listen_addresses=''", "start"],
        ]
        for step in steps:
            done = self.server(*step)
            if done.returncode != 0:
                log = os.path.join(self.folder, "log")
                detail = open(log).read() if os.path.exists(log) else ""
                sys.exit(f"cannot start PostgreSQL: {os.path.basename(step[0])} failed:\n"
                         + done.stdout.decode() + done.stderr.decode() + detail)
        self.started = True

    def stop(self):
        if self.started:
            self.server(os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "immediate",
                        "stop")
        shutil.rmtree(self.folder, ignore_errors=True)

    def env(self, base):
        return dict(base, PGHOST=self.folder, PGUSER="acctoken", PGDATABASE="postgres")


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


def test_postgresql(rows, expected, env, work):
    server = PostgreSQL()
    try:
        server.start()
        env = server.env(env)
        psql(env, "-c", "CREATE TABLE accounts (id integer PRIMARY KEY, identifier text NOT NULL,"
                        " phrase text); CREATE TABLE tokens (id integer PRIMARY KEY,"
                        " token text NOT NULL)")
        data = b"".join(b",".join([str(id_).encode(), csv_field(identifier), csv_field(phrase)])
                        + b"\n" for id_, identifier, phrase in rows)
        psql(env, "-c", "\\copy accounts FROM STDIN WITH (FORMAT csv)", stdin=data)
        stored = psql(env, "-At", "-z", "-0", "-c", "SELECT identifier, phrase FROM accounts"
                                                    " WHERE phrase IS NOT NULL ORDER BY id")
        if stored.split(b"\0")[:-1] != [f for r in rows if r[2] is not None for f in r[1:]]:
            sys.exit("PostgreSQL did not store the rows' bytes as they are")
        run_recipe("PostgreSQL", work, env)
        loaded = psql(env, "-At", "-F", "\t", "-c",
                      "SELECT a.id, t.token FROM accounts a JOIN tokens t USING (id)")
        compare("PostgreSQL", [line.split("\t") for line in loaded.decode().splitlines()],
                expected)
    finally:
        server.stop()


def test_sqlite(rows, expected, env, work):
    database = os.path.join(work, "accounts.db")
    with sqlite3.connect(database) as db:
        db.execute("CREATE TABLE accounts (id integer PRIMARY KEY, identifier text NOT NULL,"
                   " phrase text)")
        db.execute("CREATE TABLE tokens (id integer PRIMARY KEY, token text NOT NULL)")
        db.executemany("INSERT INTO accounts VALUES (?, ?, ?)",
                       [(i, a.decode(), None if p is None else p.decode()) for i, a, p in rows])
    run_recipe("SQLite", work, env)
    loaded = subprocess.run(["sqlite3", "-separator", "\t", database,
                             "SELECT a.id, t.token FROM accounts a JOIN tokens t USING (id)"],
                            capture_output=True, check=True).stdout.decode()
    compare("SQLite", [line.split("\t") for line in loaded.splitlines()], expected)


def test_spreadsheet(rows, expected, env, work):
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
    parser.add_argument("--build", default=os.path.join(top, "build", "ci"))
    build = os.path.abspath(parser.parse_args().build)
    rows = load_rows()
    expected = expected_tokens(build, rows)
    env = dict(os.environ, PATH=os.path.join(build, "batch") + os.pathsep + os.environ["PATH"])
    for test in (test_postgresql, test_sqlite, test_spreadsheet):
        work = tempfile.mkdtemp(prefix="acctoken-recipe-")
        try:
            test(rows, expected, env, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print(f"database recipes: {len(rows)} rows, {len(expected)} with a phrase, all right")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The PostgreSQL extension's tests, PostgreSQL's own way: the server's
pg_regress runs postgresql/sql/*.sql and compares what psql prints with
postgresql/expected/*.out, against a throwaway cluster (servers.py) whose
server has the extension installed from the build as
`cmake --install BUILD --component postgresql` installs it.

The expected tokens are those of the default home domain, example.com.
When the cluster cannot be started, the test says so and fails.

Usage: tests/database/postgresql.py [--build DIR]   (default build/ci)
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from servers import PostgreSQL

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(os.path.dirname(here))
tests = ["acctoken", "encodings"]


def private_memory(pid):
    """What the process holds in its own writable memory: its heap and
    anonymous mappings, not the shared buffers, which every backend sees."""
    held = []
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb") as mem:
        for line in maps:
            fields = line.split()
            if fields[1] != "rw-p":
                continue
            start, end = (int(a, 16) for a in fields[0].split("-"))
            try:
                mem.seek(start)
                held.append(mem.read(end - start))
            except OSError:
                pass
    return b"".join(held)


def check_backend_keeps_no_phrase(server):
    """A long phrase, stored compressed, is decompressed by the function into
    a copy of its own: once the call is done, the backend that made it must
    hold nothing of it. Stored by another backend, so that the one that
    makes the token sees it only through the function's copy."""
    import secrets
    unit = secrets.token_hex(24)  # 48 characters, 120 times: 5,760 bytes, compressed inline
    env = server.env(os.environ)
    psql = [os.path.join(server.bin, "psql"), "-X", "-At", "-q", "-v", "ON_ERROR_STOP=1",
            "-d", "acctoken_regression"]
    subprocess.run(psql + ["-c", "CREATE EXTENSION IF NOT EXISTS acctoken; "
                           "CREATE TABLE kept (identifier text, phrase text); "
                           f"INSERT INTO kept VALUES ('alice', repeat('{unit}', 120))"],
                   env=env, check=True)
    session = subprocess.Popen(psql, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                               text=True)
    try:
        session.stdin.write("SELECT pg_backend_pid();\n"
                            "SELECT pg_column_compression(phrase) FROM kept;\n"
                            "SELECT acctoken(identifier, phrase) FROM kept;\n")
        session.stdin.flush()
        pid = int(session.stdout.readline())
        compression = session.stdout.readline().strip()
        token = session.stdout.readline().strip()
        assert compression == "pglz" and len(token) == 64, (compression, token)
        # Two units side by side are in the phrase, never in its compressed form.
        held = private_memory(pid)
        window = (unit[24:] + unit[:24]).encode()
        found = held.count(window)
        assert found == 0, f"the backend holds {found} copies of a window of the phrase"
        # Told apart from a scan that sees nothing: the backend's own copy of
        # a text it was sent is there.
        session.stdin.write(f"SELECT length('{unit[::-1] * 2}');\n")
        session.stdin.flush()
        session.stdout.readline()
        assert (unit[::-1] * 2).encode() in private_memory(pid), "the scan saw no text at all"
    finally:
        session.stdin.close()
        session.wait()
    print("ok: a backend keeps nothing of a long phrase it decompressed for the function")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(top, "build", "ci"))
    parser.add_argument("--keep-results", help="copy what psql printed to this folder")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    if "ACCTOKEN_POSTGRESQL:BOOL=ON" not in cache:
        sys.exit(f"{build} was configured without -DACCTOKEN_POSTGRESQL=ON")
    pg_config = next(line.split("=", 1)[1] for line in cache.splitlines()
                     if line.startswith("PG_CONFIG:"))
    pg_config = subprocess.run(["sh", "-c", f"command -v {pg_config}"], capture_output=True,
                               check=True).stdout.decode().strip()
    with PostgreSQL(build, pg_config) as server, tempfile.TemporaryDirectory() as out:
        server.start("max_parallel_workers_per_gather=2")
        # pg_regress makes no database on a server it did not start.
        subprocess.run([os.path.join(server.bin, "psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1",
                        "-c", "CREATE DATABASE acctoken_regression"],
                       env=server.env(os.environ), check=True)
        regress = os.path.join(os.path.dirname(subprocess.run(
            [pg_config, "--pgxs"], capture_output=True, check=True).stdout.decode().strip()),
            "..", "test", "regress", "pg_regress")
        done = subprocess.run(
            [regress, "--use-existing", f"--host={server.folder}", "--user=acctoken",
             f"--bindir={server.bin}", f"--inputdir={os.path.join(top, 'postgresql')}",
             f"--outputdir={out}", "--dbname=acctoken_regression"] + tests,
            capture_output=True)
        print(done.stdout.decode(), end="")
        if args.keep_results:
            for test in tests:
                shutil.copy(os.path.join(out, "results", test + ".out"), args.keep_results)
        if done.returncode == 0:
            check_backend_keeps_no_phrase(server)
        if done.returncode != 0:
            diffs = os.path.join(out, "regression.diffs")
            if os.path.exists(diffs):
                print(open(diffs).read())
            sys.exit(f"pg_regress failed with status {done.returncode}:\n"
                     + done.stderr.decode())


if __name__ == "__main__":
    main()

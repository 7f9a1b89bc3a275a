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
        if done.returncode != 0:
            diffs = os.path.join(out, "regression.diffs")
            if os.path.exists(diffs):
                print(open(diffs).read())
            sys.exit(f"pg_regress failed with status {done.returncode}:\n"
                     + done.stderr.decode())


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Each given source was compiled with the hardening flags in every target
that compiles it, as the build's compile_commands.json says: the stack
protector and stack clash protection, and _FORTIFY_SOURCE=2 unless the
build is unoptimised (Debug), where it cannot work. A module as a file
shows the stack protector only where a function of its own got a canary,
and _FORTIFY_SOURCE only where it calls a checked function; what its
compiler was told shows both.

Usage: tests/check_flags.py <compile_commands.json> <build-type> <source>...
"""
import json
import os
import shlex
import sys


def main():
    database, build_type, sources = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(database) as commands:
        entries = json.load(commands)
    wanted = ["-fstack-protector-strong", "-fstack-clash-protection"]
    if build_type != "Debug":
        wanted.append("-D_FORTIFY_SOURCE=2")
    fail = False
    for source in sources:
        found = [e for e in entries if os.path.realpath(e["file"]) == os.path.realpath(source)]
        if not found:
            print(f"FAIL: {source} is not in {database}")
            fail = True
        for entry in found:
            words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
            missing = [flag for flag in wanted if flag not in words]
            if missing:
                print(f"FAIL: {os.path.basename(source)} compiled without {' '.join(missing)} "
                      f"({entry.get('output', '')})")
                fail = True
    if fail:
        sys.exit(1)
    print(f"{len(sources)} sources compiled with {' '.join(wanted)} in every target")


main()

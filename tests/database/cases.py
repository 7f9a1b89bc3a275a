"""The cases that the database tests give each database's function, and
their tokens as the built acctoken prints them for the same bytes."""
import os
import subprocess
import sys


def home_domain(build):
    version = subprocess.run([os.path.join(build, "batch", "acctoken-batch"), "--version"],
                             capture_output=True, check=True).stdout.decode()
    return version.split("home domain: ")[1].split("\n")[0]


def cases(build):
    """(what, identifier bytes, phrase bytes, valid UTF-8) for each case."""
    at = b"@" + home_domain(build).encode()
    upper = at.upper() if at.upper() != at else at.replace(b"@", b"@X")
    return [
        ("the README example", b"Alice@example.com", b"correct horse battery staple", True),
        ("home: cut at its @", b"alice" + at, b"pw", True),
        ("not home", b"alice", b"pw", True),
        ("the suffix in capitals is not home", b"alice" + upper, b"pw", True),
        ("a second @: cut at the first", b"judy@x" + at, b"pw", True),
        ("another domain, lower-cased whole", b"Carol@Other.Example", b"pw", True),
        ("capitals beside 'A' and 'Z'", b"@AZ[`az{", b"Tr0ub4dor&3", True),
        ("UTF-8, kept as it is", "Élise".encode(), "été".encode(), True),
        ("bytes 0x80 to 0xff", b"\xff\x80\xc9", b"\x80\xff\xbf", False),
        ("the 1023-byte cut", b"i" * 30, b"p" * 1000, True),
        ("a phrase past the cut", b"bob", b"p" * 1100, True),
        ("empty", b"", b"", True),
    ]


def token(build, identifier, phrase):
    """What acctoken prints for the two byte strings."""
    done = subprocess.run([os.path.join(build, "token", "acctoken"), identifier, phrase],
                          capture_output=True)
    if done.returncode != 1 or len(done.stdout) != 64:
        sys.exit(f"acctoken failed for {identifier!r}")
    return done.stdout.decode()


def check(title, got, expected):
    """got, expected: lists of (what, token); fails on the first difference."""
    wrong = [what for (what, token), (_, right) in zip(got, expected) if token != right]
    if wrong or len(got) != len(expected):
        sys.exit(f"{title}: wrong tokens for {wrong}")
    print(f"{title}: {len(expected)} of {len(expected)} tokens right")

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


def verify_cases(build):
    """(what, identifier, phrase, stored token or None, answer) of a login's
    check: True, False, or "not a token" / "NUL" for a value the database
    refuses. The same cases as every interface's."""
    at = b"@" + home_domain(build).encode()
    identifier, phrase = b"alice" + at, b"correct horse battery staple"
    right = token(build, identifier, phrase)

    def changed(place, to=None):
        return right[:place] + (to or ("4" if right[place] == "3" else "3")) + right[place + 1:]

    long_phrase = b"p" * 1030
    return [
        ("the right phrase", identifier, phrase, right, True),
        ("a wrong phrase", identifier, b"correct horse battery stapler", right, False),
        ("the first character differs", identifier, phrase, changed(0), False),
        ("a middle character differs", identifier, phrase, changed(31), False),
        ("the last character differs", identifier, phrase, changed(63), False),
        ("no stored token", identifier, phrase, None, False),
        ("a lower-case letter: another token", identifier, phrase, changed(10, "a"), False),
        ("upper-case hexadecimal", identifier, phrase, changed(10, "A"), "not a token"),
        ("63 characters", identifier, phrase, right[:63], "not a token"),
        ("65 characters", identifier, phrase, right + "0", "not a token"),
        ("an empty token", identifier, phrase, "", "not a token"),
        ("a NUL byte in the identifier", b"al\0ice", phrase, right, "NUL"),
        ("a NUL byte in the phrase", identifier, b"pw\0", right, "NUL"),
        ("the home identifier in other letter case", b"ALICE" + at, phrase, right, True),
        ("the home domain in capitals is not home", b"alice" + at.upper(), phrase, right,
         at.upper() == at),
        ("the plain name of a home identifier", b"alice", phrase, right, True),
        ("past the 1023-byte cut", b"bob", long_phrase + b"x", token(build, b"bob", long_phrase),
         True),
    ]

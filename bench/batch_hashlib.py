#!/usr/bin/python3
"""The tokens of a file of records, derived in a plain Python loop with
hashlib: the peer that acctoken-batch is measured against.

Usage: batch_hashlib.py HOME_DOMAIN FILE   (tokens on standard output)
"""
import hashlib
import sys


def main():
    suffix = b"@" + sys.argv[1].encode()
    out = []
    with open(sys.argv[2], "rb") as records:
        for line in records:
            identifier, _, phrase = line.rstrip(b"\n").partition(b"\t")
            if identifier.endswith(suffix):
                identifier = identifier.split(b"@", 1)[0]
            joined = (phrase + identifier.lower())[:1023]  # lower() is ASCII only
            out.append(hashlib.md5(joined).hexdigest().encode().hex().encode())
            if len(out) == 65536:
                sys.stdout.buffer.write(b"\n".join(out) + b"\n")
                out.clear()
    if out:
        sys.stdout.buffer.write(b"\n".join(out) + b"\n")


main()

"""One call of acctoken.verify(), for tests/verify_instructions.sh to count:
the stored token as the case (the last argument) names it, a str as a
program would have it from its store, against a home identifier and a
phrase. Prints the answer."""
import sys

import acctoken

identifier, phrase = "Alice@example.com", "correct horse battery staple"
token = acctoken.token(identifier, phrase)
case = sys.argv[-1]
at = {"first": 0, "middle": 31, "last": 63}.get(case)
if at is not None:
    token = token[:at] + ("4" if token[at] == "3" else "3") + token[at + 1:]
elif case == "all":
    token = "0" * 64
stored = None if case == "absent" else token
print(acctoken.verify(identifier, phrase, stored))

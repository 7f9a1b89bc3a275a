"""verify() by the table of cases every interface answers alike (the C++
tests' verify_cases.h): a match, a wrong phrase, a token that differs in
its first, a middle or its last character, no stored token, stored values
that are no token, NUL bytes, home identifiers; for str, bytes and buffers;
and what it holds and lets go."""
import sys

import pytest

import acctoken
from model import model_token


def changed(token, at, to=None):
    return token[:at] + (to or ("4" if token[at] == "3" else "3")) + token[at + 1:]


def cases(domain):
    identifier, phrase = "alice@" + domain, "correct horse battery staple"
    right = model_token(identifier.encode(), phrase.encode(), domain)
    long_phrase = "p" * 1030
    return [
        ("the right phrase", identifier, phrase, right, True),
        ("a wrong phrase", identifier, "correct horse battery stapler", right, False),
        ("the first character differs", identifier, phrase, changed(right, 0), False),
        ("a middle character differs", identifier, phrase, changed(right, 31), False),
        ("the last character differs", identifier, phrase, changed(right, 63), False),
        ("no stored token", identifier, phrase, None, False),
        ("a lower-case letter: another token", identifier, phrase, changed(right, 10, "a"), False),
        ("upper-case hexadecimal", identifier, phrase, changed(right, 10, "A"), ValueError),
        ("63 characters", identifier, phrase, right[:63], ValueError),
        ("65 characters", identifier, phrase, right + "0", ValueError),
        ("an empty token", identifier, phrase, "", ValueError),
        ("a character past 'f'", identifier, phrase, right[:63] + "g", ValueError),
        ("a NUL byte in the identifier", "al\0ice", phrase, right, ValueError),
        ("a NUL byte in the phrase", identifier, "pw\0", right, ValueError),
        ("the home identifier in other letter case", "ALICE@" + domain, phrase, right, True),
        ("the home domain in capitals is not home", "alice@" + domain.upper(), phrase, right,
         False),
        ("the plain name of a home identifier", "alice", phrase, right, True),
        ("past the 1023-byte cut", "bob", long_phrase + "x",
         model_token(b"bob", long_phrase.encode(), domain), True),
    ]


MESSAGES = {
    "a NUL byte in the identifier": "the identifier holds a NUL byte",
    "a NUL byte in the phrase": "the phrase holds a NUL byte",
}


@pytest.mark.parametrize("kind", [str, bytes, bytearray, memoryview])
def test_each_case_is_answered(domain, kind):
    def as_kind(text):
        return text if text is None or kind is str else kind(text.encode())

    for what, identifier, phrase, token, answer in cases(domain):
        args = (as_kind(identifier), as_kind(phrase), as_kind(token))
        if answer is ValueError:
            with pytest.raises(ValueError) as refused:
                acctoken.verify(*args)
            assert str(refused.value) == MESSAGES.get(
                what, "the token is not 64 characters 0-9 and a-f"), what
        else:
            assert acctoken.verify(*args) is answer, what


def test_other_types_and_counts_are_refused():
    right = acctoken.token("alice", "pw")
    with pytest.raises(TypeError, match="the token must be str or a contiguous buffer, not int"):
        acctoken.verify("alice", "pw", 7)
    with pytest.raises(TypeError, match="the phrase must be"):
        acctoken.verify("alice", None, right)
    with pytest.raises(ValueError, match="^the token holds a lone surrogate"):
        acctoken.verify("alice", "pw", "\udcff" * 64)
    with pytest.raises(TypeError):
        acctoken.verify("alice", "pw")


def test_verify_holds_nothing_once_returned():
    identifier, phrase = "alice", "a phrase of its own"
    token = acctoken.token(identifier, phrase)
    counts = [sys.getrefcount(o) for o in (identifier, phrase, token, True, False)]
    buffer = bytearray(token.encode())
    for _ in range(1000):
        acctoken.verify(identifier, phrase, token)
        acctoken.verify(identifier, "wrong", buffer)
        acctoken.verify(identifier, phrase, None)
        try:
            acctoken.verify(identifier, phrase, buffer[:10])
        except ValueError:
            pass
    buffer.clear()  # no export of it is held
    assert [sys.getrefcount(o) for o in (identifier, phrase, token, True, False)] == counts

"""Account tokens of identifiers and phrases, one or millions at a time.

token(identifier, phrase) gives the token that the acctoken command prints
for the same bytes: 64 lower-case hexadecimal characters. tokens(records)
gives the tokens of an iterable of records, each a tuple or a list of two
texts (identifier, phrase), made many at a time in the lanes of vector
registers where the CPU has AVX2 or AVX-512, with the GIL released;
tokens(records, refused=None) puts None in place of a refused record
rather than raising. verify(identifier, phrase, token) checks a login
against a stored token, with the same work for every answer (token=None
for an unknown account). A str is taken as its UTF-8 bytes; bytes, a
bytearray, a memoryview or any contiguous buffer as its bytes.

HOME_DOMAIN is the mail domain the module was built for: when an
identifier as given, letter case counting, ends in '@' and HOME_DOMAIN, it
is cut before its first '@'; then it is lower-cased, ASCII 'A' to 'Z'
only. engine() names what tokens() runs on this CPU.

    >>> import acctoken
    >>> acctoken.token("Alice@example.com", "correct horse battery staple")
    '3638376633333633623331316139613939313365623538386132656431333038'
"""
from acctoken._acctoken import HOME_DOMAIN, __version__, engine, token, tokens, verify

__all__ = ["HOME_DOMAIN", "__version__", "engine", "token", "tokens", "verify"]

"""The token's rules written out plainly in Python with hashlib, apart from
the library: the oracle of the module's tests."""
import hashlib


def model_token(identifier: bytes, phrase: bytes, domain: str) -> str:
    """The token of two byte strings for the home domain given."""
    # ASCII capitals alone, whatever the locale: bytes.lower() is ASCII-only.
    lowered = identifier.lower()
    # The whole identifier, as given, ends in the suffix: cut at its first '@'.
    if identifier.endswith(b"@" + domain.encode()):
        lowered = lowered.split(b"@", 1)[0]
    # The phrase first, then the identifier; the cut counts bytes.
    joined = (phrase + lowered)[:1023]
    digest_text = hashlib.md5(joined).hexdigest()
    return digest_text.encode().hex()


def as_bytes(text):
    """What the module takes of a text: a str's UTF-8 bytes, a buffer's own."""
    return text.encode() if isinstance(text, str) else bytes(text)

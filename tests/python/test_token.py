"""token() and tokens() against the model of the rules, on arbitrary bytes
and text and on a table of edge records; the README's token; what is
refused and how; tokens() with each lane engine, in groups around the
lanes' widths, from every kind of iterable; eight threads at once; and a
million calls without the process growing."""
import array
import sys
import threading
import time

import pytest
from hypothesis import given, strategies as st

import acctoken
from model import as_bytes, model_token

README = "3638376633333633623331316139613939313365623538386132656431333038"


def edge_records(domain):
    """(what, identifier, phrase) at the rules' edges."""
    at = "@" + domain
    return [
        ("home: cut at its @", "alice" + at, "pw"),
        ("not home", "alice", "pw"),
        ("capitals in the domain are not home", "alice" + at.upper(), "pw"),
        ("capitals in the local part are lowered", "ALICE" + at, "pw"),
        ("a second @: cut at the first", "judy@x" + at, "pw"),
        ("the suffix alone", at, "pw"),
        ("another domain, lowered whole", "Carol@Other.Example", "pw"),
        ("empty", "", ""),
        ("the 1023-byte cut inside the identifier", "i" * 30, "p" * 1000),
        ("a phrase past the cut", "bob", "p" * 1100),
        ("a phrase of exactly 1023 bytes", "bob", "p" * 1023),
        ("the cut inside a two-byte character", "x", "p" * 1022 + "é"),
        ("bytes 0x80 to 0xff", b"\xff\x80\xc9Z", bytes(range(0x80, 0x100))),
        ("UTF-8 text, kept as it is", "Élise", "été"),
        ("the capitals' neighbours", "@AZ[`az{", "Tr0ub4dor&3"),
        ("a long home identifier kept short", "a@b" + "c" * 2000 + at, "pw"),
        ("a record past the lanes' two blocks", "i" * 20, "p" * 100),
    ]


def test_readme_token():
    if acctoken.HOME_DOMAIN != "example.com":
        pytest.skip("the README's token is that of example.com")
    assert acctoken.token("Alice@example.com", "correct horse battery staple") == README


def test_home_domain_and_version(domain, build):
    assert acctoken.HOME_DOMAIN == domain
    with open(f"{build}/CMakeCache.txt") as cache:
        version = next(line for line in cache if line.startswith("CMAKE_PROJECT_VERSION:"))
    assert acctoken.__version__ == version.split("=")[1].strip()


def as_kind(kind, text):
    """text as a str, or as the given kind of buffer over its bytes; None
    for bytes that are no text."""
    if kind == "str":
        return text if isinstance(text, str) else None
    data = as_bytes(text)
    return {"bytes": bytes, "bytearray": bytearray, "memoryview": memoryview,
            "array": lambda d: array.array("B", d)}[kind](data)


@pytest.mark.parametrize("kind", ["str", "bytes", "bytearray", "memoryview", "array"])
def test_edge_records_match_the_model(domain, kind):
    for what, identifier, phrase in edge_records(domain):
        i, p = as_kind(kind, identifier), as_kind(kind, phrase)
        if i is None or p is None:
            continue
        expected = model_token(as_bytes(identifier), as_bytes(phrase), domain)
        assert acctoken.token(i, p) == expected, what
        assert acctoken.tokens([(i, p)]) == [expected], what


texts = st.one_of(st.binary(max_size=1200), st.text(max_size=600).map(str.encode))


@given(identifier=texts.filter(lambda b: b"\0" not in b),
       phrase=texts.filter(lambda b: b"\0" not in b))
def test_arbitrary_bytes_match_the_model(domain, identifier, phrase):
    expected = model_token(identifier, phrase, domain)
    assert acctoken.token(identifier, phrase) == expected
    assert acctoken.token(bytearray(identifier), memoryview(phrase)) == expected


@given(local=st.text(alphabet=st.characters(blacklist_characters="\0",
                                            blacklist_categories=("Cs",)), max_size=60),
       phrase=st.text(alphabet=st.characters(blacklist_characters="\0",
                                             blacklist_categories=("Cs",)), max_size=60),
       home=st.booleans())
def test_arbitrary_text_matches_the_model(domain, local, phrase, home):
    identifier = local + ("@" + domain if home else "")
    expected = model_token(identifier.encode(), phrase.encode(), domain)
    assert acctoken.token(identifier, phrase) == expected
    assert acctoken.tokens([(identifier, phrase), (phrase, identifier)]) == [
        expected, model_token(phrase.encode(), identifier.encode(), domain)]


@given(records=st.lists(st.tuples(texts.filter(lambda b: b"\0" not in b),
                                  texts.filter(lambda b: b"\0" not in b)), max_size=120))
def test_arbitrary_records_match_the_model(domain, records):
    assert acctoken.tokens(records) == [model_token(i, p, domain) for i, p in records]


@pytest.mark.parametrize("identifier, phrase, message", [
    (b"al\0ice", "pw", "the identifier holds a NUL byte"),
    ("alice", bytearray(b"pw\0"), "the phrase holds a NUL byte"),
    ("\0", "\0", "the identifier holds a NUL byte"),
    ("alice", "secret\0phrase", "the phrase holds a NUL byte"),
])
def test_a_nul_byte_is_refused_naming_the_text(identifier, phrase, message):
    with pytest.raises(ValueError) as refused:
        acctoken.token(identifier, phrase)
    assert str(refused.value) == message
    # No byte of the text in the message.
    assert "secret" not in str(refused.value) and "ice" not in str(refused.value)


@pytest.mark.parametrize("identifier, phrase, what", [
    (1, "pw", "identifier"), ("alice", None, "phrase"), (["a"], "pw", "identifier"),
    ("alice", memoryview(b"abcdef")[::2], "phrase"), ("alice", 3.5, "phrase"),
])
def test_other_types_are_refused(identifier, phrase, what):
    with pytest.raises(TypeError, match=f"the {what} must be str or a contiguous buffer"):
        acctoken.token(identifier, phrase)


def test_wrong_arguments_are_refused():
    with pytest.raises(TypeError):
        acctoken.token("alice")
    with pytest.raises(TypeError):
        acctoken.token("alice", "pw", "x")
    with pytest.raises(TypeError):
        acctoken.tokens(5)

@pytest.mark.parametrize("identifier, phrase, what", [
    ("\ud800", "pw", "identifier"), ("alice", "secret\udcff", "phrase"),
    ("\udcff", "\ud800", "identifier"),
])
def test_a_lone_surrogate_is_refused_naming_the_text(identifier, phrase, what):
    with pytest.raises(ValueError) as refused:
        acctoken.token(identifier, phrase)
    assert str(refused.value) == f"the {what} holds a lone surrogate, which has no UTF-8 form"
    # Python's own error shows the character, and keeps the text with it.
    assert not isinstance(refused.value, UnicodeError)
    assert refused.value.__context__ is None and refused.value.__cause__ is None


def random_records(count, seed):
    import random
    pick = random.Random(seed)
    records = []
    for n in range(count):
        identifier = "".join(pick.choice("abcXYZ@.é9") for _ in range(pick.randrange(40)))
        if n % 2:
            identifier += "@" + acctoken.HOME_DOMAIN
        phrase = bytes(pick.randrange(1, 256) for _ in range(pick.choice((8, 30, 60, 130))))
        records.append((identifier, phrase))
    return records


@pytest.mark.parametrize("size", [1, 15, 16, 17, 97, 10_000])
def test_tokens_with_each_engine_are_those_of_token(engine, size):
    records = random_records(size, size)
    expected = [acctoken.token(i, p) for i, p in records]
    identifiers = [i for i, _ in records]
    phrases = [p for _, p in records]
    assert acctoken.tokens(records) == expected
    assert acctoken.tokens(tuple(records)) == expected
    assert acctoken.tokens(r for r in records) == expected
    assert acctoken.tokens(zip(identifiers, phrases)) == expected
    assert acctoken.tokens([list(r) for r in records]) == expected
    assert acctoken.tokens(iter(records)) == expected


def test_tokens_of_a_dataframe(domain):
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"identifier": ["Alice@" + domain, "bob", "Élise"],
                              "phrase": ["correct horse battery staple", "pw", "été"]})
    assert acctoken.tokens(frame.itertuples(index=False)) == [
        model_token(i.encode(), p.encode(), domain)
        for i, p in zip(frame.identifier, frame.phrase)]


@pytest.mark.parametrize("bad", [0, 1, 15, 16, 96, 4095, 4096, 4097, 9999])
def test_a_bad_record_is_named_and_no_list_returned(engine, bad):
    records = random_records(10_000, 7)
    records[bad] = (records[bad][0], b"pass\0word")
    with pytest.raises(ValueError, match=f"^record {bad}: the phrase holds a NUL byte$"):
        acctoken.tokens(records)
    records[bad] = (42, "pw")
    with pytest.raises(TypeError, match=f"^record {bad}: the identifier must be"):
        acctoken.tokens(records)
    records[bad] = ("alone",)
    with pytest.raises(TypeError, match=f"^record {bad} must be a pair"):
        acctoken.tokens(records)


def test_an_iterable_that_fails_passes_its_error_on():
    def failing():
        yield ("alice", "pw")
        raise OSError("the source went away")

    with pytest.raises(OSError, match="the source went away"):
        acctoken.tokens(failing())


def test_eight_threads_at_once(engine):
    records = random_records(20_000, 3)
    expected = [acctoken.token(i, p) for i, p in records]
    wrong = []

    def work():
        for _ in range(5):
            if acctoken.tokens(records) != expected:
                wrong.append(threading.current_thread().name)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []


def resident_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4


def test_a_million_calls_keep_the_process_size():
    identifier, phrase = "Alice@example.com", bytearray(b"correct horse battery staple")
    records = [(identifier, phrase)] * 100
    for _ in range(100_000):  # the allocator's pools settle first
        acctoken.token(identifier, phrase)
    before = resident_kib()
    for _ in range(1_000_000):
        acctoken.token(identifier, phrase)
    for _ in range(10_000):
        acctoken.tokens(records)
    # Refused calls, each of which made a str it must not keep: 100 bytes lost
    # a call would show as 10 MiB.
    for _ in range(100_000):
        for bad in (b"\0", "\udcff", 7):
            try:
                acctoken.token(identifier, bad)
            except (ValueError, TypeError):
                pass
    for _ in range(2_000):
        acctoken.tokens(records + [(identifier, b"\0"), (identifier, "\udcff")], refused=None)
        try:
            acctoken.tokens(records + [(identifier, b"\0")])
        except ValueError:
            pass
    # Records made anew for each call, which it must let go.
    for _ in range(2_000):
        acctoken.tokens([(identifier, bytearray(phrase)) for _ in range(50)] +
                        [[identifier, bytes(phrase)] for _ in range(50)])
    grown = resident_kib() - before
    assert grown < 1024, f"the process grew by {grown} KiB"


def test_records_are_tuples_or_lists_of_two():
    pandas = pytest.importorskip("pandas")
    import collections
    Account = collections.namedtuple("Account", "identifier phrase")
    frame = pandas.DataFrame({"identifier": ["alice", "bob"], "phrase": ["pw one", "pw two"]})
    expected = [acctoken.token("alice", "pw one"), acctoken.token("bob", "pw two")]
    taken = {
        "tuples": [("alice", "pw one"), ("bob", "pw two")],
        "lists": [["alice", "pw one"], ["bob", "pw two"]],
        "named tuples": [Account("alice", "pw one"), Account("bob", "pw two")],
        "zip": zip(["alice", "bob"], ["pw one", "pw two"]),
        "itertuples": frame.itertuples(index=False),
    }
    for what, records in taken.items():
        assert acctoken.tokens(records) == expected, what


@pytest.mark.parametrize("record, kind", [
    ("ab", "str"), (b"ab", "bytes"), (bytearray(b"ab"), "bytearray"),
    ({"al": "pw", "bo": "pw"}, "dict"), ({"al", "pw"}, "set"), (frozenset({"al", "pw"}), "frozenset"),
    (range(2), "range"), ((t for t in ("al", "pw")), "generator"), (None, "NoneType"),
])
@pytest.mark.parametrize("at", [0, 1, 4096])
def test_anything_else_of_two_is_refused_naming_its_index_and_type(record, kind, at):
    records = [("alice", "pw")] * 5000
    records[at] = record
    with pytest.raises(TypeError) as refused:
        acctoken.tokens(records)
    assert str(refused.value) == (f"record {at} must be a pair (identifier, phrase): "
                                  f"a tuple or a list of two, not {kind}")


def test_a_dataframe_s_dict_records_are_refused_never_given_tokens():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"identifier": ["alice", "bob"], "phrase": ["pw one", "pw two"]})
    with pytest.raises(TypeError, match="^record 0 must be a pair .* not dict$"):
        acctoken.tokens(frame.to_dict("records"))


@pytest.mark.parametrize("record, error, message", [
    (("alice",), TypeError, "record 2 must be a pair (identifier, phrase), not a tuple of 1"),
    (["a", "b", "c"], TypeError, "record 2 must be a pair (identifier, phrase), not a list of 3"),
    ((7, "pw"), TypeError, "record 2: the identifier must be str or a contiguous buffer, not int"),
    (("alice", 7), TypeError, "record 2: the phrase must be str or a contiguous buffer, not int"),
    (("al\0ice", "secret"), ValueError, "record 2: the identifier holds a NUL byte"),
    (("alice", b"secret\0"), ValueError, "record 2: the phrase holds a NUL byte"),
    (("\0", "\0"), ValueError, "record 2: the identifier holds a NUL byte"),
    (("al\udcffice", "secret"), ValueError,
     "record 2: the identifier holds a lone surrogate, which has no UTF-8 form"),
    (("alice", "secret\ud800"), ValueError,
     "record 2: the phrase holds a lone surrogate, which has no UTF-8 form"),
    # A field of the wrong type is the error, whatever the other holds.
    (("\udcff", 7), TypeError, "record 2: the phrase must be str or a contiguous buffer, not int"),
    ((7, "\0"), TypeError, "record 2: the identifier must be str or a contiguous buffer, not int"),
])
def test_each_error_of_tokens_names_the_record_and_its_field(engine, record, error, message):
    records = [("alice", "pw"), ("bob", "pw"), record, ("carol", "pw")]
    for refused in ((), ("refused",)) if error is TypeError else ((),):
        with pytest.raises(error) as raised:
            acctoken.tokens(records, **{name: None for name in refused})
        assert str(raised.value) == message
        assert not isinstance(raised.value, UnicodeError)
        assert raised.value.__context__ is None


@pytest.mark.parametrize("first, then", [
    (("alice", "pw\0"), ("bob", 7)),
    (("alice", "pw\0"), "not a record"),
    (("alice", "pw\0"), ("\udcff", "pw")),
    (("\udcff", "pw"), ("bob", "pw\0")),
])
def test_the_first_bad_record_is_the_one_named(engine, first, then):
    records = random_records(100, 5)
    records[30], records[60] = first, then
    with pytest.raises((TypeError, ValueError), match="^record 30: "):
        acctoken.tokens(records)


def refused_records(domain):
    """10,000 records with refused ones at the start, the middle and the end,
    in either field; the indexes of those refused."""
    records = random_records(10_000, 11)
    bad = {0: ("al\0ice", "pw"), 1: ("bob", "\udcff"), 4095: ("\ud800@" + domain, "pw"),
           4096: ("carol", b"pw\0"), 5000: ("\0", "\0"), 9998: (b"\0", "\udcff"),
           9999: ("dave", bytearray(b"\0"))}
    for at, record in bad.items():
        records[at] = record
    return records, set(bad)


@pytest.mark.parametrize("value", [None, "", -1])
def test_refused_records_get_the_value_given_and_the_others_their_tokens(engine, domain, value):
    records, bad = refused_records(domain)
    made = acctoken.tokens(records, refused=value)
    assert len(made) == len(records)
    for n, (identifier, phrase) in enumerate(records):
        if n in bad:
            assert made[n] is value, n
        else:
            assert made[n] == model_token(as_bytes(identifier), as_bytes(phrase), domain), n


def test_refused_is_keyword_only():
    with pytest.raises(TypeError):
        acctoken.tokens([("alice", "pw")], None)
    with pytest.raises(TypeError):
        acctoken.tokens([("alice", "pw")], refuse=None)


def test_tokens_are_ascii_str(engine):
    records = random_records(100, 13)
    for token in [acctoken.token("alice", "pw")] + acctoken.tokens(records):
        assert type(token) is str and token.isascii()
        # What Python keeps of a 64-character ASCII str, and its UTF-8 form the str itself.
        assert sys.getsizeof(token) == sys.getsizeof("0" * 64)
        assert token.encode() == token.encode("ascii")


def test_buffers_are_released_on_every_path():
    # A bytearray whose export is still held cannot be resized: BufferError.
    calls = [
        lambda i, p: acctoken.token(i, p),
        lambda i, p: acctoken.token(i, p + b"\0"),
        lambda i, p: acctoken.token(i, 7),
        lambda i, p: acctoken.token(i, "\udcff"),
        lambda i, p: acctoken.tokens([(i, p)] * 20),
        lambda i, p: acctoken.tokens([(i, p)] * 20 + [(i, b"\0")]),
        lambda i, p: acctoken.tokens([(i, p)] * 20 + [(i, 7)]),
        lambda i, p: acctoken.tokens([(i, p)] * 20 + [(i, "\udcff")]),
        lambda i, p: acctoken.tokens([(i, p)] * 20 + [(i, "\udcff")], refused=None),
        lambda i, p: acctoken.tokens([(i, memoryview(p))] * 20 + [(i, b"\0")], refused=None),
    ]
    for n, call in enumerate(calls):
        identifier, phrase = bytearray(b"alice"), bytearray(b"correct horse")
        try:
            call(identifier, phrase)
        except (ValueError, TypeError):
            pass
        identifier += b"x"
        phrase.clear()
        assert (identifier, phrase) == (bytearray(b"alicex"), bytearray()), n


def test_tokens_hold_no_reference_once_returned():
    identifier, phrase = "alice@" + acctoken.HOME_DOMAIN, "a phrase of its own"
    pair = (identifier, phrase)
    listed = [identifier, phrase]
    counts = [sys.getrefcount(o) for o in (identifier, phrase, pair, listed)]
    for refused in ({}, {"refused": None}):
        acctoken.tokens([pair] * 5000 + [listed] * 5000, **refused)
        for bad in ((identifier, "\0"), (identifier, 7), ("\udcff", phrase)):
            try:
                acctoken.tokens([pair] * 5000 + [listed] * 10 + [bad], **refused)
            except (ValueError, TypeError):
                pass
    del bad
    assert [sys.getrefcount(o) for o in (identifier, phrase, pair, listed)] == counts


def test_the_gil_is_released_while_the_lanes_work(engine):
    # Switched only when a thread lets go, this one runs only while tokens()
    # has released the GIL.
    records = random_records(2_000, 17) * 500
    ran = [0]
    stop = threading.Event()

    def other():
        while not stop.is_set():
            ran[0] += 1
            time.sleep(0.0002)

    interval = sys.getswitchinterval()
    thread = threading.Thread(target=other)
    thread.start()
    try:
        sys.setswitchinterval(100)
        # Asks for the GIL by the new interval from now on: a wait begun
        # before it would take the GIL right after the call.
        time.sleep(0.01)
        before = ran[0]
        acctoken.tokens(records)
        during = ran[0] - before
        sys.setswitchinterval(interval)
    finally:
        sys.setswitchinterval(interval)
        stop.set()
        thread.join()
    assert during > 0

"""The Dask recipe of docs/python.md, as it stands there, on a LocalCluster
of two worker processes on this machine, bound to loopback: every token of
a DataFrame of accounts is the one acctoken-batch prints, and a row without
a phrase gets none."""
import os
import re
import subprocess

import pytest

dask_dataframe = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
pandas = pytest.importorskip("pandas")

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def recipe():
    """The functions of the recipe, defined as the documentation has them."""
    with open(os.path.join(top, "docs", "python.md"), encoding="utf-8") as page:
        blocks = re.findall(r"```python\n(.*?)```", page.read(), re.S)
    found = [b for b in blocks if b.startswith("# Tokens for a Dask DataFrame")]
    assert len(found) == 1, "no single recipe block in docs/python.md"
    namespace = {"__name__": "recipe"}
    exec(compile(found[0], "docs/python.md", "exec"), namespace)
    return namespace


def accounts(count, domain):
    """A frame of awkward but line-safe accounts: home and not, capitals,
    UTF-8, empty phrases, a phrase past the cut, and some without a phrase."""
    rows = []
    for n in range(count):
        identifier = f"User{n}" + (f"@{domain}" if n % 2 else "@Other.Example")
        phrase = None if n % 97 == 5 else ("p" * 1100 if n % 101 == 0 else f"été {n} Ω" * (n % 5))
        rows.append((n, identifier, phrase))
    return pandas.DataFrame(rows, columns=["id", "identifier", "phrase"])


def command_tokens(build, frame):
    """What acctoken-batch --key prints for the rows with a phrase, by id."""
    rows = frame[frame["phrase"].notna()]
    lines = "".join(f"{i}\t{a}\t{p}\n" for i, a, p in rows.itertuples(index=False))
    done = subprocess.run([os.path.join(build, "batch", "acctoken-batch"), "--key"],
                          input=lines.encode(), capture_output=True, check=True)
    return dict(line.split("\t") for line in done.stdout.decode().splitlines())


def test_recipe_on_a_local_cluster_of_two_workers(build, domain):
    functions = recipe()
    frame = accounts(20_000, domain)
    expected = command_tokens(build, frame)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        assert all(address.startswith("tcp://127.0.0.1:")
                   for address in client.scheduler_info()["workers"])
        done = functions["add_tokens"](dask_dataframe.from_pandas(frame, npartitions=8)).compute()
        # Both workers run the module.
        where = client.run(lambda: __import__("acctoken").engine())
        assert len(where) == 2
    tokens = dict(zip(done["id"].astype(str), done["token"]))
    wrong = [i for i, token in expected.items() if tokens.get(i) != token]
    assert wrong == [], f"{len(wrong)} wrong tokens, the first for ids {wrong[:5]}"
    without = done[done["phrase"].isna()]
    assert len(without) == (frame["phrase"].isna()).sum() and without["token"].isna().all()
    assert len(done) == len(frame)

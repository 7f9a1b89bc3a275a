"""The Dask recipe of docs/python.md, as it stands there, on a LocalCluster
of two worker processes on this machine, bound to loopback: the workers
read CSV files of accounts and write their tokens, each the one
acctoken-batch prints; rows with a NUL byte are refused and named by id;
and no phrase of the data is in the workers', the nannies' or the
scheduler's logs, nor in anything they wrote to the terminal."""
import glob
import logging
import os
import re
import subprocess

import pytest

distributed = pytest.importorskip("distributed")
dask_dataframe = pytest.importorskip("dask.dataframe")
pandas = pytest.importorskip("pandas")

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The workers' sampling profiler can deadlock Debian 12's Python 3.11.2 in
# sys._current_frames() (a lock taken while a collection lets another
# thread run): off here, as docs/python.md advises.
dask = pytest.importorskip("dask")
dask.config.set({"distributed.worker.profile.enabled": False})


def recipe():
    """The functions of the recipe, defined as the documentation has them."""
    with open(os.path.join(top, "docs", "python.md"), encoding="utf-8") as page:
        blocks = re.findall(r"```python\n(.*?)```", page.read(), re.S)
    found = [b for b in blocks if b.startswith("# Tokens for the accounts in CSV files")]
    assert len(found) == 1, "no single recipe block in docs/python.md"
    namespace = {"__name__": "recipe"}
    # Named as no file is: Dask looks for its callers' source by that name.
    exec(compile(found[0], "<the recipe of docs/python.md>", "exec"), namespace)
    return namespace


def accounts(count, domain, refused):
    """Awkward but line-safe accounts (home and not, capitals, UTF-8,
    commas and quotes, a phrase past the cut, "NA" and empty phrases), each
    other phrase a text of its own; the rows numbered in refused hold a NUL
    byte, in the phrase or the identifier."""
    rows = []
    for n in range(count):
        identifier = f"User{n}" + (f"@{domain}" if n % 2 else "@Other.Example")
        phrase = f"secret {n:06d}, \"été\" Ω" + "x" * (n % 7)
        if n % 101 == 0:
            phrase = f"long {n:06d} " + "p" * 1100
        elif n % 97 == 5:
            phrase = ("NA", "")[n % 2]
        if n in refused:
            if n % 2:
                phrase = phrase[:9] + "\0" + phrase[9:]
            else:
                identifier = "\0" + identifier
        rows.append((f"id-{n}", identifier, phrase))
    return rows


def write_files(folder, rows, files):
    os.makedirs(folder)
    step = -(-len(rows) // files)
    for k in range(files):
        part = pandas.DataFrame(rows[k * step:(k + 1) * step], columns=["id", "identifier", "phrase"])
        part.to_csv(os.path.join(folder, f"part-{k}.csv"), index=False)


def command_tokens(build, rows):
    """What acctoken-batch --key prints for the rows it takes, by id."""
    lines = "".join(f"{i}\t{a}\t{p}\n" for i, a, p in rows if "\0" not in a + p)
    done = subprocess.run([os.path.join(build, "batch", "acctoken-batch"), "--key"],
                          input=lines.encode(), capture_output=True, check=True)
    return dict(line.split("\t") for line in done.stdout.decode().splitlines())


def written_tokens(pattern):
    parts = [pandas.read_csv(f, dtype=str, keep_default_na=False) for f in sorted(glob.glob(pattern))]
    frame = pandas.concat(parts)
    assert list(frame.columns) == ["id", "identifier", "token"]
    return dict(zip(frame["id"], frame["token"]))


def logs_of(client, capfd, caplog=None):
    """Everything the cluster logged that it keeps, what its processes wrote
    to this one's terminal, and what the scheduler here logged."""
    texts = [message for _, message in client.get_scheduler_logs(n=100_000)]
    for nanny in (False, True):
        for lines in client.get_worker_logs(n=100_000, nanny=nanny).values():
            texts += [message for _, message in lines]
    captured = capfd.readouterr()
    own = [record.getMessage() for record in caplog.records] if caplog is not None else []
    return "\n".join(texts + own + [captured.out, captured.err])


def phrases(rows):
    return [p for _, _, p in rows if len(p) > 8]


@pytest.mark.parametrize("refused", [set(), {0, 7, 4000, 13_999, 14_000, 19_999}])
def test_recipe_as_written_on_a_local_cluster_of_two_workers(build, domain, tmp_path, capfd,
                                                             caplog, refused):
    functions = recipe()
    rows = accounts(20_000, domain, refused)
    write_files(str(tmp_path / "accounts"), rows, files=3)
    expected = command_tokens(build, rows)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=logging.INFO) as cluster, \
            distributed.Client(cluster) as client:
        workers = client.scheduler_info()["workers"]
        assert len(workers) == 2 and all(a.startswith("tcp://127.0.0.1:") for a in workers)
        refused_ids = functions["make_tokens"](str(tmp_path / "accounts" / "*.csv"),
                                               str(tmp_path / "tokens" / "*.csv"),
                                               blocksize="64KiB")
        # Both workers took blocks.
        assert len(client.run(lambda: __import__("acctoken").engine())) == 2
        logged = logs_of(client, capfd, caplog)
    assert sorted(refused_ids) == sorted(f"id-{n}" for n in refused)
    tokens = written_tokens(str(tmp_path / "tokens" / "*.csv"))
    assert len(tokens) == len(rows)
    wrong = [i for i, token in expected.items() if tokens[i] != token]
    assert wrong == [], f"{len(wrong)} wrong tokens, the first for ids {wrong[:5]}"
    assert all(tokens[f"id-{n}"] == "" for n in refused)
    assert "Compute Failed" not in logged
    shown = [p for p in phrases(rows) if p in logged or p.replace("\0", "\\x00") in logged]
    assert shown == [], f"{len(shown)} phrases in the logs"


def test_the_log_search_finds_a_phrase_that_a_failed_task_logs(domain, capfd):
    # Without refused=, a NUL byte fails its task, and the worker logs the
    # block of a frame sent from here, phrases and all: the search above
    # would see them.
    import acctoken
    rows = accounts(2_000, domain, {1001})
    frame = pandas.DataFrame(rows, columns=["id", "identifier", "phrase"])
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=logging.INFO) as cluster, \
            distributed.Client(cluster) as client:
        failing = dask_dataframe.from_pandas(frame, npartitions=1).map_partitions(
            lambda p: p.assign(token=acctoken.tokens(zip(p["identifier"], p["phrase"]))))
        with pytest.raises(ValueError, match="^record 1001: the phrase holds a NUL byte$"):
            failing.compute()
        logged = logs_of(client, capfd)
    assert "Compute Failed" in logged
    assert any(p in logged for p in phrases(rows))

#!/usr/bin/python3
"""acctoken-batch side by side with a plain loop of derive_token over the
same records parsed in memory beforehand, and with a Python loop that
derives the tokens with hashlib, on three sets of records: those of
batch_bench records (identifiers of about 20 bytes, phrases of 8 to 40), a
realistic mix (identifiers of 5 to 30 bytes, phrases of 8 to 24), and the
sizes users have (identifiers of 5 to 64 bytes, phrases of 8 to 128, a
tenth 200 to 300).

acctoken-batch runs as built (the engine this CPU is given), and with each
lane engine forced (acctoken-batch-avx512, -avx2 and -none, built with the
tests and benchmarks) where this CPU can run it; each from the file to
/dev/null and into a pipe that another process reads (cat, on another core
than the one this script is pinned to, if any). For scale, a shell loop
over acctoken runs once.

All of them run interleaved, repetition after repetition, so that drift in
the machine's speed hits all alike. Before timing, the tokens of each
acctoken-batch and of the Python loop must be the same bytes.

Beside each acctoken-batch with a lane engine, batch_bench times its
reading alone (read, listed, cut and cleared as acctoken-batch does, no
token made) and its engine alone (the records' joined texts digested in
their groups, in memory): acctoken-batch can take no less than the two
together, so that the ratio to the loop it may reach at most is printed
too, and what it takes past them is its own work.

With --json FILE, the figures are also written there, for
bench/chart.py to draw.

Usage: bench/batch.py [--build DIR] [--records N] [--repetitions K] [--json FILE]
  (defaults: build/release, 10000000 records, 5 repetitions)
"""
import argparse
import datetime
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from measure import cpu, cpu_line, ratio, summary

here = os.path.dirname(os.path.abspath(__file__))
engines = ("avx512", "avx2", "none")


def timed(command, stdout=None):
    """Seconds of wall time of one run of command."""
    begin = time.perf_counter()
    status = subprocess.run(command, stdout=stdout).returncode
    seconds = time.perf_counter() - begin
    if status != 0:
        sys.exit(f"{command[0]} failed: status {status}")
    return seconds


def peak_resident(batch, records, count):
    """Peak resident KiB of acctoken-batch over all the records. Its own
    VmHWM, read while it waits on a second input after the file: the peak
    that wait4 reports would count the forked parent's pages before exec."""
    process = subprocess.Popen([batch, records, "-"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE)
    expected, received = count * 65, 0
    while received < expected:
        chunk = process.stdout.read1(1 << 20)
        if not chunk:
            sys.exit("acctoken-batch ended early")
        received += len(chunk)
    with open(f"/proc/{process.pid}/status") as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    process.stdin.close()
    process.wait()
    return peak


def check(command, reference, work, count):
    """The tokens of command must be the reference file's bytes."""
    ours = os.path.join(work, "ours")
    with open(ours, "wb") as out:
        timed(command, out)
    if subprocess.run(["cmp", "-s", ours, reference]).returncode != 0:
        sys.exit(f"{command[0]} and the Python loop give different tokens")
    with open(ours, "rb") as out:
        lines = sum(1 for _ in out)
    if lines != count:
        sys.exit(f"{command[0]} gave {lines} tokens for {count} records")
    os.remove(ours)


def measure(kind, args, work, programs, helper, python_loop):
    """programs: the acctoken-batch to run, by name ("default", then each
    engine forced). Returns the tokens a second of each run, by case."""
    records = os.path.join(work, f"{kind}.tsv")
    with open(records, "wb") as out:
        subprocess.run([helper, kind, str(args.records)], stdout=out, check=True)

    # Every acctoken-batch must give the Python loop's bytes before any is timed.
    theirs = os.path.join(work, "theirs")
    with open(theirs, "wb") as out:
        timed(python_loop + [records], out)
    for program in programs.values():
        check([program, records], theirs, work, args.records)
    os.remove(theirs)
    print(f"{kind}: tokens checked, acctoken-batch with each engine "
          f"({', '.join(programs)}) and the Python loop agree on {args.records:,} records")

    peak = peak_resident(programs["default"], records, args.records)
    # The pipe's reader is another process, on another core where there is
    # one: pinned with acctoken-batch, it would take turns with it.
    ours = os.sched_getaffinity(0)
    others = sorted(set(range(os.cpu_count())) - ours)
    reader = f"taskset -c {others[0]} cat" if others else "cat"
    runs = {"bare": [], "python": []}
    for name in programs:
        runs[f"{name}/null"] = []
        runs[f"{name}/pipe"] = []
        runs[f"{name}/ceiling"] = []
    with open(os.devnull, "wb") as null:
        for _ in range(args.repetitions):
            line = subprocess.run([helper, "bare", records], capture_output=True,
                                  check=True).stdout.split()
            runs["bare"].append(args.records / float(line[2]))
            for name, program in programs.items():
                runs[f"{name}/null"].append(args.records / timed([program, records], null))
                pipe = f"set -o pipefail; {program} {records} | {reader} >/dev/null"
                runs[f"{name}/pipe"].append(args.records / timed(["bash", "-c", pipe]))
                if name != "none":
                    floor = (helper_seconds(helper, "read", records, name) +
                             helper_seconds(helper, "engine", records, name))
                    runs[f"{name}/ceiling"].append(args.records / floor / runs["bare"][-1])
            runs["python"].append(args.records / timed(python_loop + [records], null))
    os.remove(records)

    print(f"{kind}: {args.records:,} records, {args.repetitions} repetitions; "
          "tokens per second, median (min-max)")
    for name in programs:
        shown = "as built" if name == "default" else f"{name} forced"
        print(f"  acctoken-batch {shown + ',':16} to /dev/null: {summary(runs[f'{name}/null'])}")
        print(f"  acctoken-batch {shown + ',':16} into a pipe: {summary(runs[f'{name}/pipe'])}")
    print(f"  derive_token loop in memory:  {summary(runs['bare'])}")
    print(f"  Python loop with hashlib:     {summary(runs['python'])}")
    for name in programs:
        shown = "as built" if name == "default" else f"{name} forced"
        print(f"  {shown}, to /dev/null / derive_token loop: "
              f"{ratio(runs[f'{name}/null'], runs['bare'])}")
        print(f"  {shown}, into a pipe / derive_token loop: "
              f"{ratio(runs[f'{name}/pipe'], runs['bare'])}")
        ceiling = runs[f"{name}/ceiling"]
        if ceiling:
            print(f"  {shown}, at most, from the reading and the engine alone: "
                  f"{statistics.median(ceiling):.2f} ({min(ceiling):.2f}-{max(ceiling):.2f})"
                  " times the loop")
    print(f"  as built, to /dev/null / Python loop:  {ratio(runs['default/null'], runs['python'])}")
    print(f"  peak resident size: {peak / 1024:.1f} MiB")
    return {"runs": runs, "peak_resident_kib": peak}


def helper_seconds(helper, what, records, name):
    """Seconds that batch_bench gives for what (read, read-check, engine)
    over records, with the engine of the program by that name."""
    command = [helper, what, records] + ([name] if name != "default" else [])
    return float(subprocess.run(command, capture_output=True, check=True,
                                text=True).stdout.split()[2])


def lane_programs(build):
    """acctoken-batch as built, by the name "default", and each engine
    forced that this CPU runs, by its name (a build for one it cannot run
    ends at once with status 70)."""
    programs = {"default": os.path.join(build, "batch", "acctoken-batch")}
    for engine in engines:
        forced = os.path.join(build, "batch", f"acctoken-batch-{engine}")
        if os.path.exists(forced) and subprocess.run(
                [forced, "--version"], capture_output=True).returncode == 0:
            programs[engine] = forced
        else:
            print(f"acctoken-batch-{engine}: not built, or not for this CPU")
    return programs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--records", type=int, default=10_000_000)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    batch = os.path.join(args.build, "batch", "acctoken-batch")
    tool = os.path.join(args.build, "token", "acctoken")
    helper = os.path.join(args.build, "bench", "batch_bench")
    version = subprocess.run([batch, "--version"], capture_output=True, check=True).stdout
    domain = version.decode().split("home domain: ")[1].split("\n")[0]
    print(version.decode().strip().replace("\n", "; "))
    machine = cpu()
    print(cpu_line(machine))
    python_loop = ["/usr/bin/python3", os.path.join(here, "batch_hashlib.py"), domain]

    programs = lane_programs(args.build)

    figures = {"date": datetime.date.today().isoformat(), "cpu": machine,
               "version": version.decode(), "records": args.records,
               "repetitions": args.repetitions, "sets": {}}
    with tempfile.TemporaryDirectory() as work:
        for kind in ("records", "realistic", "users"):
            figures["sets"][kind] = measure(kind, args, work, programs, helper, python_loop)

        # A shell loop over acctoken, for scale: a process a record.
        head = os.path.join(work, "head.tsv")
        with open(head, "wb") as out:
            subprocess.run([helper, "records", "1000"], stdout=out, check=True)
        loop = ("while IFS=$'\\t' read -r id phrase; do "
                f"{tool} \"$id\" \"$phrase\"; echo; done < {head}")
        with open(os.devnull, "wb") as null:
            shell = 1000 / timed(["bash", "-c", loop], null)
        print(f"shell loop over acctoken: {shell:,.0f} tokens per second (1,000 records, once)")
        figures["shell_loop"] = shell
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=1)
            out.write("\n")


if __name__ == "__main__":
    main()

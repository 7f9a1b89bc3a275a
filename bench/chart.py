#!/usr/bin/python3
"""Draws the chart of docs/performance.md from the figures that runs of
bench/batch.py wrote with --json, one file a CPU: tokens a second of
acctoken-batch with each lane engine forced, to /dev/null and into a pipe,
of the derive_token loop and of the Python loop, for each record set that
a run has; medians, with a line from the slowest repetition to the
fastest.

Usage: bench/chart.py OUTPUT.svg FIGURES.json...   (Debian's python3-matplotlib)
"""
import json
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# Builds with identical input give identical files.
matplotlib.rcParams["svg.hashsalt"] = "acctoken"
matplotlib.rcParams["font.size"] = 9

bars = [
    ("avx512/null", "16 lanes (AVX-512), to /dev/null"),
    ("avx512/pipe", "16 lanes (AVX-512), into a pipe"),
    ("avx2/null", "8 lanes (AVX2), to /dev/null"),
    ("avx2/pipe", "8 lanes (AVX2), into a pipe"),
    ("none/null", "no lanes, to /dev/null"),
    ("none/pipe", "no lanes, into a pipe"),
    ("bare", "a loop of derive_token, in memory"),
    ("python", "Python hashlib loop"),
]
sets = [("records", "bench records"), ("realistic", "realistic mix"), ("users", "sizes users have")]


def cpu_name(cpu):
    vendor = {"GenuineIntel": "Intel", "AuthenticAMD": "AMD"}.get(cpu["vendor"], cpu["vendor"])
    vm = ", VM" if cpu["hypervisor"] else ""
    return f"{vendor} family {cpu['family']:#x} model {cpu['model']:#x}{vm}"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    runs = [json.load(open(path)) for path in sys.argv[2:]]
    figure, axes = plt.subplots(1, len(sets), figsize=(14, 1.2 + 0.45 * len(bars) * len(runs)),
                                sharey=True)
    height = 0.8 / len(runs)
    for ax, (key, title) in zip(axes, sets):
        for n, run in enumerate(runs):
            if key not in run["sets"]:
                continue
            figures = run["sets"][key]["runs"]
            rows = [(i, figures[name]) for i, (name, _) in enumerate(bars) if name in figures]
            places = [i + n * height for i, _ in rows]
            medians = [statistics.median(values) / 1e6 for _, values in rows]
            spread = [[m - min(v) / 1e6 for m, (_, v) in zip(medians, rows)],
                      [max(v) / 1e6 - m for m, (_, v) in zip(medians, rows)]]
            ax.barh(places, medians, height=height, xerr=spread, capsize=2,
                    label=f"{cpu_name(run['cpu'])}, {run['date']}")
            # Each figure past the line of its spread.
            for place, median, (_, values) in zip(places, medians, rows):
                ax.text(max(values) / 1e6, place, f"  {median:.1f}", va="center", fontsize=7)
        ax.set_title(title)
        ax.set_xlabel("million tokens a second (median; line: slowest to fastest)")
        ax.grid(axis="x", alpha=0.3)
    axes[0].set_yticks([i + (len(runs) - 1) * height / 2 for i in range(len(bars))])
    axes[0].set_yticklabels([label for _, label in bars])
    axes[0].invert_yaxis()
    axes[-1].legend(loc="lower right", fontsize=7)
    figure.suptitle("acctoken-batch, each lane engine forced, against a loop of derive_token "
                    "and a Python loop")
    figure.tight_layout()
    figure.savefig(sys.argv[1], metadata={"Date": None})


main()

#!/usr/bin/env python3
"""Times a command as a whole process against a reference command, in the
same run: the two run in turn RUNS times each, their output thrown away, and
one row of a Markdown table gives each one's best and median wall seconds,
the ratio of the medians (command / reference) and each one's peak resident
memory (/usr/bin/time -f %M, the largest of its runs). Without a reference
the row gives the command's figures alone. Nothing here fails on a time: a
command that ends with another status than 0 stops the run.

Usage:
  bench/timing.py --header
  bench/timing.py [--runs N] [--cpu N] [--name NAME] [--] COMMAND... [--vs REFERENCE...]

--header prints the table's head. --runs is 5 when not given. --cpu pins
both commands to core N (taskset); --name is the row's first cell (the
command's words by default).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HEAD = ("| program | best s | median s | reference best s | reference median s "
        "| ratio | peak MiB | reference peak MiB |\n|---|---|---|---|---|---|---|---|")


def run_once(command, pin, peak_file):
    """The wall seconds and the peak resident KiB of one run of [command]."""
    start = time.perf_counter()
    done = subprocess.run(pin + ["/usr/bin/time", "-f", "%M", "-o", peak_file] + command,
                          stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"timing.py: {' '.join(command)} ended with status {done.returncode}")
    with open(peak_file) as f:
        return seconds, int(f.read().split()[-1])


def main():
    words = sys.argv[1:]
    if words == ["--header"]:
        print(HEAD)
        return
    options = {"--runs": "5", "--cpu": "", "--name": ""}
    while len(words) >= 2 and words[0] in options:
        options[words[0]] = words[1]
        words = words[2:]
    if words[:1] == ["--"]:
        words = words[1:]
    cut = words.index("--vs") if "--vs" in words else len(words)
    commands = [words[:cut]] + ([words[cut + 1:]] if cut < len(words) else [])
    runs = int(options["--runs"]) if options["--runs"].isdigit() else 0
    if not commands[0] or not commands[-1] or runs < 1:
        sys.exit(__doc__[__doc__.index("Usage:"):].rstrip())
    pin = ["taskset", "-c", options["--cpu"]] if options["--cpu"] else []
    seconds = [[] for _ in commands]
    peaks = [0 for _ in commands]
    with tempfile.TemporaryDirectory() as work:
        peak_file = os.path.join(work, "peak")
        for _ in range(runs):
            for i, command in enumerate(commands):
                s, kib = run_once(command, pin, peak_file)
                seconds[i].append(s)
                peaks[i] = max(peaks[i], kib)
    cells = [options["--name"] or " ".join(commands[0])]
    medians = [statistics.median(s) for s in seconds]
    if len(commands) == 2:
        cells += [f"{min(seconds[0]):.3f}", f"{medians[0]:.3f}", f"{min(seconds[1]):.3f}", f"{medians[1]:.3f}",
                  f"{medians[0] / medians[1]:.2f}", f"{peaks[0] / 1024:.1f}", f"{peaks[1] / 1024:.1f}"]
    else:
        cells += [f"{min(seconds[0]):.3f}", f"{medians[0]:.3f}", "", "", "", f"{peaks[0] / 1024:.1f}", ""]
    print("| " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()

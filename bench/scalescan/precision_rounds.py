#!/usr/bin/env python3
"""What runs until precise cost and give: the default grid scanned three
times (or --times N), each scan's time and runs, and each headline figure's
spread over the scans.

    python3 bench/scalescan/precision_rounds.py [--scalescan PATH] [--times 3]
        [--fixed N] [--out DIR] [-- SCAN OPTIONS...]

The scan options default to `chunkrace` (the default grid and the default
--precision 2, --max-repeat 30); add --chunkrace PATH, --cpus, --precision ...
as for any scan. With --fixed N every scan is made a second time with
--repeat N, the count a scan took before, for the time against it.

For every scan it prints the load average before it (a scan on a busy
machine measures the machine's other work too), its time (the wall time of
the scalescan process, calibration included, and of its runs, from the
session's start to its end in machine.json), its recorded runs, and per
point the runs it took and why it stopped. Then per mode scales_to of every
scan, the verdict's words (holds, stops, full) of every scan, and per worker
count the effective CPUs of every scan with their spread, (largest -
smallest) / median. The last lines say whether scales_to and the verdict
words were the same in every scan, effective CPUs within 5% at every point,
and every scan's runs within 30 s. Exit status 0 when they were, 1 when not,
2 when a scan failed."""

import argparse
import csv
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


def verdict_words(verdict):
    """The words of a verdict that say what the scan found."""
    return [w for w in ("holds", "stops", "full", "uncertain", "provisional", "beat")
            if w in verdict]


def load_average():
    """The 1-minute load average, or None."""
    try:
        with open("/proc/loadavg", encoding="ascii") as f:
            return float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def utc(text):
    """A machine.json time ("2027-01-04T00:16:38Z") as seconds, or None."""
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").timestamp()
    except (TypeError, ValueError):
        return None


def scan_once(scalescan, options, out):
    """Runs one scan into `out`: what it took and what it found, or None."""
    cmd = [scalescan] + options + ["--progress", "never", "--out", out]
    load = load_average()
    start = time.monotonic()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        return None
    with open(os.path.join(out, "scaling.json"), encoding="utf-8") as f:
        scaling = next(iter(json.load(f)["scans"].values()))
    with open(os.path.join(out, "machine.json"), encoding="utf-8") as f:
        machine = json.load(f)
    with open(os.path.join(out, "summary.csv"), encoding="utf-8", newline="") as f:
        summary = list(csv.DictReader(f))
    session = machine.get("sessions", [{}])[-1]
    began, ended = utc(session.get("started")), utc(session.get("finished"))
    return {
        "load": load,
        "wall_s": wall,
        "runs_s": ended - began if began is not None and ended is not None else None,
        "runs": sum(int(r["runs"]) for r in summary),
        "points": [(r["mode"], r["workers"], r["runs"], r.get("stopped", "")) for r in summary],
        "imprecise": [line for line in done.stderr.splitlines() if "stayed wider" in line],
        "scaling": scaling,
    }


def spread(values):
    """(largest - smallest) / median of positive values, or None."""
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    median = values[len(values) // 2] if len(values) % 2 else \
        (values[len(values) // 2 - 1] + values[len(values) // 2]) / 2
    return (values[-1] - values[0]) / median if median > 0 else None


def describe(label, scan):
    """One scan's cost and stops, as lines."""
    load = "?" if scan["load"] is None else "%.1f" % scan["load"]
    runs_s = "?" if scan["runs_s"] is None else "%.0f s" % scan["runs_s"]
    print("%s: load %s before; %.1f s in all, runs %s; %d runs" %
          (label, load, scan["wall_s"], runs_s, scan["runs"]))
    stops = ", ".join("%s %s: %s%s" % (m, w, n, " " + s if s else "")
                      for m, w, n, s in scan["points"])
    print("  " + stops)
    for line in scan["imprecise"]:
        print("  " + line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--scalescan", default=shutil.which("scalescan") or "scalescan")
    parser.add_argument("--times", type=int, default=3)
    parser.add_argument("--fixed", type=int, help="also scan with --repeat N, for the time")
    parser.add_argument("--out", help="keep the scans here (default: a temporary directory)")
    parser.add_argument("options", nargs="*")
    args = parser.parse_args()
    options = args.options or ["chunkrace"]
    base = args.out or tempfile.mkdtemp(prefix="precision_rounds.")
    os.makedirs(base, exist_ok=True)
    scans = []
    for i in range(args.times):
        scan = scan_once(args.scalescan, options, os.path.join(base, "scan%d" % (i + 1)))
        if scan is None:
            return 2
        describe("scan %d" % (i + 1), scan)
        scans.append(scan)
        if args.fixed:
            fixed = scan_once(args.scalescan, options + ["--repeat", str(args.fixed)],
                              os.path.join(base, "fixed%d" % (i + 1)))
            if fixed is None:
                return 2
            describe("scan %d, --repeat %d" % (i + 1, args.fixed), fixed)

    steady = True
    for mode in scans[0]["scaling"]["modes"]:
        per_scan = [s["scaling"]["modes"][mode] for s in scans]
        scales_to = [m.get("scales_to") for m in per_scan]
        words = [verdict_words(m.get("verdict", "")) for m in per_scan]
        print("%s: scales_to %s; verdict words %s" % (mode, scales_to, words))
        steady = steady and len(set(map(str, scales_to))) == 1
        steady = steady and len(set(map(tuple, words))) == 1
        counts = [p["workers"] for p in per_scan[0]["points"]]
        for w in counts:
            cpus = []
            for m in per_scan:
                p = next((p for p in m["points"] if p["workers"] == w), {})
                cpus.append(p.get("effective_cpus"))
            s = spread(cpus)
            print("  %2d workers: effective CPUs %s, spread %s" %
                  (w, ", ".join("-" if c is None else "%.3g" % c for c in cpus),
                   "-" if s is None else "%.1f%%" % (100 * s)))
            steady = steady and s is not None and s <= 0.05
    quick = all(s["runs_s"] is not None and s["runs_s"] <= 30 for s in scans)
    print("steady (same scales_to and verdict words, effective CPUs within 5%%): %s" %
          ("yes" if steady else "no"))
    print("every scan's runs within 30 s: %s" % ("yes" if quick else "no"))
    return 0 if steady and quick else 1


if __name__ == "__main__":
    sys.exit(main())

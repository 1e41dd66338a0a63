#!/usr/bin/env python3
"""How steady scalescan's answer is: the same scan run three times (or
--times N), each headline figure's spread printed.

    python3 bench/scalescan/scaling_stability.py [--scalescan PATH] [--times 3]
        [--out DIR] [-- SCAN OPTIONS...]

The scan options default to `chunkrace --workers 1,2,4,8,16 --repeat 6`
(add --chunkrace PATH, --cpus, ... as for any scan). For each mode it prints
scales_to of every scan, the verdict's words (holds, stops, full) of every
scan, and per worker count the effective CPUs of every scan with their
spread, (largest - smallest) / median. On a quiet machine scales_to and the
verdict words are the same in all scans and effective CPUs stay within 5% at
every point; the last lines say whether they did. Exit status 0 when they
did, 1 when not, 2 when a scan failed."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile


def verdict_words(verdict):
    """The words of a verdict that say what the scan found."""
    words = []
    for word in ("holds", "stops", "full", "fails", "uncertain", "provisional", "beat"):
        if word in verdict:
            words.append(word)
    return words


def scan_once(scalescan, options, out):
    """Runs one scan into `out`; its scaling.json as read."""
    cmd = [scalescan] + options + ["--progress", "never", "--out", out]
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        return None
    with open(os.path.join(out, "scaling.json"), encoding="utf-8") as f:
        doc = json.load(f)
    return next(iter(doc["scans"].values()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--scalescan", default=shutil.which("scalescan") or "scalescan")
    parser.add_argument("--times", type=int, default=3)
    parser.add_argument("--out", help="keep the scans here (default: a temporary directory)")
    parser.add_argument("options", nargs="*")
    args = parser.parse_args()
    options = args.options or ["chunkrace", "--workers", "1,2,4,8,16", "--repeat", "6"]
    base = args.out or tempfile.mkdtemp(prefix="scaling_stability.")
    os.makedirs(base, exist_ok=True)
    scans = []
    for i in range(args.times):
        scan = scan_once(args.scalescan, options, os.path.join(base, "scan%d" % (i + 1)))
        if scan is None:
            return 2
        scans.append(scan)
    steady = True
    worst = 0.0
    print("scans: %d of `scalescan %s` in %s" % (len(scans), " ".join(options), base))
    for mode in scans[0]["modes"]:
        ms = [s["modes"][mode] for s in scans]
        reach = [m["scales_to"] for m in ms]
        words = [verdict_words(m["verdict"]) for m in ms]
        same_reach = len(set(map(str, reach))) == 1
        same_words = all(w == words[0] for w in words)
        steady = steady and same_reach and same_words
        print("\n%s: scales_to %s%s" % (mode, ", ".join(map(str, reach)),
                                        "" if same_reach else "  (differs)"))
        print("%s: verdict words %s%s" % (mode, "; ".join(" ".join(w) for w in words),
                                          "" if same_words else "  (differ)"))
        print("%8s  %s  spread" % ("workers", "  ".join("scan%-4d" % (i + 1) for i in range(len(ms)))))
        for j, point in enumerate(ms[0]["points"]):
            values = [m["points"][j]["effective_cpus"] for m in ms]
            if any(v is None for v in values):
                continue
            ordered = sorted(values)
            median = ordered[len(ordered) // 2]
            spread = (ordered[-1] - ordered[0]) / median if median > 0 else 0.0
            worst = max(worst, spread)
            steady = steady and spread <= 0.05
            print("%8d  %s  %.1f%%" % (point["workers"], "  ".join("%-8.3g" % v for v in values),
                                        100 * spread))
        for i, m in enumerate(ms):
            print("scan%d: %s" % (i + 1, m["verdict"]))
    print("\nlargest spread of effective CPUs: %.1f%%" % (100 * worst))
    print("steady: %s" % ("yes" if steady else "no"))
    return 0 if steady else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Measures scalescan's own costs and prints them as Markdown tables.

usage: bench_scalescan.py [BIN_DIR ...] [--repeat N] [--scans N] [--timeout S]
                          [--budget S] [--rows N,N] [--work DIR]

BIN_DIR is a directory holding scalescan and chunkrace (the scan runs the
chunkrace beside scalescan). Several may be given: every measurement is then
taken for each of them in turn, round after round, and the tables have one
column per directory, so a baseline and a new build are measured side by side
under the same machine load. Without one: $BIN_DIR, else build/bench/bin,
else build/ci/bin (the first that holds scalescan).

1. The scan's overhead. --scans times (default 5):
     scalescan chunkrace --workers 1,2 --digits 200 --repeat 20 --warmup 0
       --seed 1 --progress never --out DIR
   (both modes: 4 points, 80 runs of about a millisecond). For every run
   harness_wall_s - wall_s of runs.csv: what scalescan adds around one
   chunkrace run (start, pid watching, reading its files, writing the row);
   median and quartiles over the runs of all scans. For every scan, its wall
   time minus the sum of harness_wall_s, divided by its runs: the setup (grid,
   machine.json) and the closing work (summary.csv, charts, report page),
   shared out per run; median over the scans. --warmup 0 keeps unrecorded
   runs out of that difference.

2. scalescan report DIR --out R and scalescan compare A B on grown scans.
   A real scan of 6 points (modes thread,process x workers 1,2,4, 200 digits,
   6 repeats) made by that scalescan is grown by grow_scan.py into scans A and
   B (different generator seeds, so different scan ids and figures) of each
   --rows size (default 1,000 and 100,000 rows in runs.csv). Each command runs
   --repeat times (default 5) under timed_run, which gives its wall time and
   peak RSS; the tables give the medians and the number of runs. Once the runs
   of a command have taken more than --budget seconds (default 60) together,
   it is not run again for that directory, so a slow one is timed fewer times
   (at least once). A run that takes longer than --timeout seconds (default
   180) is stopped and the cell reads "over N s".

The work directory (default: a new temporary one) is removed at the end
unless --work names it. About 1 minute per directory on 15 cores, plus the
time of the slow commands (up to --budget or --timeout each). Speed is measured here only, never asserted in tests.
"""

import argparse
import csv
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

SCAN_ARGS = ["chunkrace", "--workers", "1,2", "--digits", "200", "--repeat", "20",
             "--warmup", "0", "--seed", "1", "--progress", "never"]
SEED_ARGS = ["chunkrace", "--modes", "thread,process", "--workers", "1,2,4", "--digits", "200",
             "--repeat", "6", "--warmup", "0", "--seed", "1", "--progress", "never"]


def note(text):
    print("== " + text, file=sys.stderr, flush=True)


def default_bin_dir():
    if os.environ.get("BIN_DIR"):
        return os.environ["BIN_DIR"]
    for d in ("build/bench/bin", "build/ci/bin"):
        if os.path.exists(os.path.join(ROOT, d, "scalescan")):
            return os.path.join(ROOT, d)
    sys.exit("bench_scalescan.py: no scalescan in build/bench/bin or build/ci/bin; "
             "give a BIN_DIR")


class TimedOut(Exception):
    pass


def timed(launcher, argv, log, timeout=None, ok=(0,)):
    """(wall seconds, peak RSS KiB) of one run of argv; standard error to log.
    Raises TimedOut after timeout seconds (the run and its children are
    killed first), exits on an exit status not in ok."""
    with open(log, "ab") as err:
        p = subprocess.Popen([launcher] + argv, stdout=subprocess.PIPE, stderr=err,
                             start_new_session=True)
        try:
            out, _ = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)  # the launcher leads its own group
            p.wait()
            raise TimedOut()
    fields = out.decode().split()
    if p.returncode != 0 or len(fields) != 3:
        sys.exit("bench_scalescan.py: timed_run failed for " + " ".join(argv))
    status, wall, rss = int(fields[0]), float(fields[1]), int(fields[2])
    if status not in ok:
        with open(log, "rb") as f:
            tail = f.read().decode(errors="replace").strip().splitlines()[-3:]
        sys.exit("bench_scalescan.py: %s exited with status %d: %s" %
                 (" ".join(argv), status, " / ".join(tail)))
    return wall, rss


def quartiles(values):
    s = sorted(values)
    q = statistics.quantiles(s, n=4, method="inclusive")
    return q[0], statistics.median(s), q[2]


def ms(v):
    return "%.3f ms" % (v * 1000)


def seconds(v):
    return "%.3f s" % v if v < 10 else "%.1f s" % v


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def build_launcher(work):
    exe = os.path.join(work, "timed_run")
    cc = os.environ.get("CC", "cc")
    subprocess.run([cc, "-O2", "-std=c11", "-o", exe, os.path.join(HERE, "timed_run.c")],
                   check=True)
    return exe


def read_runs(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description="scalescan overhead, report and compare timings")
    ap.add_argument("bin_dirs", nargs="*", metavar="BIN_DIR")
    ap.add_argument("--repeat", type=int, default=5, help="timed runs of each command")
    ap.add_argument("--scans", type=int, default=5, help="scans of the overhead measurement")
    ap.add_argument("--timeout", type=float, default=180.0, help="seconds one run may take")
    ap.add_argument("--budget", type=float, default=60.0,
                    help="seconds of runs of one command after which it is not repeated")
    ap.add_argument("--rows", default="1000,100000", help="runs.csv sizes of the grown scans")
    ap.add_argument("--work", help="work directory, kept (default: a temporary one, removed)")
    a = ap.parse_args()
    bins = [os.path.abspath(d) for d in (a.bin_dirs or [default_bin_dir()])]
    if len(set(bins)) != len(bins):
        sys.exit("bench_scalescan.py: a BIN_DIR is given twice")
    for d in bins:
        for exe in ("scalescan", "chunkrace"):
            if not os.access(os.path.join(d, exe), os.X_OK):
                sys.exit("bench_scalescan.py: no %s in %s" % (exe, d))
    sizes = [int(x) for x in a.rows.split(",")]
    work = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="scalescan-bench.")
    os.makedirs(work, exist_ok=True)
    log = os.path.join(work, "stderr.log")
    try:
        run(a, bins, sizes, work, log)
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


def run(a, bins, sizes, work, log):
    launcher = build_launcher(work)
    names = [os.path.relpath(d) if not os.path.relpath(d).startswith("..") else d for d in bins]
    cpu = "unknown"
    with open("/proc/cpuinfo", encoding="utf-8") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    load = os.getloadavg()[0]
    note("%d CPUs, %s, load %.1f; work in %s" % (len(os.sched_getaffinity(0)), cpu, load, work))

    # ---- 1. Overhead of the scan ----
    per_run = {d: [] for d in bins}
    closing = {d: [] for d in bins}
    scan_wall = {d: [] for d in bins}
    scan_rss = {d: [] for d in bins}
    run_wall = {d: [] for d in bins}
    n_runs = {d: 0 for d in bins}
    for i in range(a.scans):
        for d in bins:
            note("scan %d/%d with %s" % (i + 1, a.scans, d))
            out = os.path.join(work, "overhead")
            shutil.rmtree(out, ignore_errors=True)
            wall, rss = timed(launcher, [os.path.join(d, "scalescan")] + SCAN_ARGS +
                              ["--out", out], log)
            rows = [r for r in read_runs(os.path.join(out, "runs.csv")) if r["status"] == "ok"]
            harness = [float(r["harness_wall_s"]) for r in rows]
            per_run[d] += [float(r["harness_wall_s"]) - float(r["wall_s"]) for r in rows]
            run_wall[d] += [float(r["wall_s"]) for r in rows]
            closing[d].append((wall - sum(harness)) / len(rows))
            scan_wall[d].append(wall)
            scan_rss[d].append(rss)
            n_runs[d] = len(rows)

    rows1 = []
    def iqr_cell(values):
        q1, _, q3 = quartiles(values)
        return "%s (%s to %s)" % (ms(q3 - q1), ms(q1), ms(q3))
    rows1.append(["runs per scan x scans"] + ["%d x %d" % (n_runs[d], a.scans) for d in bins])
    rows1.append(["per run: harness_wall_s - wall_s, median"] +
                 [ms(statistics.median(per_run[d])) for d in bins])
    rows1.append(["per run: harness_wall_s - wall_s, IQR"] + [iqr_cell(per_run[d]) for d in bins])
    rows1.append(["per run: chunkrace wall_s, median"] +
                 [ms(statistics.median(run_wall[d])) for d in bins])
    rows1.append(["per run: (scan wall - sum of harness_wall_s) / runs, median of scans"] +
                 [ms(statistics.median(closing[d])) for d in bins])
    rows1.append(["per scan: scan wall - sum of harness_wall_s, median"] +
                 [seconds(statistics.median(closing[d]) * n_runs[d]) for d in bins])
    rows1.append(["scan wall time, median"] + [seconds(statistics.median(scan_wall[d]))
                                               for d in bins])
    rows1.append(["scan peak RSS, median"] + [mib(statistics.median(scan_rss[d])) for d in bins])

    # ---- 2. report and compare on grown scans ----
    scans = {}
    for d in bins:
        note("seed scan and grown scans with %s" % d)
        seed = os.path.join(work, "seed-%d" % bins.index(d))
        shutil.rmtree(seed, ignore_errors=True)
        timed(launcher, [os.path.join(d, "scalescan")] + SEED_ARGS + ["--out", seed], log)
        for n in sizes:
            for side, gen_seed in (("A", 1), ("B", 2)):
                out = os.path.join(work, "%s%d-%d" % (side, n, bins.index(d)))
                shutil.rmtree(out, ignore_errors=True)
                subprocess.run([sys.executable, os.path.join(HERE, "grow_scan.py"), seed, out,
                                str(n), str(gen_seed)], check=True)
                scans[(d, n, side)] = out

    jobs = []  # (label, rows, repeat, argv builder, accepted statuses)
    for n in sizes:
        reps = a.repeat
        report_out = os.path.join(work, "report-out")
        jobs.append(("report A --out R", n, reps,
                     lambda d, n=n, r=report_out: [os.path.join(d, "scalescan"), "report",
                                                   scans[(d, n, "A")], "--out", r],
                     (0,)))
        jobs.append(("compare A B", n, reps,
                     lambda d, n=n: [os.path.join(d, "scalescan"), "compare",
                                     scans[(d, n, "A")], scans[(d, n, "B")]],
                     (0, 1)))
    rows2 = []
    for label, n, reps, argv_of, ok in jobs:
        walls = {d: [] for d in bins}
        rss = {d: [] for d in bins}
        over = {d: False for d in bins}
        for i in range(reps):
            for d in bins:
                if over[d] or sum(walls[d]) > a.budget:
                    continue
                note("%s, %d rows, run %d/%d with %s" % (label, n, i + 1, reps, d))
                shutil.rmtree(os.path.join(work, "report-out"), ignore_errors=True)
                try:
                    w, r = timed(launcher, argv_of(d), log, timeout=a.timeout, ok=ok)
                except TimedOut:
                    over[d] = True
                    continue
                walls[d].append(w)
                rss[d].append(r)
        def cell(d):
            if over[d] and not walls[d]:
                return "over %g s" % a.timeout
            w = "%s (%d run%s)" % (seconds(statistics.median(walls[d])), len(walls[d]),
                                  "" if len(walls[d]) == 1 else "s")
            if over[d]:
                w += ", then one over %g s" % a.timeout
            return w
        rows2.append(["`%s`" % label, "{:,}".format(n), "wall, median"] + [cell(d) for d in bins])
        rows2.append(["`%s`" % label, "{:,}".format(n), "peak RSS, median"] +
                     [mib(statistics.median(rss[d])) if rss[d] else "-" for d in bins])

    print("Machine: %d CPUs (nproc), %s; load average %.1f at the start." %
          (len(os.sched_getaffinity(0)), cpu, load))
    print()
    print("Scan overhead (`scalescan %s --out DIR`):" % " ".join(SCAN_ARGS))
    print()
    print(table(["figure"] + ["`%s`" % n for n in names], rows1))
    print()
    print("`scalescan report A --out R` and `scalescan compare A B` on grown scans of 6 points:")
    print()
    print(table(["command", "rows", "figure"] + ["`%s`" % n for n in names], rows2))


if __name__ == "__main__":
    main()

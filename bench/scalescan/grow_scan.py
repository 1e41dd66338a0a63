#!/usr/bin/env python3
"""Grows a small real chunkrace scan into a large one, for timing scalescan
report and scalescan compare on many rows.

usage: grow_scan.py SEED_SCAN OUT_DIR ROWS SEED

SEED_SCAN is a finished `scalescan chunkrace` scan directory (runs.csv,
summary.csv, machine.json). OUT_DIR receives a scan of the same grid with
ROWS rows in runs.csv, in rounds of one run of every grid point of the seed
(each round in a shuffled order, as a scan runs them), so that every point has
ROWS / points repeats (some one more when it does not divide). Every row is a
copy of a random run of its point from the seed, with the timed figures
varied around the point's median: a log-normal spread of about 6 %, and one
run in 30 slowed by 1.3 to 2.5 times. The rates follow the wall time, the
memory figures move by a few percent, the harness time is the run's wall time
plus the seed's harness overhead, varied.

The new scan has its own scan id (derived from SEED), written on every row,
in summary.csv and in machine.json, so two scans grown with different seeds
are two independent scans of one grid. summary.csv is computed from the new
rows the way scalescan computes it (median, quartiles, MAD, order-statistic
95 % interval of the median, 1.5 IQR outliers, efficiency against the
one-worker median rate). Only the standard library is used.
"""

import csv
import json
import math
import os
import random
import statistics
import sys
from datetime import datetime, timedelta, timezone

POINT_COLUMNS = ("mode", "workers", "plan_digits", "plan_chunk_size")
METRICS = ("wall_s", "cpu_pct", "work_rate", "pss_per_worker_kb")
DECIMALS = {"wall_s": 6, "cpu_pct": 2, "pss_per_worker_kb": 1}  # others: 6 significant digits

# Columns that scale with the run's wall time, and those that scale inversely.
WITH_WALL = ("wall_s", "cpu_user_s", "cpu_sys_s", "mem_snapshot_s")
AGAINST_WALL = ("work_rate", "worker_rate_min", "worker_rate_max")
# Memory figures that move a little from run to run (whole KiB).
MEMORY = ("max_rss_kb", "max_vsz_kb", "agg_rss_kb", "agg_vsz_kb", "agg_pss_kb")


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def write_csv(path, header, rows):
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        w.writerows(rows)


def decimals_of(text):
    """Digits after the point in a fixed-notation number, None for other text."""
    if not text or "e" in text.lower():
        return None
    return len(text.split(".", 1)[1]) if "." in text else 0


def like(template, value):
    """value written the way the template number is written."""
    d = decimals_of(template)
    if d is None:
        return "%.6g" % value
    return "%.*f" % (d, value)


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


# ---- The statistics of one point, as scalescan writes them ----

def quantile_sorted(s, p):
    pos = (len(s) - 1) * p
    lo = math.floor(pos)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (pos - lo)


def median_interval(n, level=0.95):
    """(lower rank, upper rank, coverage) of the widest-needed order-statistic
    interval of the median with at least the level's coverage, or None."""
    log_half_n = n * math.log(0.5)
    lg_n = math.lgamma(n + 1)
    best, tail, l = None, 0.0, 1
    while 2 * l <= n + 1:
        k = l - 1
        tail += math.exp(lg_n - math.lgamma(k + 1) - math.lgamma(n - k + 1) + log_half_n)
        coverage = 1.0 - 2.0 * tail
        if coverage + 1e-12 < level:
            break
        best = (l, n + 1 - l, coverage)
        l += 1
    return best


def describe(values):
    s = sorted(values)
    d = {"n": len(s)}
    if not s:
        return d
    d["min"], d["max"] = s[0], s[-1]
    d["median"] = quantile_sorted(s, 0.5)
    d["q1"], d["q3"] = quantile_sorted(s, 0.25), quantile_sorted(s, 0.75)
    d["iqr"] = d["q3"] - d["q1"]
    d["mad"] = quantile_sorted(sorted(abs(v - d["median"]) for v in s), 0.5)
    iv = median_interval(len(s))
    if iv:
        d["ci_low"], d["ci_high"], d["coverage"] = s[iv[0] - 1], s[iv[1] - 1], iv[2]
    d["outliers"] = sum(1 for v in s if is_outlier(d, v))
    return d


def is_outlier(d, v):
    return v < d["q1"] - 1.5 * d["iqr"] or v > d["q3"] + 1.5 * d["iqr"]


def stat_cells(d, metric):
    dec = DECIMALS.get(metric)
    f = (lambda v: "%.*f" % (dec, v)) if dec is not None else (lambda v: "%.6g" % v)
    if d["n"] == 0:
        return [""] * 8
    return [f(d["median"]), f(d["min"]), f(d["max"]), f(d["iqr"]), f(d["mad"]),
            f(d["ci_low"]) if "ci_low" in d else "", f(d["ci_high"]) if "ci_high" in d else "",
            str(d["outliers"])]


def summarize(seed_header, seed_rows, header, rows):
    """summary.csv rows for the new runs, one per seed summary row, in its order."""
    col = {c: i for i, c in enumerate(header)}
    scol = {c: i for i, c in enumerate(seed_header)}
    by_point = {}
    for r in rows:
        by_point.setdefault(tuple(r[col[c]] for c in POINT_COLUMNS), []).append(r)
    base_rate = {}
    for key, mine in by_point.items():
        if key[1] == "1":
            base_rate[key[0]] = statistics.median(
                float(r[col["work_rate"]]) for r in mine if r[col["status"]] == "ok")
    out = []
    for srow in seed_rows:
        key = tuple(srow[scol[c]] for c in POINT_COLUMNS)
        mine = by_point.get(key, [])
        good = [r for r in mine if r[col["status"]] == "ok"]
        first = mine[0]
        cells = {"scan_id": first[col["scan_id"]], "tag": first[col["tag"]],
                 "host": first[col["host"]], "program": "chunkrace",
                 "runs": str(len(mine)), "good_runs": str(len(good)),
                 "failed_runs": str(len(mine) - len(good))}
        for c in POINT_COLUMNS:
            cells[c] = srow[scol[c]]
        coverage, outlier_repeats, median_rate = 0.0, [], None
        for m in METRICS:
            pairs = [(number(r[col[m]]), r[col["repeat"]]) for r in good]
            pairs = [p for p in pairs if p[0] is not None]
            d = describe([v for v, _ in pairs])
            for name, cell in zip(("median", "min", "max", "iqr", "mad", "ci_low", "ci_high",
                                   "outliers"), stat_cells(d, m)):
                cells[m + "_" + name] = cell
            if "coverage" in d:
                coverage = d["coverage"]
            if m == "work_rate" and d["n"]:
                median_rate = d["median"]
            if m == "wall_s" and d["n"]:
                outlier_repeats = [rep for v, rep in pairs if is_outlier(d, v)]
        cells["ci_coverage_pct"] = "%.2f" % (coverage * 100) if coverage > 0 else ""
        cells["outlier_repeats"] = " ".join(outlier_repeats)
        usable = float(srow[scol["usable_cpus"]])
        cells["usable_cpus"] = srow[scol["usable_cpus"]]
        base = base_rate.get(key[0])
        if median_rate is not None and base:
            cells["efficiency"] = "%.3f" % (median_rate / (base * min(float(key[1]), usable)))
        else:
            cells["efficiency"] = ""
        cells["efficiency_bound"] = srow[scol["efficiency_bound"]]
        cells["limit"] = ""
        cells["failure_reasons"] = ""
        out.append([cells.get(c, srow[scol[c]]) for c in seed_header])
    return out


# ---- The runs ----

def grow_runs(header, seed_rows, points, rows_wanted, scan_id, rng):
    """The new runs.csv rows: rounds of one run of every point, each round in
    a shuffled order, as a scan runs them."""
    col = {c: i for i, c in enumerate(header)}
    by_point = {k: [] for k in points}
    for r in seed_rows:
        key = tuple(r[col[c]] for c in POINT_COLUMNS)
        if r[col["status"]] == "ok" and key in by_point:
            by_point[key].append(r)
    missing = [k for k, v in by_point.items() if not v]
    if missing:
        sys.exit("grow_scan.py: no good seed run of point %s" % "/".join(missing[0]))
    median_wall = {k: statistics.median(float(r[col["wall_s"]]) for r in v)
                   for k, v in by_point.items()}
    first = seed_rows[0]
    started = datetime.strptime(first[col["started_at"]], "%Y-%m-%dT%H:%M:%SZ").replace(
        tzinfo=timezone.utc)
    clock = 0.0
    out = []
    order = []
    for i in range(rows_wanted):
        if i % len(points) == 0:
            order = list(points)
            rng.shuffle(order)
        key = order[i % len(points)]
        repeat = i // len(points) + 1
        t = rng.choice(by_point[key])
        row = list(t)
        t_wall = float(t[col["wall_s"]])
        f = math.exp(rng.gauss(0.0, 0.06))
        if rng.random() < 1 / 30:
            f *= rng.uniform(1.3, 2.5)
        wall = median_wall[key] * f
        scale = wall / t_wall
        for c in WITH_WALL:
            if c in col and number(t[col[c]]) is not None:
                row[col[c]] = like(t[col[c]], float(t[col[c]]) * scale)
        for c in AGAINST_WALL:
            if c in col and number(t[col[c]]) is not None:
                row[col[c]] = like(t[col[c]], float(t[col[c]]) / scale)
        cpu = float(t[col["cpu_pct"]]) * math.exp(rng.gauss(0.0, 0.02))
        row[col["cpu_pct"]] = like(t[col["cpu_pct"]], cpu)
        for c in MEMORY:
            if c in col and number(t[col[c]]) is not None:
                row[col[c]] = str(max(1, round(float(t[col[c]]) * math.exp(rng.gauss(0.0, 0.03)))))
        workers = int(t[col["workers"]])
        if number(row[col["agg_pss_kb"]]) is not None:
            row[col["pss_per_worker_kb"]] = like(t[col["pss_per_worker_kb"]],
                                                 float(row[col["agg_pss_kb"]]) / workers)
        overhead = float(t[col["harness_wall_s"]]) - t_wall
        harness = wall + max(overhead, 0.0) * math.exp(rng.gauss(0.0, 0.1))
        row[col["harness_wall_s"]] = like(t[col["harness_wall_s"]], harness)
        now = started + timedelta(seconds=clock)
        clock += harness
        row[col["scan_id"]] = scan_id
        row[col["repeat"]] = str(repeat)
        row[col["seq"]] = str(i + 1)
        row[col["run_id"]] = str(int(now.timestamp()))
        row[col["timestamp"]] = now.strftime("%Y-%m-%dT%H:%M:%S+0000")
        row[col["started_at"]] = now.strftime("%Y-%m-%dT%H:%M:%SZ")
        row[col["run_dir"]] = "runs/chunkrace-%s-w%s-r%d" % (key[0], key[1], repeat)
        out.append(row)
    return out


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: grow_scan.py SEED_SCAN OUT_DIR ROWS SEED")
    seed_dir, out_dir, rows_wanted, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(seed)
    header, seed_runs = read_csv(os.path.join(seed_dir, "runs.csv"))
    s_header, s_rows = read_csv(os.path.join(seed_dir, "summary.csv"))
    with open(os.path.join(seed_dir, "machine.json"), encoding="utf-8") as f:
        machine = json.load(f)
    if seed_runs[0][header.index("program")] != "chunkrace":
        sys.exit("grow_scan.py: the seed scan must be a chunkrace scan")
    stamp = machine["scan_id"].split("-", 1)[0]
    scan_id = "%s-%d" % (stamp, 900000 + seed)

    sc = {c: i for i, c in enumerate(s_header)}
    points = [tuple(r[sc[c]] for c in POINT_COLUMNS) for r in s_rows]
    rows = grow_runs(header, seed_runs, points, rows_wanted, scan_id, rng)
    summary = summarize(s_header, s_rows, header, rows)

    repeat = -(-rows_wanted // len(points))
    machine["scan_id"] = scan_id
    for k in ("grid", "grid_detail"):
        if isinstance(machine.get(k), dict):
            machine[k]["repeat"] = repeat
            machine[k]["seed"] = seed
    if isinstance(machine.get("grid_detail"), dict):
        machine["grid_detail"]["runs"] = rows_wanted
        machine["grid_detail"]["warmup_rounds"] = 0

    os.makedirs(out_dir, exist_ok=True)
    write_csv(os.path.join(out_dir, "runs.csv"), header, rows)
    write_csv(os.path.join(out_dir, "summary.csv"), s_header, summary)
    with open(os.path.join(out_dir, "machine.json"), "w", encoding="utf-8") as f:
        json.dump(machine, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Prints the Markdown ratio table of a run of run_benchmarks.sh.

Reads, from the results directory given as the only argument:
  machine.txt          lines "key: value" describing the machine
  micro.json           Google Benchmark output of spigot_bench
  <session>.<n>.json   hyperfine exports, one per round of a comparison session
  memory.json          resident-memory measurements (written by measure_rss)
Every number printed comes from these files; medians are computed here from
the individual run times.
"""

import json
import os
import statistics
import sys


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def hyperfine_medians(res, session):
    """Median wall time in seconds of every command of a session, over the
    runs of all its rounds (files SESSION.1.json, SESSION.2.json, ...)."""
    times = {}
    for name in sorted(os.listdir(res)):
        if not (name.startswith(session + ".") and name.endswith(".json")):
            continue
        for r in load_json(os.path.join(res, name))["results"]:
            times.setdefault(r["command"], []).extend(r["times"])
    return {command: statistics.median(t) for command, t in times.items()}


def fmt_s(seconds):
    if seconds >= 1.0:
        return f"{seconds:.3f} s"
    return f"{seconds * 1000.0:.1f} ms"


def verdict(ratio, limit, applicable=True):
    if not applicable:
        return "n/a"
    return "yes" if ratio <= limit else "NO"


def micro_rows(path):
    """(end, program ms, baseline ms, program rate, baseline rate) per window end."""
    if not os.path.exists(path):
        return []
    data = load_json(path)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name, _, arg = b["run_name"].partition("/")
        entry = runs.setdefault(int(arg), {}).setdefault(name, {"ms": [], "rate": []})
        entry["ms"].append(b["real_time"])  # the benchmark's unit is milliseconds
        entry["rate"].append(b["cell_updates"])
    rows = []
    for end in sorted(runs):
        prog = runs[end].get("bm_write_pi_chunk")
        base = runs[end].get("bm_plain_spigot")
        if not prog or not base:
            continue
        rows.append((end, statistics.median(prog["ms"]), statistics.median(base["ms"]),
                     statistics.median(prog["rate"]), statistics.median(base["rate"])))
    return rows


def main():
    res = sys.argv[1]
    machine = {}
    with open(os.path.join(res, "machine.txt"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(": ")
            machine[key] = value
    cores = int(machine.get("cores", "1"))

    print("## Results")
    print()
    print(f"Machine: {machine.get('cpu', 'unknown')}, {cores} cores (nproc), "
          f"{machine.get('memory', 'unknown')} memory, kernel {machine.get('kernel', 'unknown')}, "
          f"{machine.get('compiler', 'unknown compiler')}; measured {machine.get('date', '')}.")
    print()
    print("Medians of the runs; ratio = program median / baseline median.")
    print()
    print("| comparison | program median | baseline median | ratio | target | met |")
    print("|---|---|---|---|---|---|")

    for end, pms, bms, prate, brate in micro_rows(os.path.join(res, "micro.json")):
        ratio = pms / bms
        print(f"| kernel: write_pi_chunk vs plain loop, window [0, {end:,}) | "
              f"{pms:.2f} ms ({prate / 1e6:.1f} M cell updates/s) | "
              f"{bms:.2f} ms ({brate / 1e6:.1f} M cell updates/s) | {ratio:.3f} | <= 1.02 | "
              f"{verdict(ratio, 1.02)} |")

    compute = hyperfine_medians(res, "compute")
    base = compute.get("spigot_plain 12000")
    enough = cores >= 8
    rows = [
        ("chunkrace-1x12000-thread", "1 worker x 12,000 digits (thread) vs plain spigot of 12,000",
         1.02, True, "<= 1.02"),
        ("chunkrace-8x1500-thread", "8 workers x 1,500 digits, thread mode vs one 12,000-digit spigot",
         1.05, enough, "<= 1.05 on >= 8 cores"),
        ("chunkrace-8x1500-process", "8 workers x 1,500 digits, process mode vs one 12,000-digit spigot",
         1.05, enough, "<= 1.05 on >= 8 cores"),
    ]
    for cmd, label, limit, applicable, target in rows:
        prog = compute.get(cmd)
        if prog is None or base is None:
            print(f"| {label} | not run | not run | - | {target} | n/a |")
            continue
        ratio = prog / base
        note = target if applicable else f"{target} (this machine has {cores})"
        print(f"| {label} | {fmt_s(prog)} | {fmt_s(base)} | {ratio:.3f} | {note} | "
              f"{verdict(ratio, limit, applicable)} |")

    pairs = [
        ("threads", "chunkrace-5000-threads", "threads_plain 5000",
         "5,000 thread workers, empty chunks vs create-and-join loop", 1.15),
        ("processes", "chunkrace-1000-processes", "forks_plain 1000",
         "1,000 process workers, empty chunks vs fork-and-wait loop", 1.10),
        ("tree", "treefan -b 2 -d 13 -s 0", "tree_plain 2 13",
         "treefan -b 2 -d 13 -s 0 vs create-and-join tree", 1.2),
    ]
    for session, prog_name, base_name, label, limit in pairs:
        medians = hyperfine_medians(res, session)
        prog, bas = medians.get(prog_name), medians.get(base_name)
        if prog is None or bas is None:
            print(f"| {label} | not run | not run | - | <= {limit:.2f} | n/a |")
            continue
        ratio = prog / bas
        print(f"| {label} | {fmt_s(prog)} | {fmt_s(bas)} | {ratio:.3f} | <= {limit:.2f} | "
              f"{verdict(ratio, limit)} |")

    # Cost per worker as the count grows: time per worker at the large count
    # over time per worker at the small one, for chunkrace and, for
    # reference, for its loop.
    scales = [
        ("threads-scale", "thread", "chunkrace-{}-threads", "threads_plain {}",
         "create-and-join loop", 2000, 20000),
        ("processes-scale", "process", "chunkrace-{}-processes", "forks_plain {}",
         "fork-and-wait loop", 500, 4000),
    ]
    for session, mode, prog_pat, base_pat, base_label, small, large in scales:
        medians = hyperfine_medians(res, session)
        for pattern, who, limit in ((prog_pat, f"chunkrace {mode} mode", 1.10),
                                    (base_pat, base_label, None)):
            t_small = medians.get(pattern.format(small))
            t_large = medians.get(pattern.format(large))
            label = (f"time per worker, {who}, empty chunks: {large:,} workers vs {small:,}")
            target = f"<= {limit:.2f}" if limit is not None else "(reference)"
            if t_small is None or t_large is None:
                print(f"| {label} | not run | not run | - | {target} | n/a |")
                continue
            per_large = t_large / large
            per_small = t_small / small
            ratio = per_large / per_small
            met = verdict(ratio, limit) if limit is not None else "-"
            print(f"| {label} | {per_large * 1e6:.1f} us ({fmt_s(t_large)}) | "
                  f"{per_small * 1e6:.1f} us ({fmt_s(t_small)}) | {ratio:.3f} | {target} | {met} |")

    mem_path = os.path.join(res, "memory.json")
    if os.path.exists(mem_path):
        mem = load_json(mem_path)
        n = mem["workers"]
        prog, bas = mem["chunkrace"][str(n)], mem["threads_plain"][str(n)]
        ratio = prog / bas
        print(f"| peak RSS, {n:,} thread workers, empty chunks vs create-and-join loop | "
              f"{prog / 1024:.1f} MiB ({prog / n:.1f} KiB per worker) | "
              f"{bas / 1024:.1f} MiB ({bas / n:.1f} KiB per worker) | {ratio:.3f} | <= 1.10 | "
              f"{verdict(ratio, 1.10)} |")
        n = mem["workers"]
        print()
        print(f"Resident memory, thread mode, empty chunks (peak RSS of the whole process, "
              f"median of {mem['runs']} runs):")
        print()
        print("| program | 1 worker | "
              f"{n:,} workers | per extra worker |")
        print("|---|---|---|---|")
        for key, label in (("chunkrace", "chunkrace"), ("threads_plain", "create-and-join loop")):
            one, many = mem[key]["1"], mem[key][str(n)]
            per = (many - one) / (n - 1)
            print(f"| {label} | {one:,} KiB | {many:,} KiB | {per:.1f} KiB |")
        if "chunkrace_end_rss_kb" in mem:
            print()
            print(f"chunkrace's own results.csv at {n:,} workers (VmRSS after every worker "
                  f"was joined): max_rss_kb = {mem['chunkrace_end_rss_kb']:,}.")


if __name__ == "__main__":
    main()

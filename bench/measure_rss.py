#!/usr/bin/env python3
"""Peak resident memory of chunkrace and of the create-and-join loop.

usage: measure_rss.py OUT.json WORKERS RUNS BIN_DIR SCRATCH_DIR

Runs each program RUNS times with 1 and with WORKERS thread workers of empty
chunks (PI_DIGITS=1 CHUNK_SIZE=1, so worker 0 has one digit) under the
peak_rss launcher, and records the median peak RSS in KiB. Also keeps
chunkrace's own max_rss_kb from results.csv of the last large run.
"""

import json
import os
import statistics
import subprocess
import sys


def peak_rss_kib(bin_dir, argv, env):
    done = subprocess.run([os.path.join(bin_dir, "peak_rss")] + argv, env=env, check=True,
                          stdout=subprocess.PIPE, text=True)
    return int(done.stdout.strip())


def main():
    out, workers, runs, bin_dir, scratch = sys.argv[1:6]
    workers, runs = int(workers), int(runs)
    chunkrace = os.path.join(bin_dir, "chunkrace")
    plain = os.path.join(bin_dir, "threads_plain")
    out_dir = os.path.join(scratch, "rss-chunkrace")
    result = {"workers": workers, "runs": runs, "chunkrace": {}, "threads_plain": {}}
    for n in (1, workers):
        env = dict(os.environ, THREAD_COUNT=str(n), PI_DIGITS="1", CHUNK_SIZE="1")
        result["chunkrace"][str(n)] = int(statistics.median(
            peak_rss_kib(bin_dir, [chunkrace, "--mode", "thread", "--out-dir", out_dir], env)
            for _ in range(runs)))
        result["threads_plain"][str(n)] = int(statistics.median(
            peak_rss_kib(bin_dir, [plain, str(n), "1", os.path.join(scratch, "rss-plain")],
                         dict(os.environ))
            for _ in range(runs)))
    with open(os.path.join(out_dir, "results.csv"), encoding="utf-8") as f:
        header, row = f.read().splitlines()[:2]
    fields = dict(zip(header.split(","), row.split(",")))
    result["chunkrace_end_rss_kb"] = int(fields["max_rss_kb"])
    with open(out, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()

#pragma once

// scaling.json: how each scan of a chunkrace report scales, for programs.

#include <string>

#include "render/output.h"

// The scaling of every scan as one JSON document (with a final newline):
// {"schema_version": 2, "level": 0.95, "interval": "within-scan",
// "threshold": 0.8, "mode_threshold": 0.05, "scans": {SCAN_ID:
// {...}}}, one entry per scan by its scan id (labels may repeat a tag, ids
// do not), in the order of the scans, each with scan_id, label (as the page
// and summary.md name the scan), host, usable_cpus, seed, resamples, "modes" (by mode name,
// in the scan's order: scales_to, uncertain_at, provisional, base_wall_s,
// base_wall_ci, noisy_base, effective_cpus_max {workers, cpus}, usl {fitted,
// worker_counts, up_to_cpus, peak_workers (stated), sigma, kappa, sigma_ci,
// kappa_ci, r2, fitted_peak_workers, kappa_fitted, runs}, marginal_pss_kb,
// verdict, causes, why, missing_reason and the points: workers, good_runs,
// usable_cpus, could_use, speedup, effective_cpus (_low, _high, _ci),
// machine_efficiency (_ci), beats_fair_sharing, cpu_speed (_ci), cpu_share
// (_ci), cpu_missing_reason, busy_cpus, ideal_wall_s) and
// threads_vs_processes (per worker count: ratio, ci, faster, text),
// best_splits (a command scanned with --threads: per total W where two or
// more splits have good runs, ascending: workers, splits, candidate,
// worker_arg, thread_arg, fastest, against {mode, worker_arg, thread_arg,
// ratio, ci, faster} and text; empty without the axis) and thread_axes (the
// scaling along {threads}, by series name as "modes" are; empty without the
// axis). What cannot be had is null. man/scalescan.1.scd names every key.
[[nodiscard]] std::string scaling_json(const analysed_scan& scan);

// Writes DIR/scaling.json (replaced whole) for a chunkrace scan; for a
// treefan scan removes a DIR/scaling.json left there and writes nothing.
// false, with "scalescan: cannot write NAMED/scaling.json: why" on
// place.err, when it cannot be written.
[[nodiscard]] bool write_scaling_json(const analysed_scan& scan, output_place& place);

#pragma once

// scaling.json: how each scan of a chunkrace report scales, for programs.

#include <string>

#include "render/output.h"

// The scaling of every scan as one JSON document (with a final newline):
// {"schema_version": 1, "level": 0.95, "threshold": 0.8, "scans": {LABEL:
// {...}}}, one entry per scan by its label, in the order of the scans, each
// with scan_id, host, usable_cpus, seed, resamples, "modes" (by mode name,
// in the scan's order: scales_to, effective_cpus_max {workers, cpus}, usl
// {sigma, kappa, sigma_ci, kappa_ci, r2, peak_workers, kappa_fitted, runs},
// marginal_pss_kb, verdict, missing_reason and the points) and
// threads_vs_processes (per worker count: ratio, ci, faster, text). What
// cannot be had is null. man/scalescan.1.scd names every key.
[[nodiscard]] std::string scaling_json(const analysed_scan& scan);

// Writes DIR/scaling.json (replaced whole) for a chunkrace scan; for a
// treefan scan removes a DIR/scaling.json left there and writes nothing.
// false, with "scalescan: cannot write NAMED/scaling.json: why" on
// place.err, when it cannot be written.
[[nodiscard]] bool write_scaling_json(const analysed_scan& scan, output_place& place);

#pragma once

// How fixture scans scale, made with the scaling model's own functions, so
// that the tests of the page and its charts get the figures a real analysis
// gives: runs whose wall times follow a scaling law, and the scan_scaling of
// a scan read from its runs.

#include <cstdint>
#include <string>
#include <vector>

#include "analyze/analysed_scan.h"
#include "analyze/scaling.h"
#include "record/scan_files.h"
#include "scan_fixture.h"

// `repeats` good runs of one mode at each worker count, strong scaling of
// `digits` digits: each run's wall time is the ideal wall of its chunk plan
// (one-worker rate r1 cell updates per second) on X CPUs, X the scaling law
// of sigma and kappa at W capped at min(W, usable), spread by +-spread (a
// fraction) from the slowest to the fastest run.
[[nodiscard]] std::vector<fixture_run> law_runs(const std::string& mode,
                                                const std::vector<long>& workers, long digits,
                                                double r1, double usable, double sigma,
                                                double kappa, int repeats, double spread);

// The scaling of a chunkrace scan from its good runs, as the analysis reads
// it: the one-worker rate of each mode from its plan's work over the median
// one-worker wall; per point the speedup, machine efficiency (the ideal
// wall on min(W, usable) CPUs over the median wall), effective CPUs of the
// median, the slowest and the fastest run and the ideal wall; per mode
// scales_to, the best point, the law fitted to the points up to the usable
// CPUs with 200 resamples (seed 1) where they have four counts, and the
// verdict sentence, or "no one-worker baseline" as the reason
// without one (and no verdict); threads against processes at every worker
// count both have. Empty for a treefan scan.
[[nodiscard]] scan_scaling model_scaling(const scan_files& scan);

// The fixtures written as scans into dir/a, dir/b, ... (scan ids
// 20260101T000000Z-1, -2, ...), read back and analysed, with the scaling of
// each replaced by model_scaling: figures the page tests know.
[[nodiscard]] analysed_scan analysed_with_model_scaling(const std::string& dir,
                                                        const std::vector<fixture_scan>& fixtures);

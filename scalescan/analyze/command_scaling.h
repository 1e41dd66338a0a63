#pragma once

// How a `scalescan command` scan scales. Each point is read as a plan of W
// equal chunks (equal_chunk_works), W being runs.csv's `workers` (the
// product of {workers} and {threads}): strong scaling W chunks of 1/W, so
// that the ideal wall is T1 / min(W, P); weak W chunks of 1, ideal
// T1 x max(1, W / P); with metric rate the time figure of a run is 1 / rate
// on the strong plan, so that machine efficiency is R / (R1 x min(W, P)).
// Every series (runs.csv's `mode`) reads its figures against the grid's
// one-worker point (worker_arg 1, thread_arg 1 or empty) where it has none
// of its own; the program's own limit is the first cause looked for; with
// --threads the best split at each total W is named.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "analyze/scaling.h"
#include "base/compact_csv.h"
#include "base/csv.h"
#include "record/scan_files.h"

// The plan of a command point from the cells of one of its runs.csv rows
// (`cell(column)`: mode, workers, worker_arg, thread_arg, scaling, metric):
// W = workers, its works equal_chunk_works(W, scaling is "weak" and metric
// is not "rate"). Nothing where workers is not a whole number of at least 1.
[[nodiscard]] std::optional<scaling_point_plan> command_point_plan(
    const std::function<std::string(const char*)>& cell);

// The reading of a command scan's runs.csv: one plan per distinct mode and
// workers among its rows (failed ones too, so that a point whose runs all
// failed is named), the modes in ascending thread_arg and then their first
// appearance, each mode's points in ascending workers; the columns of
// command_scaling_columns, rate_metric where the rows' metric is "rate".
[[nodiscard]] scaling_reading command_scaling_reading(const csv_table& runs);
[[nodiscard]] scaling_reading command_scaling_reading(const compact_table& runs);

// The reading summary.csv's rows are made by: one plan per point (n of
// them), from first_row(i, column), the cells of the first runs.csv row of
// point i (a point without rows gets an empty plan, and no figures); the
// columns as above, from the first point whose metric is there.
[[nodiscard]] scaling_reading command_summary_reading(
    std::size_t n, const std::function<std::string(std::size_t, const char*)>& first_row);

// How the command scan scales: analyse_scaling over command_scaling_reading
// of its runs, with the usable CPUs, seed and threshold of its splits that
// its record gives (analysed_scan's recorded_scaling_of), so that it reads
// the same each time.
[[nodiscard]] scan_scaling command_scan_scaling(const scan_files& scan);

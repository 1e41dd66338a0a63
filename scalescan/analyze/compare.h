#pragma once

// Comparison of two scans point by point: for every grid point both hold,
// the ratio of the medians of a metric NEW/BASE with a bootstrap interval,
// a Mann-Whitney U p-value, and a verdict.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/csv.h"
#include "analyze/inference.h"
#include "record/compare_scan.h"

// The runs.csv column of a metric for a program ("" when the program does
// not record it): treefan's work rate is its creation rate.
[[nodiscard]] std::string metric_column(const metric_info& metric, const std::string& program);

// The metric's unit for a program.
[[nodiscard]] std::string metric_unit(const metric_info& metric, const std::string& program);

// A line that a comparison of the metric must carry, "" for most: for pss,
// that PSS moves with what other processes share.
[[nodiscard]] std::string_view metric_note(const metric_info& metric);

struct compare_settings {
  metric_info metric;
  double threshold = 0.05;  // a fraction: 0.05 for 5%
  int resamples = 10000;
  std::uint64_t seed = 1;
  double level = 0.95;
};

// The comparison at one grid point. A good run (status ok) is usable when
// its metric is a number above zero as parse_positive_number reads it
// (not blank, not "nan", "inf", "-1", "0", "0x10" or " 5"); the others
// enter no figure.
struct point_comparison {
  std::string label;  // as point_label writes it; "NEW's against BASE's" where they differ
  std::vector<std::string> point;        // values of the point columns
  int base_runs = 0, new_runs = 0;       // usable good runs
  int base_failed = 0, new_failed = 0;   // runs whose status is not ok
  int base_unusable = 0, new_unusable = 0;  // good runs without a usable metric
  std::optional<double> base_median, new_median;
  // Nothing: a side has no usable run, or the ratio or its interval lies
  // beyond the range of a double.
  std::optional<ratio_interval> interval;
  std::optional<rank_test> test;           // nothing: a side has no usable run
  verdict outcome = verdict::too_few_runs;
  // Both sides have enough usable runs but the ratio cannot be had: no
  // verdict at all (outcome stays too_few_runs, but is not counted so).
  bool no_ratio = false;
  std::string word;                        // the verdict as shown
};

// The text naming a run: "seq N" from its seq column, else "line N" (its
// line in runs.csv, the header being line 1).
using run_name = std::string;

struct comparison {
  std::string program;
  std::vector<std::string> point_columns;
  std::vector<point_comparison> points;   // the shared points, in grid order
  std::vector<std::string> only_base;     // labels of points only BASE has
  std::vector<std::string> only_new;      // and only NEW
  // The good runs of each scan whose metric is not usable, in file order.
  std::vector<run_name> base_unusable, new_unusable;
  int worse = 0, better = 0, unchanged = 0, too_few = 0, no_ratio = 0;
};

// "N run(s) of SIDE have no usable METRIC: seq 4, seq 9" for the unusable
// runs of one side (up to ten named, then "and K more"); "" for none.
[[nodiscard]] std::string unusable_runs_line(const std::vector<run_name>& runs,
                                             std::string_view side, std::string_view metric);

// Why two scans cannot be compared on a metric (different programs, a file
// layout newer than this scalescan's, a metric one of them does not record, no shared grid point: then
// with the settings that differ, as grid_difference says them), as a
// one-line message naming the file; "" when they can.
[[nodiscard]] std::string check_comparable(const compare_scan& base, const compare_scan& fresh,
                                           const metric_info& metric);

// The comparison of scans that pass check_comparable.
[[nodiscard]] comparison compare_scans(const compare_scan& base, const compare_scan& fresh,
                                       const compare_settings& settings);

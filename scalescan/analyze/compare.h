#pragma once

// Comparison of two scans point by point: for every grid point both hold,
// the ratio of the medians of a metric NEW/BASE with a bootstrap interval,
// a Mann-Whitney U p-value, and a verdict.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/csv.h"
#include "analyze/inference.h"
#include "record/compare_scan.h"

// The runs.csv column of a metric for a program ("" when the program does
// not record it): treefan's work rate is its creation rate.
[[nodiscard]] std::string metric_column(const metric_info& metric, const std::string& program);

// The metric's unit for a program.
[[nodiscard]] std::string metric_unit(const metric_info& metric, const std::string& program);

struct compare_settings {
  metric_info metric;
  double threshold = 0.05;  // a fraction: 0.05 for 5%
  int resamples = 10000;
  std::uint64_t seed = 1;
  double level = 0.95;
};

// The comparison at one grid point.
struct point_comparison {
  std::string label;                     // as point_label writes it
  std::vector<std::string> point;        // values of the point columns
  int base_runs = 0, new_runs = 0;       // good runs with a value of the metric
  int base_failed = 0, new_failed = 0;   // runs whose status is not ok
  std::optional<double> base_median, new_median;
  std::optional<ratio_interval> interval;  // nothing: no sample, or base median not positive
  std::optional<rank_test> test;           // nothing: a side has no sample
  verdict outcome = verdict::too_few_runs;
  std::string word;                        // the verdict as shown
};

struct comparison {
  std::string program;
  std::vector<std::string> point_columns;
  std::vector<point_comparison> points;   // the shared points, in grid order
  std::vector<std::string> only_base;     // labels of points only BASE has
  std::vector<std::string> only_new;      // and only NEW
  int worse = 0, better = 0, unchanged = 0, too_few = 0;
};

// Why two scans cannot be compared on a metric (different programs or
// layouts, a metric one of them does not record, no shared grid point), as a
// one-line message naming the file; "" when they can.
[[nodiscard]] std::string check_comparable(const compare_scan& base, const compare_scan& fresh,
                                           const metric_info& metric);

// The comparison of scans that pass check_comparable.
[[nodiscard]] comparison compare_scans(const compare_scan& base, const compare_scan& fresh,
                                       const compare_settings& settings);

#pragma once

// Descriptive statistics of a small sample of run figures.

#include <cstddef>
#include <optional>
#include <vector>

struct sample_stats {
  std::size_t n = 0;
  double median = 0, min = 0, max = 0;
  double q1 = 0, q3 = 0, iqr = 0;  // quartiles by linear interpolation (see quantile)
  double mad = 0;                   // median of |x - median|, not scaled
  // 95% confidence interval of the median from order statistics; empty when
  // the sample is too small for any pair of them to reach 95% (n < 6).
  std::optional<double> ci_low, ci_high;
  double ci_coverage = 0;  // exact coverage of [ci_low, ci_high], 0 when empty
  std::size_t outliers = 0;  // values outside the 1.5 IQR fences
};

// The p-quantile (0 <= p <= 1) of sorted values: linear interpolation between
// the order statistics at positions (n - 1) p, counted from 0. Requires a
// non-empty sorted input.
[[nodiscard]] double quantile_sorted(const std::vector<double>& sorted, double p);

// Median of any non-empty sample.
[[nodiscard]] double median_of(std::vector<double> values);

// Ranks (1-based) l and u = n + 1 - l of the shortest symmetric interval
// [x(l), x(u)] that covers the median with at least `level` probability under
// the binomial(n, 1/2) law, and that coverage; nullopt when even [x(1), x(n)]
// falls short.
struct order_interval {
  std::size_t lower_rank = 0, upper_rank = 0;
  double coverage = 0;
};
[[nodiscard]] std::optional<order_interval> median_interval(std::size_t n, double level);

// All of the above for a sample; an empty sample gives n = 0 and zeros.
[[nodiscard]] sample_stats describe(const std::vector<double>& values);

// Whether a value lies outside [q1 - 1.5 iqr, q3 + 1.5 iqr] of the stats.
[[nodiscard]] bool is_outlier(const sample_stats& s, double value);

/*
 * Reduces a sample to order statistics: describe sorts one copy and reads the extremes, quartiles
 * and the median's interval from it by position. median_interval works on ranks alone and never
 * sees the values, so describe has to look its ranks up in the sorted copy.
 */
#include "analyze/stats.h"

#include <algorithm>
#include <cmath>

double quantile_sorted(const std::vector<double>& sorted, double p) {
  // Four values at p = 0.25 give position 0.75, three quarters of the way from the first to the
  // second.
  const double pos = static_cast<double>(sorted.size() - 1) * p;
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  // At p = 1 lo is already the last index, and the cap keeps hi from running past it.
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  const double frac = pos - static_cast<double>(lo);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * frac;
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return quantile_sorted(values, 0.5);
}

std::optional<order_interval> median_interval(std::size_t n, double level) {
  if (n == 0) return std::nullopt;
  // P(B = k) for B ~ binomial(n, 1/2), summed from the tails inwards: the
  // interval [x(l), x(n+1-l)] misses the median when B < l or B > n - l.
  std::vector<double> pmf(n + 1);
  // Works in logarithms because n! overflows a double beyond n = 170.
  const double log_half_n = static_cast<double>(n) * std::log(0.5);
  for (std::size_t k = 0; k <= n; ++k) {
    pmf[k] = std::exp(std::lgamma(static_cast<double>(n) + 1) -
                      std::lgamma(static_cast<double>(k) + 1) -
                      std::lgamma(static_cast<double>(n - k) + 1) + log_half_n);
  }
  std::optional<order_interval> best;
  double tail = 0;  // P(B < l)
  // Coverage shrinks as l grows, so the last interval accepted is the shortest. For n = 6 at 0.95,
  // l = 1 covers 1 - 2/64 = 0.969 and l = 2 only 0.781, leaving ranks 1 and 6.
  for (std::size_t l = 1; 2 * l <= n + 1; ++l) {
    tail += pmf[l - 1];
    const double coverage = 1.0 - 2.0 * tail;
    // The slack keeps rounding from rejecting a coverage equal to the level.
    if (coverage + 1e-12 < level) break;
    best = order_interval{l, n + 1 - l, coverage};
  }
  return best;
}

sample_stats describe(const std::vector<double>& values) {
  sample_stats s;
  s.n = values.size();
  if (values.empty()) return s;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  s.min = sorted.front();
  s.max = sorted.back();
  s.median = quantile_sorted(sorted, 0.5);
  s.q1 = quantile_sorted(sorted, 0.25);
  s.q3 = quantile_sorted(sorted, 0.75);
  s.iqr = s.q3 - s.q1;
  std::vector<double> dev;
  dev.reserve(sorted.size());
  for (double v : sorted) dev.push_back(std::fabs(v - s.median));
  s.mad = median_of(std::move(dev));
  if (auto iv = median_interval(s.n, 0.95)) {
    // Ranks count from 1, indices from 0.
    s.ci_low = sorted[iv->lower_rank - 1];
    s.ci_high = sorted[iv->upper_rank - 1];
    s.ci_coverage = iv->coverage;
  }
  // Has to follow the quartiles, since is_outlier reads q1, q3 and iqr from s.
  for (double v : sorted)
    if (is_outlier(s, v)) ++s.outliers;
  return s;
}

bool is_outlier(const sample_stats& s, double value) {
  return value < s.q1 - 1.5 * s.iqr || value > s.q3 + 1.5 * s.iqr;
}

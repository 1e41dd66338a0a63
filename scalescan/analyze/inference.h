#pragma once

// Statistics for comparing two sets of repeated runs of one grid point: the
// ratio of medians with a bootstrap interval, a rank test, and the verdict
// that follows from them.

#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

// Which way a metric improves.
enum class metric_direction { lower_is_better, higher_is_better };

// A metric that can be compared, the runs.csv column it is read from, its
// unit as shown to readers, and which way is better.
struct metric_info {
  std::string_view name;    // as given to --metric
  std::string_view column;  // runs.csv column
  std::string_view unit;
  metric_direction direction;
  std::string_view better_word;  // verdict when NEW is better beyond the threshold
  std::string_view worse_word;   // verdict when NEW is worse beyond the threshold
};

// The comparable metrics: wall_s, work_rate, cpu_pct and pss.
[[nodiscard]] const std::vector<metric_info>& comparable_metrics();

// The metric called name, or nothing when there is none of that name.
[[nodiscard]] std::optional<metric_info> find_metric(std::string_view name);

// Percentile interval of the ratio median(fresh) / median(base).
struct ratio_interval {
  double ratio = 0;  // median(fresh) / median(base) of the samples themselves
  double low = 0;    // lower end of the interval
  double high = 0;   // upper end
  int resamples = 0;
  std::uint64_t seed = 0;
};

// The median, as median_of computes it, of one resample of the sample
// (drawn with replacement, as many values as the sample has) whose values
// are `sorted` in ascending order. The resample itself is not drawn: its
// median is drawn from its exact distribution in a time that does not grow
// with the sample. The k-th smallest of n indices drawn uniformly from
// [0, n) is floor(n U) with U the k-th smallest of n uniform numbers in
// (0, 1), which is Beta(k, n + 1 - k) distributed (drawn as a ratio of two
// Gamma draws, Marsaglia and Tsang's method); for an even n the next order
// statistic is the smallest of the n - k numbers above U, drawn given U.
// Every draw comes from rng through code of this file, so that a seed gives
// the same medians whatever the standard library. Requires a non-empty
// sorted sample.
[[nodiscard]] double resampled_median_of_sorted(const std::vector<double>& sorted,
                                                std::mt19937_64& rng);

// Bootstrap of the ratio of medians (medians as median_of computes them):
// both samples are resampled with replacement, each independently,
// `resamples` times, the medians of the resamples drawn by
// resampled_median_of_sorted (base first, then fresh, in each round) from a
// std::mt19937_64 seeded with seed; the interval holds the central `level`
// share of the resampled ratios (percentile method, quantiles interpolated
// linearly between order statistics). The same inputs and seed give the
// same interval on every run; the time taken grows with the resamples, and
// with the samples only as much as one sort of each. Requires non-empty samples, a positive base median (else
// the result is nothing), resamples >= 1 and 0 < level < 1. Resampled base
// medians that are not positive are skipped; if none is positive the result
// is nothing. The result is nothing, too, when the ratio or an end of the
// interval is not a finite number (a ratio beyond the range of a double).
[[nodiscard]] std::optional<ratio_interval> bootstrap_ratio_of_medians(
    const std::vector<double>& base, const std::vector<double>& fresh, int resamples,
    std::uint64_t seed, double level = 0.95);

// How a rank test p-value was obtained.
enum class p_method { exact, normal_approximation };

// Outcome of the Mann-Whitney U test of two independent samples.
struct rank_test {
  double u_base = 0;  // U of the base sample: pairs with base > fresh, ties counting 1/2
  double u_fresh = 0; // U of the fresh sample; u_base + u_fresh = n_base * n_fresh
  double u = 0;       // min(u_base, u_fresh), the statistic of the published tables
  double p = 1;       // two-sided p-value, at most 1
  p_method method = p_method::exact;
  bool ties = false;  // whether any value occurs more than once in the pooled sample
};

// Sample sizes up to which, without ties, the exact distribution of U is used.
inline constexpr int exact_rank_test_limit = 50;  // n_base + n_fresh

// Two-sided Mann-Whitney U test. Midranks for ties. Without ties and with
// n_base + n_fresh <= exact_rank_test_limit the p-value is exact (the count
// of rank arrangements with a U at least as extreme, doubled); otherwise the
// normal approximation with the tie correction of the variance and a
// continuity correction of 1/2. When every pooled value is equal, p is 1.
// Requires non-empty samples.
[[nodiscard]] rank_test mann_whitney(const std::vector<double>& base,
                                     const std::vector<double>& fresh);

// Exact probability that U <= u for sample sizes m and n under the null
// hypothesis (no ties): the number of arrangements of ranks with U <= u over
// C(m+n, m). u below 0 gives 0. Requires m, n >= 1.
[[nodiscard]] double exact_u_cdf(int m, int n, int u);

// The verdict of one grid point.
enum class verdict { better, worse, no_change, too_few_runs };

// Fewest good runs each side needs for a verdict other than too_few_runs.
inline constexpr int min_runs_for_verdict = 5;

// The verdict for an interval of NEW/BASE and a threshold (0.05 for 5%):
// a change only when the whole interval lies beyond 1 + threshold or below
// 1 - threshold; which side is better follows the direction. Fewer than
// min_runs_for_verdict runs on either side, or no interval, gives
// too_few_runs.
[[nodiscard]] verdict judge(const std::optional<ratio_interval>& interval, int n_base,
                            int n_fresh, double threshold, metric_direction direction);

// The word shown for a verdict: the metric's better_word or worse_word,
// "no change" or "too few runs".
[[nodiscard]] std::string_view verdict_word(verdict v, const metric_info& metric);

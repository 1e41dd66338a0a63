/*
 * Judges whether repeated runs of one grid point differ from a base set.
 * bootstrap_ratio_of_medians draws medians for both samples, sorts their ratios and reads an
 * interval from the two tails; judge turns that interval, the run counts and a threshold into a
 * verdict, which verdict_word puts into the metric's own words. mann_whitney is a separate path
 * whose p-value does not enter judge; it uses exact_u_cdf for small samples without ties and a
 * normal approximation otherwise. The random helpers advance the generator they are passed, so the
 * order of their calls decides which numbers a seed gives.
 */
#include "analyze/inference.h"

#include "analyze/stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>

const std::vector<metric_info>& comparable_metrics() {
  // Built once on first use and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<metric_info> metrics{
      {"wall_s", "wall_s", "s", metric_direction::lower_is_better, "faster", "slower"},
      {"work_rate", "work_rate", "cell updates/s", metric_direction::higher_is_better, "faster",
       "slower"},
      {"cpu_pct", "cpu_pct", "%", metric_direction::higher_is_better, "higher", "lower"},
      {"pss", "agg_pss_kb", "kB", metric_direction::lower_is_better, "smaller", "larger"},
  };
  return metrics;
}

std::optional<metric_info> find_metric(std::string_view name) {
  for (const metric_info& m : comparable_metrics()) {
    if (m.name == name) return m;
  }
  return std::nullopt;
}

namespace {

// A uniform number in (0, 1): 53 random bits, never 0 or 1.
double unit_open(std::mt19937_64& rng) {
  return (static_cast<double>(rng() >> 11) + 0.5) * 0x1.0p-53;
}

// A standard normal number (Marsaglia's polar method, one of the pair).
double standard_normal(std::mt19937_64& rng) {
  for (;;) {
    const double u = 2 * unit_open(rng) - 1;
    const double v = 2 * unit_open(rng) - 1;
    const double s = u * u + v * v;
    // Points outside the unit circle, and its centre, where log(s) / s has no value, are drawn
    // again; about 79 in 100 points are kept.
    if (s > 0 && s < 1) return u * std::sqrt(-2 * std::log(s) / s);
  }
}

// A Gamma(shape, 1) number for shape >= 1 (Marsaglia and Tsang, 2000).
double gamma_draw(double shape, std::mt19937_64& rng) {
  // A shape of 1 gives d = 2/3; a shape below 1/3 would make d negative and leave the root in c
  // undefined.
  const double d = shape - 1.0 / 3;
  const double c = 1 / std::sqrt(9 * d);
  for (;;) {
    double x = 0;
    double v = 0;
    // Draws again while v is not positive, since log(v) below needs a positive value.
    do {
      x = standard_normal(rng);
      v = 1 + c * x;
    } while (v <= 0);
    v = v * v * v;
    const double u = unit_open(rng);
    const double x2 = x * x;
    // This cheap test accepts without a logarithm; only draws that miss it go on to the exact
    // test.
    if (u < 1 - 0.0331 * x2 * x2) return d * v;
    if (std::log(u) < 0.5 * x2 + d * (1 - v + std::log(v))) return d * v;
  }
}

// A Beta(a, b) number for a, b >= 1.
double beta_draw(double a, double b, std::mt19937_64& rng) {
  // The two draws are separate statements because C++ leaves the evaluation order of operands
  // open, and swapping them would change the result for a seed.
  const double x = gamma_draw(a, rng);
  const double y = gamma_draw(b, rng);
  return x / (x + y);
}

}  // namespace

double resampled_median_of_sorted(const std::vector<double>& sorted, std::mt19937_64& rng) {
  const std::size_t n = sorted.size();
  const auto nd = static_cast<double>(n);
  const auto index_of = [&](double u) {
    // For u just below 1 the product can round up to n, which would be one past the last index.
    return std::min(n - 1, static_cast<std::size_t>(std::floor(u * nd)));
  };
  // The middle order statistic (the lower of the two middle ones for an
  // even n), 1-based rank k.
  const std::size_t k = (n + 1) / 2;
  // Five values give k = 3 and a Beta(3, 3) draw, four give k = 2 and Beta(2, 3).
  const double u = beta_draw(static_cast<double>(k), static_cast<double>(n + 1 - k), rng);
  const double low = sorted[index_of(u)];
  if (n % 2 == 1) return low;
  // The smallest of the n - k uniform numbers above u: u + (1 - u) B with
  // B ~ Beta(1, n - k) = 1 - V^(1 / (n - k)).
  const double w = std::pow(unit_open(rng), 1 / static_cast<double>(n - k));
  const double high = sorted[index_of(u + (1 - u) * (1 - w))];
  return low + (high - low) * 0.5;  // as quantile_sorted interpolates at 1/2
}

std::optional<ratio_interval> bootstrap_ratio_of_medians(const std::vector<double>& base,
                                                         const std::vector<double>& fresh,
                                                         int resamples, std::uint64_t seed,
                                                         double level) {
  if (base.empty() || fresh.empty() || resamples < 1 || !(level > 0 && level < 1)) {
    return std::nullopt;
  }
  const double base_median = median_of(base);
  // Written as a negation so that a NaN median is refused as well.
  if (!(base_median > 0)) return std::nullopt;
  std::vector<double> base_sorted = base;
  std::vector<double> fresh_sorted = fresh;
  std::sort(base_sorted.begin(), base_sorted.end());
  std::sort(fresh_sorted.begin(), fresh_sorted.end());
  std::mt19937_64 rng(seed);
  std::vector<double> ratios;
  ratios.reserve(static_cast<std::size_t>(resamples));
  for (int i = 0; i < resamples; ++i) {
    const double b = resampled_median_of_sorted(base_sorted, rng);
    const double f = resampled_median_of_sorted(fresh_sorted, rng);
    if (b > 0) ratios.push_back(f / b);
  }
  if (ratios.empty()) return std::nullopt;
  std::sort(ratios.begin(), ratios.end());
  ratio_interval out;
  out.ratio = median_of(fresh) / base_median;
  // A level of 0.95 leaves 0.025 on each side, so the ends are the 0.025 and 0.975 quantiles.
  out.low = quantile_sorted(ratios, (1 - level) / 2);
  out.high = quantile_sorted(ratios, 1 - (1 - level) / 2);
  out.resamples = resamples;
  out.seed = seed;
  // A ratio beyond the range of a double (an overflow to infinity, and the
  // NaN that interpolating between two infinities gives) is no ratio.
  if (!std::isfinite(out.ratio) || !std::isfinite(out.low) || !std::isfinite(out.high))
    return std::nullopt;
  return out;
}

// Fills the table from small samples to large, since each cell needs its neighbours with one value
// fewer in either sample. For m = n = 2 the counts for U = 0 to 4 are 1, 1, 2, 1, 1, so u = 1
// gives 2/6. At the sizes mann_whitney passes, the total is at most C(50, 25), about 1.26e14,
// which a double still holds exactly.
double exact_u_cdf(int m, int n, int u) {
  if (u < 0) return 0;
  if (u >= m * n) return 1;
  // counts[i][j][k]: arrangements of i values of one sample and j of the
  // other with U = k, by the recursion on which sample holds the largest value.
  std::vector<std::vector<std::vector<double>>> counts(
      static_cast<std::size_t>(m + 1), std::vector<std::vector<double>>(static_cast<std::size_t>(n + 1)));
  for (int i = 0; i <= m; ++i) {
    for (int j = 0; j <= n; ++j) {
      auto& c = counts[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      c.assign(static_cast<std::size_t>(i * j + 1), 0.0);
      if (i == 0 || j == 0) {
        c[0] = 1;
        continue;
      }
      // Largest value in the first sample: it beats all j others.
      const auto& a = counts[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j)];
      // The shift by j stays inside c: the last index of a is (i - 1) * j, and adding j gives i *
      // j.
      for (std::size_t k = 0; k < a.size(); ++k) c[k + static_cast<std::size_t>(j)] += a[k];
      // Largest value in the second sample: it adds nothing to U.
      const auto& b = counts[static_cast<std::size_t>(i)][static_cast<std::size_t>(j - 1)];
      for (std::size_t k = 0; k < b.size(); ++k) c[k] += b[k];
    }
  }
  const auto& dist = counts[static_cast<std::size_t>(m)][static_cast<std::size_t>(n)];
  double below = 0;
  double total = 0;
  for (std::size_t k = 0; k < dist.size(); ++k) {
    total += dist[k];
    if (static_cast<int>(k) <= u) below += dist[k];
  }
  return below / total;
}

rank_test mann_whitney(const std::vector<double>& base, const std::vector<double>& fresh) {
  struct tagged {
    double value;
    bool is_base;
  };
  std::vector<tagged> pooled;
  pooled.reserve(base.size() + fresh.size());
  for (double v : base) pooled.push_back({v, true});
  for (double v : fresh) pooled.push_back({v, false});
  std::sort(pooled.begin(), pooled.end(),
            [](const tagged& a, const tagged& b) { return a.value < b.value; });

  rank_test out;
  const double m = static_cast<double>(base.size());
  const double n = static_cast<double>(fresh.size());
  const double total = m + n;
  double base_rank_sum = 0;
  double tie_term = 0;  // sum of t^3 - t over groups of equal values
  for (std::size_t i = 0; i < pooled.size();) {
    std::size_t j = i;
    while (j < pooled.size() && pooled[j].value == pooled[i].value) ++j;
    const double t = static_cast<double>(j - i);
    if (t > 1) {
      out.ties = true;
      tie_term += t * t * t - t;
    }
    // Equal values share the mean of their 1-based ranks: with i = 1 and j = 3 they hold ranks 2
    // and 3, and each gets 2.5. Their order after the sort therefore has no effect.
    const double midrank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2;
    for (std::size_t k = i; k < j; ++k) {
      if (pooled[k].is_base) base_rank_sum += midrank;
    }
    i = j;
  }
  // Subtracts the smallest rank sum the base could have. Base {1, 3} against fresh {2, 4} has
  // ranks 1 and 3, so U is 4 - 3 = 1, the single pair 3 > 2.
  out.u_base = base_rank_sum - m * (m + 1) / 2;
  out.u_fresh = m * n - out.u_base;
  out.u = std::min(out.u_base, out.u_fresh);

  if (!out.ties && base.size() + fresh.size() <= static_cast<std::size_t>(exact_rank_test_limit)) {
    out.method = p_method::exact;
    const int u = static_cast<int>(std::lround(out.u));
    // Doubling can pass 1, as for two samples of two with u = 2, where 2 * 4/6 is cut to 1.
    out.p = std::min(1.0, 2 * exact_u_cdf(static_cast<int>(base.size()),
                                          static_cast<int>(fresh.size()), u));
    return out;
  }
  out.method = p_method::normal_approximation;
  const double variance = m * n / 12 * ((total + 1) - tie_term / (total * (total - 1)));
  // When all values are equal, tie_term / (total * (total - 1)) is total + 1 and the variance is
  // 0, which z below could not be divided by.
  if (!(variance > 0)) {
    out.p = 1;
    return out;
  }
  // The maximum keeps the correction of 1/2 from making z negative when U lies within 1/2 of its
  // mean.
  const double z = std::max(0.0, std::fabs(out.u_base - m * n / 2) - 0.5) / std::sqrt(variance);
  out.p = std::min(1.0, std::erfc(z / std::sqrt(2.0)));
  return out;
}

verdict judge(const std::optional<ratio_interval>& interval, int n_base, int n_fresh,
              double threshold, metric_direction direction) {
  if (n_base < min_runs_for_verdict || n_fresh < min_runs_for_verdict || !interval) {
    return verdict::too_few_runs;
  }
  // With a threshold of 0.05 an interval from 1.06 to 1.10 counts as up, while one from 1.04 to
  // 1.10 is no change, because its lower end lies within the threshold.
  const bool up = interval->low > 1 + threshold;
  const bool down = interval->high < 1 - threshold;
  if (!up && !down) return verdict::no_change;
  const bool higher_better = direction == metric_direction::higher_is_better;
  // Equality covers both directions: up with higher_is_better and down with lower_is_better are
  // the two better cases.
  return up == higher_better ? verdict::better : verdict::worse;
}

std::string_view verdict_word(verdict v, const metric_info& metric) {
  switch (v) {
    case verdict::better: return metric.better_word;
    case verdict::worse: return metric.worse_word;
    case verdict::no_change: return "no change";
    case verdict::too_few_runs: return "too few runs";
  }
  return "no change";
}

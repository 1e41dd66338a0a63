// The scaling law fitted to effective CPUs: exact curves come back exactly,
// noisy ones inside their intervals, and degenerate grids without NaN.

#include "analyze/scaling_law.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

const std::vector<std::int64_t> grid{1, 2, 4, 8, 12, 16, 24, 32, 64};

// `repeats` runs at each worker count of the grid, each the law's X times
// (1 + noise x a standard normal draw).
std::vector<law_point> runs_of(double sigma, double kappa, int repeats, double noise,
                               std::uint64_t seed, const std::vector<std::int64_t>& counts = grid) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0, 1);
  std::vector<law_point> points;
  for (std::int64_t w : counts) {
    law_point p{w, {}};
    for (int r = 0; r < repeats; ++r) {
      const double x = scaling_law_cpus(static_cast<double>(w), sigma, kappa);
      p.cpus.push_back(noise > 0 ? x * (1 + noise * normal(rng)) : x);
    }
    points.push_back(p);
  }
  return points;
}

double sum_of_squares(const std::vector<law_point>& points, double sigma, double kappa) {
  double s = 0;
  for (const law_point& p : points)
    for (double x : p.cpus) {
      const double r = x - scaling_law_cpus(static_cast<double>(p.workers), sigma, kappa);
      s += r * r;
    }
  return s;
}

TEST(ScalingLaw, CurveAndPeak) {
  EXPECT_DOUBLE_EQ(scaling_law_cpus(1, 0.3, 0.01), 1);
  EXPECT_DOUBLE_EQ(scaling_law_cpus(16, 0, 0), 16);
  EXPECT_DOUBLE_EQ(scaling_law_cpus(11, 0.1, 0), 5.5);  // 11 / (1 + 1)
  EXPECT_DOUBLE_EQ(*scaling_law_peak(0.05, 0.001), std::sqrt(950.0));
  EXPECT_FALSE(scaling_law_peak(0.05, 0));
  EXPECT_FALSE(scaling_law_peak(1, 0.01));
  EXPECT_FALSE(scaling_law_peak(1.5, 0.01));
}

struct exact_case {
  std::string name;
  double sigma;
  double kappa;
};

class ScalingLawExact : public testing::TestWithParam<exact_case> {};

TEST_P(ScalingLawExact, RecoversTheCoefficients) {
  const exact_case& c = GetParam();
  auto fit = fit_scaling_law(runs_of(c.sigma, c.kappa, 5, 0, 0), 200, 7);
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->sigma, c.sigma, 1e-9);
  EXPECT_NEAR(fit->kappa, c.kappa, 1e-11);
  if (c.kappa == 0) {
    EXPECT_EQ(fit->kappa, 0);  // not a tiny kappa with a far-off peak
  }
  if (c.sigma == 0) {
    EXPECT_EQ(fit->sigma, 0);
  }
  EXPECT_NEAR(fit->r_squared, 1, 1e-12);
  EXPECT_TRUE(fit->kappa_fitted);
  EXPECT_EQ(fit->runs, grid.size() * 5);
  EXPECT_EQ(fit->worker_counts, grid.size());
  EXPECT_EQ(fit->peak_workers.has_value(), c.kappa > 0);
  if (fit->peak_workers) {
    EXPECT_NEAR(*fit->peak_workers, std::sqrt((1 - c.sigma) / c.kappa), 1e-6);
  }
  // No resample differs from the data, so neither does any refit.
  EXPECT_NEAR(fit->sigma_interval.low, fit->sigma, 1e-12);
  EXPECT_NEAR(fit->sigma_interval.high, fit->sigma, 1e-12);
  EXPECT_NEAR(fit->kappa_interval.low, fit->kappa, 1e-12);
  EXPECT_NEAR(fit->kappa_interval.high, fit->kappa, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Curves, ScalingLawExact,
                         testing::Values(exact_case{"Contended", 0.05, 0.001},
                                         exact_case{"Linear", 0, 0},
                                         exact_case{"SerialShareOnly", 0.2, 0},
                                         exact_case{"CoherencyOnly", 0, 0.002},
                                         exact_case{"Steep", 0.5, 0.02}),
                         [](const testing::TestParamInfo<exact_case>& p) { return p.param.name; });

TEST(ScalingLawExactSweep, AZeroCoefficientComesBackExactlyZero) {
  // Curves of one coefficient only, drawn at random over several grids:
  // the other must come back as 0 itself, not as a rounding error of 1e-18
  // that would put the law's peak at billions of workers.
  const std::vector<std::vector<std::int64_t>> grids{
      grid, {1, 3, 5, 7, 100, 1000}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
      {2, 4, 8}, {1, 16, 20000}};
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> uniform(0, 1);
  for (int i = 0; i < 300; ++i) {
    for (const auto& counts : grids) {
      const bool sigma_only = i % 2 == 0;
      const double sigma = sigma_only ? 1.2 * uniform(rng) : 0;
      const double kappa = sigma_only ? 0 : std::pow(10, -6 + 5 * uniform(rng));
      auto fit = fit_scaling_law(runs_of(sigma, kappa, 2, 0, 0, counts), 1, 1);
      ASSERT_TRUE(fit);
      if (sigma_only) {
        EXPECT_EQ(fit->kappa, 0) << "sigma " << sigma << " over " << counts.size();
        EXPECT_NEAR(fit->sigma, sigma, 1e-9) << "sigma " << sigma << " over " << counts.size();
      } else {
        EXPECT_EQ(fit->sigma, 0) << "kappa " << kappa << " over " << counts.size();
        EXPECT_NEAR(fit->kappa, kappa, 1e-9 * kappa) << "kappa " << kappa << " over " << counts.size();
      }
    }
  }
}

TEST(ScalingLawNoisy, SuperlinearRunsGiveNoNegativeCoefficients) {
  // Runs 2% above W at every count above 1: the law cannot rise faster than
  // W, so the best it can do with sigma, kappa >= 0 is X = W.
  std::vector<law_point> points{{1, {1, 1}}};
  for (std::int64_t w : {2, 4, 8, 16}) {
    const double x = 1.02 * static_cast<double>(w);
    points.push_back({w, {x, x}});
  }
  auto fit = fit_scaling_law(points, 50, 1);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->sigma, 0);
  EXPECT_EQ(fit->kappa, 0);
  // Noisy runs of a law without kappa: no fit or resample below 0.
  for (std::uint64_t scan = 1; scan <= 5; ++scan) {
    auto noisy = fit_scaling_law(runs_of(0.02, 0, 5, 0.05, scan), 200, scan);
    ASSERT_TRUE(noisy);
    EXPECT_GE(noisy->kappa_interval.low, 0);
    EXPECT_GE(noisy->sigma_interval.low, 0);
  }
}

TEST(ScalingLawNoisy, RefinementReachesTheLeastSquaresMinimum) {
  // No coefficient pair on a fine grid around the truth fits X better than
  // the fit: it minimises the squares of X itself, not of the linear form.
  const auto points = runs_of(0.05, 0.001, 10, 0.05, 11);
  auto fit = fit_scaling_law(points, 10, 1);
  ASSERT_TRUE(fit);
  const double fitted = sum_of_squares(points, fit->sigma, fit->kappa);
  double best_on_grid = fitted * 10;
  for (int i = 0; i <= 300; ++i)
    for (int j = 0; j <= 300; ++j)
      best_on_grid = std::min(best_on_grid, sum_of_squares(points, 0.15 * i / 300, 0.003 * j / 300));
  EXPECT_LE(fitted, best_on_grid * (1 + 1e-12));
  // Nor does any small step away from it, at several sizes, in any direction
  // that keeps both coefficients >= 0.
  for (double size : {1e-2, 1e-4, 1e-6}) {
    for (int ds = -1; ds <= 1; ++ds) {
      for (int dk = -1; dk <= 1; ++dk) {
        const double sigma = fit->sigma + ds * size * fit->sigma;
        const double kappa = fit->kappa + dk * size * fit->kappa;
        EXPECT_LE(fitted, sum_of_squares(points, sigma, kappa) * (1 + 1e-13))
            << size << " " << ds << " " << dk;
      }
    }
  }
  EXPECT_GT(fit->r_squared, 0.9);
  EXPECT_LT(fit->r_squared, 1);
}

TEST(ScalingLawNoisy, IntervalsHoldTheTrueCoefficients) {
  // Twenty scans of 3% noise: a 95% interval may miss now and then, rarely
  // more than 3 times in 20.
  const double sigma = 0.05, kappa = 0.001;
  int sigma_hits = 0, kappa_hits = 0;
  for (std::uint64_t scan = 1; scan <= 20; ++scan) {
    auto fit = fit_scaling_law(runs_of(sigma, kappa, 10, 0.03, scan), 1000, scan);
    ASSERT_TRUE(fit);
    EXPECT_LE(fit->sigma_interval.low, fit->sigma);
    EXPECT_GE(fit->sigma_interval.high, fit->sigma);
    EXPECT_LE(fit->kappa_interval.low, fit->kappa);
    EXPECT_GE(fit->kappa_interval.high, fit->kappa);
    EXPECT_GT(fit->kappa_interval.high, fit->kappa_interval.low);
    if (fit->sigma_interval.low <= sigma && sigma <= fit->sigma_interval.high) ++sigma_hits;
    if (fit->kappa_interval.low <= kappa && kappa <= fit->kappa_interval.high) ++kappa_hits;
  }
  EXPECT_GE(sigma_hits, 17);
  EXPECT_GE(kappa_hits, 17);
}

TEST(ScalingLawNoisy, SameSeedSameFit) {
  const auto points = runs_of(0.1, 0.0005, 6, 0.04, 3);
  auto a = fit_scaling_law(points, 300, 42);
  auto b = fit_scaling_law(points, 300, 42);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->sigma_interval.low, b->sigma_interval.low);
  EXPECT_EQ(a->sigma_interval.high, b->sigma_interval.high);
  EXPECT_EQ(a->kappa_interval.low, b->kappa_interval.low);
  EXPECT_EQ(a->kappa_interval.high, b->kappa_interval.high);
  EXPECT_EQ(a->seed, 42u);
  EXPECT_EQ(a->resamples, 300);
}

TEST(ScalingLawDegenerate, WhatComesBack) {
  // One worker count, or none: no law.
  EXPECT_FALSE(fit_scaling_law({{8, {5, 5.1}}}, 100, 1));
  EXPECT_FALSE(fit_scaling_law({{8, {5}}, {8, {5.2}}}, 100, 1));
  EXPECT_FALSE(fit_scaling_law({}, 100, 1));
  // Runs that cannot be X leave a point without runs, and so one count.
  EXPECT_FALSE(fit_scaling_law({{1, {1}}, {4, {0, -1, std::nan("")}}}, 100, 1));
  EXPECT_FALSE(fit_scaling_law(runs_of(0.1, 0, 3, 0, 0), 0, 1));
  EXPECT_FALSE(fit_scaling_law(runs_of(0.1, 0, 3, 0, 0), 100, 1, 1.0));

  // Only one count above 1: sigma from it alone (8 / (1 + 7 sigma) = 4 at
  // sigma = 1/7), kappa held at 0.
  auto two = fit_scaling_law({{1, {1, 1}}, {8, {4, 4}}}, 100, 1);
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->kappa_fitted);
  EXPECT_NEAR(two->sigma, 1.0 / 7, 1e-12);
  EXPECT_EQ(two->kappa, 0);
  EXPECT_EQ(two->kappa_interval.low, 0);
  EXPECT_EQ(two->kappa_interval.high, 0);
  EXPECT_NEAR(two->r_squared, 1, 1e-12);
  EXPECT_FALSE(two->peak_workers);

  // X equal to W exactly: no contention, a perfect fit, no peak.
  auto linear = fit_scaling_law({{1, {1, 1}}, {2, {2, 2}}, {4, {4}}, {16, {16, 16}}}, 100, 1);
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->sigma, 0);
  EXPECT_EQ(linear->kappa, 0);
  EXPECT_EQ(linear->r_squared, 1);
  EXPECT_FALSE(linear->peak_workers);

  // The same X at every run: r^2 has no spread to explain. 1 CPU at 1 and 2
  // workers is the law at sigma = 1, passing through every run.
  auto flat = fit_scaling_law({{1, {1, 1}}, {2, {1, 1}}}, 100, 1);
  ASSERT_TRUE(flat);
  EXPECT_NEAR(flat->sigma, 1, 1e-12);
  EXPECT_EQ(flat->r_squared, 1);
  EXPECT_FALSE(flat->peak_workers);
  // 3 CPUs at 2, 4 and 8 workers: the law gives at most 2 at 2 workers, so
  // it cannot pass through every run, and r^2 is 0.
  auto missed = fit_scaling_law({{2, {3, 3}}, {4, {3, 3}}, {8, {3, 3}}}, 100, 1);
  ASSERT_TRUE(missed);
  EXPECT_EQ(missed->r_squared, 0);
  EXPECT_TRUE(std::isfinite(missed->sigma) && std::isfinite(missed->kappa));
}

}  // namespace

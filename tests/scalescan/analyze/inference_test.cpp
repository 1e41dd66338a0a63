// Statistics of the comparison against values worked out independently:
// published critical values of the Mann-Whitney U test, rank sums counted by
// hand, and bootstrap distributions small enough to enumerate.

#include "analyze/inference.h"

#include "analyze/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

namespace {

// Two-sided critical values of U from the published tables: U at or below
// the value is significant at alpha, one above it is not.
struct critical_case {
  int m;
  int n;
  double alpha;
  int critical;
};

std::string critical_case_name(const testing::TestParamInfo<critical_case>& param_info) {
  std::string name = "m";
  name += std::to_string(param_info.param.m);
  name += "_n";
  name += std::to_string(param_info.param.n);
  name += "_a";
  name += std::to_string(static_cast<int>(param_info.param.alpha * 100));
  return name;
}

class InferenceRankTable : public testing::TestWithParam<critical_case> {};

TEST_P(InferenceRankTable, ExactDistributionMatchesPublishedCriticalValue) {
  const critical_case c = GetParam();
  const double p_at = 2 * exact_u_cdf(c.m, c.n, c.critical);
  const double p_above = 2 * exact_u_cdf(c.m, c.n, c.critical + 1);
  EXPECT_LE(p_at, c.alpha);
  EXPECT_GT(p_above, c.alpha);
  // The distribution is symmetric in the two samples.
  EXPECT_DOUBLE_EQ(exact_u_cdf(c.m, c.n, c.critical), exact_u_cdf(c.n, c.m, c.critical));
}

INSTANTIATE_TEST_SUITE_P(
    Published, InferenceRankTable,
    testing::Values(critical_case{3, 5, 0.05, 0}, critical_case{4, 5, 0.05, 1},
                    critical_case{4, 6, 0.05, 2}, critical_case{5, 5, 0.05, 2},
                    critical_case{5, 6, 0.05, 3}, critical_case{5, 8, 0.05, 6},
                    critical_case{5, 10, 0.05, 8}, critical_case{6, 6, 0.05, 5},
                    critical_case{7, 7, 0.05, 8}, critical_case{8, 8, 0.05, 13},
                    critical_case{10, 10, 0.05, 23}, critical_case{20, 20, 0.05, 127},
                    critical_case{6, 6, 0.01, 2}, critical_case{8, 8, 0.01, 7},
                    critical_case{10, 10, 0.01, 16}, critical_case{20, 20, 0.01, 105}),
    critical_case_name);

TEST(InferenceRankTest, ExactCountsOfSmallArrangements) {
  // 5 against 5: C(10,5) = 252 arrangements; U = 0 in 1, U <= 2 in 1+1+2.
  EXPECT_DOUBLE_EQ(exact_u_cdf(5, 5, 0), 1.0 / 252);
  EXPECT_DOUBLE_EQ(exact_u_cdf(5, 5, 2), 4.0 / 252);
  EXPECT_DOUBLE_EQ(exact_u_cdf(5, 5, -1), 0);
  EXPECT_DOUBLE_EQ(exact_u_cdf(5, 5, 25), 1);
  // 1 against 3: U is 0..3, each once in 4.
  EXPECT_DOUBLE_EQ(exact_u_cdf(1, 3, 1), 2.0 / 4);
}

TEST(InferenceRankTest, SeparatedSamplesWithoutTies) {
  const rank_test r = mann_whitney({1, 2, 3, 4, 5}, {6, 7, 8, 9, 10});
  EXPECT_EQ(r.method, p_method::exact);
  EXPECT_FALSE(r.ties);
  EXPECT_DOUBLE_EQ(r.u_base, 0);
  EXPECT_DOUBLE_EQ(r.u_fresh, 25);
  EXPECT_DOUBLE_EQ(r.p, 2.0 / 252);
  // Swapping the samples swaps the two U values and keeps p.
  const rank_test s = mann_whitney({6, 7, 8, 9, 10}, {1, 2, 3, 4, 5});
  EXPECT_DOUBLE_EQ(s.u_base, 25);
  EXPECT_DOUBLE_EQ(s.p, r.p);
}

TEST(InferenceRankTest, InterleavedSamplesCountPairs) {
  // base 1 3 5 7 9, fresh 2 4 6 8 10: base beats fresh in 4+3+2+1 = 10 pairs.
  const rank_test r = mann_whitney({9, 1, 5, 3, 7}, {2, 10, 4, 8, 6});
  EXPECT_DOUBLE_EQ(r.u_base, 10);
  EXPECT_DOUBLE_EQ(r.u, 10);
  EXPECT_DOUBLE_EQ(r.p, 2 * exact_u_cdf(5, 5, 10));
  EXPECT_GT(r.p, 0.5);
}

TEST(InferenceRankTest, TiesUseMidranksAndCorrectedNormalApproximation) {
  // Pooled: 1b 2b 3b 3b 3f 4f 5f 5f 6f. The three 3s share rank 4, so the
  // base rank sum is 1+2+4+4 = 11 and U_base = 11 - 10 = 1 (two base 3s tie
  // one fresh 3, half a pair each). Tie groups: t=3 and t=2, sum t^3-t = 30.
  const rank_test r = mann_whitney({1, 2, 3, 3}, {3, 4, 5, 5, 6});
  EXPECT_TRUE(r.ties);
  EXPECT_EQ(r.method, p_method::normal_approximation);
  EXPECT_DOUBLE_EQ(r.u_base, 1);
  EXPECT_DOUBLE_EQ(r.u_fresh, 19);
  // variance = mn/12 * ((N+1) - 30/(N(N-1))) with m=4, n=5, N=9: 15.97222...
  // z = (|1 - 10| - 0.5) / sqrt(15.97222) = 2.126838...; p = erfc(z / sqrt 2).
  EXPECT_NEAR(r.p, 0.033434, 5e-6);
}

TEST(InferenceRankTest, AllEqualGivesPOne) {
  const rank_test r = mann_whitney({2, 2, 2}, {2, 2});
  EXPECT_DOUBLE_EQ(r.u_base, 3);
  EXPECT_DOUBLE_EQ(r.p, 1);
}

TEST(InferenceRankTest, LargeSamplesUseNormalApproximation) {
  std::vector<double> a;
  std::vector<double> b;
  for (int i = 0; i < 30; ++i) {
    a.push_back(i);
    b.push_back(i + 0.5);
  }
  const rank_test r = mann_whitney(a, b);
  EXPECT_EQ(r.method, p_method::normal_approximation);
  // b beats a in 465 of 900 pairs: U_base = 435, mu = 450, sigma^2 =
  // 900 * 61 / 12 = 4575, z = 14.5 / 67.64 = 0.2144, p = 0.8303.
  EXPECT_DOUBLE_EQ(r.u_base, 435);
  EXPECT_NEAR(r.p, 0.8303, 1e-4);
}

TEST(InferenceBootstrap, ReproducibleUnderSeedAndSeedReported) {
  const std::vector<double> base{1.00, 1.02, 0.98, 1.05, 0.97, 1.01, 1.03};
  const std::vector<double> fresh{1.10, 1.25, 1.18, 1.21, 1.15, 1.30, 1.19};
  const auto a = bootstrap_ratio_of_medians(base, fresh, 10000, 42);
  const auto b = bootstrap_ratio_of_medians(base, fresh, 10000, 42);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->low, b->low);
  EXPECT_EQ(a->high, b->high);
  EXPECT_EQ(a->seed, 42u);
  EXPECT_EQ(a->resamples, 10000);
  // 1.19 / 1.01 from the samples themselves; the interval holds it.
  EXPECT_DOUBLE_EQ(a->ratio, 1.19 / 1.01);
  EXPECT_LE(a->low, a->ratio);
  EXPECT_GE(a->high, a->ratio);
}

TEST(InferenceBootstrap, RatioOfTheSamplesOwnMedians) {
  const struct {
    std::vector<double> base;
    std::vector<double> fresh;
    double ratio;
  } cases[] = {
      {{2}, {3}, 1.5},
      {{9, 1, 5}, {10}, 2.0},            // odd count: middle value 5
      {{4, 1, 3, 2}, {5}, 2.0},          // even count: (2 + 3) / 2
      {{7, 7, 1, 7}, {3.5, 3.5}, 0.5},   // ties
      {{1, 2}, {0, 0, 0}, 0.0},
  };
  for (const auto& c : cases) {
    const auto r = bootstrap_ratio_of_medians(c.base, c.fresh, 10, 1);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->ratio, c.ratio);
  }
}

TEST(InferenceBootstrap, EnumerableDistributions) {
  // Constant samples: every resampled ratio is 3/2.
  const auto constant = bootstrap_ratio_of_medians({2, 2, 2}, {3, 3}, 1000, 1);
  ASSERT_TRUE(constant);
  EXPECT_DOUBLE_EQ(constant->low, 1.5);
  EXPECT_DOUBLE_EQ(constant->high, 1.5);
  // Median of three draws from {1,2,3}: 1 or 3 each with probability 7/27,
  // 2 with 13/27. The 95% interval runs from 1 to 3; a 30% interval (35th to
  // 65th percentile) lies wholly at 2.
  const auto wide = bootstrap_ratio_of_medians({1}, {1, 2, 3}, 10000, 7);
  const auto narrow = bootstrap_ratio_of_medians({1}, {1, 2, 3}, 10000, 7, 0.30);
  ASSERT_TRUE(wide && narrow);
  EXPECT_DOUBLE_EQ(wide->low, 1);
  EXPECT_DOUBLE_EQ(wide->high, 3);
  EXPECT_DOUBLE_EQ(narrow->low, 2);
  EXPECT_DOUBLE_EQ(narrow->high, 2);
}

TEST(InferenceBootstrap, UnusableInputsGiveNothing) {
  EXPECT_FALSE(bootstrap_ratio_of_medians({}, {1}, 100, 1));
  EXPECT_FALSE(bootstrap_ratio_of_medians({1}, {}, 100, 1));
  EXPECT_FALSE(bootstrap_ratio_of_medians({0, 0, 0}, {1, 2}, 100, 1));
  EXPECT_FALSE(bootstrap_ratio_of_medians({1}, {1}, 0, 1));
  EXPECT_FALSE(bootstrap_ratio_of_medians({1}, {1}, 100, 1, 1.0));
}

// The exact distribution of the median of a resample with replacement of
// a small sample: every one of the n^n resamples, each sorted, weighed the
// same.
std::map<double, double> enumerated_resample_medians(const std::vector<double>& sample) {
  const std::size_t n = sample.size();
  std::size_t count = 1;
  for (std::size_t i = 0; i < n; ++i) count *= n;
  std::map<double, double> dist;
  std::vector<double> resample(n);
  for (std::size_t code = 0; code < count; ++code) {
    std::size_t rest = code;
    for (std::size_t i = 0; i < n; ++i) {
      resample[i] = sample[rest % n];
      rest /= n;
    }
    dist[median_of(resample)] += 1.0 / static_cast<double>(count);
  }
  return dist;
}

TEST(InferenceResampledMedian, DrawsFromTheExactDistributionOfSmallSamples) {
  const struct {
    const char* name;
    std::vector<double> sample;
  } cases[] = {
      {"one value", {4}},
      {"two values", {1, 2}},
      {"three values", {1, 2, 3}},
      {"three with a tie", {1, 1, 2}},
      {"four values", {1, 2, 3, 4}},
      {"five with ties", {1, 2, 2, 5, 7}},
      {"six values", {0.5, 1, 3, 3.5, 8, 9}},
      {"six equal", {2, 2, 2, 2, 2, 2}},
  };
  constexpr int draws = 200000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<double, double> exact = enumerated_resample_medians(c.sample);
    std::mt19937_64 rng(20240601);
    std::map<double, int> seen;
    for (int i = 0; i < draws; ++i) ++seen[resampled_median_of_sorted(c.sample, rng)];
    for (const auto& [value, times] : seen)
      EXPECT_TRUE(exact.count(value)) << "a median no resample has: " << value;
    for (const auto& [value, p] : exact) {
      const double share = static_cast<double>(seen[value]) / draws;
      // Five standard errors: with this seed a fixed outcome, but one that a
      // draw from another distribution would not meet.
      EXPECT_NEAR(share, p, 5 * std::sqrt(p * (1 - p) / draws) + 1e-12) << "median " << value;
    }
  }
}

// The plain method: draw the n indices of a resample, sort it, take its
// median.
double plain_resampled_median(const std::vector<double>& sample, std::mt19937_64& rng) {
  std::uniform_int_distribution<std::size_t> index(0, sample.size() - 1);
  std::vector<double> resample(sample.size());
  for (double& v : resample) v = sample[index(rng)];
  return median_of(resample);
}

// A sample of n values with a long right tail and some ties, from a seed.
std::vector<double> skewed_sample(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::lognormal_distribution<double> value(0, 0.4);
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::round(value(rng) * 200) / 200);
  std::sort(out.begin(), out.end());
  return out;
}

// The p-quantile of sorted values, as the bootstrap interval reads it.
double q(const std::vector<double>& sorted, double p) { return quantile_sorted(sorted, p); }

TEST(InferenceResampledMedian, AgreesWithSortingEveryResample) {
  const struct {
    const char* name;
    std::size_t n;
    int draws;
  } cases[] = {
      {"7 runs", 7, 20000},   {"8 runs", 8, 20000},     {"31 runs", 31, 20000},
      {"40 runs", 40, 20000}, {"2001 runs", 2001, 4000}, {"2000 runs", 2000, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> sample = skewed_sample(c.n, c.n);
    std::mt19937_64 rng_direct(1);
    std::mt19937_64 rng_plain(2);
    std::vector<double> direct;
    std::vector<double> plain;
    for (int i = 0; i < c.draws; ++i) {
      direct.push_back(resampled_median_of_sorted(sample, rng_direct));
      plain.push_back(plain_resampled_median(sample, rng_plain));
    }
    std::sort(direct.begin(), direct.end());
    std::sort(plain.begin(), plain.end());
    // Two-sample Kolmogorov-Smirnov distance, against its 0.1% critical value.
    double distance = 0;
    for (double x : plain) {
      const auto below = [&](const std::vector<double>& v) {
        return static_cast<double>(std::upper_bound(v.begin(), v.end(), x) - v.begin()) /
               static_cast<double>(v.size());
      };
      distance = std::max(distance, std::fabs(below(direct) - below(plain)));
    }
    EXPECT_LT(distance, 1.95 * std::sqrt(2.0 / c.draws));
    // The quantiles an interval is read from: each within the plain method's
    // quantiles one point of share either side.
    for (double p : {0.025, 0.25, 0.5, 0.75, 0.975}) {
      EXPECT_GE(q(direct, p), q(plain, std::max(0.0, p - 0.01))) << p;
      EXPECT_LE(q(direct, p), q(plain, std::min(1.0, p + 0.01))) << p;
    }
  }
}

TEST(InferenceResampledMedian, SameSeedSameMediansAndConstantSamplesExactly) {
  const std::vector<double> sample = skewed_sample(101, 5);
  std::mt19937_64 a(9);
  std::mt19937_64 b(9);
  std::mt19937_64 other(10);
  int differ = 0;
  for (int i = 0; i < 1000; ++i) {
    const double x = resampled_median_of_sorted(sample, a);
    EXPECT_EQ(x, resampled_median_of_sorted(sample, b));
    if (x != resampled_median_of_sorted(sample, other)) ++differ;
  }
  EXPECT_GT(differ, 500);
  // A sample of one value, or of equal values, has that value as every
  // resampled median, exactly.
  std::mt19937_64 rng(3);
  for (const std::vector<double>& same : {std::vector<double>{0.1}, std::vector<double>(10, 0.1),
                                          std::vector<double>(11, 0.1)}) {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(resampled_median_of_sorted(same, rng), 0.1);
  }
}

TEST(InferenceBootstrap, IntervalAgreesWithThePlainBootstrap) {
  const struct {
    const char* name;
    std::size_t n_base;
    std::size_t n_fresh;
  } cases[] = {{"6 and 6", 6, 6}, {"9 and 12", 9, 12}, {"40 and 41", 40, 41}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> base = skewed_sample(c.n_base, 11);
    std::vector<double> fresh = skewed_sample(c.n_fresh, 12);
    for (double& v : fresh) v *= 1.1;
    constexpr int resamples = 20000;
    const auto fast = bootstrap_ratio_of_medians(base, fresh, resamples, 1);
    ASSERT_TRUE(fast);
    // The plain bootstrap, sorting every resample, and its ratio quantiles.
    std::mt19937_64 rng(2);
    std::vector<double> ratios;
    for (int i = 0; i < resamples; ++i) {
      const double b = plain_resampled_median(base, rng);
      const double f = plain_resampled_median(fresh, rng);
      if (b > 0) ratios.push_back(f / b);
    }
    std::sort(ratios.begin(), ratios.end());
    EXPECT_GE(fast->low, q(ratios, 0.015));
    EXPECT_LE(fast->low, q(ratios, 0.035));
    EXPECT_GE(fast->high, q(ratios, 0.965));
    EXPECT_LE(fast->high, q(ratios, 0.985));
  }
}

struct verdict_case {
  const char* name;
  double low;
  double high;
  int n_base;
  int n_fresh;
  metric_direction direction;
  verdict expected;
};

class InferenceVerdict : public testing::TestWithParam<verdict_case> {};

TEST_P(InferenceVerdict, IntervalAgainstThreshold) {
  const verdict_case c = GetParam();
  ratio_interval ci;
  ci.low = c.low;
  ci.high = c.high;
  ci.ratio = (c.low + c.high) / 2;
  EXPECT_EQ(judge(ci, c.n_base, c.n_fresh, 0.05, c.direction), c.expected);
}

constexpr auto lower = metric_direction::lower_is_better;
constexpr auto higher = metric_direction::higher_is_better;

INSTANTIATE_TEST_SUITE_P(
    Cases, InferenceVerdict,
    testing::Values(
        verdict_case{"TimeUpBeyond", 1.10, 1.30, 5, 5, lower, verdict::worse},
        verdict_case{"TimeDownBeyond", 0.70, 0.90, 5, 5, lower, verdict::better},
        verdict_case{"RateUpBeyond", 1.10, 1.30, 5, 5, higher, verdict::better},
        verdict_case{"RateDownBeyond", 0.70, 0.90, 5, 5, higher, verdict::worse},
        verdict_case{"StraddlesOne", 0.90, 1.10, 5, 5, lower, verdict::no_change},
        verdict_case{"ReachesIntoThreshold", 1.04, 1.30, 5, 5, lower, verdict::no_change},
        verdict_case{"WhollyInsideThreshold", 1.01, 1.04, 20, 20, lower, verdict::no_change},
        verdict_case{"FourBaseRuns", 1.50, 2.00, 4, 10, lower, verdict::too_few_runs},
        verdict_case{"FourNewRuns", 1.50, 2.00, 10, 4, higher, verdict::too_few_runs}),
    [](const testing::TestParamInfo<verdict_case>& param_info) { return param_info.param.name; });

TEST(InferenceVerdictWords, NoIntervalAndWords) {
  EXPECT_EQ(judge(std::nullopt, 10, 10, 0.05, lower), verdict::too_few_runs);
  const auto wall = find_metric("wall_s");
  const auto pss = find_metric("pss");
  ASSERT_TRUE(wall && pss);
  EXPECT_FALSE(find_metric("wall"));
  EXPECT_EQ(verdict_word(verdict::worse, *wall), "slower");
  EXPECT_EQ(verdict_word(verdict::better, *wall), "faster");
  EXPECT_EQ(verdict_word(verdict::worse, *pss), "larger");
  EXPECT_EQ(verdict_word(verdict::too_few_runs, *pss), "too few runs");
  EXPECT_EQ(verdict_word(verdict::no_change, *wall), "no change");
}

}  // namespace

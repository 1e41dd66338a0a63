// Statistics of the comparison against values worked out independently:
// published critical values of the Mann-Whitney U test, rank sums counted by
// hand, and bootstrap distributions small enough to enumerate.

#include "analyze/inference.h"

#include <gtest/gtest.h>

#include <cmath>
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

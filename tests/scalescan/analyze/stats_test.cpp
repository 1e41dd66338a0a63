// Statistics of run figures against values worked out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analyze/stats.h"

namespace {

struct stats_case {
  const char* name;
  std::vector<double> values;
  double median, min, max, q1, q3, mad;
  std::size_t outliers;
};

class Describe : public ::testing::TestWithParam<stats_case> {};

TEST_P(Describe, MatchesHandWork) {
  const stats_case& c = GetParam();
  sample_stats s = describe(c.values);
  EXPECT_EQ(s.n, c.values.size());
  EXPECT_DOUBLE_EQ(s.median, c.median);
  EXPECT_DOUBLE_EQ(s.min, c.min);
  EXPECT_DOUBLE_EQ(s.max, c.max);
  EXPECT_DOUBLE_EQ(s.q1, c.q1);
  EXPECT_DOUBLE_EQ(s.q3, c.q3);
  EXPECT_DOUBLE_EQ(s.iqr, c.q3 - c.q1);
  EXPECT_DOUBLE_EQ(s.mad, c.mad);
  EXPECT_EQ(s.outliers, c.outliers);
}

// Quartiles interpolate at (n - 1) p; MAD is the median of |x - median|;
// outliers lie beyond 1.5 IQR from the quartiles.
INSTANTIATE_TEST_SUITE_P(
    Samples, Describe,
    ::testing::Values(
        // One value: everything is that value.
        stats_case{"single", {7}, 7, 7, 7, 7, 7, 0, 0},
        // Two: median 3, q1 at 0.25 -> 2.5, q3 at 0.75 -> 3.5, |dev| = 1, 1.
        stats_case{"pair", {4, 2}, 3, 2, 4, 2.5, 3.5, 1, 0},
        // All tied: no spread and no outliers.
        stats_case{"ties", {5, 5, 5, 5}, 5, 5, 5, 5, 5, 0, 0},
        // Even length: median 2.5, q1 at 0.75 -> 1.75, q3 at 2.25 -> 3.25,
        // |dev| = 1.5, 0.5, 0.5, 1.5 -> 1.
        stats_case{"even", {3, 1, 4, 2}, 2.5, 1, 4, 1.75, 3.25, 1, 0},
        // A high outlier: q1 2, q3 4, fences -1 and 7; |dev| 2,1,0,1,97 -> 1.
        stats_case{"high_outlier", {1, 2, 3, 4, 100}, 3, 1, 100, 2, 4, 1, 1},
        // A low outlier: q1 10, q3 12, fences 7 and 15; |dev| 61,1,0,1,2 -> 1.
        stats_case{"low_outlier", {13, 11, -50, 10, 12}, 11, -50, 13, 10, 12, 1, 1},
        // Ties with one value off: q1 = q3 = 1, IQR 0, so 2 is outside the fences.
        stats_case{"ties_and_one", {1, 1, 1, 1, 2}, 1, 1, 2, 1, 1, 0, 1},
        // Exactly on a fence is not an outlier: q1 2, q3 4 -> upper fence 7.
        stats_case{"on_fence", {1, 2, 3, 4, 7}, 3, 1, 7, 2, 4, 1, 0}),
    [](const ::testing::TestParamInfo<stats_case>& p) { return std::string(p.param.name); });

TEST(Describe, EmptySample) {
  sample_stats s = describe({});
  EXPECT_EQ(s.n, 0u);
  EXPECT_FALSE(s.ci_low);
  EXPECT_FALSE(s.ci_high);
}

// The interval [x(l), x(n+1-l)] covers the median unless B < l or B > n - l,
// B ~ binomial(n, 1/2). Coverage worked out from binomial sums.
struct interval_case {
  std::size_t n;
  std::size_t lower, upper;
  double coverage;
};

class MedianInterval : public ::testing::TestWithParam<interval_case> {};

TEST_P(MedianInterval, ShortestAtNinetyFivePercent) {
  const interval_case& c = GetParam();
  auto iv = median_interval(c.n, 0.95);
  ASSERT_TRUE(iv) << "n=" << c.n;
  EXPECT_EQ(iv->lower_rank, c.lower);
  EXPECT_EQ(iv->upper_rank, c.upper);
  EXPECT_NEAR(iv->coverage, c.coverage, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MedianInterval,
    ::testing::Values(
        // n = 6: 1 - 2/64; the next, 1 - 2 x 7/64 = 0.78, falls short.
        interval_case{6, 1, 6, 1.0 - 2.0 / 64},
        // n = 8: 1 - 2/256 = 0.992; l = 2: 1 - 2 x 9/256 = 0.9297 < 0.95.
        interval_case{8, 1, 8, 1.0 - 2.0 / 256},
        // n = 9: l = 2: 1 - 2 x 10/512 = 0.9609.
        interval_case{9, 2, 8, 1.0 - 20.0 / 512},
        // n = 10: l = 2: 1 - 2 x 11/1024.
        interval_case{10, 2, 9, 1.0 - 22.0 / 1024},
        // n = 17: P(B <= 4) = (1 + 17 + 136 + 680 + 2380) / 2^17.
        interval_case{17, 5, 13, 1.0 - 2.0 * 3214 / 131072}));

TEST(MedianInterval, TooSmallSamplesHaveNone) {
  // n = 5: even [x(1), x(5)] covers only 1 - 2/32 = 93.75%.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u}) EXPECT_FALSE(median_interval(n, 0.95)) << n;
  // At a lower level n = 5 has one.
  auto iv = median_interval(5, 0.90);
  ASSERT_TRUE(iv);
  EXPECT_EQ(iv->lower_rank, 1u);
  EXPECT_DOUBLE_EQ(iv->coverage, 0.9375);
}

TEST(Describe, IntervalUsesOrderStatistics) {
  // n = 10 -> ranks 2 and 9 of the sorted sample.
  sample_stats s = describe({10, 1, 9, 2, 8, 3, 7, 4, 6, 5});
  ASSERT_TRUE(s.ci_low);
  EXPECT_DOUBLE_EQ(*s.ci_low, 2);
  EXPECT_DOUBLE_EQ(*s.ci_high, 9);
  EXPECT_NEAR(s.ci_coverage, 1.0 - 22.0 / 1024, 1e-12);
  EXPECT_DOUBLE_EQ(s.median, 5.5);
  // Five runs: no 95% interval.
  EXPECT_FALSE(describe({1, 2, 3, 4, 5}).ci_low);
}

TEST(Quantile, Interpolates) {
  const std::vector<double> v = {10, 20, 30, 40};
  EXPECT_DOUBLE_EQ(quantile_sorted(v, 0), 10);
  EXPECT_DOUBLE_EQ(quantile_sorted(v, 1), 40);
  EXPECT_DOUBLE_EQ(quantile_sorted(v, 0.5), 25);
  EXPECT_DOUBLE_EQ(quantile_sorted(v, 1.0 / 3), 20);
  EXPECT_DOUBLE_EQ(median_of({3, 1, 2}), 2);
}

}  // namespace

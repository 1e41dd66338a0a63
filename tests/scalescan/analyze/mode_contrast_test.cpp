// Threads against processes: the verdict as it reads, and the interval it
// takes from the comparison statistics.

#include "analyze/mode_contrast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ContrastText, Wording) {
  struct row {
    faster_mode faster;
    ratio_interval interval;  // process walls over thread walls
    double level;
    std::string expected;
  };
  const row rows[] = {
      {faster_mode::processes, {0.93, 0.89, 0.97, 1000, 1}, 0.95,
       "processes 7% faster, 95% within-scan interval 3 to 11%"},
      // Threads take 1 - 1/1.25 = 20% less time; 1 - 1/1.1 and 1 - 1/1.4.
      {faster_mode::threads, {1.25, 1.1, 1.4, 1000, 1}, 0.95,
       "threads 20% faster, 95% within-scan interval 9.09 to 28.6%"},
      {faster_mode::processes, {0.5, 0.25, 0.875, 1000, 1}, 0.9,
       "processes 50% faster, 90% within-scan interval 12.5 to 75%"},
      {faster_mode::neither, {0.99, 0.95, 1.04, 1000, 1}, 0.95,
       "no meaningful difference (within 5%)"},
  };
  for (const row& r : rows) EXPECT_EQ(contrast_text(r.faster, r.interval, r.level), r.expected);
  EXPECT_EQ(contrast_text(faster_mode::neither, ratio_interval{0.99, 0.98, 1, 1000, 1}, 0.95, 0.02),
            "no meaningful difference (within 2%)");
  EXPECT_EQ(contrast_text(faster_mode::too_few_runs, std::nullopt, 0.95),
            "too few runs to compare");
}

TEST(ContrastModes, FasterSlowerOrNoDifference) {
  const std::vector<double> threads{10.0, 10.2, 9.9, 10.1, 9.8, 10.0};
  std::vector<double> quicker, slower;
  for (double t : threads) {
    quicker.push_back(t * 0.8);
    slower.push_back(t * 1.3);
  }
  const std::vector<double> mixed{9.7, 10.3, 10.0, 9.9, 10.2, 10.1};

  auto fast = contrast_modes(threads, quicker, 500, 9);
  ASSERT_TRUE(fast.interval);
  EXPECT_EQ(fast.faster, faster_mode::processes);
  EXPECT_NEAR(fast.interval->ratio, 0.8, 1e-12);
  EXPECT_EQ(fast.text.rfind("processes 20% faster, 95% within-scan interval ", 0), 0u) << fast.text;
  // The interval is the comparison statistics' own, threads as the base.
  auto same = bootstrap_ratio_of_medians(threads, quicker, 500, 9, 0.95);
  ASSERT_TRUE(same);
  EXPECT_EQ(fast.interval->low, same->low);
  EXPECT_EQ(fast.interval->high, same->high);
  EXPECT_EQ(fast.text, contrast_text(faster_mode::processes, same, 0.95));

  auto slow = contrast_modes(threads, slower, 500, 9);
  EXPECT_EQ(slow.faster, faster_mode::threads);
  EXPECT_EQ(slow.text.rfind("threads 23.1% faster, 95% within-scan interval ", 0), 0u) << slow.text;

  auto even = contrast_modes(threads, mixed, 500, 9);
  ASSERT_TRUE(even.interval);
  EXPECT_LE(even.interval->low, 1);
  EXPECT_GE(even.interval->high, 1);
  EXPECT_EQ(even.faster, faster_mode::neither);
  EXPECT_EQ(even.text, "no meaningful difference (within 5%)");

  // A difference the interval is sure of but smaller than the threshold is
  // not named, however narrow its interval; a smaller threshold names it.
  struct threshold_case {
    const char* name;
    double share;      // process walls over thread walls, every run
    double threshold;
    faster_mode faster;
  };
  const threshold_case cases[] = {
      {"SureButSmall", 0.996, 0.05, faster_mode::neither},
      {"ThreePercentWithinFive", 0.97, 0.05, faster_mode::neither},
      {"ThreePercentBeyondOne", 0.97, 0.01, faster_mode::processes},
      {"ThreadsBeyondFive", 1.08, 0.05, faster_mode::threads},
      {"IntervalReachesIntoTheThreshold", 1.055, 0.05, faster_mode::neither},
  };
  for (const threshold_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> other;
    for (double t : threads) other.push_back(t * c.share);
    // Threads' own spread is 2%: a ratio of 1.055 has an interval reaching
    // below 1.05.
    EXPECT_EQ(contrast_modes(threads, other, 500, 9, 0.95, c.threshold).faster, c.faster);
  }

  // Fewer good runs than a verdict needs on one side.
  auto few = contrast_modes(threads, {8.0, 8.1}, 500, 9);
  EXPECT_FALSE(few.interval);
  EXPECT_EQ(few.faster, faster_mode::too_few_runs);
  EXPECT_EQ(few.text, "too few runs to compare");
}

}  // namespace

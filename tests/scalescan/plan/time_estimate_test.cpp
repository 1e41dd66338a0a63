// The expected time of runs and of a plan from the work model and the
// rates of a calibration run, and the points past a timeout.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "plan/time_estimate.h"

namespace {

grid_point chunk_point(std::int64_t workers, std::int64_t digits) {
  grid_point p;
  p.mode = "thread";
  p.workers = workers;
  p.digits = digits;
  p.chunk_size = strong_chunk(digits, workers);
  return p;
}

grid_point tree_point(std::int64_t branch, std::int64_t depth, std::int64_t hold) {
  grid_point p;
  p.branch = branch;
  p.depth = depth;
  p.hold_s = hold;
  return p;
}

// The work of the chunk plan over the CPUs it can use, never less than its
// largest chunk, at the calibrated rate, plus the overhead of a run.
TEST(ExpectedRun, ChunkraceWorkAtTheCalibratedRate) {
  const run_calibration c{1e7, 0, 0.5};
  const struct {
    const char* name;
    grid_point p;
    double cpus;
    double seconds;
  } cases[] = {
      // 10/3 x 2000^2 cell updates.
      {"one worker", chunk_point(1, 2000), 4, 0.5 + 10.0 / 3 * 4e6 / 1e7},
      // Chunks ending at 1000..4000: 1e8 in all, the last 5.33e7; two CPUs
      // share 5e7 each, so the last chunk bounds it.
      {"largest chunk bounds", chunk_point(4, 4000), 2, 0.5 + 10.0 / 3 * 16e6 / 1e7},
      // One CPU does all 1e8 of them.
      {"one cpu does all", chunk_point(4, 4000), 1, 0.5 + 1e8 / 1e7},
      // Fewer CPUs than one count as one.
      {"under one cpu", chunk_point(4, 4000), 0.25, 0.5 + 1e8 / 1e7},
  };
  for (const auto& k : cases) {
    const auto t = expected_run_s(program_kind::chunkrace, k.p, c, k.cpus);
    ASSERT_TRUE(t) << k.name;
    EXPECT_NEAR(*t, k.seconds, 1e-9) << k.name;
  }
  EXPECT_FALSE(expected_run_s(program_kind::chunkrace, chunk_point(1, 2000), std::nullopt, 4));
  EXPECT_FALSE(expected_run_s(program_kind::chunkrace, chunk_point(1, 2000),
                              run_calibration{0, 0, 0.5}, 4));
}

// The tree's threads at the creation rate, plus the hold and the overhead;
// without a rate the hold alone, the least a run can take.
TEST(ExpectedRun, TreefanThreadsAndHold) {
  const run_calibration c{0, 100, 0.1};
  EXPECT_NEAR(*expected_run_s(program_kind::treefan, tree_point(2, 3, 2), c, 4),
              0.1 + 2 + 15 / 100.0, 1e-12);
  EXPECT_NEAR(*expected_run_s(program_kind::treefan, tree_point(3, 2, 0), c, 4),
              0.1 + 13 / 100.0, 1e-12);
  EXPECT_EQ(*expected_run_s(program_kind::treefan, tree_point(2, 3, 700), std::nullopt, 4), 700);
  // A tree too large to count is an enormous time, not an overflow.
  EXPECT_GT(*expected_run_s(program_kind::treefan, tree_point(2, 80, 0), c, 4), 1e16);
}

TEST(ExpectedPlan, SumsItsEntriesAndKnowsWhenItCannot) {
  const std::vector<plan_entry> todo = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {1, 1, 2}, {1, 2, 3}};
  EXPECT_DOUBLE_EQ(*expected_plan_s({1.5, 2.0}, todo), 1.5 * 2 + 2.0 * 3);
  EXPECT_DOUBLE_EQ(*expected_plan_s({1.5, 2.0}, {}), 0);
  EXPECT_FALSE(expected_plan_s({1.5, std::nullopt}, todo));
  EXPECT_FALSE(expected_plan_s({1.5}, todo));  // a point without a time
}

TEST(PastTimeout, ThePointsOverIt) {
  const std::vector<std::optional<double>> run_s = {1, 700, std::nullopt, 600, 601};
  EXPECT_EQ(points_over_timeout(run_s, 600), (std::vector<std::size_t>{1, 4}));
  EXPECT_TRUE(points_over_timeout(run_s, 1000).empty());
  EXPECT_EQ(points_over_timeout(run_s, 0.5).size(), 4u);
}

}  // namespace

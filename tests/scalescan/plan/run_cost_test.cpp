// What a run of a grid point costs for the estimate of the time left: the
// longest path through a chunk plan on the CPUs there are, the threads of a
// tree and its hold.

#include "plan/run_cost.h"

#include <gtest/gtest.h>

#include <vector>

#include "plan/workmodel.h"

namespace {

grid_point chunk_point(std::int64_t workers, std::int64_t chunk, std::int64_t digits) {
  grid_point p;
  p.mode = "thread";
  p.workers = workers;
  p.chunk_size = chunk;
  p.digits = digits;
  return p;
}

TEST(RunCost, ChunkraceTheLongestPathOfThePlan) {
  const double all_of_4000 = 10.0 / 3 * 4000.0 * 4000.0;
  const struct {
    const char* name;
    grid_point p;
    double cpus;
    double work;
  } cases[] = {
      // Strong scaling on enough CPUs: the last worker computes all digits.
      {"1 worker", chunk_point(1, 4000, 4000), 15, all_of_4000},
      {"8 workers on 15 CPUs", chunk_point(8, 500, 4000), 15, all_of_4000},
      // More work than the CPUs take in the time of the last chunk: 4
      // workers of 1000 digits on one CPU do all four chunks one by one.
      {"4 workers on 1 CPU", chunk_point(4, 1000, 4000), 1,
       10.0 / 3 * (1e6 + 4e6 + 9e6 + 16e6)},
      // Weak scaling: 10 workers end at 10 times the digits, 100 times the work.
      {"weak, 1 worker", chunk_point(1, 300, 300), 16, 10.0 / 3 * 300 * 300},
      {"weak, 10 workers", chunk_point(10, 300, 3000), 16, 10.0 / 3 * 3000 * 3000},
      {"no workers", chunk_point(0, 300, 3000), 16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const run_cost r = point_run_cost(program_kind::chunkrace, c.p, c.cpus);
    EXPECT_NEAR(r.work, c.work, 1e-6 * c.work);
    EXPECT_EQ(r.fixed_s, 0);
  }
}

TEST(RunCost, TreefanThreadsAndHold) {
  grid_point p;
  p.branch = 2;
  p.depth = 3;
  p.hold_s = 5;
  const run_cost r = point_run_cost(program_kind::treefan, p, 4);
  EXPECT_EQ(r.work, 15);  // 1 + 2 + 4 + 8
  EXPECT_EQ(r.fixed_s, 5);
}

TEST(RunCost, EveryEntryOfThePlanWarmUpsIncluded) {
  const std::vector<grid_point> points = {chunk_point(1, 300, 300), chunk_point(10, 300, 3000)};
  const std::vector<plan_entry> todo = {{1, 0, 0}, {0, 0, 0}, {0, 1, 1}, {1, 1, 2}, {7, 1, 3}};
  const auto costs = plan_run_costs(program_kind::chunkrace, points, todo, 16);
  ASSERT_EQ(costs.size(), 5u);
  EXPECT_NEAR(costs[0].work / costs[1].work, 100, 1e-9);
  EXPECT_EQ(costs[2].work, costs[1].work);
  EXPECT_EQ(costs[3].work, costs[0].work);
  EXPECT_EQ(costs[4].work, 0);  // a point the plan does not have
}

// The longest path is what the efficiency bound divides by.
TEST(RunCost, ShortestWorkOfAPlan) {
  // Chunks ending at 25, 50, 75 and 100: 10/3 x 625 x (1 + 4 + 9 + 16) in all.
  EXPECT_DOUBLE_EQ(plan_shortest_work(chunk_plan(4, 25, 100), 4), 10.0 / 3 * 10000);
  EXPECT_DOUBLE_EQ(plan_shortest_work(chunk_plan(4, 25, 100), 2), 10.0 / 3 * 10000);
  EXPECT_DOUBLE_EQ(plan_shortest_work(chunk_plan(4, 25, 100), 1), 10.0 / 3 * 18750);
  EXPECT_DOUBLE_EQ(plan_shortest_work({}, 4), 0);
}

}  // namespace

// The ideal machine a chunk plan is measured against, worked by hand, and the
// effective CPUs, efficiency and reach of scaling read from it.

#include "analyze/scaling_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

struct finish_case {
  std::string name;
  std::vector<double> works;
  double r1;
  double cpus;
  std::vector<double> finish;  // worked out by hand, in the order of works
};

// Works 1, 4, 9 and 16 cell updates at one cell update per second:
// - 4 CPUs: every chunk has a CPU of its own and ends at its work: 1, 4, 9, 16.
// - 2 CPUs: 4 chunks at 2/4 each: the first (1) ends at 1 / 0.5 = 2; 3 chunks
//   at 2/3 each: the second has 3 left, ends at 2 + 4.5 = 6.5; 2 chunks at 1:
//   the third has 5 left, ends at 11.5; the last has 7 left, ends at 18.5.
// - 1 CPU: 4 at 1/4: 4; 3 at 1/3: 4 + 9 = 13; 2 at 1/2: 13 + 10 = 23; 1 at
//   1: 23 + 7 = 30, the whole work, as one CPU must take.
// - 1.5 CPUs: 4 at 0.375: 8/3; 3 at 0.5: 8/3 + 6 = 26/3; 2 at 0.75:
//   26/3 + 20/3 = 46/3; 1 at 1: 46/3 + 7 = 67/3.
const std::vector<finish_case> finish_cases{
    {"FourOnFour", {1, 4, 9, 16}, 1, 4, {1, 4, 9, 16}},
    {"FourOnTwo", {1, 4, 9, 16}, 1, 2, {2, 6.5, 11.5, 18.5}},
    {"FourOnOne", {1, 4, 9, 16}, 1, 1, {4, 13, 23, 30}},
    {"FourOnOneAndAHalf", {1, 4, 9, 16}, 1, 1.5, {8.0 / 3, 26.0 / 3, 46.0 / 3, 67.0 / 3}},
    // The same plan in another order: each chunk keeps its own end.
    {"FourOnTwoUnordered", {16, 1, 9, 4}, 1, 2, {18.5, 2, 11.5, 6.5}},
    // Twice the rate, half the times.
    {"FourOnTwoAtRateTwo", {1, 4, 9, 16}, 2, 2, {1, 3.25, 5.75, 9.25}},
    // More CPUs than chunks change nothing.
    {"FourOnEight", {1, 4, 9, 16}, 1, 8, {1, 4, 9, 16}},
    // Equal chunks share the CPUs to the end and end together: 20 / P.
    {"EqualOnTwo", {5, 5, 5, 5}, 1, 2, {10, 10, 10, 10}},
    {"EqualOnThree", {5, 5, 5, 5}, 1, 3, {20.0 / 3, 20.0 / 3, 20.0 / 3, 20.0 / 3}},
    // An empty chunk ends at 0 and takes no share: two chunks at 1/2 each.
    {"EmptyChunkOnOne", {0, 4, 4}, 1, 1, {0, 8, 8}},
    {"EmptyChunkOnTwo", {4, 0, 4}, 1, 2, {4, 0, 4}},
    {"OnlyEmptyChunks", {0, 0}, 1, 1, {0, 0}},
};

class IdealFinish : public testing::TestWithParam<finish_case> {};

TEST_P(IdealFinish, EventByEvent) {
  const finish_case& c = GetParam();
  auto finish = ideal_finish_times(c.works, c.r1, c.cpus);
  ASSERT_TRUE(finish);
  ASSERT_EQ(finish->size(), c.finish.size());
  double last = 0;
  for (std::size_t i = 0; i < c.finish.size(); ++i) {
    EXPECT_NEAR((*finish)[i], c.finish[i], 1e-12 * (1 + c.finish[i])) << "chunk " << i;
    last = std::max(last, c.finish[i]);
  }
  auto wall = ideal_wall(c.works, c.r1, c.cpus);
  ASSERT_TRUE(wall);
  EXPECT_NEAR(*wall, last, 1e-12 * (1 + last));
}

INSTANTIATE_TEST_SUITE_P(HandWorked, IdealFinish, testing::ValuesIn(finish_cases),
                         [](const testing::TestParamInfo<finish_case>& p) { return p.param.name; });

TEST(IdealWall, OfChunkrace_sPlanAndRefusedInputs) {
  // 8 digits over 4 workers end at digits 2, 4, 6 and 8: 10/3 x 64 cell
  // updates for the last, which on 4 CPUs at 10/3 cell updates a second
  // takes 64 s.
  const std::vector<double> works = chunk_works(chunk_plan(4, 2, 8));
  ASSERT_EQ(works.size(), 4u);
  EXPECT_NEAR(*ideal_wall(works, 10.0 / 3, 4), 64, 1e-9);
  // One CPU does all the work: 10/3 x (4 + 16 + 36 + 64) / (10/3).
  EXPECT_NEAR(*ideal_wall(works, 10.0 / 3, 1), 120, 1e-9);
  EXPECT_EQ(*ideal_wall({}, 1, 1), 0);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(ideal_wall(works, 0, 4));
  EXPECT_FALSE(ideal_wall(works, -1, 4));
  EXPECT_FALSE(ideal_wall(works, inf, 4));
  EXPECT_FALSE(ideal_wall(works, 1, 0));
  EXPECT_FALSE(ideal_wall(works, 1, nan));
  EXPECT_FALSE(ideal_wall({1, -1}, 1, 1));
  EXPECT_FALSE(ideal_wall({1, nan}, 1, 1));
}

// The plans the round trip walks: strong scaling of 2000 digits over 16
// workers, a weak-scaling plan of 8 chunks of 100 digits, and one whose last
// worker gets nothing (10 digits over 6 workers in chunks of 2: 5 busy).
struct plan_case {
  std::string name;
  std::vector<double> works;
  double busy;
};

std::vector<plan_case> plans() {
  return {{"Strong16", chunk_works(chunk_plan(16, 125, 2000)), 16},
          {"Weak8", chunk_works(chunk_plan(8, 100, 100000)), 8},
          {"OneEmptyOf6", chunk_works(chunk_plan(6, 2, 10)), 5}};
}

TEST(EffectiveCpus, RoundTripThroughTheIdealWall) {
  const double r1 = 2.5e8;
  for (const plan_case& p : plans()) {
    ASSERT_EQ(static_cast<double>(busy_chunks(p.works)), p.busy) << p.name;
    for (double cpus : {0.05, 0.3, 1.0, 2.5, 3.7, 4.0, 4.999, 7.0, 12.25, 15.0, 15.9, 16.0}) {
      if (cpus > p.busy) continue;
      const double wall = *ideal_wall(p.works, r1, cpus);
      auto got = effective_cpus(p.works, r1, wall);
      ASSERT_TRUE(got) << p.name << " " << cpus;
      EXPECT_NEAR(got->cpus, cpus, 1e-9 * cpus) << p.name << " at " << cpus;
      EXPECT_FALSE(got->capped) << p.name << " at " << cpus;
      EXPECT_FALSE(got->clamped) << p.name << " at " << cpus;
    }
  }
}

TEST(EffectiveCpus, CappedAndClampedAtBothEnds) {
  const double r1 = 1e6;
  for (const plan_case& p : plans()) {
    const double workers = static_cast<double>(p.works.size());
    const double fastest = *ideal_wall(p.works, r1, workers);
    const double slowest = *ideal_wall(p.works, r1, min_effective_cpus);
    // Past the busy chunks the ideal wall no longer falls, so the wall of W
    // CPUs is reached first at the busy count, not at W.
    EXPECT_DOUBLE_EQ(*ideal_wall(p.works, r1, p.busy), fastest) << p.name;
    auto at_best = *effective_cpus(p.works, r1, fastest);
    EXPECT_NEAR(at_best.cpus, p.busy, 1e-9) << p.name;
    EXPECT_FALSE(at_best.capped) << p.name;

    auto too_fast = *effective_cpus(p.works, r1, fastest * 0.9);
    EXPECT_EQ(too_fast.cpus, p.busy) << p.name;
    EXPECT_TRUE(too_fast.capped) << p.name;
    EXPECT_FALSE(too_fast.clamped) << p.name;

    auto too_slow = *effective_cpus(p.works, r1, slowest * 1.1);
    EXPECT_EQ(too_slow.cpus, min_effective_cpus) << p.name;
    EXPECT_TRUE(too_slow.clamped) << p.name;
    EXPECT_FALSE(too_slow.capped) << p.name;
  }
}

TEST(EffectiveCpus, OfAPointAndRefusals) {
  const std::vector<double> works = chunk_works(chunk_plan(16, 125, 2000));
  const double r1 = 1e8;
  auto wall = [&](double cpus) { return *ideal_wall(works, r1, cpus); };
  // The median run got 4 CPUs, the slowest 2 (the low figure), the fastest 8.
  auto point = effective_cpus_of_point(works, r1, {wall(4), wall(8), wall(2), wall(3), wall(6)});
  ASSERT_TRUE(point);
  EXPECT_NEAR(point->effective_cpus.cpus, 4, 1e-9);
  EXPECT_NEAR(point->effective_cpus_low.cpus, 2, 1e-9);
  EXPECT_NEAR(point->effective_cpus_high.cpus, 8, 1e-9);
  ASSERT_EQ(point->runs.size(), 5u);
  const double expected_runs[] = {4, 8, 2, 3, 6};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(point->runs[i].cpus, expected_runs[i], 1e-9);
  EXPECT_EQ(point->plan_cpus, 16);

  EXPECT_FALSE(effective_cpus_of_point(works, r1, {}));
  EXPECT_FALSE(effective_cpus_of_point(works, r1, {wall(4), 0}));
  EXPECT_FALSE(effective_cpus(works, 0, 1));
  EXPECT_FALSE(effective_cpus(works, r1, -1));
  EXPECT_FALSE(effective_cpus({0, 0}, r1, 1));  // no work: any number of CPUs fits
  EXPECT_FALSE(effective_cpus({}, r1, 1));
}

TEST(MachineEfficiency, SharesOfWhatTheCpusCouldGive) {
  struct row {
    double cpus, plan_cpus, usable;
    std::optional<double> expected;
  };
  const row rows[] = {
      {14.1, 16, 15, 0.94},   // more workers than CPUs: out of the CPUs
      {3.5, 4, 15, 0.875},    // fewer workers than CPUs: out of the workers
      {5, 5, 15, 1.0},        // a plan of 5 busy chunks among 6 workers
      {16, 16, 15, 16.0 / 15},  // faster than the one-worker rate
      {0, 4, 15, std::nullopt},
      {1, 0, 15, std::nullopt},
      {1, 4, 0, std::nullopt},
  };
  for (const row& r : rows) {
    auto got = machine_efficiency(r.cpus, r.plan_cpus, r.usable);
    ASSERT_EQ(got.has_value(), r.expected.has_value()) << r.cpus << " " << r.plan_cpus;
    if (got) {
      EXPECT_NEAR(*got, *r.expected, 1e-12) << r.cpus << " " << r.plan_cpus;
    }
  }
  EXPECT_DOUBLE_EQ(*speedup(10, 2.5), 4);
  EXPECT_FALSE(speedup(0, 2.5));
  EXPECT_FALSE(speedup(10, 0));
}

TEST(ScalesTo, LargestCountHeldFromTheSmallestOn) {
  using pts = std::vector<workers_efficiency>;
  struct row {
    std::string name;
    pts points;
    std::optional<std::int64_t> expected;
  };
  const std::vector<row> rows{
      {"AllHold", {{1, 1.0}, {2, 0.97}, {4, 0.9}, {8, 0.85}}, 8},
      {"ARecoveryPastAFailureDoesNotCount", {{1, 1.0}, {2, 0.95}, {4, 0.85}, {8, 0.7}, {16, 0.9}}, 4},
      {"ExactlyTheThresholdHolds", {{1, 1.0}, {2, 0.8}, {4, 0.79}}, 2},
      {"SmallestFails", {{1, 0.7}, {2, 0.9}}, std::nullopt},
      {"UnorderedInput", {{8, 0.7}, {2, 0.95}, {4, 0.85}, {1, 1.0}}, 4},
      {"MissingEfficiencyFails", {{1, 1.0}, {2, std::nullopt}, {4, 0.9}}, 1},
      {"AFailingTwinTakesTheCountBack", {{1, 1.0}, {2, 0.9}, {2, 0.7}}, 1},
      {"NoPoints", {}, std::nullopt},
  };
  for (const row& r : rows) EXPECT_EQ(scales_to(r.points), r.expected) << r.name;
  EXPECT_EQ(scales_to({{1, 1.0}, {2, 0.85}, {4, 0.8}}, 0.9), 1);
}

}  // namespace

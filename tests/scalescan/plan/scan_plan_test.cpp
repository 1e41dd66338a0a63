// The plan of a scan made from its settings: the grid points, the names of
// a point and of its runs, the widest point, and what is left to run.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "plan/point.h"
#include "plan/scan_plan.h"
#include "settings/setup.h"

namespace {

scan_settings chunkrace_settings() {
  scan_settings s;
  s.modes = {"thread", "process"};
  s.workers = {1, 3};
  s.digits = 100;
  s.repeat = 2;
  s.warmup = 1;
  return s;
}

// Strong scaling splits the digits; weak scaling gives every worker the
// chunk. Modes come first, then worker counts.
TEST(GridPoints, ChunkraceStrongAndWeak) {
  scan_settings s = chunkrace_settings();
  auto strong = read_setup(s).points;
  ASSERT_EQ(strong.size(), 4u);
  EXPECT_EQ(strong[0].mode, "thread");
  EXPECT_EQ(strong[1].mode, "thread");
  EXPECT_EQ(strong[2].mode, "process");
  EXPECT_EQ(strong[1].workers, 3);
  EXPECT_EQ(strong[1].digits, 100);
  EXPECT_EQ(strong[1].chunk_size, 34);  // ceil(100 / 3)
  s.chunk_size = 50;
  auto weak = read_setup(s).points;
  EXPECT_EQ(weak[1].digits, 150);
  EXPECT_EQ(weak[1].chunk_size, 50);
}

TEST(GridPoints, TreefanBranchesThenDepths) {
  scan_settings s;
  s.program = program_kind::treefan;
  s.branches = {2, 3};
  s.depths = {1, 4};
  s.hold_s = 2;
  auto points = read_setup(s).points;
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(point_label(s.program, points[1]), "branch=2 depth=4");
  EXPECT_EQ(point_label(s.program, points[2]), "branch=3 depth=1");
  EXPECT_EQ(points[3].hold_s, 2);
}

// Default depths of several branches share one list; a branch whose own
// list ends earlier stops at its own deepest.
TEST(GridPoints, TreefanBranchStopsAtItsOwnDeepest) {
  scan_settings s;
  s.program = program_kind::treefan;
  s.branches = {2, 3};
  s.depths = {2, 4, 8, 9, 10, 13, 14};
  s.max_depth_of_branch = {{3, 10}};
  std::vector<std::string> labels;
  for (const auto& p : read_setup(s).points) labels.push_back(point_label(s.program, p));
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "branch=2 depth=2", "branch=2 depth=4", "branch=2 depth=8",
                        "branch=2 depth=9", "branch=2 depth=10", "branch=2 depth=13",
                        "branch=2 depth=14", "branch=3 depth=2", "branch=3 depth=4",
                        "branch=3 depth=8", "branch=3 depth=9", "branch=3 depth=10"}));
}

TEST(PointNames, LabelsAndRunDirectories) {
  grid_point c;
  c.mode = "process";
  c.workers = 8;
  EXPECT_EQ(point_label(program_kind::chunkrace, c), "process workers=8");
  EXPECT_EQ(run_name(program_kind::chunkrace, c, 3), "chunkrace-process-w8-r3");
  grid_point t;
  t.branch = 2;
  t.depth = 16;
  EXPECT_EQ(run_name(program_kind::treefan, t, 1), "treefan-b2-d16-r1");
}

TEST(TreeEstimate, CountsTheRootAndSaturates) {
  struct tree_case {
    std::int64_t branch, depth, threads;
  };
  const tree_case cases[] = {
      {2, 0, 1}, {2, 1, 3}, {2, 3, 15}, {3, 2, 13}, {1, 5, 6}, {2, 62, INT64_MAX},
      {2, 63, INT64_MAX}, {1000, 10, INT64_MAX},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tree_estimate(c.branch, c.depth), c.threads) << c.branch << "^" << c.depth;
}

// The widest point needs its workers and the program (chunkrace) or its
// tree and the program (treefan, capped so it cannot overflow).
TEST(WidestPoint, MostTasksAtOnceFirstOfEquals) {
  scan_settings s = chunkrace_settings();
  auto widest = find_widest_point(s.program, read_setup(s).points);
  EXPECT_EQ(widest.tasks, 4);
  EXPECT_EQ(widest.label, "thread workers=3");

  grid_point small, huge;
  small.branch = huge.branch = 2;
  small.depth = 2;
  huge.depth = 70;
  auto tree = find_widest_point(program_kind::treefan, {small, huge});
  EXPECT_EQ(tree.tasks, INT64_MAX);
  EXPECT_EQ(tree.label, "branch=2 depth=70");
  EXPECT_EQ(find_widest_point(program_kind::treefan, {}).tasks, 0);
}

TEST(ScanPlan, FromSettingsSeedAndWhatIsDone) {
  const scan_settings s = chunkrace_settings();
  const scan_plan whole = make_scan_plan(read_setup(s), 5, {});
  EXPECT_EQ(whole.points.size(), 4u);
  EXPECT_EQ(whole.recorded_total, 8u);
  EXPECT_EQ(whole.todo.size(), 12u);  // a warm-up round and two recorded rounds
  const auto again = make_scan_plan(read_setup(s), 5, {});
  for (std::size_t i = 0; i < whole.todo.size(); ++i)
    EXPECT_EQ(whole.todo[i].point, again.todo[i].point);

  const std::set<std::size_t> done = {1, 2, 3, 4, 5, 6, 7};
  const scan_plan rest = make_scan_plan(read_setup(s), 5, done);
  EXPECT_EQ(rest.recorded_total, 8u);
  std::size_t recorded = 0, warm = 0;
  for (const auto& e : rest.todo) {
    if (e.repeat == 0) {
      ++warm;
    } else {
      ++recorded;
      EXPECT_EQ(e.seq, 8u);
    }
  }
  EXPECT_EQ(recorded, 1u);
  EXPECT_EQ(warm, 1u);  // only the point of seq 8 warms up again
}

// The warm-ups of the points expected to meet a limit are left out; every
// recorded run stays, in its order.
TEST(ScanPlan, WithoutTheWarmUpsOfSomePoints) {
  const scan_plan whole = make_scan_plan(read_setup(chunkrace_settings()), 5, {});
  const std::vector<bool> leave_out = {false, true, false, true};
  const auto kept = without_warmups_of(whole.todo, leave_out);
  std::vector<plan_entry> expected;
  for (const auto& e : whole.todo)
    if (e.repeat > 0 || !leave_out[e.point]) expected.push_back(e);
  ASSERT_EQ(kept.size(), whole.todo.size() - 2);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].point, expected[i].point) << i;
    EXPECT_EQ(kept[i].seq, expected[i].seq) << i;
    EXPECT_FALSE(kept[i].repeat == 0 && leave_out[kept[i].point]) << i;
  }
  EXPECT_EQ(without_warmups_of(whole.todo, {}).size(), whole.todo.size());
}

}  // namespace

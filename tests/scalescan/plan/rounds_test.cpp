// The rounds of a scan that runs until precise: the stopping rule, the
// weighted first rounds, the next round's points, order and numbers, and
// how precisely a point is known from its runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analyze/point_stops.h"
#include "analyze/precision.h"
#include "plan/rounds.h"
#include "plan/scan_plan.h"
#include "settings/setup.h"

namespace {

struct stop_case {
  const char* name;
  point_progress p;
  stop_rule rule;
  point_stop want;
};

class StoppingRule : public ::testing::TestWithParam<stop_case> {};

TEST_P(StoppingRule, JudgesThePoint) {
  EXPECT_EQ(judge_point(GetParam().p, GetParam().rule), GetParam().want)
      << point_stop_name(judge_point(GetParam().p, GetParam().rule));
}

const stop_rule two_pct{6, 30, 0.02};

INSTANTIATE_TEST_SUITE_P(
    Cases, StoppingRule,
    ::testing::Values(
        // Before the first runs nothing stops, however narrow.
        stop_case{"five_runs_narrow", {5, 5, 1, 0.001, false}, two_pct, point_stop::running},
        stop_case{"six_runs_narrow", {6, 6, 1, 0.01, false}, two_pct, point_stop::precise},
        // At exactly the precision it is precise; just above it runs on.
        stop_case{"at_the_precision", {6, 6, 1, 0.02, false}, two_pct, point_stop::precise},
        stop_case{"just_wider", {6, 6, 1, 0.0201, false}, two_pct, point_stop::running},
        stop_case{"no_interval_yet", {8, 5, 1, std::nullopt, false}, two_pct,
                  point_stop::running},
        stop_case{"wide_at_the_most", {30, 30, 1, 0.05, false}, two_pct,
                  point_stop::max_repeat},
        // Precise wins when both hold at the last run.
        stop_case{"precise_at_the_most", {30, 30, 1, 0.01, false}, two_pct,
                  point_stop::precise},
        stop_case{"no_good_run", {6, 0, 1, std::nullopt, false}, two_pct,
                  point_stop::no_good_runs},
        // A base counts in twice the runs and waits for its mode.
        stop_case{"base_before_twelve", {11, 11, 2, 0.001, false}, two_pct,
                  point_stop::running},
        stop_case{"base_at_twelve", {12, 12, 2, 0.01, false}, two_pct, point_stop::precise},
        stop_case{"base_waits_for_its_mode", {12, 12, 2, 0.01, true}, two_pct,
                  point_stop::running},
        stop_case{"base_at_sixty", {60, 60, 2, 0.01, true}, two_pct, point_stop::max_repeat},
        stop_case{"base_wide_at_thirty", {30, 30, 2, 0.05, false}, two_pct,
                  point_stop::running},
        stop_case{"looser_precision", {6, 6, 1, 0.04, false}, stop_rule{6, 30, 0.05},
                  point_stop::precise},
        stop_case{"max_repeat_equals_min", {6, 6, 1, 0.5, false}, stop_rule{6, 6, 0.02},
                  point_stop::max_repeat}),
    [](const ::testing::TestParamInfo<stop_case>& p) { return std::string(p.param.name); });

TEST(PointStopName, ReadsBackEveryStop) {
  for (point_stop s : {point_stop::running, point_stop::precise, point_stop::max_repeat,
                       point_stop::max_time, point_stop::no_good_runs, point_stop::fixed})
    EXPECT_EQ(point_stop_of_name(point_stop_name(s)), s);
  EXPECT_FALSE(point_stop_of_name("precisely").has_value());
}

// With every weight 1 the first rounds are the interleaved plan itself, so
// a scan's order is what it was.
TEST(WeightedPlan, UnitWeightsAreTheInterleavedPlan) {
  const std::vector<plan_entry> a = weighted_plan({1, 1, 1, 1, 1}, 4, 1, 99);
  const std::vector<plan_entry> b = interleaved_plan(5, 4, 1, 99);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].point, b[i].point) << i;
    EXPECT_EQ(a[i].repeat, b[i].repeat) << i;
    EXPECT_EQ(a[i].seq, b[i].seq) << i;
  }
}

// A weight-2 point is visited twice in every recorded round, once in a
// warm-up round, its repeats numbered 1..2R; seqs run 1..N without a gap.
TEST(WeightedPlan, BaseTwiceEveryRecordedRound) {
  const std::vector<int> weights = {2, 1, 1};
  const std::vector<plan_entry> plan = weighted_plan(weights, 6, 1, 7);
  std::map<std::size_t, std::vector<int>> repeats;
  std::size_t warm = 0, seq = 0;
  for (const plan_entry& e : plan) {
    if (e.repeat == 0) {
      ++warm;
      continue;
    }
    EXPECT_EQ(e.seq, ++seq);
    repeats[e.point].push_back(e.repeat);
  }
  EXPECT_EQ(warm, 3u);
  ASSERT_EQ(repeats[0].size(), 12u);
  EXPECT_EQ(repeats[1].size(), 6u);
  for (std::size_t i = 0; i < repeats[0].size(); ++i) EXPECT_EQ(repeats[0][i], int(i) + 1);
  // Each recorded round of 4 entries holds the base twice.
  for (std::size_t r = 0; r < 6; ++r) {
    int base = 0;
    for (std::size_t k = 0; k < 4; ++k) base += plan[3 + r * 4 + k].point == 0 ? 1 : 0;
    EXPECT_EQ(base, 2) << "round " << r;
  }
}

// The first rounds of a scan until precise are weighted; with --repeat the
// plan is as before.
TEST(ScanPlan, UntilPreciseWeighsTheBase) {
  scan_settings s;
  s.modes = {"thread"};
  s.workers = {1, 2, 4};
  s.digits = 100;
  s.repeat = 6;
  s.repeat_fixed = false;
  s.warmup = 0;
  const scan_plan plan = make_scan_plan(read_setup(s), 3, {});
  EXPECT_EQ(plan.weights, (std::vector<int>{2, 1, 1}));
  EXPECT_EQ(plan.recorded_total, 24u);
  EXPECT_EQ(plan.todo.size(), 24u);
  s.repeat_fixed = true;
  const scan_plan fixed = make_scan_plan(read_setup(s), 3, {});
  EXPECT_TRUE(fixed.weights.empty());
  EXPECT_EQ(fixed.recorded_total, 18u);
}

TEST(NextRound, EveryRunningPointOnceMoreAndTheBaseTwice) {
  const std::vector<round_point> running = {{0, 12, 13, 2}, {2, 6, 7, 1}, {3, 6, 7, 1}};
  const std::vector<plan_entry> round = next_round(running, 11, 41);
  ASSERT_EQ(round.size(), 4u);
  std::multiset<std::size_t> points;
  std::set<std::size_t> seqs;
  for (const plan_entry& e : round) {
    points.insert(e.point);
    seqs.insert(e.seq);
  }
  EXPECT_EQ(points.count(0), 2u);
  EXPECT_EQ(points.count(2), 1u);
  EXPECT_EQ(points.count(3), 1u);
  EXPECT_EQ(seqs, (std::set<std::size_t>{41, 42, 43, 44}));
  std::vector<int> base_repeats;
  for (const plan_entry& e : round)
    if (e.point == 0) base_repeats.push_back(e.repeat);
  EXPECT_EQ(base_repeats, (std::vector<int>{13, 14}));
  // The same state and seed give the same round; another seed may reorder
  // it but never changes what it holds.
  const std::vector<plan_entry> again = next_round(running, 11, 41);
  for (std::size_t i = 0; i < round.size(); ++i) EXPECT_EQ(again[i].point, round[i].point);
}

// A round cut short: the points that had their run wait, the others get
// theirs; a base with one of its two runs gets the other.
TEST(NextRound, FinishesARoundCutShort) {
  const std::vector<round_point> running = {{0, 13, 14, 2}, {1, 7, 8, 1}, {2, 6, 7, 1}};
  const std::vector<plan_entry> round = next_round(running, 5, 100);
  std::multiset<std::size_t> points;
  for (const plan_entry& e : round) points.insert(e.point);
  EXPECT_EQ(points, (std::multiset<std::size_t>{0, 2}));
}

TEST(NextRound, NothingRunning) { EXPECT_TRUE(next_round({}, 1, 1).empty()); }

// Over many rounds each place of the order is taken by each point about
// equally often: the rounds spread a drift of the machine over all points.
TEST(NextRound, OrdersDifferFromRoundToRound) {
  std::map<std::size_t, int> first;
  for (int r = 0; r < 400; ++r) {
    std::vector<round_point> running;
    for (std::size_t p = 0; p < 4; ++p) running.push_back({p, 6 + r, 7 + r, 1});
    first[next_round(running, 2027, 1).front().point]++;
  }
  for (std::size_t p = 0; p < 4; ++p) {
    EXPECT_GT(first[p], 60) << p;  // 100 expected; 60 is far beyond chance
    EXPECT_LT(first[p], 140) << p;
  }
}

struct width_case {
  const char* name;
  std::vector<double> walls;
  std::optional<double> want;
};

class MedianHalfWidth : public ::testing::TestWithParam<width_case> {};

TEST_P(MedianHalfWidth, OfTheOrderStatistics) {
  const auto got = median_half_width(GetParam().walls);
  ASSERT_EQ(got.has_value(), GetParam().want.has_value());
  if (got) {
    EXPECT_NEAR(*got, *GetParam().want, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MedianHalfWidth,
    ::testing::Values(
        width_case{"five_runs", {1, 1, 1, 1, 1}, std::nullopt},
        // Six runs: the interval is x(1)..x(6); median 1.0; wider side 0.1.
        width_case{"six_runs", {0.95, 0.99, 1.0, 1.0, 1.01, 1.10}, 0.10},
        width_case{"all_equal", {2, 2, 2, 2, 2, 2, 2}, 0.0},
        // Nine runs: x(2)..x(8); the extremes do not count.
        width_case{"nine_runs", {0.5, 0.98, 0.99, 1.0, 1.0, 1.0, 1.01, 1.02, 9.0}, 0.02}),
    [](const ::testing::TestParamInfo<width_case>& p) { return std::string(p.param.name); });

// Rows of a runs.csv of one chunkrace mode, one good row per wall.
csv_table chunk_runs(const std::map<std::int64_t, std::vector<double>>& walls) {
  csv_table t;
  t.header = {"scan_id", "mode", "workers", "repeat", "seq", "status", "wall_s", "work_cells"};
  int seq = 0;
  for (const auto& [w, list] : walls) {
    int repeat = 0;
    for (double s : list)
      t.rows.push_back({"a", "thread", std::to_string(w), std::to_string(++repeat),
                        std::to_string(++seq), "ok", std::to_string(s), ""});
  }
  return t;
}

std::vector<grid_point> chunk_points(const std::vector<std::int64_t>& workers) {
  std::vector<grid_point> points;
  for (std::int64_t w : workers) {
    grid_point p;
    p.mode = "thread";
    p.workers = w;
    p.digits = 4000;
    p.chunk_size = strong_chunk(4000, w);
    points.push_back(p);
  }
  return points;
}

// A point whose walls barely vary is precise; the same point with walls
// spread by 20% is not; the base is judged on its own median wall.
TEST(TallyPoints, MachineEfficiencyIntervalOfEachPoint) {
  std::vector<double> base(12, 1.0), tight, wide;
  for (int i = 0; i < 12; ++i) base[i] = 1.0 + 0.001 * (i % 3);
  for (int i = 0; i < 6; ++i) tight.push_back(0.6 + 0.0006 * i);
  for (int i = 0; i < 6; ++i) wide.push_back(0.6 * (0.8 + 0.08 * i));
  const auto points = chunk_points({1, 2, 4});
  const std::vector<point_tally> t =
      tally_points(program_kind::chunkrace, chunk_runs({{1, base}, {2, tight}, {4, wide}}), points,
                   8, 1);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].runs, 12);
  EXPECT_EQ(t[0].last_repeat, 12);
  ASSERT_TRUE(t[0].half_width && t[1].half_width && t[2].half_width);
  EXPECT_LT(*t[0].half_width, 0.005);
  EXPECT_LT(*t[1].half_width, 0.01);
  EXPECT_GT(*t[2].half_width, 0.05);
}

// Failed rows count as runs but not as good ones; without a good base the
// point's own median wall gives the width.
TEST(TallyPoints, FailedRowsAndNoBase) {
  csv_table runs = chunk_runs({{2, {1, 1, 1, 1, 1, 1}}});
  runs.rows.push_back({"a", "thread", "1", "1", "7", "failed", "", ""});
  runs.rows.push_back({"a", "thread", "2", "7", "8", "failed", "", ""});
  const std::vector<point_tally> t =
      tally_points(program_kind::chunkrace, runs, chunk_points({1, 2}), 8, 1);
  EXPECT_EQ(t[0].runs, 1);
  EXPECT_EQ(t[0].good_runs, 0);
  EXPECT_FALSE(t[0].half_width.has_value());
  EXPECT_EQ(t[1].runs, 7);
  EXPECT_EQ(t[1].good_runs, 6);
  ASSERT_TRUE(t[1].half_width.has_value());
  EXPECT_DOUBLE_EQ(*t[1].half_width, 0.0);
}

// The stops machine.json records fill summary.csv's stopped column and
// name the points that stayed imprecise.
TEST(PointStops, FillTheSummaryAndNameTheImprecise) {
  const nlohmann::json machine = {
      {"rounds",
       {{"points",
         {{{"mode", "thread"}, {"workers", 1}, {"runs", 12}, {"stopped", "precise"},
           {"half_width_pct", 0.4}},
          {{"mode", "thread"}, {"workers", 16}, {"runs", 30}, {"stopped", "max-repeat"},
           {"half_width_pct", 3.14}},
          {{"mode", "thread"}, {"workers", 30}, {"runs", 7}, {"stopped", "max-time"},
           {"half_width_pct", nullptr}},
          "not an object"}}}}};
  const std::vector<recorded_stop> stops = recorded_stops(machine);
  ASSERT_EQ(stops.size(), 3u);
  csv_table summary;
  summary.header = {"mode", "workers", "stopped"};
  summary.rows = {{"thread", "1", ""}, {"thread", "16", ""}, {"process", "1", ""}};
  fill_stopped(summary, stops);
  EXPECT_EQ(summary.rows[0][2], "precise");
  EXPECT_EQ(summary.rows[1][2], "max-repeat");
  EXPECT_EQ(summary.rows[2][2], "");
  EXPECT_EQ(imprecise_list(stops),
            (std::vector<std::string>{"thread workers=16 (±3.1% after 30 runs, at --max-repeat)",
                                      "thread workers=30 (no interval after 7 runs, at --max-time)"}));
  EXPECT_TRUE(recorded_stops(nlohmann::json::object()).empty());
  EXPECT_TRUE(imprecise_list({}).empty());
}

// Whether an imprecise point makes a mode's verdict provisional: it does
// where the verdict judges its count (up to scales_to and the one past it),
// and the sentence naming the imprecise points names them all.
TEST(PointStops, ProvisionalOnlyWhereTheVerdictRestsOnThePoint) {
  scan_files scan;
  scan.machine = {{"rounds",
                   {{"points",
                     {{{"mode", "thread"}, {"workers", 30}, {"runs", 30},
                       {"stopped", "max-repeat"}, {"half_width_pct", 2.5}}}}}}};
  EXPECT_EQ(imprecise_text(scan),
            "Stayed imprecise: thread workers=30 (±2.5% after 30 runs, at --max-repeat).");
  const std::vector<recorded_stop> stops = recorded_stops(scan.machine);
  auto scaling_to = [](std::optional<std::int64_t> scales_to, const std::string& provisional) {
    scan_scaling scaling;
    mode_scaling m;
    m.mode = "thread";
    for (std::int64_t w : {1, 2, 4, 8, 16, 30}) {
      point_scaling p;
      p.workers = w;
      m.points.push_back(p);
    }
    m.scales_to = scales_to;
    m.provisional = provisional;
    m.verdict = "threads: scaling holds to 8 workers" +
                (provisional.empty() ? std::string() : "; provisional: " + provisional) + ".";
    mode_scaling other = m;
    other.mode = "process";
    other.verdict = "processes: scaling holds.";
    scaling.modes = {m, other};
    return scaling;
  };
  // Judged: up to 8 and 16, the first count past it; 30 is not.
  scan_scaling far = scaling_to(8, "");
  mark_provisional(far, stops);
  EXPECT_EQ(far.modes[0].verdict, "threads: scaling holds to 8 workers.");
  EXPECT_EQ(far.modes[0].provisional, "");
  scan_scaling near = scaling_to(16, "");
  mark_provisional(near, stops);
  EXPECT_EQ(near.modes[0].verdict,
            "threads: scaling holds to 8 workers; provisional: rests on thread workers=30, which "
            "stayed imprecise.");
  EXPECT_EQ(near.modes[0].provisional, "rests on thread workers=30, which stayed imprecise");
  EXPECT_EQ(near.modes[1].verdict, "processes: scaling holds.");  // another mode's point
  scan_scaling already = scaling_to(std::nullopt, "2 runs per point: too few to judge");
  mark_provisional(already, stops);
  EXPECT_EQ(already.modes[0].verdict,
            "threads: scaling holds to 8 workers; provisional: 2 runs per point: too few to "
            "judge; rests on thread workers=30, which stayed imprecise.");
  scan.machine = nlohmann::json::object();
  EXPECT_EQ(imprecise_text(scan), "");
}

// The points a verdict rests on read as a list: "A", "A and B", "A, B and
// C", never "A and B and C".
TEST(PointStops, ProvisionalNamesThePointsAsAList) {
  const struct {
    std::vector<int> imprecise;
    const char* reason;
  } cases[] = {
      {{4}, "rests on thread workers=4, which stayed imprecise"},
      {{4, 8}, "rests on thread workers=4 and thread workers=8, which stayed imprecise"},
      {{1, 2, 4, 8},
       "rests on thread workers=1, thread workers=2, thread workers=4 and thread workers=8, "
       "which stayed imprecise"},
  };
  for (const auto& c : cases) {
    nlohmann::json points = nlohmann::json::array();
    for (int w : c.imprecise)
      points.push_back({{"mode", "thread"}, {"workers", w}, {"runs", 30},
                        {"stopped", "max-repeat"}, {"half_width_pct", 3.0}});
    const std::vector<recorded_stop> stops =
        recorded_stops(nlohmann::json{{"rounds", {{"points", points}}}});
    scan_scaling scaling;
    mode_scaling m;
    m.mode = "thread";
    for (std::int64_t w : {1, 2, 4, 8, 16}) {
      point_scaling p;
      p.workers = w;
      m.points.push_back(p);
    }
    m.scales_to = 8;
    m.verdict = "threads: scaling holds to 8 workers.";
    scaling.modes = {m};
    mark_provisional(scaling, stops);
    EXPECT_EQ(scaling.modes[0].provisional, c.reason) << c.imprecise.size() << " points";
    EXPECT_EQ(scaling.modes[0].verdict,
              std::string("threads: scaling holds to 8 workers; provisional: ") + c.reason + ".");
  }
}

}  // namespace

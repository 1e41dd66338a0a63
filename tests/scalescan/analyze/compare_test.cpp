// Comparison of two scans written by the tests with known distributions:
// the verdict of each point and the rules for what can be compared.

#include "analyze/compare.h"

#include "run_program.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include <string>
#include <vector>

namespace {

struct verdict_case {
  const char* name;
  std::string metric;
  double new_factor;  // NEW wall times are BASE's times this
  double spread;      // +- fraction around the centre, both sides
  int base_runs, new_runs;
  double threshold;
  verdict expected;
  const char* word;
};

TEST(CompareVerdicts, KnownDistributions) {
  const verdict_case cases[] = {
      {"equal", "wall_s", 1.0, 0.05, 7, 7, 0.05, verdict::no_change, "no change"},
      {"20% slower", "wall_s", 1.2, 0.05, 7, 7, 0.05, verdict::worse, "slower"},
      {"20% faster", "wall_s", 1 / 1.2, 0.05, 7, 7, 0.05, verdict::better, "faster"},
      {"noisy overlap", "wall_s", 1.1, 0.3, 7, 7, 0.05, verdict::no_change, "no change"},
      {"20% slower, threshold 50%", "wall_s", 1.2, 0.05, 7, 7, 0.5, verdict::no_change,
       "no change"},
      {"4 base runs", "wall_s", 1.2, 0.05, 4, 7, 0.05, verdict::too_few_runs, "too few runs"},
      {"4 new runs", "wall_s", 1.2, 0.05, 7, 4, 0.05, verdict::too_few_runs, "too few runs"},
      {"5 runs each", "wall_s", 1.2, 0.05, 5, 5, 0.05, verdict::worse, "slower"},
      // Work rate is cells / wall: slower runs give a lower rate, which is worse.
      {"rate of slower runs", "work_rate", 1.2, 0.05, 7, 7, 0.05, verdict::worse, "slower"},
      {"rate of faster runs", "work_rate", 1 / 1.2, 0.05, 7, 7, 0.05, verdict::better, "faster"},
      // Memory grows with wall time in the fixture: more is worse.
      {"more memory", "pss", 1.2, 0.05, 7, 7, 0.05, verdict::worse, "larger"},
      // CPU share falls as wall time grows: lower is worse.
      {"lower cpu share", "cpu_pct", 1.2, 0.05, 7, 7, 0.05, verdict::worse, "lower"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    fixture_scan base, fresh;
    fresh.scan_id = "20260101T000000Z-2";
    base.runs = spread_runs("thread", 2, 1.0, c.base_runs, c.spread);
    fresh.runs = spread_runs("thread", 2, c.new_factor, c.new_runs, c.spread);
    write_fixture_scan(dir.path + "/base", base);
    write_fixture_scan(dir.path + "/new", fresh);
    const compare_scan b = load_fixture_compare_scan(dir.path + "/base");
    const compare_scan n = load_fixture_compare_scan(dir.path + "/new");
    compare_settings s;
    s.metric = *find_metric(c.metric);
    s.threshold = c.threshold;
    s.resamples = 2000;
    ASSERT_EQ(check_comparable(b, n, s.metric), "") << c.name;
    const comparison cmp = compare_scans(b, n, s);
    ASSERT_EQ(cmp.points.size(), 1u) << c.name;
    const point_comparison& p = cmp.points[0];
    EXPECT_EQ(p.outcome, c.expected) << c.name;
    EXPECT_EQ(p.word, c.word) << c.name;
    EXPECT_EQ(p.base_runs, c.base_runs);
    EXPECT_EQ(p.new_runs, c.new_runs);
    EXPECT_EQ(cmp.worse, c.expected == verdict::worse ? 1 : 0) << c.name;
    ASSERT_TRUE(p.interval) << c.name;
    EXPECT_LE(p.interval->low, p.interval->ratio);
    EXPECT_GE(p.interval->high, p.interval->ratio);
    ASSERT_TRUE(p.test);
    if (c.metric == "wall_s" && c.spread < 0.1) {
      EXPECT_NEAR(p.interval->ratio, c.new_factor, 1e-6) << c.name;
    }
  }
}

TEST(CompareVerdicts, FailedRunsDoNotCountAndSameSeedSameInterval) {
  temp_dir dir;
  fixture_scan base, fresh;
  fresh.scan_id = "20260101T000000Z-2";
  base.runs = spread_runs("thread", 1, 1.0, 6, 0.05);
  fresh.runs = spread_runs("thread", 1, 1.0, 4, 0.05);
  for (int i = 0; i < 3; ++i) {
    fixture_run bad;
    bad.status = "failed";
    bad.reason = "exit status 1";
    fresh.runs.push_back(bad);
  }
  write_fixture_scan(dir.path + "/base", base);
  write_fixture_scan(dir.path + "/new", fresh);
  const compare_scan b = load_fixture_compare_scan(dir.path + "/base");
  const compare_scan n = load_fixture_compare_scan(dir.path + "/new");
  compare_settings s;
  s.metric = *find_metric("wall_s");
  const comparison one = compare_scans(b, n, s);
  ASSERT_EQ(one.points.size(), 1u);
  EXPECT_EQ(one.points[0].new_runs, 4);
  EXPECT_EQ(one.points[0].new_failed, 3);
  EXPECT_EQ(one.points[0].outcome, verdict::too_few_runs);
  EXPECT_EQ(one.too_few, 1);
  const comparison two = compare_scans(b, n, s);
  ASSERT_TRUE(one.points[0].interval && two.points[0].interval);
  EXPECT_EQ(one.points[0].interval->low, two.points[0].interval->low);
  EXPECT_EQ(one.points[0].interval->high, two.points[0].interval->high);
  EXPECT_EQ(one.points[0].interval->seed, 1u);
}

TEST(CompareVerdicts, SharedPointsInGridOrderAndTheRestListed) {
  temp_dir dir;
  fixture_scan base, fresh;
  fresh.scan_id = "20260101T000000Z-2";
  for (long w : {8, 1, 4, 2})  // runs.csv order is the scan's shuffled order
    for (const auto& r : spread_runs("thread", w, 1.0, 5, 0.01)) base.runs.push_back(r);
  for (long w : {2, 16, 4})
    for (const auto& r : spread_runs("thread", w, 1.0, 5, 0.01)) fresh.runs.push_back(r);
  write_fixture_scan(dir.path + "/base", base);
  write_fixture_scan(dir.path + "/new", fresh);
  // Without summary.csv the points are sorted by their values.
  std::remove((dir.path + "/base/summary.csv").c_str());
  std::remove((dir.path + "/new/summary.csv").c_str());
  compare_settings s;
  s.metric = *find_metric("wall_s");
  const comparison c = compare_scans(load_fixture_compare_scan(dir.path + "/base"), load_fixture_compare_scan(dir.path + "/new"), s);
  std::vector<std::string> labels;
  for (const auto& p : c.points) labels.push_back(p.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"thread, 2 workers, 4000 digits, chunk 2000",
                                              "thread, 4 workers, 4000 digits, chunk 1000"}));
  EXPECT_EQ(c.only_base, (std::vector<std::string>{"thread, 1 worker, 4000 digits, chunk 4000",
                                                   "thread, 8 workers, 4000 digits, chunk 500"}));
  EXPECT_EQ(c.only_new, (std::vector<std::string>{"thread, 16 workers, 4000 digits, chunk 250"}));
  EXPECT_EQ(c.point_columns, (std::vector<std::string>{"mode", "workers", "plan_digits",
                                                       "plan_chunk_size"}));
}

TEST(CompareRules, WhatCannotBeCompared) {
  temp_dir dir;
  fixture_scan chunk, other_grid, tree;
  chunk.runs = spread_runs("thread", 1, 1.0, 5, 0.01);
  other_grid.scan_id = "20260101T000000Z-2";
  other_grid.runs = spread_runs("thread", 2, 1.0, 5, 0.01);
  tree.program = "treefan";
  tree.scan_id = "20260101T000000Z-3";
  tree.runs = {fixture_run{}, fixture_run{}};
  write_fixture_scan(dir.path + "/chunk", chunk);
  write_fixture_scan(dir.path + "/grid", other_grid);
  write_fixture_scan(dir.path + "/tree", tree);
  const auto c = load_fixture_compare_scan(dir.path + "/chunk");
  const auto g = load_fixture_compare_scan(dir.path + "/grid");
  const auto t = load_fixture_compare_scan(dir.path + "/tree");
  const metric_info wall = *find_metric("wall_s");
  EXPECT_EQ(check_comparable(c, t, wall), dir.path + "/tree/runs.csv: a treefan scan, but " +
                                              dir.path + "/chunk/runs.csv is a chunkrace scan");
  EXPECT_EQ(check_comparable(c, g, wall),
            dir.path + "/grid/runs.csv: no grid point in common with " + dir.path +
                "/chunk/runs.csv (workers 2 against 1)");
  EXPECT_EQ(check_comparable(t, t, *find_metric("pss")),
            dir.path + "/tree/runs.csv: treefan scans do not record pss");
  EXPECT_EQ(check_comparable(t, t, *find_metric("work_rate")), "");  // the creation rate
  EXPECT_EQ(metric_column(*find_metric("work_rate"), "treefan"), "creation_rate");
  EXPECT_EQ(metric_unit(*find_metric("work_rate"), "treefan"), "threads/s");
  compare_scan later = c;
  later.schema_version = 2;
  EXPECT_EQ(check_comparable(c, later, wall),
            dir.path + "/chunk/runs.csv: recorded in file layout 2, " + dir.path +
                "/chunk/runs.csv in layout 1");
}

}  // namespace

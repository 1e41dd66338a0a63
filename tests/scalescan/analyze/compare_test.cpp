// Comparison of two scans written by the tests with known distributions:
// the verdict of each point and the rules for what can be compared.

#include "analyze/compare.h"
#include "record/run_row.h"

#include "run_program.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "base/number_text.h"

#include <string>
#include <vector>

namespace {

// Takes the scan comparison from files to verdict: fixture scans with a known centre and spread of
// wall times are written to a temporary directory, loaded back and handed to compare_scans, whose
// verdicts, counts and intervals are then checked. The directory is the only link between the two
// halves, so writing has to come before loading. Further tests cover the pairs of scans that
// check_comparable refuses, runs whose wall_s cannot be used, and ratios outside the range of a
// double. The last test needs no scan and checks only the wording of one report line.
struct verdict_case {
  const char* name;
  std::string metric;
  double new_factor;  // NEW wall times are BASE's times this
  double spread;      // +- fraction around the centre, both sides
  int base_runs, new_runs;
  // Fraction the change has to clear. The interval as a whole must lie beyond it, so a ratio of
  // 1.2 is a change at 0.05 but not at 0.5.
  double threshold;
  verdict expected;
  // Word shown for the verdict. It depends on the metric too: verdict::worse reads "slower" for
  // wall_s, "larger" for pss and "lower" for cpu_pct.
  const char* word;
};

TEST(CompareVerdicts, KnownDistributions) {
  // The factor 1.2 recurs so that one input changes at a time: a higher threshold, four runs on
  // one side, five on both, or another metric. Together the run counts pin the minimum at five a
  // side.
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
    // Both sides use the thread point with 2 workers, so the scans share exactly one grid point;
    // only the centre and the number of runs differ.
    base.runs = spread_runs("thread", 2, 1.0, c.base_runs, c.spread);
    fresh.runs = spread_runs("thread", 2, c.new_factor, c.new_runs, c.spread);
    write_fixture_scan(dir.path + "/base", base);
    write_fixture_scan(dir.path + "/new", fresh);
    const compare_scan b = load_fixture_compare_scan(dir.path + "/base");
    const compare_scan n = load_fixture_compare_scan(dir.path + "/new");
    compare_settings s;
    // find_metric gives an empty result for a name it does not know, so a new case must use a
    // known metric name.
    s.metric = *find_metric(c.metric);
    s.threshold = c.threshold;
    s.resamples = 2000;
    // An empty string means the scans can be compared; otherwise the text is the reason they
    // cannot.
    ASSERT_EQ(check_comparable(b, n, s.metric), "") << c.name;
    const comparison cmp = compare_scans(b, n, s);
    ASSERT_EQ(cmp.points.size(), 1u) << c.name;
    const point_comparison& p = cmp.points[0];
    EXPECT_EQ(p.outcome, c.expected) << c.name;
    EXPECT_EQ(p.word, c.word) << c.name;
    EXPECT_EQ(p.base_runs, c.base_runs);
    EXPECT_EQ(p.new_runs, c.new_runs);
    // cmp.worse counts points, not runs, so with a single point it is 0 or 1.
    EXPECT_EQ(cmp.worse, c.expected == verdict::worse ? 1 : 0) << c.name;
    // Holds for the cases with four runs as well: too few runs withhold the verdict, while the
    // interval and the rank test are still worked out.
    ASSERT_TRUE(p.interval) << c.name;
    EXPECT_LE(p.interval->low, p.interval->ratio);
    EXPECT_GE(p.interval->high, p.interval->ratio);
    ASSERT_TRUE(p.test);
    // Both sides spread evenly around their centre, so the ratio of medians is new_factor itself,
    // even with 4 runs against 7. The other metrics are left out because theirs need not be: the
    // rate of runs 1.2 times as long is 1 / 1.2 of BASE's.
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
  // Four good runs and three failed ones make seven. Were the failures counted, the minimum of
  // five would be met and the verdict below would not be too_few_runs.
  fresh.runs = spread_runs("thread", 1, 1.0, 4, 0.05);
  for (int i = 0; i < 3; ++i) {
    // Keeps the fixture's default grid values, which must stay those of the thread point with 1
    // worker: the checks below expect a single point with the three failures counted there.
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
  // The same loaded scans and settings again. The bounds are compared for exact equality, since a
  // bootstrap from the same seed draws the same resamples.
  const comparison two = compare_scans(b, n, s);
  ASSERT_TRUE(one.points[0].interval && two.points[0].interval);
  EXPECT_EQ(one.points[0].interval->low, two.points[0].interval->low);
  EXPECT_EQ(one.points[0].interval->high, two.points[0].interval->high);
  // No seed is set above, so this also fixes the default one.
  EXPECT_EQ(one.points[0].interval->seed, 1u);
}

TEST(CompareVerdicts, SharedPointsInGridOrderAndTheRestListed) {
  temp_dir dir;
  fixture_scan base, fresh;
  fresh.scan_id = "20260101T000000Z-2";
  for (long w : {8, 1, 4, 2})  // runs.csv order is the scan's shuffled order
    for (const auto& r : spread_runs("thread", w, 1.0, 5, 0.01)) base.runs.push_back(r);
  // Workers 2 and 4 are in both scans, 1 and 8 only in BASE, 16 only in NEW.
  for (long w : {2, 16, 4})
    for (const auto& r : spread_runs("thread", w, 1.0, 5, 0.01)) fresh.runs.push_back(r);
  write_fixture_scan(dir.path + "/base", base);
  write_fixture_scan(dir.path + "/new", fresh);
  // Without summary.csv the points are sorted by their values.
  std::remove((dir.path + "/base/summary.csv").c_str());
  // Has to follow the writing and come before the loading inside the compare_scans call.
  std::remove((dir.path + "/new/summary.csv").c_str());
  compare_settings s;
  s.metric = *find_metric("wall_s");
  const comparison c = compare_scans(load_fixture_compare_scan(dir.path + "/base"), load_fixture_compare_scan(dir.path + "/new"), s);
  std::vector<std::string> labels;
  for (const auto& p : c.points) labels.push_back(p.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"thread, 2 workers, 4000 digits, chunk 2000",
                                              "thread, 4 workers, 4000 digits, chunk 1000"}));
  // The fixture's chunk size is the digits divided by the workers: 4000 / 8 = 500 here, 4000 / 16
  // = 250 below.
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
  // The second scan is the one complained about, so its path comes first and the scan it is held
  // against follows.
  EXPECT_EQ(check_comparable(c, t, wall), dir.path + "/tree/runs.csv: a treefan scan, but " +
                                              dir.path + "/chunk/runs.csv is a chunkrace scan");
  EXPECT_EQ(check_comparable(c, g, wall),
            dir.path + "/grid/runs.csv: no grid point in common with " + dir.path +
                "/chunk/runs.csv (workers 2 against 1)");
  // Comparing the scan with itself satisfies the rules on program and grid, which leaves the
  // metric as the only thing to refuse.
  EXPECT_EQ(check_comparable(t, t, *find_metric("pss")),
            dir.path + "/tree/runs.csv: treefan scans do not record pss");
  EXPECT_EQ(check_comparable(t, t, *find_metric("work_rate")), "");  // the creation rate
  // One metric name stands for a different column and unit in different programs; for treefan,
  // work_rate is read from creation_rate.
  EXPECT_EQ(metric_column(*find_metric("work_rate"), "treefan"), "creation_rate");
  EXPECT_EQ(metric_unit(*find_metric("work_rate"), "treefan"), "threads/s");
  // An earlier layout compares with this one; a later one is refused.
  compare_scan earlier = c, later = c;
  // A copy of the chunkrace scan with nothing but its layout number changed, so program and grid
  // cannot be the cause of a refusal.
  earlier.schema_version = scan_schema_version - 1;
  EXPECT_EQ(check_comparable(earlier, c, wall), "");
  EXPECT_EQ(check_comparable(c, earlier, wall), "");
  later.schema_version = scan_schema_version + 1;
  EXPECT_EQ(check_comparable(c, later, wall),
            dir.path + "/chunk/runs.csv: recorded in file layout " +
                std::to_string(scan_schema_version + 1) + ", newer than this scalescan reads (" +
                std::to_string(scan_schema_version) + ")");
}

}  // namespace

namespace {

// A scan of one thread point whose NEW side has six runs, those listed in
// `bad` (0-based) with wall_s written as `text`.
struct unusable_case {
  const char* text;
  std::vector<int> bad;
  // Always 6 minus the size of `bad`. Two bad runs leave four, one short of a verdict; one leaves
  // five, just enough.
  int usable;
  verdict expected;
  const char* word;
};

}  // namespace

// A wall_s that is not a number above zero, written as a decimal, makes its
// run unusable: it enters no figure, is counted at its point and named by
// its seq, and never yields a verdict of its own.
TEST(CompareUnusable, FiguresThatAreNotPositiveDecimalsAreLeftOutAndNamed) {
  // Several of these texts would pass a plain strtod, which reads "0x10" as 16, skips the blank in
  // " 5", stops before the one in "5 " and accepts "nan" and "inf". If one were taken as a figure,
  // six runs would be counted instead of four.
  const unusable_case cases[] = {
      {"-1", {1, 4}, 4, verdict::too_few_runs, "too few runs"},
      {"0", {0, 5}, 4, verdict::too_few_runs, "too few runs"},
      {"0x10", {2, 3}, 4, verdict::too_few_runs, "too few runs"},
      {" 5", {1, 2}, 4, verdict::too_few_runs, "too few runs"},
      {"5 ", {1, 2}, 4, verdict::too_few_runs, "too few runs"},
      {"nan", {0, 1}, 4, verdict::too_few_runs, "too few runs"},
      {"inf", {4, 5}, 4, verdict::too_few_runs, "too few runs"},
      {"1e999", {3, 4}, 4, verdict::too_few_runs, "too few runs"},
      {"-0", {2, 5}, 4, verdict::too_few_runs, "too few runs"},
      {"slow", {0, 2}, 4, verdict::too_few_runs, "too few runs"},
      // One unusable run of six leaves five: the verdict rests on them alone.
      {"nan", {3}, 5, verdict::worse, "slower"},
      {"", {}, 6, verdict::worse, "slower"},  // none unusable: all six runs at 1.2
  };
  for (const auto& c : cases) {
    temp_dir dir;
    fixture_scan base, fresh;
    fresh.scan_id = "20260101T000000Z-2";
    base.runs = spread_runs("thread", 2, 1.0, 6, 0.02);
    fresh.runs = spread_runs("thread", 2, 1.2, 6, 0.02);
    for (int i : c.bad) fresh.runs[static_cast<std::size_t>(i)].wall_text = c.text;
    write_fixture_scan(dir.path + "/base", base);
    write_fixture_scan(dir.path + "/new", fresh);
    compare_settings s;
    s.metric = *find_metric("wall_s");
    s.resamples = 2000;
    const comparison cmp = compare_scans(load_fixture_compare_scan(dir.path + "/base"),
                                         load_fixture_compare_scan(dir.path + "/new"), s);
    ASSERT_EQ(cmp.points.size(), 1u) << c.text;
    const point_comparison& p = cmp.points[0];
    EXPECT_EQ(p.new_runs, c.usable) << c.text;
    EXPECT_EQ(p.new_unusable, static_cast<int>(c.bad.size())) << c.text;
    EXPECT_EQ(p.base_unusable, 0) << c.text;
    EXPECT_EQ(p.outcome, c.expected) << c.text;
    EXPECT_EQ(p.word, c.word) << c.text;
    std::vector<std::string> named;
    // Indices start at 0 and seq at 1, so {1, 4} is named "seq 2", "seq 5". The lists are compared
    // in order, so `bad` must be ascending.
    for (int i : c.bad) named.push_back("seq " + std::to_string(i + 1));
    EXPECT_EQ(cmp.new_unusable, named) << c.text;
    EXPECT_TRUE(cmp.base_unusable.empty());
    // A nan or infinity that slipped into the figures would show in the bounds.
    if (p.interval) {
      EXPECT_TRUE(std::isfinite(p.interval->low) && std::isfinite(p.interval->high)) << c.text;
    }
  }
}

// A ratio beyond the range of a double is no ratio at all, never "no
// change": counted apart, with no interval.
TEST(CompareUnusable, ARatioOutOfRangeIsNoRatio) {
  // The first case gives about 1e308 / 0.2 = 5e308, above the largest double of about 1.8e308, and
  // the second about 2e323. The third has huge figures too, but its ratio is only about 1e5.
  const struct {
    const char* name;
    double base, fresh;
    bool no_ratio;
  } cases[] = {
      {"NEW's median overflows the ratio", 0.2, 1e308, true},
      {"BASE's median is the smallest positive double", 4.9e-324, 1.0, true},
      {"large, but the ratio fits", 1e300, 1e305, false},
      {"ordinary", 1.0, 1.5, false},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    fixture_scan base, fresh;
    fresh.scan_id = "20260101T000000Z-2";
    for (int i = 0; i < 6; ++i) {
      fixture_run b, n;
      // Seventeen significant digits bring a double back unchanged from its text. BASE rises and
      // NEW falls by 0.1% a run, so the medians are 1.0025 and 0.9975 times the centres; the
      // ordinary case has a ratio of about 1.4925, well beyond the threshold.
      b.wall_text = format_general(c.base * (1 + 0.001 * i), 17);
      n.wall_text = format_general(c.fresh * (1 - 0.001 * i), 17);
      base.runs.push_back(b);
      fresh.runs.push_back(n);
    }
    write_fixture_scan(dir.path + "/base", base);
    write_fixture_scan(dir.path + "/new", fresh);
    compare_settings s;
    s.metric = *find_metric("wall_s");
    s.resamples = 2000;
    const comparison cmp = compare_scans(load_fixture_compare_scan(dir.path + "/base"),
                                         load_fixture_compare_scan(dir.path + "/new"), s);
    ASSERT_EQ(cmp.points.size(), 1u) << c.name;
    const point_comparison& p = cmp.points[0];
    // The runs themselves are usable and stay counted; it is only their ratio that cannot be
    // given.
    EXPECT_EQ(p.new_runs, 6) << c.name;
    EXPECT_EQ(p.no_ratio, c.no_ratio) << c.name;
    EXPECT_EQ(cmp.no_ratio, c.no_ratio ? 1 : 0) << c.name;
    EXPECT_EQ(cmp.unchanged, 0) << c.name;  // every case is a change or no ratio
    if (c.no_ratio) {
      EXPECT_FALSE(p.interval) << c.name;
      EXPECT_EQ(p.word, "no ratio (out of range)") << c.name;
      // A point without a ratio has its own count and must not be added to those with too few
      // runs.
      EXPECT_EQ(cmp.too_few, 0) << c.name;
    } else {
      ASSERT_TRUE(p.interval) << c.name;
      EXPECT_EQ(p.word, "slower") << c.name;
    }
  }
}

TEST(CompareUnusable, TheLineThatNamesThem) {
  std::vector<run_name> many;
  // Twelve names, two more than the line spells out: it lists ten and counts the rest.
  for (int i = 1; i <= 12; ++i) many.push_back("seq " + std::to_string(i));
  const struct {
    std::vector<run_name> runs;
    const char* line;
  } cases[] = {
      {{}, ""},
      {{"seq 4"}, "1 run of NEW has no usable wall_s: seq 4"},
      {{"seq 4", "seq 9"}, "2 runs of NEW have no usable wall_s: seq 4, 9"},
      {{"seq 4", "line 7", "line 9", "seq 12"},
       "4 runs of NEW have no usable wall_s: seq 4, line 7, 9, seq 12"},
      {many, "12 runs of NEW have no usable wall_s: seq 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and 2 more"},
  };
  for (const auto& c : cases) EXPECT_EQ(unusable_runs_line(c.runs, "NEW", "wall_s"), c.line);
}

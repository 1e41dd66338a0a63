// The charts of a report as data, from summaries of scans the tests write:
// their lines, scales, marks and titles.

#include "render/charts.h"

#include "analyze/merge.h"
#include "analyze/summary.h"
#include "record/run_row.h"
#include "analyze/scaling_law.h"
#include "analyze/scaling_model.h"
#include "plan/grid.h"
#include "plan/workmodel.h"
#include "render/chart_style.h"
#include "render/scaling_chart.h"
#include "run_program.h"
#include "../scaling_fixture.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The pointer leads into the caller's vector, so that vector must outlive it and stay unchanged.
// Null means no such chart, which some tests expect.
const chart* find_chart(const std::vector<chart>& charts, const std::string& name) {
  for (const auto& c : charts)
    if (c.name == name) return &c;
  return nullptr;
}

// Titles serve as keys here, so a change to a legend text breaks the lookups. The first match is
// returned, or null.
const chart_series* find_series(const chart& c, const std::string& title) {
  for (const auto& s : c.series)
    if (s.title == title) return &s;
  return nullptr;
}

TEST(ReportCharts, ChunkraceChartsFollowTheSummary) {
  temp_dir dir;
  fixture_scan f;
  f.tag = "k6";
  // Half of the largest worker count, so the grid has points on both sides of the limit and the
  // mark falls inside the chart.
  f.usable_cpus = 4;
  // Two modes, four worker counts and three repeats. The wall time halves as the workers double: 8
  // s with one, 1 s with eight.
  f.runs = grid_runs({"thread", "process"}, {1, 2, 4, 8}, 3, 8.0);
  write_fixture_scan(dir.path, f);
  const std::vector<scan_files> scans{load_fixture_scan(dir.path)};
  const auto merged = merge_summaries(scans);
  const std::vector<scan_scaling> scaling{model_scaling(scans.front())};
  const auto charts = report_charts(scans, merged.summary, scaling);
  std::vector<std::string> names;
  for (const auto& c : charts) names.push_back(c.name);
  // The comparison fixes the order of the charts as well as which ones there are.
  EXPECT_EQ(names, (std::vector<std::string>{"effective_cpus", "wall_time", "work_rate",
                                             "efficiency", "memory_per_worker"}));
  for (const auto& c : charts) {
    // Sized for the page, whatever the chart.
    EXPECT_EQ(c.width, page_chart_width) << c.name;
    EXPECT_EQ(c.font_size, page_chart_font) << c.name;
    EXPECT_EQ(c.x_tics, (std::vector<double>{1, 2, 4, 8})) << c.name;
  }
  const chart* wall = find_chart(charts, "wall_time");
  ASSERT_TRUE(wall);
  EXPECT_TRUE(wall->log_x);  // 1, 2, 4, 8
  EXPECT_TRUE(wall->log_y);  // 8 s down to 1 s
  EXPECT_EQ(wall->x_mark, 4.0);
  EXPECT_EQ(wall->x_mark_title, "usable CPUs: 4");
  EXPECT_NE(wall->title.find("tag k6, host hostA"), std::string::npos) << wall->title;
  EXPECT_NE(wall->y_label.find("(s)"), std::string::npos);
  const chart_series* thread = find_series(*wall, "thread");
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->style, series_style::whiskers);
  ASSERT_EQ(thread->points.size(), 4u);
  EXPECT_DOUBLE_EQ(thread->points[3].x, 8);
  EXPECT_NEAR(thread->points[3].y, 1.0, 1e-6);
  // The whiskers end 0.02 s to either side of the 1 s median, the spread the fixture gives its
  // repeats.
  EXPECT_NEAR(thread->points[3].y_low, 0.98, 1e-6);
  EXPECT_NEAR(thread->points[3].y_high, 1.02, 1e-6);

  // The ideal is the chunk plan's: its ideal wall at the one-worker rate on
  // min(workers, 4 usable CPUs) CPUs, and the rate its cell updates make of
  // that wall. The fixture's one-worker rate is 1e8 cells in 8 s.
  const double r1 = 1e8 / 8.0;
  const chart_series* ideal_wall_line = find_series(*wall, "ideal, thread");
  const chart* rate = find_chart(charts, "work_rate");
  ASSERT_TRUE(rate && ideal_wall_line);
  const chart_series* ideal = find_series(*rate, "ideal, thread");
  ASSERT_TRUE(ideal);
  EXPECT_EQ(ideal->style, series_style::dashed);
  ASSERT_EQ(ideal->points.size(), 4u);
  ASSERT_EQ(ideal_wall_line->points.size(), 4u);
  const long workers[] = {1, 2, 4, 8};
  // The expected wall is computed from the plan itself. Eight workers are planned as eight but run
  // on min(8, 4) = 4 CPUs. The tolerance on the wall is relative, since the walls differ in size.
  // The rate is the plan's work over that wall, times 1e-6 to get millions. The strict comparison
  // further down starts at index 1 because one worker simply runs at the one-worker rate.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto plan = chunk_plan(workers[i], strong_chunk(4000, workers[i]), 4000);
    const double cpus = std::min(static_cast<double>(workers[i]), 4.0);
    const double expected_wall = *ideal_wall(chunk_works(plan), r1, cpus);
    EXPECT_NEAR(ideal_wall_line->points[i].y, expected_wall, 1e-9 * expected_wall) << i;
    EXPECT_NEAR(ideal->points[i].y, plan_work(plan) / expected_wall * 1e-6, 1e-9) << i;
  }
  // Never above the one-worker rate times the CPUs: the last chunk costs most.
  for (std::size_t i = 1; i < 4; ++i)
    EXPECT_LT(ideal->points[i].y, r1 * 1e-6 * std::min(static_cast<double>(workers[i]), 4.0)) << i;
  EXPECT_NE(rate->caption.find("chunk plan's ideal"), std::string::npos) << rate->caption;

  // Machine efficiency, as the scaling has it, with a line at 1.
  const chart* eff = find_chart(charts, "efficiency");
  ASSERT_TRUE(eff);
  EXPECT_EQ(eff->y_mark, 1.0);
  // The axis starts at zero, so heights can be compared as proportions.
  EXPECT_EQ(eff->y_from, 0.0);
  const chart_series* eff_thread = find_series(*eff, "thread");
  ASSERT_TRUE(eff_thread);
  // Takes modes[0] to be thread. The sizes must match first, since both lists are walked with one
  // index, and each point needs a machine efficiency because it is dereferenced.
  ASSERT_EQ(eff_thread->points.size(), scaling[0].modes[0].points.size());
  for (std::size_t i = 0; i < eff_thread->points.size(); ++i)
    EXPECT_DOUBLE_EQ(eff_thread->points[i].y, *scaling[0].modes[0].points[i].machine_efficiency);
  EXPECT_NE(eff->y_label.find("machine efficiency"), std::string::npos);

  // Memory in kB: 125 kB (8 workers) to 8000 kB (one) is a factor of 64, so
  // the axis is logarithmic, its ticks powers of two.
  const chart* mem = find_chart(charts, "memory_per_worker");
  ASSERT_TRUE(mem);
  EXPECT_NE(mem->y_label.find("(kB)"), std::string::npos);
  EXPECT_TRUE(mem->log_y);
  // 64 is the nearest power of two below 125, and 8192 the nearest above 8000, so the ticks
  // enclose the data.
  EXPECT_EQ(mem->y_tics.front(), 64);
  EXPECT_EQ(mem->y_tics.back(), 8192);
  const chart_series* mem_thread = find_series(*mem, "thread");
  ASSERT_TRUE(mem_thread);
  EXPECT_NEAR(mem_thread->points[0].y, 8000, 1e-6);  // 1000 kB per second of wall, 8 s
}

TEST(ReportCharts, WithoutScalingNoEffectiveCpusNorEfficiencyChart) {
  temp_dir dir;
  fixture_scan f;
  // The efficiency and the effective CPUs are measured against the one-worker rate, so leaving out
  // that point takes away their basis.
  f.runs = grid_runs({"thread"}, {2, 4, 8}, 3, 8.0);  // no one-worker point
  write_fixture_scan(dir.path, f);
  const std::vector<scan_files> scans{load_fixture_scan(dir.path)};
  // Two ways to have no scaling: none passed at all, and one modelled from a scan that offers no
  // one-worker rate. Both must give the same charts.
  for (const std::vector<scan_scaling>& scaling :
       {std::vector<scan_scaling>{}, std::vector<scan_scaling>{model_scaling(scans.front())}}) {
    const auto charts = report_charts(scans, merge_summaries(scans).summary, scaling);
    std::vector<std::string> names;
    for (const auto& c : charts) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"wall_time", "work_rate", "memory_per_worker"}));
    // Without a one-worker rate there is no ideal either.
    const chart* wall = find_chart(charts, "wall_time");
    ASSERT_TRUE(wall);
    // The line and its mention in the caption have to go together, or the text would describe
    // something not drawn.
    EXPECT_FALSE(find_series(*wall, "ideal, thread"));
    EXPECT_EQ(wall->caption.find("ideal"), std::string::npos) << wall->caption;
  }
}

TEST(ReportCharts, ScaleAndMarkRules) {
  // One grid and usable CPU count with what the wall time chart must make of them: a logarithmic x
  // axis or not, a mark at the usable CPUs or not, and the ticks in order.
  struct {
    std::vector<long> workers;
    double usable;
    bool log_x;
    bool mark;
    std::vector<double> tics;
  } cases[] = {
      // The ticks are the grid's worker counts, those too close to another left out.
      {{1, 2, 4}, 2, true, true, {1, 2, 4}},
      {{1, 3, 5}, 2, false, true, {1, 3, 5}},
      {{1, 2}, 2, false, true, {1, 2}},          // two points are not a series
      {{1, 2, 4}, 16, true, false, {1, 2, 4}},   // the usable CPUs lie beyond the grid
      // The default grid on 15 CPUs.
      {{1, 2, 4, 8, 15, 16, 30}, 15, true, true, {1, 2, 4, 8, 16, 30}},
      {{1, 3, 5, 9}, 4, true, true, {1, 3, 5, 9}},                        // a factor of 8 or more
      {{1, 3, 12}, 4, true, true, {1, 3, 12}},  // a factor of 12: logarithmic
  };
  for (const auto& c : cases) {
    temp_dir dir;
    fixture_scan f;
    f.usable_cpus = c.usable;
    f.runs = grid_runs({"thread"}, c.workers, 2, 1.0);
    write_fixture_scan(dir.path, f);
    const std::vector<scan_files> scans{load_fixture_scan(dir.path)};
    // Called without a scaling, which the wall time chart does not need.
    const auto charts = report_charts(scans, merge_summaries(scans).summary);
    const chart* wall = find_chart(charts, "wall_time");
    ASSERT_TRUE(wall);
    EXPECT_EQ(wall->log_x, c.log_x) << c.workers.size();
    // In the grid with 15 and 16 the tick at 15 is dropped as too close to 16, though the usable
    // CPUs are 15 and the mark is still drawn there.
    EXPECT_EQ(wall->x_tics, c.tics) << c.workers.size();
    EXPECT_EQ(wall->x_mark.has_value(), c.mark) << c.usable;
    // The caption has one sentence for a mark and another for its absence, so a reader learns why
    // the line is not there. With 4 workers at most and 16 usable CPUs it says that they lie
    // outside.
    EXPECT_NE(wall->caption.find(c.mark ? "dotted line marks the usable CPUs"
                                        : "lie outside the workers scanned"),
              std::string::npos)
        << wall->caption;
  }
}

TEST(ReportCharts, SeveralScansOneLinePerScanAndMode) {
  temp_dir dir;
  fixture_scan a, b;
  a.tag = "old";
  b.tag = "new";
  // The second scan needs an id of its own, since both fixtures start from the same default.
  b.scan_id = "20260101T000000Z-2";
  b.usable_cpus = 8;
  a.runs = grid_runs({"thread", "process"}, {1, 2, 4}, 2, 1.0);
  b.runs = grid_runs({"thread", "process"}, {1, 2, 4}, 2, 0.5);
  write_fixture_scan(dir.path + "/a", a);
  write_fixture_scan(dir.path + "/b", b);
  const std::vector<scan_files> scans{load_fixture_scan(dir.path + "/a"),
                                      load_fixture_scan(dir.path + "/b")};
  const auto charts = report_charts(scans, merge_summaries(scans).summary);
  const chart* wall = find_chart(charts, "wall_time");
  ASSERT_TRUE(wall);
  std::vector<std::string> titles;
  // Measured lines are the ones with whiskers; the filter keeps any other kind of line out of the
  // expected list.
  for (const auto& s : wall->series)
    if (s.style == series_style::whiskers) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"old: thread", "old: process", "new: thread",
                                              "new: process"}));
  // One colour per scan, one dash and marker per mode: every line its own
  // look, and the first scan drawn heavier, so that lines that coincide
  // stay visible.
  const chart_series* old_thread = find_series(*wall, "old: thread");
  const chart_series* old_process = find_series(*wall, "old: process");
  const chart_series* new_thread = find_series(*wall, "new: thread");
  const chart_series* new_process = find_series(*wall, "new: process");
  // The pointers are all dereferenced below, so one line not found must end the test here.
  ASSERT_TRUE(old_thread && old_process && new_thread && new_process);
  EXPECT_EQ(old_thread->colour, old_process->colour);
  EXPECT_EQ(new_thread->colour, new_process->colour);
  EXPECT_NE(old_thread->colour, new_thread->colour);
  EXPECT_EQ(old_thread->dash, new_thread->dash);
  EXPECT_EQ(old_thread->marker, new_thread->marker);
  EXPECT_NE(old_thread->dash, old_process->dash);
  EXPECT_NE(old_thread->marker, old_process->marker);
  EXPECT_GT(old_thread->weight, new_thread->weight);
  // The weight is left out on purpose of the comparison: colour, dash and marker must tell any two
  // lines apart without it. Sorting puts equal looks side by side, which is what std::unique needs
  // to find them.
  std::vector<std::tuple<int, int, int>> looks;
  for (const auto& s : wall->series) looks.emplace_back(s.colour, s.dash, s.marker);
  std::sort(looks.begin(), looks.end());
  EXPECT_EQ(std::unique(looks.begin(), looks.end()), looks.end());  // each line its own
  // The mark is an optional that stays empty when the scans disagree on their usable CPUs, rather
  // than taking the first scan's.
  EXPECT_FALSE(wall->x_mark);  // 4 and 8 usable CPUs: no one mark
  EXPECT_NE(wall->title.find("old vs new"), std::string::npos);
  const chart_series* fast = find_series(*wall, "new: thread");
  ASSERT_TRUE(fast);
  // The second scan's one-worker wall, which shows that the line titled "new" holds that scan's
  // figures and not the first one's.
  EXPECT_NEAR(fast->points[0].y, 0.5, 1e-6);
}

TEST(ReportCharts, TreefanCreatedAgainstEstimateAndRate) {
  temp_dir dir;
  fixture_scan f;
  f.program = "treefan";
  // With two branches per node, depth d gives 2^(d+1) - 1 threads: 7, 31 and 511 for these depths.
  for (long depth : {2, 4, 8})
    for (int i = 0; i < 3; ++i) {
      fixture_run r;
      r.branch = 2;
      r.depth = depth;
      // The three repeats are 0, 1 and 2 percent slower than the base time, so the median is the
      // middle one: 0.002 * 1.01 = 0.00202 s at depth 2.
      r.wall_s = 0.001 * static_cast<double>(depth) * (1 + 0.01 * i);
      f.runs.push_back(r);
    }
  write_fixture_scan(dir.path, f);
  const std::vector<scan_files> scans{load_fixture_scan(dir.path)};
  const auto charts = report_charts(scans, merge_summaries(scans).summary);
  // A treefan scan gets its own two charts and none of those drawn for chunkrace.
  ASSERT_EQ(charts.size(), 2u);
  const chart* created = find_chart(charts, "threads_created");
  const chart* rate = find_chart(charts, "creation_rate");
  ASSERT_TRUE(created && rate);
  EXPECT_TRUE(created->log_x);  // 7, 31, 511 threads
  const chart_series* b2 = find_series(*created, "branch 2");
  const chart_series* equal = find_series(*created, "created = estimate");
  ASSERT_TRUE(b2 && equal);
  ASSERT_EQ(b2->points.size(), 3u);
  // The x axis is the estimated number of threads, not the depth, so a run that creates all it
  // should lies on the created = estimate line.
  EXPECT_DOUBLE_EQ(b2->points[2].x, 511);
  EXPECT_DOUBLE_EQ(b2->points[2].y, 511);
  EXPECT_EQ(equal->style, series_style::dashed);
  EXPECT_EQ(equal->points.size(), 3u);
  EXPECT_NE(rate->y_label.find("threads/s"), std::string::npos);
  const chart_series* r2 = find_series(*rate, "branch 2");
  ASSERT_TRUE(r2);
  // Seven threads over the median wall, about 3465 threads per second.
  EXPECT_NEAR(r2->points[0].y, 7 / 0.00202, 1.0);
}

// Where runs of a treefan point stopped at a limit, the most any run
// created is a line of its own beside the medians of the good runs.
TEST(ReportCharts, TreefanMostCreatedWhereRunsFellShort) {
  // The tables are built in memory here, so that single runs can be given a status and a created
  // count of their own.
  const csv_record& columns = run_columns(program_kind::treefan);
  csv_table runs;
  runs.header = columns;
  std::vector<grid_point> points;
  for (long depth : {2, 4, 5}) {
    grid_point p;
    p.branch = 2;
    p.depth = depth;
    points.push_back(p);
    // The shift counts the threads of a full tree with two branches: (2 << 5) - 1 = 63 for depth
    // 5, and 7 and 31 for depths 2 and 4.
    const long estimated = (2L << depth) - 1;
    for (int repeat = 1; repeat <= 2; ++repeat) {
      // At depth 5 the first repeat stops at a limit after 38 threads and the second is skipped,
      // with its created count and wall left empty. Neither is a good run, so the point has a peak
      // but no median.
      const bool short_run = depth == 5;
      runs.rows.push_back(assemble_row(
          columns, {{"scan_id", "s1"}, {"program", "treefan"}, {"branch", "2"},
                    {"depth", std::to_string(depth)}, {"hold_s", "1"},
                    {"repeat", std::to_string(repeat)},
                    {"status", short_run ? (repeat == 1 ? "limit" : "skipped") : "ok"},
                    {"estimated", std::to_string(estimated)},
                    {"created", short_run ? (repeat == 1 ? "38" : "") : std::to_string(estimated)},
                    {"wall_s", short_run && repeat == 2 ? "" : "1.0"}}));
    }
  }
  const csv_table summary = summarize(program_kind::treefan, runs, points, 4);
  ASSERT_EQ(summary.header.back(), "created_peak");
  // The summary rows follow the order of the points, so index 2 is depth 5 and index 1 is depth 4,
  // where the peak equals the estimate.
  EXPECT_EQ(csv_value(summary, summary.rows[2], "created_peak"), "38");
  EXPECT_EQ(csv_value(summary, summary.rows[2], "created_median"), "");  // no good run
  EXPECT_EQ(csv_value(summary, summary.rows[1], "created_peak"), "31");
  // Built by hand with the few fields these charts need; its runs stay empty, so everything drawn
  // comes from the summary.
  scan_files scan;
  scan.program = "treefan";
  scan.scan_id = "s1";
  scan.summary = summary;
  const auto charts = report_charts({scan}, summary);
  const chart* created = find_chart(charts, "threads_created");
  ASSERT_TRUE(created);
  const chart_series* median = find_series(*created, "branch 2");
  const chart_series* most = find_series(*created, "most created, branch 2");
  ASSERT_TRUE(median && most);
  // An empty median leaves its point out instead of drawing it at zero, so the line ends at depth
  // 4.
  EXPECT_EQ(median->points.size(), 2u);
  // The peak line covers the good points too, not just the one that fell short, so it can be read
  // against the medians along its whole length.
  ASSERT_EQ(most->points.size(), 3u);
  // The point stands at the 63 threads asked for, with 38 as its height.
  EXPECT_DOUBLE_EQ(most->points[2].x, 63);
  EXPECT_DOUBLE_EQ(most->points[2].y, 38);
  EXPECT_NE(most->colour, median->colour);
  EXPECT_NE(created->caption.find("most created"), std::string::npos);

  // Where every run was good there is no such line.
  csv_table good = summary;
  // Drops the depth 5 row and leaves the created_peak column in place, so the column alone must
  // not bring the line.
  good.rows.pop_back();
  // The scan still carries the full summary with its short runs; the rows that count are those of
  // the summary passed second.
  const auto all_good = report_charts({scan}, good);
  const chart* good_created = find_chart(all_good, "threads_created");
  ASSERT_TRUE(good_created);
  EXPECT_FALSE(find_series(*good_created, "most created, branch 2"));
}

// Effective CPUs of a scan whose runs follow a known law.
struct law_scan {
  temp_dir dir;
  std::vector<scan_files> scans;
  std::vector<scan_scaling> scaling;
  // Writes the fixture, loads it and then models the scaling from the loaded scan. The order
  // matters, since each step reads what the one before made. Afterwards the scaling at an index
  // belongs to the scan at the same index, which the chart function relies on.
  law_scan(double usable, const std::vector<long>& workers) {
    fixture_scan f;
    f.usable_cpus = usable;
    // Both modes are made with the same numbers, so the tests can look at how their lines are told
    // apart rather than at different results.
    for (const char* mode : {"thread", "process"})
      for (const auto& r : law_runs(mode, workers, 4000, 2e8, usable, 0.03, 0.002, 5, 0.04))
        f.runs.push_back(r);
    write_fixture_scan(dir.path, f);
    scans.push_back(load_fixture_scan(dir.path));
    scaling.push_back(model_scaling(scans.front()));
  }
};

TEST(ReportCharts, EffectiveCpusWithTheIdealAndTheFittedLaw) {
  law_scan s(15, {1, 2, 4, 8, 16, 32});
  const auto chart = effective_cpus_chart(s.scans, {"hostA"}, s.scaling);
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->name, "effective_cpus");
  EXPECT_TRUE(chart->log_x);
  EXPECT_EQ(chart->x_tics, (std::vector<double>{1, 2, 4, 8, 16, 32}));
  EXPECT_EQ(chart->y_from, 0.0);
  EXPECT_EQ(chart->x_mark, 15.0);
  // The measured points: the median run with bars to the slowest and the fastest.
  const chart_series* threads = find_series(*chart, "thread");
  ASSERT_TRUE(threads);
  EXPECT_EQ(threads->style, series_style::bars);
  const mode_scaling& m = s.scaling[0].modes[0];
  ASSERT_EQ(threads->points.size(), m.points.size());
  for (std::size_t i = 0; i < m.points.size(); ++i) {
    EXPECT_DOUBLE_EQ(threads->points[i].y, *m.points[i].effective_cpus);
    EXPECT_DOUBLE_EQ(threads->points[i].y_low, *m.points[i].effective_cpus_low);
    EXPECT_DOUBLE_EQ(threads->points[i].y_high, *m.points[i].effective_cpus_high);
    EXPECT_LE(threads->points[i].y_low, threads->points[i].y);
    EXPECT_GE(threads->points[i].y_high, threads->points[i].y);
  }
  // The law, sampled finely from the smallest worker count to the usable
  // CPUs, the counts it was fitted to: never drawn past them.
  const chart_series* law = find_series(*chart, "thread: law");
  ASSERT_TRUE(law);
  ASSERT_TRUE(m.law);
  EXPECT_EQ(law->style, series_style::dashed);
  ASSERT_EQ(law->points.size(), static_cast<std::size_t>(law_curve_points));
  EXPECT_DOUBLE_EQ(law->points.front().x, 1);
  EXPECT_DOUBLE_EQ(law->points.back().x, 15);
  for (const auto& p : law->points)
    EXPECT_NEAR(p.y, scaling_law_cpus(p.x, m.law->sigma, m.law->kappa), 1e-12);
  const chart_series* process_law = find_series(*chart, "process: law");
  ASSERT_TRUE(process_law);
  EXPECT_NE(law->dash, process_law->dash);
  // The ideal: min(W, 15), with its knee at 15.
  const chart_series* ideal = find_series(*chart, "ideal: min(W, 15)");
  ASSERT_TRUE(ideal);
  EXPECT_LT(ideal->colour, 0);  // grey
  bool knee = false;
  for (const auto& p : ideal->points) {
    EXPECT_DOUBLE_EQ(p.y, std::min(p.x, 15.0));
    knee = knee || p.x == 15;
  }
  EXPECT_TRUE(knee);
  EXPECT_NE(chart->caption.find("threads: \u03c3 = "), std::string::npos) << chart->caption;
}

TEST(ReportCharts, EffectiveCpusOfSeveralScansAndOfNone) {
  law_scan a(4, {1, 2, 4, 8});
  law_scan b(8, {1, 2, 4, 8});
  // Scans, labels and scalings are matched by position, so the three lists must keep one order.
  const std::vector<scan_files> scans{a.scans[0], b.scans[0]};
  const std::vector<scan_scaling> scaling{a.scaling[0], b.scaling[0]};
  const auto chart = effective_cpus_chart(scans, {"four", "eight"}, scaling);
  ASSERT_TRUE(chart);
  // One ideal per scan when their usable CPUs differ, in the scan's colour.
  const chart_series* four = find_series(*chart, "four: ideal, 4");
  const chart_series* eight = find_series(*chart, "eight: ideal, 8");
  const chart_series* four_threads = find_series(*chart, "four: thread");
  const chart_series* eight_processes = find_series(*chart, "eight: process");
  ASSERT_TRUE(four && eight && four_threads && eight_processes);
  // The ideal is compared with a thread line for one scan and a process line for the other, so the
  // colour must follow the scan and not the mode.
  EXPECT_EQ(four->colour, four_threads->colour);
  EXPECT_EQ(eight->colour, eight_processes->colour);
  EXPECT_NE(four->colour, eight->colour);
  EXPECT_FALSE(chart->x_mark);
  // Without figures there is no chart.
  EXPECT_FALSE(effective_cpus_chart(scans, {"four", "eight"}, {}));
  // Knowing the usable CPUs is not enough: a scaling without modes has no figures to draw, so no
  // chart comes back, just as with no scaling at all.
  scan_scaling empty;
  empty.usable_cpus = 4;
  EXPECT_FALSE(effective_cpus_chart(scans, {"four", "eight"}, {empty, empty}));
}

}  // namespace

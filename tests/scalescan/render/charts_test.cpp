// The charts of a report as data, from summaries of scans the tests write:
// their lines, scales, marks and titles.

#include "render/charts.h"

#include "analyze/merge.h"
#include "analyze/summary.h"
#include "record/run_row.h"
#include "run_program.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const chart* find_chart(const std::vector<chart>& charts, const std::string& name) {
  for (const auto& c : charts)
    if (c.name == name) return &c;
  return nullptr;
}

const chart_series* find_series(const chart& c, const std::string& title) {
  for (const auto& s : c.series)
    if (s.title == title) return &s;
  return nullptr;
}

TEST(ReportCharts, ChunkraceChartsFollowTheSummary) {
  temp_dir dir;
  fixture_scan f;
  f.tag = "k6";
  f.usable_cpus = 4;
  f.runs = grid_runs({"thread", "process"}, {1, 2, 4, 8}, 3, 8.0);
  write_fixture_scan(dir.path, f);
  const std::vector<scan_files> scans{load_fixture_scan(dir.path)};
  const auto merged = merge_summaries(scans);
  const auto charts = report_charts(scans, merged.summary);
  std::vector<std::string> names;
  for (const auto& c : charts) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"wall_time", "work_rate", "efficiency",
                                             "memory_per_worker"}));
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
  EXPECT_NEAR(thread->points[3].y_low, 0.98, 1e-6);
  EXPECT_NEAR(thread->points[3].y_high, 1.02, 1e-6);

  // Cells grow with workers (1e8 each) and wall time falls: rate grows as w^2;
  // the ideal is the 1-worker rate times min(w, 4 usable CPUs).
  const chart* rate = find_chart(charts, "work_rate");
  ASSERT_TRUE(rate);
  const chart_series* ideal = find_series(*rate, "ideal, thread");
  ASSERT_TRUE(ideal);
  EXPECT_EQ(ideal->style, series_style::dashed);
  const double base = 1e8 / 8.0 * 1e-6;  // million cells per second at 1 worker
  ASSERT_EQ(ideal->points.size(), 4u);
  const double factor[] = {1, 2, 4, 4};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(ideal->points[i].y, base * factor[i], 1e-9) << i;

  const chart* eff = find_chart(charts, "efficiency");
  ASSERT_TRUE(eff);
  EXPECT_EQ(eff->y_mark, 1.0);
  EXPECT_EQ(eff->y_from, 0.0);
  const chart_series* eff_thread = find_series(*eff, "thread");
  ASSERT_TRUE(eff_thread);
  EXPECT_NEAR(eff_thread->points[0].y, 1.0, 1e-3);
  EXPECT_NEAR(eff_thread->points[3].y, 64.0 / 4, 0.05);  // rate 64x at 8 workers over ideal 4x

  const chart* mem = find_chart(charts, "memory_per_worker");
  ASSERT_TRUE(mem);
  EXPECT_NE(mem->y_label.find("MiB"), std::string::npos);
}

TEST(ReportCharts, ScaleAndMarkRules) {
  struct {
    std::vector<long> workers;
    double usable;
    bool log_x;
    bool mark;
  } cases[] = {
      {{1, 2, 4}, 2, true, true},
      {{1, 3, 5}, 2, false, true},
      {{1, 2}, 2, false, true},       // two points are not a series
      {{1, 2, 4}, 16, true, false},   // the usable CPUs lie beyond the grid
      {{1, 2, 4, 8, 15, 16, 30}, 15, true, true},  // the default grid on 15 CPUs
      {{1, 3, 5, 9}, 4, true, true},               // a factor of 8 or more
  };
  for (const auto& c : cases) {
    temp_dir dir;
    fixture_scan f;
    f.usable_cpus = c.usable;
    f.runs = grid_runs({"thread"}, c.workers, 2, 1.0);
    write_fixture_scan(dir.path, f);
    const std::vector<scan_files> scans{load_fixture_scan(dir.path)};
    const auto charts = report_charts(scans, merge_summaries(scans).summary);
    const chart* wall = find_chart(charts, "wall_time");
    ASSERT_TRUE(wall);
    EXPECT_EQ(wall->log_x, c.log_x) << c.workers.size();
    EXPECT_EQ(wall->x_mark.has_value(), c.mark) << c.usable;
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
  for (const auto& s : wall->series) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"old: thread", "old: process", "new: thread",
                                              "new: process"}));
  std::vector<int> colours;
  for (const auto& s : wall->series) colours.push_back(s.colour);
  std::sort(colours.begin(), colours.end());
  EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end());  // each line its own
  EXPECT_FALSE(wall->x_mark);  // 4 and 8 usable CPUs: no one mark
  EXPECT_NE(wall->title.find("old vs new"), std::string::npos);
  const chart_series* fast = find_series(*wall, "new: thread");
  ASSERT_TRUE(fast);
  EXPECT_NEAR(fast->points[0].y, 0.5, 1e-6);
}

TEST(ReportCharts, TreefanCreatedAgainstEstimateAndRate) {
  temp_dir dir;
  fixture_scan f;
  f.program = "treefan";
  for (long depth : {2, 4, 8})
    for (int i = 0; i < 3; ++i) {
      fixture_run r;
      r.branch = 2;
      r.depth = depth;
      r.wall_s = 0.001 * static_cast<double>(depth) * (1 + 0.01 * i);
      f.runs.push_back(r);
    }
  write_fixture_scan(dir.path, f);
  const std::vector<scan_files> scans{load_fixture_scan(dir.path)};
  const auto charts = report_charts(scans, merge_summaries(scans).summary);
  ASSERT_EQ(charts.size(), 2u);
  const chart* created = find_chart(charts, "threads_created");
  const chart* rate = find_chart(charts, "creation_rate");
  ASSERT_TRUE(created && rate);
  EXPECT_TRUE(created->log_x);  // 7, 31, 511 threads
  const chart_series* b2 = find_series(*created, "branch 2");
  const chart_series* equal = find_series(*created, "created = estimate");
  ASSERT_TRUE(b2 && equal);
  ASSERT_EQ(b2->points.size(), 3u);
  EXPECT_DOUBLE_EQ(b2->points[2].x, 511);
  EXPECT_DOUBLE_EQ(b2->points[2].y, 511);
  EXPECT_EQ(equal->style, series_style::dashed);
  EXPECT_EQ(equal->points.size(), 3u);
  EXPECT_NE(rate->y_label.find("threads/s"), std::string::npos);
  const chart_series* r2 = find_series(*rate, "branch 2");
  ASSERT_TRUE(r2);
  EXPECT_NEAR(r2->points[0].y, 7 / 0.00202, 1.0);
}

// Where runs of a treefan point stopped at a limit, the most any run
// created is a line of its own beside the medians of the good runs.
TEST(ReportCharts, TreefanMostCreatedWhereRunsFellShort) {
  const csv_record& columns = run_columns(program_kind::treefan);
  csv_table runs;
  runs.header = columns;
  std::vector<grid_point> points;
  for (long depth : {2, 4, 5}) {
    grid_point p;
    p.branch = 2;
    p.depth = depth;
    points.push_back(p);
    const long estimated = (2L << depth) - 1;
    for (int repeat = 1; repeat <= 2; ++repeat) {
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
  EXPECT_EQ(csv_value(summary, summary.rows[2], "created_peak"), "38");
  EXPECT_EQ(csv_value(summary, summary.rows[2], "created_median"), "");  // no good run
  EXPECT_EQ(csv_value(summary, summary.rows[1], "created_peak"), "31");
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
  EXPECT_EQ(median->points.size(), 2u);
  ASSERT_EQ(most->points.size(), 3u);
  EXPECT_DOUBLE_EQ(most->points[2].x, 63);
  EXPECT_DOUBLE_EQ(most->points[2].y, 38);
  EXPECT_NE(most->colour, median->colour);
  EXPECT_NE(created->caption.find("most created"), std::string::npos);

  // Where every run was good there is no such line.
  csv_table good = summary;
  good.rows.pop_back();
  const auto all_good = report_charts({scan}, good);
  const chart* good_created = find_chart(all_good, "threads_created");
  ASSERT_TRUE(good_created);
  EXPECT_FALSE(find_series(*good_created, "most created, branch 2"));
}

}  // namespace

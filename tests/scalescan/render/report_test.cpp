// The report's reading of scan directories, its merge rules, its charts and
// the page it builds, on scan directories the tests write.

#include "render/report.h"

#include "run_program.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Builds runs with perfect speed-up: wall time is wall1 divided by the workers, so 8 s at 1 worker
// becomes 2 s at 4. Modes form the outer loop and workers the inner one. The 0.02 spreads the
// repeats about that time, which gives the charts a low and a high value to show.
std::vector<fixture_run> grid_runs(const std::vector<std::string>& modes,
                                   const std::vector<long>& workers, int repeats, double wall1) {
  std::vector<fixture_run> out;
  for (const auto& m : modes)
    for (long w : workers)
      for (const auto& r : spread_runs(m, w, wall1 / static_cast<double>(w), repeats, 0.02))
        out.push_back(r);
  return out;
}

// Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failed load
// the caller goes on with an empty scan_files, so its later checks may fail too; the reason is in
// the first message.
scan_files load_ok(const std::string& dir) {
  std::string why;
  auto s = load_scan(dir, &why);
  EXPECT_TRUE(s) << why;
  return s ? *s : scan_files{};
}

// The pointer refers into the caller's vector and holds as long as that vector is neither changed
// nor destroyed. A missing chart gives nullptr, which the tests assert on before they read from
// it.
const chart* find_chart(const std::vector<chart>& charts, const std::string& name) {
  for (const auto& c : charts)
    if (c.name == name) return &c;
  return nullptr;
}

// Matches the full title, so in a page of several scans the label belongs to it, as in "new:
// thread". The result points into the chart passed in, which must outlive it.
const chart_series* find_series(const chart& c, const std::string& title) {
  for (const auto& s : c.series)
    if (s.title == title) return &s;
  return nullptr;
}

// The first six cases pair a bad summary with a runs.csv that has a plain header, so the refusal
// must come from the summary. The last two turn this round: their summary has the treefan columns
// and a row, and the runs file is absent or lacks scan_id.
TEST(ReportLoad, RefusesWhatIsNotAScanNamingTheFile) {
  temp_dir dir;
  const std::string d = dir.path;
  struct {
    const char* name;
    const char* summary;  // nullptr: no file
    const char* runs;
    const char* expect;   // part of the message
  } cases[] = {
      {"no-summary", nullptr, "scan_id,program,status\n", "/summary.csv: No such file"},
      {"not-csv", "a,\"b\nc\n", "scan_id,program,status\n", "/summary.csv: not a CSV file"},
      {"no-program", "scan_id,tag,host\nx,,h\n", "scan_id,program,status\n",
       "/summary.csv: not a scan summary (no program column)"},
      {"no-rows", "scan_id,tag,host,program\n", "scan_id,program,status\n",
       "/summary.csv: holds no grid point"},
      {"odd-program", "scan_id,tag,host,program\nx,,h,other\n", "scan_id,program,status\n",
       "/summary.csv: unknown program \"other\""},
      {"no-point-columns", "scan_id,tag,host,program\nx,,h,treefan\n", "scan_id,program,status\n",
       "/summary.csv: not a treefan scan summary (no branch column)"},
      {"no-runs", "scan_id,tag,host,program,branch,depth,hold_s\nx,,h,treefan,2,2,0\n", nullptr,
       "/runs.csv: No such file"},
      {"runs-not-scan", "scan_id,tag,host,program,branch,depth,hold_s\nx,,h,treefan,2,2,0\n",
       "a,b\n1,2\n", "/runs.csv: not a runs file of a scan (no scan_id column)"},
  };
  for (const auto& c : cases) {
    const std::string sd = d + "/" + c.name;
    ASSERT_EQ(mkdir(sd.c_str(), 0755), 0);
    // A null text leaves the file out altogether, which is a different case from an empty file.
    if (c.summary) write_file(sd + "/summary.csv", c.summary);
    if (c.runs) write_file(sd + "/runs.csv", c.runs);
    std::string why;
    EXPECT_FALSE(load_scan(sd, &why)) << c.name;
    // The directory is part of the expected text, so the message must give the full path of the
    // file at fault and not just its name.
    EXPECT_NE(why.find(sd + c.expect), std::string::npos) << c.name << ": " << why;
    // The reason has to stay on one line even for the case whose summary has a line break inside
    // an unclosed quote.
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
  std::string why;
  // A directory that does not exist is refused as a whole, before any file in it is named.
  EXPECT_FALSE(load_scan(d + "/absent", &why));
  EXPECT_NE(why.find(d + "/absent: not a scan directory"), std::string::npos) << why;
}

TEST(ReportLoad, KeepsOnlyTheRunsOfTheScanAndReadsItsRecord) {
  temp_dir dir;
  fixture_scan f;
  f.tag = "k6.1";
  // Two worker counts with three repeats each give the 6 runs and 2 summary rows expected below.
  f.runs = grid_runs({"thread"}, {1, 2}, 3, 1.0);
  write_fixture_scan(dir.path, f);
  // A stray row of another scan id in runs.csv is not this scan's.
  std::string runs = read_file(dir.path + "/runs.csv");
  // Index 0 is the header, so index 1 is the first run.
  const std::string first_row = split_lines(runs)[1];
  std::string other = first_row;
  // Overwrites the id at the start of the row, which works because scan_id is the first column.
  // The other cells stay valid, so the id is the one thing that can exclude this row.
  other.replace(0, f.scan_id.size(), "20250101T000000Z-9");
  write_file(dir.path + "/runs.csv", runs + other + "\n");
  const scan_files s = load_ok(dir.path);
  EXPECT_EQ(s.program, "chunkrace");
  EXPECT_EQ(s.scan_id, f.scan_id);
  EXPECT_EQ(s.tag, "k6.1");
  EXPECT_EQ(s.host, "hostA");
  // The file now holds seven runs; a count of 7 here would mean that the stray row was taken in.
  EXPECT_EQ(s.runs.rows.size(), 6u);
  EXPECT_EQ(s.summary.rows.size(), 2u);
  EXPECT_EQ(s.machine["scan_id"], f.scan_id);
}

// A tag is used where there is one, else the host. Labels that collide are numbered in scan order,
// the first one included, while a label that is already unique stays bare. Two scans tagged "t"
// become "t #1" and "t #2" although their hosts differ: the host is not used to tell them apart.
TEST(ReportLabels, TagElseHostMadeUnique) {
  const struct {
    std::vector<std::pair<std::string, std::string>> tag_host;
    std::vector<std::string> labels;
  } cases[] = {
      {{{"old", "a"}, {"new", "a"}}, {"old", "new"}},
      {{{"", "a"}, {"", "b"}}, {"a", "b"}},
      {{{"", "a"}, {"", "a"}, {"x", "a"}}, {"a #1", "a #2", "x"}},
      {{{"t", "a"}, {"t", "b"}}, {"t #1", "t #2"}},
  };
  for (const auto& c : cases) {
    std::vector<scan_files> scans;
    for (const auto& [tag, host] : c.tag_host) {
      scan_files s;
      s.tag = tag;
      s.host = host;
      scans.push_back(s);
    }
    EXPECT_EQ(scan_labels(scans), c.labels);
  }
}

// One header carries the columns of both programs, so the program name decides which cells are
// read. A count of 1 takes the singular "worker", and an empty cell shows as "?" instead of
// vanishing from the label.
TEST(ReportLabels, PointLabels) {
  csv_table t;
  t.header = {"mode", "workers", "plan_digits", "plan_chunk_size", "branch", "depth", "hold_s"};
  EXPECT_EQ(point_label("chunkrace", t, {"thread", "1", "4000", "4000", "", "", ""}),
            "thread, 1 worker, 4000 digits, chunk 4000");
  EXPECT_EQ(point_label("chunkrace", t, {"process", "8", "4000", "500", "", "", ""}),
            "process, 8 workers, 4000 digits, chunk 500");
  EXPECT_EQ(point_label("treefan", t, {"", "", "", "", "3", "4", "0"}), "branch 3, depth 4, hold 0 s");
  EXPECT_EQ(point_label("treefan", t, {"", "", "", "", "", "4", "0"}), "branch ?, depth 4, hold 0 s");
}

// One grid for each of two scans and the outcome of merging them. A shared point stands twice in
// the expected list, since each scan brings its own row for it.
struct merge_case {
  const char* name;
  std::vector<long> workers_a, workers_b;
  std::vector<std::string> modes_a, modes_b;
  std::vector<std::string> shared;    // "mode/workers" in merged order
  std::vector<std::string> left_out;  // expected left_out lines
};

// Points are matched on mode and workers together. In the wider grid, 2 and 4 workers are common,
// so 1 is listed as only in A and 8 as only in B. The chunk in those lines is the 4000 digits
// divided by the workers, 500 for 8. Scans with nothing in common still merge, into a summary
// without rows.
TEST(ReportMerge, SharedPointsPointByPointAndTheRestListed) {
  const merge_case cases[] = {
      {"same grid", {1, 2}, {1, 2}, {"thread"}, {"thread"},
       {"thread/1", "thread/1", "thread/2", "thread/2"}, {}},
      {"wider grid", {1, 2, 4}, {2, 4, 8}, {"thread"}, {"thread"},
       {"thread/2", "thread/2", "thread/4", "thread/4"},
       {"thread, 1 worker, 4000 digits, chunk 4000: only in A",
        "thread, 8 workers, 4000 digits, chunk 500: only in B"}},
      {"one mode more", {1}, {1}, {"thread", "process"}, {"thread"}, {"thread/1", "thread/1"},
       {"process, 1 worker, 4000 digits, chunk 4000: only in A"}},
      {"nothing shared", {1}, {2}, {"thread"}, {"thread"}, {},
       {"thread, 1 worker, 4000 digits, chunk 4000: only in A",
        "thread, 2 workers, 4000 digits, chunk 2000: only in B"}},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    fixture_scan a, b;
    a.tag = "A";
    b.tag = "B";
    // The ids must differ, or check_mergeable would refuse the pair as the same scan.
    b.scan_id = "20260101T000000Z-2";
    a.runs = grid_runs(c.modes_a, c.workers_a, 2, 1.0);
    b.runs = grid_runs(c.modes_b, c.workers_b, 2, 1.0);
    write_fixture_scan(dir.path + "/a", a);
    write_fixture_scan(dir.path + "/b", b);
    const std::vector<scan_files> scans{load_ok(dir.path + "/a"), load_ok(dir.path + "/b")};
    ASSERT_EQ(check_mergeable(scans), "") << c.name;
    const merged_summary m = merge_summaries(scans);
    std::vector<std::string> got;
    const auto mode = csv_column(m.summary.header, "mode");
    const auto workers = csv_column(m.summary.header, "workers");
    const auto tag = csv_column(m.summary.header, "tag");
    // The columns are looked up by name and may be absent, so this must hold before the indices
    // are dereferenced. It also requires the header to be there when no point is shared.
    ASSERT_TRUE(mode && workers && tag);
    for (std::size_t i = 0; i < m.summary.rows.size(); ++i) {
      const auto& row = m.summary.rows[i];
      got.push_back(row[*mode] + "/" + row[*workers]);
      EXPECT_EQ(row[*tag], i % 2 == 0 ? "A" : "B") << c.name;  // scan by scan within a point
    }
    EXPECT_EQ(got, c.shared) << c.name;
    EXPECT_EQ(m.left_out, c.left_out) << c.name;
  }
}

// Three reasons to refuse, each met by its own pair: different programs, the same scan id twice,
// and different summary columns. The messages start with the path of the later scan and name the
// earlier one it clashes with.
TEST(ReportMerge, RefusesScansThatCannotShareAPage) {
  temp_dir dir;
  fixture_scan chunk, tree, twin;
  chunk.runs = grid_runs({"thread"}, {1}, 2, 1.0);
  tree.program = "treefan";
  tree.scan_id = "20260101T000000Z-3";
  tree.runs = {fixture_run{}};
  // A full copy, scan id included, written to another directory: the id and not the path tells
  // that two scans are the same.
  twin = chunk;
  write_fixture_scan(dir.path + "/chunk", chunk);
  write_fixture_scan(dir.path + "/tree", tree);
  write_fixture_scan(dir.path + "/twin", twin);
  const auto c = load_ok(dir.path + "/chunk");
  const auto t = load_ok(dir.path + "/tree");
  const auto w = load_ok(dir.path + "/twin");
  EXPECT_EQ(check_mergeable({c, t}), dir.path + "/tree/summary.csv: a treefan scan, but " +
                                         dir.path + "/chunk holds a chunkrace scan");
  EXPECT_EQ(check_mergeable({c, w}), dir.path + "/twin: the same scan as " + dir.path +
                                         "/chunk (scan id " + chunk.scan_id + ")");
  scan_files narrower = w;
  // With the id left equal, the pair would be refused as the same scan and the comparison of
  // columns would not be reached.
  narrower.scan_id = "other";
  narrower.summary.header.pop_back();
  EXPECT_EQ(check_mergeable({c, narrower}), dir.path + "/twin/summary.csv: its columns differ from those of " +
                                                dir.path + "/chunk/summary.csv");
  // A single scan has nothing to clash with, and an empty string means that the merge may go
  // ahead.
  EXPECT_EQ(check_mergeable({c}), "");
}

// The fixture gives wall times of 8, 4, 2 and 1 s at 1, 2, 4 and 8 workers with 4 usable CPUs. The
// expected values on the four charts follow from these numbers, so a change to the grid or to
// wall1 means working them out again.
TEST(ReportCharts, ChunkraceChartsFollowTheSummary) {
  temp_dir dir;
  fixture_scan f;
  f.tag = "k6";
  f.usable_cpus = 4;
  f.runs = grid_runs({"thread", "process"}, {1, 2, 4, 8}, 3, 8.0);
  write_fixture_scan(dir.path, f);
  const std::vector<scan_files> scans{load_ok(dir.path)};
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
  // The whiskers span the repeats: 1 s less and plus the 2 % spread from grid_runs.
  EXPECT_NEAR(thread->points[3].y_low, 0.98, 1e-6);
  EXPECT_NEAR(thread->points[3].y_high, 1.02, 1e-6);

  // Cells grow with workers (1e8 each) and wall time falls: rate grows as w^2;
  // the ideal is the 1-worker rate times min(w, 4 usable CPUs).
  const chart* rate = find_chart(charts, "work_rate");
  ASSERT_TRUE(rate);
  const chart_series* ideal = find_series(*rate, "ideal, thread");
  ASSERT_TRUE(ideal);
  EXPECT_EQ(ideal->style, series_style::dashed);
  // Comes to 12.5, so the ideal line is expected at 12.5, 25, 50 and 50: it stops rising at the 4
  // usable CPUs.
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
  // At 8 workers 8e8 cells in 1 s make 800 million per second, against an ideal of 50, hence 16.
  // Efficiency is thus not capped at 1, and the tolerance is wider than at 1 worker.
  EXPECT_NEAR(eff_thread->points[3].y, 64.0 / 4, 0.05);  // rate 64x at 8 workers over ideal 4x

  const chart* mem = find_chart(charts, "memory_per_worker");
  ASSERT_TRUE(mem);
  EXPECT_NE(mem->y_label.find("MiB"), std::string::npos);
}

// Workers that double at each step get a logarithmic axis, while 1, 3, 5 stays linear. The mark
// needs the usable CPUs to lie within the scanned range but not on a grid point: 2 is marked among
// 1, 3, 5.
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
  };
  for (const auto& c : cases) {
    temp_dir dir;
    fixture_scan f;
    f.usable_cpus = c.usable;
    f.runs = grid_runs({"thread"}, c.workers, 2, 1.0);
    write_fixture_scan(dir.path, f);
    const std::vector<scan_files> scans{load_ok(dir.path)};
    const auto charts = report_charts(scans, merge_summaries(scans).summary);
    const chart* wall = find_chart(charts, "wall_time");
    ASSERT_TRUE(wall);
    EXPECT_EQ(wall->log_x, c.log_x) << c.workers.size();
    EXPECT_EQ(wall->x_mark.has_value(), c.mark) << c.usable;
    // The caption must agree with the chart, explaining the dotted line where it is drawn and
    // saying why it is absent where it is not.
    EXPECT_NE(wall->caption.find(c.mark ? "dotted line marks the usable CPUs"
                                        : "lie outside the workers scanned"),
              std::string::npos)
        << wall->caption;
  }
}

// With more than one scan, the series titles carry the scan's label, and the lines come scan by
// scan, then by mode. Two scans with two modes make four lines.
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
  const std::vector<scan_files> scans{load_ok(dir.path + "/a"), load_ok(dir.path + "/b")};
  const auto charts = report_charts(scans, merge_summaries(scans).summary);
  const chart* wall = find_chart(charts, "wall_time");
  ASSERT_TRUE(wall);
  std::vector<std::string> titles;
  for (const auto& s : wall->series) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"old: thread", "old: process", "new: thread",
                                              "new: process"}));
  std::vector<int> colours;
  for (const auto& s : wall->series) colours.push_back(s.colour);
  // Sorting puts equal colours side by side, the only place where unique finds them; it returns
  // the end when none repeat.
  std::sort(colours.begin(), colours.end());
  EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end());  // each line its own
  EXPECT_FALSE(wall->x_mark);  // 4 and 8 usable CPUs: no one mark
  EXPECT_NE(wall->title.find("old vs new"), std::string::npos);
  const chart_series* fast = find_series(*wall, "new: thread");
  ASSERT_TRUE(fast);
  // The second scan was written with half the wall time, so this shows that its line holds its own
  // data and not that of the first.
  EXPECT_NEAR(fast->points[0].y, 0.5, 1e-6);
}

// A tree of branch 2 has 2^(depth+1) - 1 threads, so depths 2, 4 and 8 give 7, 31 and 511. The
// estimate is on the x axis and the number created on the y axis.
TEST(ReportCharts, TreefanCreatedAgainstEstimateAndRate) {
  temp_dir dir;
  fixture_scan f;
  f.program = "treefan";
  for (long depth : {2, 4, 8})
    for (int i = 0; i < 3; ++i) {
      fixture_run r;
      r.branch = 2;
      r.depth = depth;
      // The three repeats take 1, 1.01 and 1.02 times the base. At depth 2 the middle one is
      // 0.00202 s, the time used for the expected rate at the end.
      r.wall_s = 0.001 * static_cast<double>(depth) * (1 + 0.01 * i);
      f.runs.push_back(r);
    }
  write_fixture_scan(dir.path, f);
  const std::vector<scan_files> scans{load_ok(dir.path)};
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
  // As many threads were created as estimated, so x and y agree and the point lies on the dashed
  // line.
  EXPECT_DOUBLE_EQ(b2->points[2].y, 511);
  EXPECT_EQ(equal->style, series_style::dashed);
  EXPECT_EQ(equal->points.size(), 3u);
  EXPECT_NE(rate->y_label.find("threads/s"), std::string::npos);
  const chart_series* r2 = find_series(*rate, "branch 2");
  ASSERT_TRUE(r2);
  // About 3465 threads per second; the tolerance of 1 is small enough to tell the middle repeat
  // from the fastest, which would give 3500.
  EXPECT_NEAR(r2->points[0].y, 7 / 0.00202, 1.0);
}

// Builds one page from two scans that share just the 1-worker point. A also has a run that failed
// at a limit, so the sections on the machine, failures, left-out points, charts and summary each
// have something definite to show.
TEST(ReportPage, LimitsReachedFailuresAndLeftOutPointsAreShown) {
  temp_dir dir;
  fixture_scan a, b;
  a.tag = "A";
  b.tag = "B";
  b.scan_id = "20260101T000000Z-2";
  a.runs = grid_runs({"thread"}, {1, 2}, 3, 1.0);
  fixture_run refused;
  refused.workers = 2;
  refused.status = "failed";
  refused.reason = "exit status 1";
  // The numbers show why the run was refused: 510 in use and 3 more needed make 513, above 512.
  refused.limit = "pids.max of this cgroup is 512, 510 in use before the run, which needs 3";
  a.runs.push_back(refused);
  b.runs = grid_runs({"thread"}, {1, 4}, 3, 1.0);
  write_fixture_scan(dir.path + "/a", a);
  write_fixture_scan(dir.path + "/b", b);
  const std::vector<scan_files> scans{load_ok(dir.path + "/a"), load_ok(dir.path + "/b")};
  const merged_summary merged = merge_summaries(scans);
  // The two empty arguments leave the page without charts, and the last text must then appear as
  // the one paragraph of the charts section.
  const report_page page = build_page(scans, merged, {}, {}, dir.path, "no gnuplot here");
  // Returns a pointer into page, or nullptr for an unknown id, so that a missing section fails its
  // ASSERT instead of being read.
  auto section = [&](const std::string& id) -> const page_section* {
    for (const auto& s : page.sections)
      if (s.id == id) return &s;
    return nullptr;
  };
  const page_section* machine = section("machine");
  ASSERT_TRUE(machine);
  ASSERT_EQ(machine->tables.size(), 1u);
  // Without this flag a table lacking the pids.max row would pass, as the checks inside the loop
  // would not run.
  bool found = false;
  for (const auto& row : machine->tables[0].rows) {
    if (row[0].text != "cgroup pids.max") continue;
    found = true;
    // Cell 0 names the limit and the scans follow in their order, so A is cell 1 and B cell 2.
    EXPECT_TRUE(row[1].highlight);   // A reached it
    EXPECT_FALSE(row[2].highlight);  // B did not
    EXPECT_NE(row[1].text.find("512"), std::string::npos) << row[1].text;
  }
  EXPECT_TRUE(found);
  const page_section* fails = section("failures");
  ASSERT_TRUE(fails);
  ASSERT_EQ(fails->tables.size(), 1u);
  ASSERT_EQ(fails->tables[0].rows.size(), 1u);
  std::string row_text;
  // Joined with a bar after each cell, so one comparison covers the text, the number and the order
  // of the cells.
  for (const auto& c : fails->tables[0].rows[0]) row_text += c.text + "|";
  EXPECT_EQ(row_text, "A|thread, 2 workers, 4000 digits, chunk 2000|4|failed|exit status 1|" +
                          refused.limit + "|-|");
  const page_section* left = section("left-out");
  ASSERT_TRUE(left);
  // The two are 2 workers, found in A alone, and 4 workers, found in B alone.
  ASSERT_EQ(left->tables[0].rows.size(), 2u);
  EXPECT_EQ(left->tables[0].rows[0][0].text, "thread, 2 workers, 4000 digits, chunk 2000: only in A");
  const page_section* charts = section("charts");
  ASSERT_TRUE(charts);
  EXPECT_EQ(charts->paragraphs, std::vector<std::string>{"no gnuplot here"});
  const page_section* summary = section("summary");
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->tables.size(), 1u);
  // A's failed run does not bring its 2-worker point into the summary, since B has no such point
  // to match it.
  EXPECT_EQ(summary->tables[0].rows.size(), 2u);  // 1 worker, in A and in B
  EXPECT_EQ(summary->tables[0].header.front(), "scan");
}

}  // namespace

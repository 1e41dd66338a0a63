// The page of merged scans: the limits reached, the failed runs, the points
// left out, the chart note and the summary table.

#include "render/page.h"

#include "run_program.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds two small scans on disk, loads and analyses them together, builds the report page and
// looks up its sections by id to check their tables and texts. Scan A has one failed run that
// names a reached limit, and the worker counts of the two scans overlap only at 1. That one input
// feeds the checks on the machine, failures, left-out and summary sections, while the chart note
// is handed straight to build_page.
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
  // The same text serves two checks: the pids.max row must be highlighted for A and not for B, and
  // the failures table must repeat the text whole.
  refused.limit = "pids.max of this cgroup is 512, 510 in use before the run, which needs 3";
  a.runs.push_back(refused);
  b.runs = grid_runs({"thread"}, {1, 4}, 3, 1.0);
  write_fixture_scan(dir.path + "/a", a);
  write_fixture_scan(dir.path + "/b", b);
  const analysed_scan analysed = analyse_scans(
      {load_fixture_scan(dir.path + "/a"), load_fixture_scan(dir.path + "/b")}, {});
  const report_page page = build_page(analysed, {}, {}, dir.path, "no gnuplot here");
  auto section = [&](const std::string& id) -> const page_section* {
    for (const auto& s : page.sections)
      if (s.id == id) return &s;
    return nullptr;
  };
  const page_section* machine = section("machine");
  ASSERT_TRUE(machine);
  ASSERT_EQ(machine->tables.size(), 1u);
  bool found = false;
  for (const auto& row : machine->tables[0].rows) {
    if (row[0].text != "cgroup pids.max") continue;
    found = true;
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
  for (const auto& c : fails->tables[0].rows[0]) row_text += c.text + "|";
  EXPECT_EQ(row_text, "A|thread, 2 workers, 4000 digits, chunk 2000|4|failed|exit status 1|" +
                          refused.limit + "|-|");
  const page_section* left = section("left-out");
  ASSERT_TRUE(left);
  // A measured 1 and 2 workers, B 1 and 4. So 2 is found only in A and 4 only in B, which makes
  // two rows here and leaves 1 worker for the summary.
  ASSERT_EQ(left->tables[0].rows.size(), 2u);
  EXPECT_EQ(left->tables[0].rows[0][0].text, "thread, 2 workers, 4000 digits, chunk 2000: only in A");
  const page_section* charts = section("charts");
  ASSERT_TRUE(charts);
  EXPECT_EQ(charts->paragraphs, std::vector<std::string>{"no gnuplot here"});
  const page_section* summary = section("summary");
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->tables.size(), 1u);
  EXPECT_EQ(summary->tables[0].rows.size(), 2u);  // 1 worker, in A and in B
  EXPECT_EQ(summary->tables[0].header.front(), "scan");
}

}  // namespace

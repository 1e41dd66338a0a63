// The end of a scan from its runs.csv: the digit vote's verdict reaches
// runs.csv, summary.csv, the closing table and the exit status; a runs.csv
// that cannot be read back stops it.

#include "commands/scan_finish.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "base/csv.h"
#include "run_program.h"
#include "../scan_fixture.h"

namespace {

// The one point of the fixture scans below: thread, 1 worker, 4000 digits.
finished_scan one_point_scan(const std::string& dir, const fixture_scan& f) {
  grid_point p;
  p.mode = "thread";
  p.workers = 1;
  p.digits = f.digits;
  p.chunk_size = strong_chunk(f.digits, 1);
  return {dir, "named", program_kind::chunkrace, f.scan_id, {p}, f.usable_cpus,
          nlohmann::json::parse(read_file(dir + "/machine.json"))};
}

TEST(ScanFinish, TheDigitVoteReachesEveryFileAndTheStatus) {
  const gnuplot_set_to none("/nonexistent/gnuplot");
  temp_dir dir;
  fixture_scan f;
  f.runs = spread_runs("thread", 1, 1.0, 3, 0.01);
  write_fixture_scan(dir.path, f);
  std::remove((dir.path + "/summary.csv").c_str());
  // Two runs wrote the same digits, the third others; a row of another scan
  // in the same file stays as it is.
  auto runs = parse_csv(read_file(dir.path + "/runs.csv")).table;
  ASSERT_TRUE(runs);
  const auto digest = csv_column(runs->header, "digits_sha256");
  const auto id = csv_column(runs->header, "scan_id");
  ASSERT_TRUE(digest && id);
  const char* digests[] = {"aa", "aa", "bb"};
  for (std::size_t i = 0; i < 3; ++i) runs->rows[i][*digest] = digests[i];
  csv_record stray = runs->rows[2];
  stray[*id] = "20250101T000000Z-9";
  runs->rows.push_back(stray);
  std::string text = csv_line(runs->header);
  for (const auto& row : runs->rows) text += csv_line(row);
  write_file(dir.path + "/runs.csv", text);

  std::ostringstream out, err;
  EXPECT_EQ(finish_scan_outputs(one_point_scan(dir.path, f), out, err), 1);
  const auto after = parse_csv(read_file(dir.path + "/runs.csv")).table;
  ASSERT_TRUE(after);
  ASSERT_EQ(after->rows.size(), 4u);
  EXPECT_EQ(csv_value(*after, after->rows[2], "status"), "failed");
  EXPECT_EQ(csv_value(*after, after->rows[2], "reason"), "digits differ");
  EXPECT_EQ(after->rows[3], stray);
  const auto summary = parse_csv(read_file(dir.path + "/summary.csv")).table;
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->rows.size(), 1u);
  EXPECT_EQ(csv_value(*summary, summary->rows[0], "runs"), "3");
  EXPECT_EQ(csv_value(*summary, summary->rows[0], "good_runs"), "2");
  EXPECT_NE(out.str().find(" 2/3 "), std::string::npos) << out.str();
  const auto lines = split_lines(err.str());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "scalescan: 3 runs, 1 failed; report: named/report.html");
  EXPECT_TRUE(file_exists(dir.path + "/report.html"));
}

// --quiet: no closing table, the same files and the same last line, which
// names the page whatever way the directory was written.
TEST(ScanFinish, QuietLeavesTheTableOutNotTheLastLine) {
  const gnuplot_set_to none("/nonexistent/gnuplot");
  const struct {
    const char* name;
    bool quiet;
    std::string named;
    std::string last;
  } cases[] = {
      {"table", false, "named", "scalescan: 2 runs, 0 failed; report: named/report.html"},
      {"quiet", true, "named", "scalescan: 2 runs, 0 failed; report: named/report.html"},
      {"a trailing slash", true, "named/", "scalescan: 2 runs, 0 failed; report: named/report.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    fixture_scan f;
    f.runs = spread_runs("thread", 1, 1.0, 2, 0.01);
    write_fixture_scan(dir.path, f);
    finished_scan scan = one_point_scan(dir.path, f);
    scan.dir_text = c.named;
    scan.quiet = c.quiet;
    std::ostringstream out, err;
    EXPECT_EQ(finish_scan_outputs(scan, out, err), 0);
    EXPECT_EQ(out.str().empty(), c.quiet) << out.str();
    const auto lines = split_lines(err.str());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last);
    EXPECT_TRUE(file_exists(dir.path + "/summary.csv"));
    EXPECT_TRUE(file_exists(dir.path + "/report.html"));
  }
}

TEST(ScanFinish, ARunsFileThatCannotBeReadBackStopsIt) {
  const struct {
    const char* name;
    const char* runs;  // nullptr: no file
  } cases[] = {{"missing", nullptr}, {"not CSV", "scan_id,\"status\n"}};
  for (const auto& c : cases) {
    temp_dir dir;
    fixture_scan f;
    f.runs = spread_runs("thread", 1, 1.0, 2, 0.01);
    write_fixture_scan(dir.path, f);
    std::remove((dir.path + "/summary.csv").c_str());
    std::remove((dir.path + "/runs.csv").c_str());
    if (c.runs) write_file(dir.path + "/runs.csv", c.runs);
    std::ostringstream out, err;
    EXPECT_EQ(finish_scan_outputs(one_point_scan(dir.path, f), out, err), 3) << c.name;
    EXPECT_EQ(err.str(), "scalescan: cannot read back named/runs.csv\n") << c.name;
    EXPECT_EQ(out.str(), "") << c.name;
    EXPECT_FALSE(file_exists(dir.path + "/summary.csv")) << c.name;
  }
}

}  // namespace

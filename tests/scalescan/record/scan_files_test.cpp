// The report's reading of scan directories: what is refused, naming the
// file, and what a scan read from its files or from its tables holds.

#include "record/scan_files.h"

#include "run_program.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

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
    if (c.summary) write_file(sd + "/summary.csv", c.summary);
    if (c.runs) write_file(sd + "/runs.csv", c.runs);
    std::string why;
    EXPECT_FALSE(load_scan(sd, &why)) << c.name;
    EXPECT_NE(why.find(sd + c.expect), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
  std::string why;
  EXPECT_FALSE(load_scan(d + "/absent", &why));
  EXPECT_NE(why.find(d + "/absent: not a scan directory"), std::string::npos) << why;
}

TEST(ReportLoad, KeepsOnlyTheRunsOfTheScanAndReadsItsRecord) {
  temp_dir dir;
  fixture_scan f;
  f.tag = "k6.1";
  f.runs = grid_runs({"thread"}, {1, 2}, 3, 1.0);
  write_fixture_scan(dir.path, f);
  // A stray row of another scan id in runs.csv is not this scan's.
  std::string runs = read_file(dir.path + "/runs.csv");
  const std::string first_row = split_lines(runs)[1];
  std::string other = first_row;
  other.replace(0, f.scan_id.size(), "20250101T000000Z-9");
  write_file(dir.path + "/runs.csv", runs + other + "\n");
  const scan_files s = load_fixture_scan(dir.path);
  EXPECT_EQ(s.program, "chunkrace");
  EXPECT_EQ(s.scan_id, f.scan_id);
  EXPECT_EQ(s.tag, "k6.1");
  EXPECT_EQ(s.host, "hostA");
  EXPECT_EQ(s.runs.rows.size(), 6u);
  EXPECT_EQ(s.summary.rows.size(), 2u);
  EXPECT_EQ(s.machine["scan_id"], f.scan_id);
}

}  // namespace

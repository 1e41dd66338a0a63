// How compare reads a scan: through its directory or its runs.csv, and
// what it refuses, naming the file.

#include "record/compare_scan.h"
#include "record/run_row.h"

#include "run_program.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

// Writes one fixture scan and loads it twice, by its directory and by its runs.csv, to show that
// both ways reach the same runs file. It then builds damaged variants from that good file's text
// and checks that each load fails with a message that starts with the path at fault. The good scan
// has to be written first, since the variants reuse its header and rows.
TEST(CompareLoad, ReadsADirectoryOrItsRunsFileAndRefusesTheRest) {
  temp_dir dir;
  fixture_scan f;
  f.tag = "t";
  f.runs = spread_runs("process", 2, 1.0, 3, 0.01);
  write_fixture_scan(dir.path + "/s", f);
  const compare_scan by_dir = load_fixture_compare_scan(dir.path + "/s");
  const compare_scan by_file = load_fixture_compare_scan(dir.path + "/s/runs.csv");
  EXPECT_EQ(by_dir.path, dir.path + "/s/runs.csv");
  EXPECT_EQ(by_file.scan_id, f.scan_id);
  EXPECT_EQ(by_dir.runs.rows.size(), 3u);
  EXPECT_EQ(by_dir.tag, "t");
  EXPECT_EQ(by_dir.schema_version, scan_schema_version);

  const std::string runs = read_file(dir.path + "/s/runs.csv");
  std::string two_scans = runs;
  // The scan id leads the row, so cutting its length off the front and prepending another id gives
  // a fourth row that differs only in its scan.
  two_scans += "20250101T000000Z-7" + split_lines(runs)[1].substr(f.scan_id.size()) + "\n";
  ASSERT_EQ(mkdir((dir.path + "/two").c_str(), 0755), 0);
  write_file(dir.path + "/two/runs.csv", two_scans);
  ASSERT_EQ(mkdir((dir.path + "/bad").c_str(), 0755), 0);
  write_file(dir.path + "/bad/machine.json", "{not json");
  // The runs here are valid, so only machine.json can cause the refusal.
  write_file(dir.path + "/bad/runs.csv", runs);
  write_file(dir.path + "/notscan.csv", "a,b\n1,2\n");
  write_file(dir.path + "/broken.csv", "scan_id,\"program\n");
  write_file(dir.path + "/header_only.csv", split_lines(runs)[0] + "\n");
  const struct {
    std::string where;
    std::string message;
  } cases[] = {
      {dir.path + "/absent", dir.path + "/absent: no such scan directory or runs file"},
      {dir.path + "/two", dir.path + "/two/runs.csv: holds runs of 2 scans and no machine.json "
                                     "beside it says which one to compare"},
      {dir.path + "/bad", dir.path + "/bad/machine.json: not valid JSON"},
      {dir.path + "/notscan.csv", dir.path + "/notscan.csv: not a runs file of a scan (no scan_id column)"},
      {dir.path + "/header_only.csv", dir.path + "/header_only.csv: holds no run"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(load_compare_scan(c.where, &why)) << c.where;
    EXPECT_EQ(why, c.message);
  }
  // The parser's own detail follows the parenthesis, so only the start of the message is pinned:
  // rfind from position 0 matches nowhere but at the front.
  std::string why;
  EXPECT_FALSE(load_compare_scan(dir.path + "/broken.csv", &why));
  EXPECT_EQ(why.rfind(dir.path + "/broken.csv: not a CSV file (", 0), 0u) << why;
}

}  // namespace

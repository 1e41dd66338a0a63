// One rule for the warning of a busy machine on every output of `scalescan
// report`: its standard error (with --quiet too), the page's banner and
// summary.md say it, or none does; and the page counts what it judged:
// the good runs long enough to judge, and those too short.

#include "run_program.h"
#include "scan_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/csv.h"

namespace {

// runs.csv of dir with each good run's foreign_load and disturbed set, in
// turn, from `loads` ("load/disturbed"; "" empty).
void set_loads(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& loads) {
  const csv_parse_result parsed = parse_csv(read_file(dir + "/runs.csv"));
  ASSERT_TRUE(parsed.table) << parsed.error;
  csv_table t = *parsed.table;
  const auto foreign = csv_column(t.header, "foreign_load");
  const auto disturbed = csv_column(t.header, "disturbed");
  ASSERT_TRUE(foreign && disturbed);
  std::string text = csv_line(t.header);
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    t.rows[i][*foreign] = loads[i % loads.size()].first;
    t.rows[i][*disturbed] = loads[i % loads.size()].second;
    text += csv_line(t.rows[i]);
  }
  write_file(dir + "/runs.csv", text);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ReportBusy, TheTerminalThePageAndSummaryMdAgree) {
  using load = std::pair<std::string, std::string>;
  const load disturbed{"0.400", "1"}, quiet{"0.010", "0"}, too_short{"0.827", ""}, none{"", ""};
  const struct {
    const char* name;
    std::vector<load> loads;  // cycled over the 12 good runs
    bool quiet_flag;
    bool busy;
    std::string counted;  // the page's sentence on disturbed runs holds it
  } cases[] = {
      {"all of the few judged disturbed, most too short",
       {disturbed, too_short, too_short}, false, true,
       "4 of the 4 good runs long enough to judge were disturbed"},
      {"the same with --quiet", {disturbed, too_short, too_short}, true, true,
       "4 of the 4 good runs long enough to judge were disturbed"},
      {"a few disturbed", {disturbed, quiet, quiet, quiet}, false, false,
       "3 of the 12 good runs long enough to judge were disturbed"},
      {"all too short", {too_short}, false, false, "No good run was long enough to judge"},
      {"not measured", {none}, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    fixture_scan f;
    for (long w : {1, 2})
      for (const auto& r : spread_runs("thread", w, 1.0 / static_cast<double>(w), 6, 0.02))
        f.runs.push_back(r);
    write_fixture_scan(dir.path + "/s", f);
    set_loads(dir.path + "/s", c.loads);
    program_options o;
    o.cwd = dir.path;
    std::vector<std::string> args = {SCALESCAN_BIN, "report", "s", "--out", "r"};
    if (c.quiet_flag) args.push_back("-q");
    const program_result r = run_program(args, o);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string page = read_file(dir.path + "/r/report.html");
    const std::string md = read_file(dir.path + "/r/summary.md");
    EXPECT_EQ(count_of(r.err, "scalescan: warning: measured while other processes kept the "
                              "machine busy ("),
              c.busy ? 1u : 0u)
        << r.err;
    EXPECT_EQ(count_of(page, "Measured while other processes kept the machine busy"),
              c.busy ? 1u : 0u);
    EXPECT_EQ(count_of(md, "\nWarning: measured while other processes kept the machine busy ("),
              c.busy ? 1u : 0u)
        << md;
    if (c.busy) {
      EXPECT_NE(r.err.find("(4 of the 4 good runs long enough to judge were disturbed; 8 were "
                           "too short): the figures may fall short of what it gives alone\n"),
                std::string::npos)
          << r.err;
    }
    if (c.counted.empty()) {
      EXPECT_EQ(page.find("long enough to judge"), std::string::npos);
    } else {
      EXPECT_NE(page.find(c.counted), std::string::npos) << c.counted;
    }
  }
}

}  // namespace

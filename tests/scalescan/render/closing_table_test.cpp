// The table printed at the end of a scan: one line per point, blank
// figures as dashes, the note the limit reached before the failures.

#include "render/closing_table.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analyze/analysed_scan.h"
#include "analyze/summary.h"
#include "run_program.h"

namespace {

// A summary row of the program's layout with the given fields, the rest blank.
csv_record summary_row(program_kind program, const std::map<std::string, std::string>& fields) {
  csv_record row;
  for (const auto& c : summary_header(program)) {
    auto it = fields.find(c);
    row.push_back(it == fields.end() ? std::string() : it->second);
  }
  return row;
}

// The cells of a line of the table (split at runs of spaces).
std::vector<std::string> cells_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string cell; in >> cell;) out.push_back(cell);
  return out;
}

TEST(ClosingTable, BlanksAreDashesAndTheNoteIsTheLimitElseTheReasons) {
  const struct {
    const char* name;
    program_kind program;
    std::map<std::string, std::string> fields;
    std::vector<std::string> cells;
  } cases[] = {
      {"all figures", program_kind::chunkrace,
       {{"mode", "thread"}, {"workers", "1"}, {"runs", "3"}, {"good_runs", "3"},
        {"wall_s_median", "1.5"}, {"wall_s_ci_low", "1.4"}, {"wall_s_ci_high", "1.6"},
        {"speedup", "0.98"}, {"effective_cpus", "3.4567"},
        {"work_rate_median", "2500000"}, {"efficiency", "1.000"}, {"efficiency_bound", "1.000"},
        {"cpu_pct_median", "99.50"}, {"pss_per_worker_kb_median", "100.0"}},
       {"thread", "1", "3/3", "1.500", "1.400..1.600", "0.980", "3.46", "2.500", "1.00", "1.00",
        "99.5", "100"}},
      // Figures of six decimals or digits come to 3 or 4 significant ones.
      {"significant digits", program_kind::chunkrace,
       {{"mode", "thread"}, {"workers", "16"}, {"runs", "5"}, {"good_runs", "5"},
        {"wall_s_median", "0.239939"}, {"wall_s_ci_low", "0.238776"},
        {"wall_s_ci_high", "0.244526"}, {"speedup", "0.965804"}, {"effective_cpus", "14.0996"},
        {"work_rate_median", "1262012345.6"}, {"efficiency", "0.379"},
        {"efficiency_bound", "0.390"}, {"cpu_pct_median", "578.41"},
        {"pss_per_worker_kb_median", "59.4"}},
       {"thread", "16", "5/5", "0.2399", "0.2388..0.2445", "0.966", "14.1", "1262", "0.379",
        "0.390", "578", "59.4"}},
      {"no good run, a limit and reasons", program_kind::chunkrace,
       {{"mode", "process"}, {"workers", "2"}, {"runs", "2"}, {"good_runs", "0"},
        {"limit", "pids.max"}, {"failure_reasons", "exit status 1 (x2)"}},
       {"process", "2", "0/2", "-", "-", "-", "-", "-", "-", "-", "-", "-", "pids.max"}},
      {"reasons without a limit", program_kind::chunkrace,
       {{"mode", "thread"}, {"workers", "4"}, {"runs", "1"}, {"good_runs", "0"},
        {"failure_reasons", "timeout"}},
       {"thread", "4", "0/1", "-", "-", "-", "-", "-", "-", "-", "-", "-", "timeout"}},
      {"treefan", program_kind::treefan,
       {{"branch", "2"}, {"depth", "3"}, {"runs", "2"}, {"good_runs", "1"}, {"estimated", "15"},
        {"wall_s_median", "0.01"}, {"creation_rate_median", "1500"}},
       {"2", "3", "1/2", "15", "-", "0.01000", "-", "1500"}},
  };
  for (const auto& c : cases) {
    csv_table summary;
    summary.header = summary_header(c.program);
    summary.rows.push_back(summary_row(c.program, c.fields));
    const std::vector<std::string> lines = split_lines(closing_table(c.program, summary));
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(cells_of(lines[0]).front(), c.program == program_kind::chunkrace ? "mode" : "branch")
        << c.name;
    EXPECT_EQ(cells_of(lines[1]), c.cells) << c.name << ": " << lines[1];
  }
}

// On a terminal a point's good runs are red when some failed and its note
// yellow; nothing else changes, and without colour the table is the plain one.
TEST(ClosingTable, ColourMarksFailedRunsAndNotesOnly) {
  analysed_scan scan;
  scan.scans.emplace_back();
  scan.scans.back().program = "chunkrace";
  csv_table& summary = scan.merged.summary;
  summary.header = summary_header(program_kind::chunkrace);
  summary.rows.push_back(summary_row(program_kind::chunkrace,
                                     {{"mode", "thread"}, {"workers", "1"}, {"runs", "3"},
                                      {"good_runs", "3"}, {"wall_s_median", "1.5"}}));
  summary.rows.push_back(summary_row(program_kind::chunkrace,
                                     {{"mode", "process"}, {"workers", "2"}, {"runs", "2"},
                                      {"good_runs", "0"}, {"limit", "pids.max"}}));
  // No scaling sentences here (scan.scaling is empty): the table and the page's line.
  const std::string plain =
      closing_table(program_kind::chunkrace, summary) + "report: d/report.html\n";
  for (const bool colour : {false, true}) {
    std::ostringstream out, err;
    output_place place{"d", "d", out, err, {}};
    place.colour = colour;
    ASSERT_TRUE(write_closing_table(scan, place));
    std::string stripped;
    for (std::size_t i = 0; i < out.str().size(); ++i) {
      if (out.str()[i] == '\033') {
        i = out.str().find('m', i);
        continue;
      }
      stripped += out.str()[i];
    }
    EXPECT_EQ(stripped, plain) << colour;
    const std::size_t codes = out.str().size() - stripped.size();
    if (!colour) {
      EXPECT_EQ(codes, 0u);
      continue;
    }
    EXPECT_NE(out.str().find("\033[31m0/2\033[0m"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\033[33mpids.max\033[0m\n"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("\033[31m3/3"), std::string::npos) << out.str();
    EXPECT_EQ(codes, 2 * (5 + 4)) << out.str();  // two cells, each ESC[3Xm ... ESC[0m
  }
}

}  // namespace

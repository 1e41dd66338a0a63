// The report's reading of scan directories: what is refused, naming the
// file, and what a scan read from its files or from its tables holds.

#include "record/scan_files.h"

#include "run_program.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

// The cases walk down the checks, from an absent summary to a runs file with the wrong header.
// Each gets its own directory, so no file of one case can serve another.
TEST(ReportLoad, RefusesWhatIsNotAScanNamingTheFile) {
  temp_dir dir;
  const std::string d = dir.path;
  struct {
    const char* name;
    const char* summary;  // nullptr: no file
    // Null here leaves runs.csv out, as it does for the summary; an empty text would create an
    // empty file instead.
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
    // The case name is the directory name, and mkdir fails on a name already used, so two cases
    // with one name stop the test here.
    ASSERT_EQ(mkdir(sd.c_str(), 0755), 0);
    if (c.summary) write_file(sd + "/summary.csv", c.summary);
    if (c.runs) write_file(sd + "/runs.csv", c.runs);
    std::string why;
    EXPECT_FALSE(load_scan(sd, &why)) << c.name;
    // The full path of the case's directory is part of the search, so a message that names another
    // file or leaves the path out fails. It is a search, not a comparison, because some expected
    // texts stop early, as "No such file" does.
    EXPECT_NE(why.find(sd + c.expect), std::string::npos) << c.name << ": " << why;
    // The not-csv case has a line break inside its open quoted field; the message must stay on one
    // line even if it cites that text.
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
  // A directory that does not exist is refused under its own name, not as a scan whose summary.csv
  // is absent.
  std::string why;
  EXPECT_FALSE(load_scan(d + "/absent", &why));
  EXPECT_NE(why.find(d + "/absent: not a scan directory"), std::string::npos) << why;
}

TEST(ReportLoad, KeepsOnlyTheRunsOfTheScanAndReadsItsRecord) {
  temp_dir dir;
  fixture_scan f;
  f.tag = "k6.1";
  // One mode, two worker counts and three repeats make the 6 run rows and 2 summary rows expected
  // below.
  f.runs = grid_runs({"thread"}, {1, 2}, 3, 1.0);
  write_fixture_scan(dir.path, f);
  // A stray row of another scan id in runs.csv is not this scan's.
  std::string runs = read_file(dir.path + "/runs.csv");
  const std::string first_row = split_lines(runs)[1];
  std::string other = first_row;
  // Overwriting from position 0 works because the row starts with its scan id; with another first
  // column the stray row would keep this scan's id.
  other.replace(0, f.scan_id.size(), "20250101T000000Z-9");
  write_file(dir.path + "/runs.csv", runs + other + "\n");
  const scan_files s = load_fixture_scan(dir.path);
  EXPECT_EQ(s.program, "chunkrace");
  EXPECT_EQ(s.scan_id, f.scan_id);
  EXPECT_EQ(s.tag, "k6.1");
  EXPECT_EQ(s.host, "hostA");
  // With the stray row let in this would be 7.
  EXPECT_EQ(s.runs.rows.size(), 6u);
  EXPECT_EQ(s.summary.rows.size(), 2u);
  EXPECT_EQ(s.machine["scan_id"], f.scan_id);
}

// The end of a scan builds its scan from the tables it holds in memory: the
// same scan as reading the files it wrote, and the same refusals.
TEST(ReportLoad, TablesGiveTheScanTheFilesGive) {
  temp_dir dir;
  fixture_scan f;
  f.tag = "k6.1";
  f.runs = grid_runs({"thread"}, {1, 2}, 2, 1.0);
  write_fixture_scan(dir.path, f);
  const std::string runs_text = read_file(dir.path + "/runs.csv");
  // The same stray row as in the test above, so that both ways of making a scan have something to
  // filter out.
  std::string other = split_lines(runs_text)[1];
  other.replace(0, f.scan_id.size(), "20250101T000000Z-9");
  write_file(dir.path + "/runs.csv", runs_text + other + "\n");
  const scan_files loaded = load_fixture_scan(dir.path);
  std::string why;
  // These tables are the plain file contents, stray row included, so scan_from_tables has to do
  // the filtering itself rather than get rows already chosen.
  const auto summary = read_csv_file(dir.path + "/summary.csv", &why);
  const auto runs = read_csv_file(dir.path + "/runs.csv", &why);
  // Both tables are dereferenced below, so the test must stop here if either could not be read.
  ASSERT_TRUE(summary && runs) << why;
  const nlohmann::json machine = nlohmann::json::parse(read_file(dir.path + "/machine.json"));
  // The directory is passed along with the tables because it becomes the scan's dir and starts the
  // paths in the refusals, even where the tables come from memory.
  const auto made = scan_from_tables(dir.path, *summary, *runs, machine, &why);
  ASSERT_TRUE(made) << why;
  EXPECT_EQ(made->dir, loaded.dir);
  EXPECT_EQ(made->program, loaded.program);
  EXPECT_EQ(made->scan_id, loaded.scan_id);
  EXPECT_EQ(made->tag, "k6.1");
  EXPECT_EQ(made->host, loaded.host);
  EXPECT_EQ(made->summary.header, loaded.summary.header);
  EXPECT_EQ(made->summary.rows, loaded.summary.rows);
  EXPECT_EQ(made->runs.header, loaded.runs.header);
  EXPECT_EQ(made->runs.rows, loaded.runs.rows);  // the stray row is not the scan's
  // One mode, two worker counts and two repeats. The fixed number guards against both ways being
  // wrong alike, which comparing them with each other cannot show.
  EXPECT_EQ(made->runs.rows.size(), 4u);
  EXPECT_EQ(made->machine, loaded.machine);

  // The first two cases each spoil one table and keep the other good, so the message can come from
  // one cause. The last has good tables and an odd machine record, which is no ground for refusal.
  const struct {
    const char* name;
    csv_table summary;
    csv_table runs;
    nlohmann::json machine;
    std::string message;  // "" when the scan is made
  } cases[] = {
      {"summary without rows", {summary->header, {}}, *runs, nullptr,
       dir.path + "/summary.csv: holds no grid point"},
      {"runs without status", *summary, {{"scan_id", "program"}, {}}, nullptr,
       dir.path + "/runs.csv: not a runs file of a scan (no status column)"},
      {"machine not an object", *summary, *runs, nlohmann::json::array({1, 2}), ""},
  };
  for (const auto& c : cases) {
    std::string message;
    const auto scan = scan_from_tables(dir.path, c.summary, c.runs, c.machine, &message);
    // The message starts empty and must stay so when a scan is made, so this one comparison covers
    // success and refusal.
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(scan.has_value(), c.message.empty()) << c.name;
    // Reached by the array case alone: a machine record that is not an object is dropped to null
    // and the scan is kept.
    if (scan) {
      EXPECT_TRUE(scan->machine.is_null()) << c.name;
    }
  }
}

TEST(ReportLoad, CsvFilesNameThemselvesInTheirProblems) {
  temp_dir dir;
  write_file(dir.path + "/broken.csv", "a,\"b\n");
  write_file(dir.path + "/good.csv", "a,b\n1,2\n");
  std::string why;
  EXPECT_FALSE(read_csv_file(dir.path + "/absent.csv", &why));
  EXPECT_EQ(why, dir.path + "/absent.csv: No such file or directory");
  EXPECT_FALSE(read_csv_file(dir.path + "/broken.csv", &why));
  // A search from position 0 compared with 0 tests how the message starts; the parser's reason
  // after the bracket is left open.
  EXPECT_EQ(why.rfind(dir.path + "/broken.csv: not a CSV file (", 0), 0u) << why;
  // The path exists but is a directory, which must be told apart from a file that cannot be found.
  EXPECT_FALSE(read_csv_file(dir.path, &why));
  EXPECT_EQ(why, dir.path + ": not a regular file");
  // The string may still hold the last refusal, so success is read from the result and not from an
  // empty message.
  const auto good = read_csv_file(dir.path + "/good.csv", &why);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->header, (csv_record{"a", "b"}));
  EXPECT_EQ(good->rows, (std::vector<csv_record>{{"1", "2"}}));
}

}  // namespace

namespace {

// A summary whose figure column holds a text other than a number is no
// summary of a scan: the report refuses it, naming the line and column,
// rather than show the text as a figure. Text columns hold any text.
TEST(ReportLoad, AFigureOfTheSummaryMustBeANumber) {
  temp_dir dir;
  fixture_scan f;
  f.tag = "nan";  // a tag is text: "nan" is a fine one
  f.runs = grid_runs({"thread"}, {1, 2}, 2, 1.0);
  write_fixture_scan(dir.path + "/scan", f);
  const std::string good = read_file(dir.path + "/scan/summary.csv");
  // Dereferenced without a check, so this relies on the fixture writing a summary that parses.
  const csv_table summary = *parse_csv(good).table;
  // Numbers must be plain, finite decimals without spaces around them: 1e999 is too large for a
  // double and refused, 1e308 fits. An empty figure is accepted. The last cases put number-like
  // words in text columns, where they pass.
  const struct {
    const char* column;
    const char* text;
    bool refused;
  } cases[] = {
      {"wall_s_median", "nan", true},     {"wall_s_median", "inf", true},
      {"wall_s_median", "-inf", true},    {"wall_s_median", "0x10", true},
      {"wall_s_median", " 5", true},      {"efficiency", "1e999", true},
      {"cpu_pct_ci_low", "NaN", true},    {"workers", "2 ", true},
      {"usable_cpus", "four", true},      {"runs", "-nan", true},
      {"wall_s_median", "", false},       {"wall_s_median", "1e308", false},
      {"efficiency", "-0.5", false},      {"limit", "inf", false},
      {"failure_reasons", "nan", false},  {"outlier_repeats", "1 2", false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one bad cell from staying in the next case's file.
    csv_table edited = summary;
    // The column is not checked for, so a case must name one that the fixture's summary has.
    const std::size_t col = *csv_column(edited.header, c.column);
    edited.rows[1][col] = c.text;
    std::string text = csv_line(edited.header);
    for (const auto& row : edited.rows) text += csv_line(row);
    write_file(dir.path + "/scan/summary.csv", text);
    std::string why;
    const auto s = load_scan(dir.path + "/scan", &why);
    EXPECT_EQ(!s, c.refused) << c.column << " = \"" << c.text << "\": " << why;
    if (c.refused) {
      // The cell is quoted as it stands, so the spaces in " 5" and "2 " show in the message.
      EXPECT_EQ(why, dir.path + "/scan/summary.csv: line 3: " + c.column + " is \"" + c.text +
                         "\", not a number");
    }
  }
}

}  // namespace

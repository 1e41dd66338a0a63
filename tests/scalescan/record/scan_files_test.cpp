// The report's reading of scan directories: what is refused, naming the
// file, and what a scan read from its files or from its tables holds.

#include "record/scan_files.h"
#include "record/run_row.h"

#include "run_program.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// runs.csv is the scan: what is no runs file of a scan is refused naming
// it; summary.csv is not read (a scan without one, or with one that is not
// CSV, reads the same).
TEST(ReportLoad, RefusesWhatIsNotAScanNamingTheFile) {
  temp_dir dir;
  const std::string d = dir.path;
  std::string lasting;
  for (const auto& c : lasting_run_columns("chunkrace")) lasting += (lasting.empty() ? "" : ",") + c;
  std::string without_wall;
  for (const auto& c : lasting_run_columns("chunkrace"))
    if (c != "wall_s") without_wall += (without_wall.empty() ? "" : ",") + c;
  // A row of the lasting columns: scan x, thread 1 worker, good, wall_s W.
  auto row = [](const std::string& program, const std::string& status, const std::string& wall) {
    return "x,,h," + program + ",thread,1,1,1,100,100," + status + ",,," + wall + ",100,1,1\n";
  };
  struct {
    const char* name;
    std::string runs;  // "" : no file
    const char* expect;
  } cases[] = {
      {"no-runs", "", "/runs.csv: No such file"},
      {"not-csv", "a,\"b\nc\n", "/runs.csv: not a CSV file"},
      {"no-scan-id", "a,b\n1,2\n", "/runs.csv: not a runs file of a scan (no scan_id column)"},
      {"no-rows", lasting + "\n", "/runs.csv: holds no run of scan \"\""},
      {"odd-program", "scan_id,program,status\nx,other,ok\n", "/runs.csv: unknown program \"other\""},
      {"no-wall-s", without_wall + "\nx,,h,chunkrace,thread,1,1,1,100,100,ok,,,100,1,1\n",
       "/runs.csv: not a runs file of a chunkrace scan (no wall_s column)"},
      {"two-programs", lasting + "\n" + row("chunkrace", "ok", "1") + row("treefan", "ok", "1"),
       "/runs.csv: rows of more than one program"},
      {"good-without-wall", lasting + "\n" + row("chunkrace", "ok", ""),
       "/runs.csv: run 1 is good but its wall_s is \"\", not a number"},
      {"good-wall-nan", lasting + "\n" + row("chunkrace", "ok", "nan"),
       "/runs.csv: run 1 is good but its wall_s is \"nan\", not a number"},
  };
  for (const auto& c : cases) {
    const std::string sd = d + "/" + c.name;
    ASSERT_EQ(mkdir(sd.c_str(), 0755), 0);
    write_file(sd + "/summary.csv", "not, \"a summary\n");
    if (!c.runs.empty()) write_file(sd + "/runs.csv", c.runs);
    std::string why;
    EXPECT_FALSE(load_scan(sd, &why)) << c.name;
    EXPECT_NE(why.find(sd + c.expect), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
  // A failed row needs no wall time; the summary is made from the rows.
  const std::string sd = d + "/failed-only";
  ASSERT_EQ(mkdir(sd.c_str(), 0755), 0);
  write_file(sd + "/runs.csv", lasting + "\n" + row("chunkrace", "failed", ""));
  std::string why;
  const auto s = load_scan(sd, &why);
  ASSERT_TRUE(s) << why;
  ASSERT_EQ(s->summary.rows.size(), 1u);
  EXPECT_EQ(csv_value(s->summary, s->summary.rows[0], "good_runs"), "0");
  EXPECT_EQ(csv_value(s->summary, s->summary.rows[0], "failed_runs"), "1");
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

// The table, figures and charts come from runs.csv, the one source of
// truth: rows failed or deleted by hand count as they are there now, and
// summary.csv, an output, is not read, whatever it holds.
TEST(ReportLoad, TheSummaryIsMadeFromTheRuns) {
  temp_dir dir;
  fixture_scan f;
  f.runs = grid_runs({"thread"}, {1, 2}, 6, 1.0);
  write_fixture_scan(dir.path + "/scan", f);
  const std::string runs = read_file(dir.path + "/scan/runs.csv");
  const std::string summary = read_file(dir.path + "/scan/summary.csv");
  const scan_files whole = load_fixture_scan(dir.path + "/scan");
  ASSERT_EQ(whole.summary.rows.size(), 2u);
  EXPECT_EQ(csv_value(whole.summary, whole.summary.rows[0], "good_runs"), "6");
  // The lines of runs.csv with one row's status changed, or one dropped.
  const std::vector<std::string> lines = split_lines(runs);
  auto edited = [&](std::size_t line, const std::string* status) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].empty()) continue;
      if (i != line) {
        text += lines[i] + "\n";
        continue;
      }
      if (!status) continue;
      csv_table t = *parse_csv(lines[0] + "\n" + lines[i] + "\n").table;
      t.rows[0][*csv_column(t.header, "status")] = *status;
      text += csv_line(t.rows[0]);
    }
    return text;
  };
  // The first point's rows are lines 1, 3, 5, ... (grid_runs alternates).
  const std::string failed = "failed";
  struct load_case {
    const char* name;
    std::string runs;
    std::string summary;  // "" : no summary.csv
    std::string good, all, failed_runs;  // of the first point
  };
  const load_case cases[] = {
      {"as_written", runs, summary, "6", "6", "0"},
      {"one_failed_by_hand", edited(1, &failed), summary, "5", "6", "1"},
      {"one_deleted_by_hand", edited(1, nullptr), summary, "5", "5", "0"},
      {"no_summary", runs, "", "6", "6", "0"},
      {"summary_not_a_summary", runs, "scan_id\nsomething else\n", "6", "6", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path + "/scan/runs.csv", c.runs);
    std::filesystem::remove(dir.path + "/scan/summary.csv");
    if (!c.summary.empty()) write_file(dir.path + "/scan/summary.csv", c.summary);
    const scan_files s = load_fixture_scan(dir.path + "/scan");
    ASSERT_EQ(s.summary.rows.size(), 2u);
    EXPECT_EQ(s.summary.header, whole.summary.header);
    const csv_record& first = s.summary.rows[0];
    EXPECT_EQ(csv_value(s.summary, first, "workers"), "1");
    EXPECT_EQ(csv_value(s.summary, first, "good_runs"), c.good);
    EXPECT_EQ(csv_value(s.summary, first, "runs"), c.all);
    EXPECT_EQ(csv_value(s.summary, first, "failed_runs"), c.failed_runs);
    EXPECT_EQ(csv_value(s.summary, s.summary.rows[1], "good_runs"), "6");
  }
}

// A runs.csv an earlier release wrote (each layout of them) is read: the
// columns it lacks are empty, and the scan says which they are.
TEST(ReportLoad, RunsOfEveryEarlierLayout) {
  temp_dir dir;
  fixture_scan f;
  f.runs = grid_runs({"thread", "process"}, {1, 2}, 3, 1.0);
  write_fixture_scan(dir.path + "/now", f);
  const scan_files now = load_fixture_scan(dir.path + "/now");
  EXPECT_TRUE(now.missing_columns.empty());
  const csv_table runs = *parse_csv(read_file(dir.path + "/now/runs.csv")).table;
  for (const csv_record& layout : earlier_run_columns(program_kind::chunkrace)) {
    SCOPED_TRACE(layout.size());
    std::string text = csv_line(layout);
    for (const csv_record& row : runs.rows) {
      csv_record cut;
      for (const auto& c : layout) cut.push_back(row[*csv_column(runs.header, c)]);
      text += csv_line(cut);
    }
    const std::string d = dir.path + "/l" + std::to_string(layout.size());
    std::filesystem::create_directories(d);
    write_file(d + "/runs.csv", text);
    std::filesystem::copy_file(dir.path + "/now/machine.json", d + "/machine.json");
    const scan_files s = load_fixture_scan(d);
    // The fixture fills none of the measured columns: the summaries agree.
    EXPECT_EQ(s.summary.rows, now.summary.rows);
    std::vector<std::string> lacks;
    for (const auto& c : run_columns(program_kind::chunkrace))
      if (!csv_column(layout, c)) lacks.push_back(c);
    EXPECT_EQ(s.missing_columns, lacks);
    EXPECT_FALSE(s.missing_columns.empty());
  }
}

}  // namespace

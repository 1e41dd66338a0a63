// How far the figures can be trusted and how to get them again: the runs
// outside their point's fences, a busy machine, and the command that
// repeats a recorded grid.

#include "render/measured_section.h"

#include "analyze/figure_text.h"
#include "analyze/stats.h"
#include "render/scan_command.h"
#include "run_program.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// Each case gives the word as it must appear in a command line that can be pasted into a shell.
// Letters, digits and the marks in a/b.c:d=e+f-g_h stay bare, while a space, a dollar sign, a
// bracket or an apostrophe puts the whole word in single quotes. An apostrophe cannot stand inside
// single quotes, so it closes them, follows as an escaped one and opens them again. The empty word
// becomes a pair of quotes, since otherwise the shell would see no argument at all.
TEST(MeasuredSection, ShellWordsAreQuotedOnlyWhereThePOSIXShellNeedsIt) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"1,2,4", "1,2,4"},
      {"thread,process", "thread,process"},
      {"600", "600"},
      {"a/b.c:d=e+f-g_h", "a/b.c:d=e+f-g_h"},
      {"browser check", "'browser check'"},
      {"it's", "'it'\\''s'"},
      {"$(rm -rf x)", "'$(rm -rf x)'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_word(c.in), c.out) << c.in;
}

// Rebuilds the command line from the grid in the machine record, compared as one string, so the
// order of the flags counts too. A setting that is null, absent or an empty tag gives no flag:
// with chunk_size null only --digits appears, with digits null only --chunk-size, and without
// grid_detail neither --warmup nor --timeout. A zero is a value and is kept, as in --hold 0 and
// --warmup 0. The first seed is larger than a signed 64-bit integer holds and must come out digit
// for digit, and a timeout of 600.0 prints as 600.
TEST(MeasuredSection, TheCommandRepeatsTheRecordedGrid) {
  const struct {
    const char* name;
    json machine;
    std::string command;
  } cases[] = {
      {"strong chunkrace",
       {{"grid",
         {{"program", "chunkrace"}, {"modes", {"thread", "process"}}, {"workers", {1, 2, 4}},
          {"workload", "strong"}, {"digits", 4000}, {"chunk_size", nullptr}, {"repeat", 5},
          {"seed", 13343579213877597537ULL}, {"tag", ""}}},
        {"grid_detail", {{"warmup_rounds", 1}, {"timeout_s", 600.0}}}},
       "scalescan chunkrace --modes thread,process --workers 1,2,4 --digits 4000 --repeat 5 "
       "--warmup 1 --timeout 600 --seed 13343579213877597537"},
      {"weak chunkrace with a tag, no detail",
       {{"grid",
         {{"program", "chunkrace"}, {"modes", {"thread"}}, {"workers", {1, 8}},
          {"workload", "weak"}, {"digits", nullptr}, {"chunk_size", 500}, {"repeat", 3},
          {"seed", 7}, {"tag", "kernel 6.1 'rc'"}}}},
       "scalescan chunkrace --modes thread --workers 1,8 --chunk-size 500 --repeat 3 --seed 7 "
       "--tag 'kernel 6.1 '\\''rc'\\'''"},
      {"treefan",
       {{"grid",
         {{"program", "treefan"}, {"branches", {2, 3}}, {"depths", {1, 2, 4}}, {"hold_s", 0},
          {"repeat", 2}, {"seed", 1}, {"tag", ""}}},
        {"grid_detail", {{"warmup_rounds", 0}, {"timeout_s", 30.5}}}},
       "scalescan treefan --branch 2,3 --depths 1,2,4 --hold 0 --repeat 2 --warmup 0 "
       "--timeout 30.5 --seed 1"},
      {"no grid", json::object(), ""},
      {"no record", json(), ""},
  };
  // An empty command is the answer for a record without a grid and for a null record, so neither
  // may throw.
  for (const auto& c : cases) EXPECT_EQ(repeat_command(c.machine), c.command) << c.name;
}

// A session that measured what others kept busy of its CPUs before its runs.
json measured(json busy_cpus, const std::string& cpus) {
  // A null busy_cpus stands for a measurement that failed; cpus is a list of CPU ranges from which
  // the number of CPUs is counted, so 0-1,4-5 means four.
  return {{"busy_before_runs",
           {{"busy_cpus", std::move(busy_cpus)}, {"cpus", cpus}, {"interval_s", 0.5}}}};
}

// The limit is a strict quarter of the usable CPUs: a load of 1.0 on 4 CPUs is exactly a quarter
// and passes, while 0.5 on one CPU is above 0.25 and is reported. A session's own measurement of
// other processes takes precedence over the load average in both directions: 2.0 of 15 CPUs is
// quiet even with a load of 17.1, and 15.0 of 15 is busy even with a load of 2.0. Only when that
// measurement is null does the load decide again.
TEST(MeasuredSection, ABusyMachineIsOneWhoseOthersKeptAQuarterOfItsCpusBusy) {
  // Builds a record from the state before the scan and its sessions, which by default are none.
  // Sessions are numbered from 1 in the text, so the busy second entry of the resumed case is
  // session 2.
  const auto record = [](json before, json sessions = json::array()) {
    return json{{"before", std::move(before)}, {"sessions", std::move(sessions)}};
  };
  // With 15 usable CPUs the limit is 3.75, so this load of 2.0 is below it and the 17.1 of the
  // next record is above.
  const json quiet = {{"load_average", {{"1min", 2.0}}}, {"usable_cpus", 15.0}};
  const json busy = {{"load_average", {{"1min", 17.1}}}, {"usable_cpus", 15.0}};
  const struct {
    const char* name;
    json machine;
    // The whole sentence expected, or empty where the machine is not reported as busy.
    std::string text;
  } cases[] = {
      {"busy at the start", record(busy),
       "the machine was busy when the scan started: load average 17.1 over one minute with 15 "
       "usable CPUs, above a quarter of them"},
      {"quiet", record(quiet), ""},
      {"just at a quarter", record({{"load_average", {{"1min", 1.0}}}, {"usable_cpus", 4.0}}), ""},
      {"one CPU", record({{"load_average", {{"1min", 0.5}}}, {"usable_cpus", 1.0}}),
       "the machine was busy when the scan started: load average 0.5 over one minute with 1 "
       "usable CPU, above a quarter of them"},
      {"busy when resumed", record(quiet, json::array({{{"machine", quiet}}, {{"machine", busy}}})),
       "the machine was busy when it was resumed (session 2): load average 17.1 over one minute "
       "with 15 usable CPUs, above a quarter of them"},
      // As measured before the first run, which a session records; the load
      // then says nothing.
      {"measured busy", record(quiet, json::array({measured(15.0, "0-14")})),
       "the machine was busy when the scan started: other processes kept 15.0 of 15 CPUs busy "
       "over 0.5 s before the runs, more than a quarter of them"},
      {"measured quiet although loaded", record(busy, json::array({measured(2.0, "0-14")})), ""},
      {"measured on four CPUs", record(quiet, json::array({measured(1.5, "0-1,4-5")})),
       "the machine was busy when the scan started: other processes kept 1.5 of 4 CPUs busy "
       "over 0.5 s before the runs, more than a quarter of them"},
      {"measure failed: the load judges", record(busy, json::array({measured(json(), "0-14")})),
       "the machine was busy when the scan started: load average 17.1 over one minute with 15 "
       "usable CPUs, above a quarter of them"},
      {"no load recorded", record({{"usable_cpus", 4.0}}), ""},
      {"no record", json(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(busy_machine_text(c.machine), c.text) << c.name;
}

// Follows one outlying run from the run list through the summary to the page. Two points of six
// runs each are written out and loaded back; one run is moved far out, and one is failed with an
// even wilder time that must be ignored everywhere.
TEST(MeasuredSection, RunsOutsideTheFencesAreNamedWithHowFarOut) {
  temp_dir dir;
  fixture_scan f;
  f.runs = spread_runs("thread", 2, 1.0, 6, 0.01);  // 0.99 to 1.01 s
  // Index 3 is the fourth run of the first point, hence repeat 4 in the result. Its point has to
  // be filled first for this index and for the loop below that takes the first six wall times.
  f.runs[3].wall_s = 1.5;                            // repeat 4, far above
  for (const auto& r : spread_runs("thread", 1, 2.0, 6, 0.01)) f.runs.push_back(r);
  f.runs.back().status = "failed";  // a failed run is never an outlier
  f.runs.back().wall_s = 9;
  write_fixture_scan(dir.path, f);
  const std::vector<scan_files> scans{load_fixture_scan(dir.path)};
  const std::vector<outlying_run> far = outlying_runs(scans);
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].point, "thread, 2 workers, 4000 digits, chunk 2000");
  EXPECT_EQ(far[0].repeat, "4");
  EXPECT_DOUBLE_EQ(far[0].wall_s, 1.5);
  std::vector<double> walls;
  // The expected figures come from the same six times, the outlier included, because the fences
  // are drawn from all good runs of the point and not from the rest without it.
  for (int i = 0; i < 6; ++i) walls.push_back(f.runs[static_cast<std::size_t>(i)].wall_s);
  const sample_stats st = describe(walls);
  EXPECT_DOUBLE_EQ(far[0].median_s, st.median);
  EXPECT_TRUE(far[0].above);
  // The distance is counted from the upper fence, q3 plus 1.5 IQR, and not from the median, and is
  // given in units of the IQR.
  EXPECT_NEAR(far[0].beyond_iqr, (1.5 - (st.q3 + 1.5 * st.iqr)) / st.iqr, 1e-9);
  // The summary counts the same run, at its point.
  const csv_table& summary = scans[0].summary;
  // The point with one worker must count 0 although it holds the failed run of 9 s.
  for (const csv_record& row : summary.rows)
    EXPECT_EQ(csv_value(summary, row, "wall_s_outliers"),
              csv_value(summary, row, "workers") == "2" ? "1" : "0");

  const analysed_scan a = analyse_scans(scans, {});
  const page_section sec = measured_section(a);
  EXPECT_EQ(sec.id, "measured");
  // Twelve runs less the failed one leave the 11 good runs that the sentence counts.
  ASSERT_FALSE(sec.paragraphs.empty());
  EXPECT_EQ(sec.paragraphs[0].rfind("1 good run of 11 has a wall time outside the 1.5 IQR", 0),
            0u)
      << sec.paragraphs[0];
  ASSERT_EQ(sec.tables.size(), 2u);  // the outliers and the provenance
  ASSERT_EQ(sec.tables[0].rows.size(), 1u);
  std::string row;
  // Joining the cells checks their number as well as their text: six cells, with no foreign load
  // column while none is recorded. The percentage is the distance from the median, 1.5 / 1.002 - 1
  // = 49.7%.
  for (const auto& c : sec.tables[0].rows[0]) row += c.text + "|";
  EXPECT_EQ(row, "thread, 2 workers, 4000 digits, chunk 2000|4|1.5|1.002|+49.7%|" +
                     three_significant(far[0].beyond_iqr) + " IQR above|");
  EXPECT_TRUE(sec.warnings.empty());  // the fixture's record has no load

  // With the runs' foreign load recorded, the table shows that of each.
  scan_files with_load = scans[0];
  // The column is found by its name, so the test does not depend on the order of the columns in
  // the runs file.
  const auto column = std::find(with_load.runs.header.begin(), with_load.runs.header.end(),
                                "foreign_load");
  ASSERT_NE(column, with_load.runs.header.end());
  for (auto& r : with_load.runs.rows) {
    // A row is held in compact form, so its fields are taken out, one is changed and the row is
    // built anew.
    csv_record fields = r.fields();
    fields[static_cast<std::size_t>(column - with_load.runs.header.begin())] = "0.25";
    r = compact_record(fields);
  }
  const page_section loaded = measured_section(analyse_scans({with_load}, {}));
  ASSERT_EQ(loaded.tables.size(), 2u);
  EXPECT_EQ(loaded.tables[0].header.back(), "foreign load");
  EXPECT_EQ(loaded.tables[0].rows[0].back().text, "0.25");
}

// Checks the code block, the sentence that introduces it and the provenance table. Recorded
// command lines are shown as they are, and one recorded session is enough for that; only when no
// session has one is a command made from the grid.
TEST(MeasuredSection, SeedVersionsAndTheCommandAsRecordedOrMadeFromTheGrid) {
  const json grid = {{"program", "chunkrace"}, {"modes", {"thread"}}, {"workers", {1, 2}},
                     {"workload", "strong"}, {"digits", 4000}, {"repeat", 3},
                     {"seed", 42}, {"tag", ""}};
  const std::string made =
      "scalescan chunkrace --modes thread --workers 1,2 --digits 4000 --repeat 3 --seed 42";
  const struct {
    const char* name;
    // Entry i belongs to session i, so each case needs no more entries than the two sessions set
    // up below.
    std::vector<std::string> commands;  // each session's command line, "" for none
    std::vector<std::string> code;
    std::string note;
  } cases[] = {
      {"not recorded", {"", ""}, {made},
       "The command line is not recorded in machine.json (an earlier scalescan made it); the "
       "command shown repeats the grid, seed and settings it records (add --out DIR):"},
      {"recorded once", {"scalescan chunkrace --workers 1,2 --repeat 3", ""},
       {"scalescan chunkrace --workers 1,2 --repeat 3"},
       "The command line, as machine.json records it:"},
      {"resumed", {"scalescan chunkrace --workers 1,2", "scalescan chunkrace --resume"},
       {"scalescan chunkrace --workers 1,2", "scalescan chunkrace --resume"},
       "The command lines, as machine.json records them (each session's, when a scan was "
       "resumed):"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    fixture_scan f;
    f.runs = grid_runs({"thread"}, {1, 2}, 3, 1.0);
    write_fixture_scan(dir.path, f);
    scan_files s = load_fixture_scan(dir.path);
    s.machine["grid"] = grid;
    s.machine["programs"] = {
        {"scalescan", {{"version", "1.0.0"}}},
        {"chunkrace", {{"version", "1.0.0"}, {"sha256", std::string(64, 'a')}}}};
    s.machine["sessions"] = json::array({{{"started", "2026-01-01T00:00:00Z"},
                                          {"finished", "2026-01-01T00:01:00Z"}},
                                         {{"started", "2026-01-01T01:00:00Z"},
                                          {"finished", "2026-01-01T01:02:00Z"}}});
    // An empty entry leaves the key out altogether, as in a record that never held a command line.
    for (std::size_t i = 0; i < c.commands.size(); ++i)
      if (!c.commands[i].empty()) s.machine["sessions"][i]["command_line"] = c.commands[i];
    // A load of 3 is above a quarter of the fixture's 4 usable CPUs, which is 1, so every case
    // must carry the one warning checked below.
    s.machine["before"]["load_average"] = {{"1min", 3.0}};
    const analysed_scan a = analyse_scans({s}, {});
    const page_section sec = measured_section(a);
    EXPECT_EQ(sec.code, c.code);
    EXPECT_NE(std::find(sec.paragraphs.begin(), sec.paragraphs.end(), c.note),
              sec.paragraphs.end())
        << ::testing::PrintToString(sec.paragraphs);
    ASSERT_EQ(sec.warnings.size(), 1u);  // load 3 with 4 usable CPUs
    EXPECT_EQ(sec.warnings[0].rfind(
                  "The machine was busy when the scan started: load average 3 ", 0),
              0u)
        << sec.warnings[0];
    // The provenance table comes last, whatever stands before it. Its rows are the seed, the two
    // programs and the time span, which runs from the first session's start to the last one's
    // finish; two sessions make one resumption. The 64-digit hash is cut to its first 12 digits.
    const html_table& t = sec.tables.back();
    ASSERT_EQ(t.rows.size(), 4u);
    EXPECT_EQ(t.rows[0][1].text, "42");
    EXPECT_EQ(t.rows[1][1].text, "1.0.0");
    EXPECT_EQ(t.rows[2][0].text, "chunkrace");
    EXPECT_EQ(t.rows[2][1].text, "1.0.0, SHA-256 aaaaaaaaaaaa\u2026");
    EXPECT_EQ(t.rows[3][1].text, "2026-01-01T00:00:00Z to 2026-01-01T01:02:00Z, resumed 1 time");
  }
}

// Blank cells have two meanings here. With a foreign load but no judgement a run is counted as too
// short, as the 0.827 in the second run of the third case; with both blank it is not counted at
// all, so the second case speaks of 2 runs and mentions no short one.
TEST(MeasuredSection, DisturbedRunsAreCountedAgainstTheRecordedThreshold) {
  // Each good run's disturbed and foreign_load: "" for not judged; a run
  // with a foreign load but no judgement was too short to judge.
  const struct {
    const char* name;
    // Parallel lists with one entry per run; the length of the first sets how many runs the
    // fixture makes.
    std::vector<std::string> disturbed, foreign;
    std::string text;  // "" for no paragraph
    // Exactly half is not enough: 2 disturbed of 4 judged is false, 2 of 2 is true. Runs too short
    // to judge stay out of the count, so the three in that case do not outweigh the two.
    bool busy;         // measured_busy: more than half of those judged
  } cases[] = {
      {"some", {"1", "0", "0", "1"}, {"0.3", "0", "0", "0.4"},
       "2 of the 4 good runs long enough to judge were disturbed: other processes took more than "
       "10% of the time of the CPUs they ran on while they ran, so their wall times hold others' "
       "work too.",
       false},
      {"none", {"0", "0", ""}, {"0", "0", ""},
       "None of the 2 good runs long enough to judge were disturbed: other processes took at most "
       "10% of the time of the CPUs they ran on.",
       false},
      {"one judged, one too short", {"0", ""}, {"0", "0.827"},
       "None of the 1 good run long enough to judge was disturbed: other processes took at most "
       "10% of the time of the CPUs they ran on; 1 was too short to judge.",
       false},
      {"all of the few judged, most too short", {"1", "1", "", "", ""},
       {"0.5", "0.6", "1", "0.9", "0.827"},
       "2 of the 2 good runs long enough to judge were disturbed: other processes took more than "
       "10% of the time of the CPUs they ran on while they ran, so their wall times hold others' "
       "work too; 3 were too short to judge.",
       true},
      {"all too short", {"", ""}, {"1", "0.827"},
       "No good run was long enough to judge whether other processes took more than 10% of the "
       "time of the CPUs they ran on (2 good runs too short: 2 clock ticks per CPU are more than "
       "the margin).",
       false},
      {"not measured", {"", ""}, {"", ""}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    fixture_scan f;
    f.runs = spread_runs("thread", 1, 1.0, static_cast<int>(c.disturbed.size()), 0.01);
    write_fixture_scan(dir.path, f);
    scan_files s = load_fixture_scan(dir.path);
    // The threshold is read from the record, and 0.1 here is the 10% in the expected sentences.
    s.machine["grid_detail"] = {{"max_foreign_load", 0.1}};
    // Finds a column by its name in the header. The check is a non-fatal one because a fatal
    // assertion can only stand in a function that returns void, and this returns the index.
    const auto at_column = [&](const char* name) {
      const auto column = std::find(s.runs.header.begin(), s.runs.header.end(), name);
      EXPECT_NE(column, s.runs.header.end()) << name;
      return static_cast<std::size_t>(column - s.runs.header.begin());
    };
    const std::size_t disturbed_at = at_column("disturbed"), foreign_at = at_column("foreign_load");
    for (std::size_t i = 0; i < s.runs.rows.size(); ++i) {
      csv_record fields = s.runs.rows[i].fields();
      fields[disturbed_at] = c.disturbed[i];
      fields[foreign_at] = c.foreign[i];
      s.runs.rows[i] = compact_record(fields);
    }
    const analysed_scan a = analyse_scans({s}, {});
    const page_section sec = measured_section(a);
    // The paragraph must match word for word; the looser search that follows also catches a
    // differently worded one where none is expected.
    const bool found = std::find(sec.paragraphs.begin(), sec.paragraphs.end(), c.text) !=
                       sec.paragraphs.end();
    EXPECT_EQ(found, !c.text.empty()) << ::testing::PrintToString(sec.paragraphs);
    const bool any = std::any_of(sec.paragraphs.begin(), sec.paragraphs.end(), [](const auto& p) {
      return p.find("disturbed") != std::string::npos || p.find("judge") != std::string::npos;
    });
    EXPECT_EQ(any, !c.text.empty());
    // One rule for the page's banner, the terminal's warning and summary.md.
    EXPECT_EQ(measured_busy(a.scans), c.busy);
    // The line is empty unless the scans count as busy, so its being empty must agree with
    // measured_busy.
    const std::string line = busy_warning_line(a.scans, a.labels);
    EXPECT_EQ(!line.empty(), c.busy) << line;
    // The sentence holds the counts of the one busy case in the table; another busy case would
    // need its own counts here.
    if (c.busy) {
      EXPECT_EQ(line,
                "measured while other processes kept the machine busy (2 of the 2 good runs long "
                "enough to judge were disturbed; 3 were too short): the figures may fall short "
                "of what it gives alone");
    }
  }
}

}  // namespace

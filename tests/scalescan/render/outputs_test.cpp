// The outputs of an analysed scan run as one list: what each list writes,
// that the first failure stops the rest, and that the page shows the
// charts drawn now, not those an earlier report left behind.

#include "render/report.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <csignal>
#include <vector>

#include "render/chart_files.h"
#include "render/closing_table.h"
#include "run/stop_signal.h"
#include "run_program.h"
#include "../scan_fixture.h"

namespace {

// One analysed fixture scan of two thread points.
analysed_scan fixture_analysis(const std::string& dir) {
  fixture_scan f;
  f.runs = grid_runs({"thread"}, {1, 2}, 3, 1.0);
  write_fixture_scan(dir, f);
  return analyse_scans({load_fixture_scan(dir)}, {});
}

TEST(Outputs, TheScanEndPrintsTheClosingTableAndTheReportDoesNot) {
  const gnuplot_set_to none("/nonexistent/gnuplot");
  temp_dir scan_dir, out_dir;
  const analysed_scan a = fixture_analysis(scan_dir.path);
  std::string expected_csv = csv_line(a.merged.summary.header);
  for (const auto& row : a.merged.summary.rows) expected_csv += csv_line(row);
  // The scan's end prints the table, its verdicts and last the page.
  std::string closing = closing_table(program_kind::chunkrace, a.merged.summary) + "\n";
  for (const std::string& line : scaling_lines(a)) closing += line + "\n";
  closing += "report: named/report.html\n";
  // One mode, no contrast: its verdict and, where its scaling stops, why.
  ASSERT_EQ(a.scaling.size(), 1u);
  ASSERT_EQ(a.scaling[0].modes.size(), 1u);
  const mode_scaling& m = a.scaling[0].modes[0];
  std::vector<std::string> sentences{m.verdict};
  if (!m.why.empty()) sentences.push_back(m.why);
  ASSERT_EQ(scaling_lines(a), sentences);
  const struct {
    const char* name;
    const std::vector<output_writer>& writers;
    std::string out;
  } cases[] = {
      {"scan", scan_outputs(), closing},
      {"report", report_outputs(), ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    output_place place{out_dir.path, "named", out, err, {}};
    ASSERT_TRUE(write_outputs(c.writers, a, place)) << c.name << ": " << err.str();
    EXPECT_EQ(out.str(), c.out) << c.name;
    EXPECT_EQ(read_file(out_dir.path + "/summary.csv"), expected_csv) << c.name;
    EXPECT_TRUE(file_exists(out_dir.path + "/plots/wall_time.gp")) << c.name;
    EXPECT_NE(read_file(out_dir.path + "/report.html").find("<table"), std::string::npos) << c.name;
    // The files for programs and for an issue, both times.
    for (const char* file : {"summary.json", "summary.md", "scaling.json"})
      EXPECT_TRUE(file_exists(out_dir.path + "/" + file)) << c.name << ": " << file;
  }
}

TEST(Outputs, TheFirstFailureStopsTheRest) {
  temp_dir scan_dir;
  const analysed_scan a = fixture_analysis(scan_dir.path);
  std::ostringstream out, err;
  output_place place{scan_dir.path + "/absent", "absent", out, err, {}};
  EXPECT_FALSE(write_outputs(scan_outputs(), a, place));
  EXPECT_EQ(err.str(), "scalescan: cannot write absent/summary.csv: No such file or directory\n");
  EXPECT_EQ(out.str(), "");  // no closing table after the summary failed
  EXPECT_FALSE(file_exists(scan_dir.path + "/absent"));
}

TEST(Outputs, ThePageShowsOnlyTheChartsDrawnNow) {
  const gnuplot_set_to none("/nonexistent/gnuplot");
  temp_dir scan_dir, out_dir;
  const analysed_scan a = fixture_analysis(scan_dir.path);
  // An SVG an earlier report drew into the same directory.
  write_file(out_dir.path + "/wall_time.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>left from before</text></svg>\n");
  std::ostringstream out, err;
  output_place place{out_dir.path, out_dir.path, out, err, {}};
  ASSERT_TRUE(write_outputs(report_outputs(), a, place)) << err.str();
  EXPECT_TRUE(place.drawn.empty());
  const std::string page = read_file(out_dir.path + "/report.html");
  EXPECT_EQ(page.find("left from before"), std::string::npos);
  EXPECT_NE(page.find("gnuplot was not found"), std::string::npos);
  EXPECT_NE(err.str().find("scalescan: gnuplot not found, charts skipped"), std::string::npos)
      << err.str();
}

// What the page says of the charts not shown: which failed and where to
// see why, with nothing it points at that may not be there.
TEST(Outputs, TheChartNoteNamesTheChartsNotDrawn) {
  const gnuplot_set_to some("/bin/true");
  temp_dir scan_dir;
  const analysed_scan a = fixture_analysis(scan_dir.path);
  std::ostringstream out, err;
  output_place place{scan_dir.path, scan_dir.path, out, err, {}};
  set_charts(a, place);
  std::vector<std::string> all;
  for (const chart& c : place.charts) all.push_back(c.name);
  ASSERT_EQ(all, (std::vector<std::string>{"effective_cpus", "wall_time", "work_rate",
                                           "efficiency", "memory_per_worker"}));
  const std::string why =
      "): why was said on standard error, with what gnuplot said, which plots/NAME.log keeps "
      "when it said anything. Draw one again with: cd to this directory, then gnuplot "
      "plots/NAME.gp.";
  const struct {
    const char* name;
    std::vector<std::string> drawn;
    std::string note;
  } cases[] = {
      {"all_drawn", all, ""},
      {"one_failed", {"effective_cpus", "work_rate", "efficiency", "memory_per_worker"},
       "1 of 5 charts could not be drawn (wall_time" + why},
      {"none_drawn", {},
       "5 of 5 charts could not be drawn (effective_cpus, wall_time, work_rate, efficiency, "
       "memory_per_worker" +
           why},
  };
  for (const auto& c : cases) {
    place.drawn = c.drawn;
    EXPECT_EQ(chart_note(place), c.note) << c.name;
  }
}

// A stop signal before or during the charts ends the outputs there: no
// page, no SVG of this drawing or an earlier one, nothing said (the command
// says what it left), and place.stopped set.
TEST(Outputs, AStopSignalEndsThemAtTheCharts) {
  const gnuplot_set_to some("/bin/true");
  temp_dir scan_dir, out_dir;
  const analysed_scan a = fixture_analysis(scan_dir.path);
  write_file(out_dir.path + "/wall_time.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
  std::ostringstream out, err;
  output_place place{out_dir.path, out_dir.path, out, err, {}};
  scan_stop_signal = SIGTERM;
  const bool written = write_outputs(report_outputs(), a, place);
  scan_stop_signal = 0;
  EXPECT_FALSE(written);
  EXPECT_TRUE(place.stopped);
  EXPECT_TRUE(place.drawn.empty());
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(file_exists(out_dir.path + "/summary.csv"));
  EXPECT_FALSE(file_exists(out_dir.path + "/wall_time.svg"));
  EXPECT_FALSE(file_exists(out_dir.path + "/report.html"));
}

}  // namespace

namespace {

enum class kind { file, dir, link_to_outside };

// What --force removes of an earlier report: its own files only, links as
// links, never what they point to, and never a user's other files.
TEST(Outputs, RemovingAnEarlierReportTakesOnlyItsOwnFiles) {
  temp_dir dir, outside;
  write_file(outside.path + "/precious.svg", "<svg>precious</svg>");
  ASSERT_EQ(mkdir((outside.path + "/plots").c_str(), 0755), 0);
  write_file(outside.path + "/plots/wall_time.gp", "precious script");
  const struct {
    const char* name;
    kind what;
    bool stays;
  } cases[] = {
      {"report.html", kind::file, false},
      {"summary.csv", kind::file, false},
      {"report.html.tmp", kind::file, false},
      {"summary.csv.tmp.99999.3", kind::file, false},
      {"wall_time.svg", kind::file, false},
      {"creation_rate.svg", kind::file, false},
      {"work_rate.svg", kind::link_to_outside, false},  // the link goes, its target stays
      {"efficiency.svg", kind::dir, true},               // a directory of that name: not ours
      {"plots", kind::dir, false},                       // emptied of ours, then removed
      {"plots/wall_time.gp", kind::file, false},
      {"plots/wall_time.dat", kind::file, false},
      {"plots/threads_created.log", kind::file, false},
      {"plots/memory_per_worker.gp", kind::link_to_outside, false},
      {"notes.txt", kind::file, true},
      {"report.html.bak", kind::file, true},
      {"other.svg", kind::file, true},
      {"scan.lock", kind::file, true},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path + "/" + c.name;
    switch (c.what) {
      case kind::file: write_file(path, "earlier"); break;
      case kind::dir: ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << c.name; break;
      case kind::link_to_outside:
        ASSERT_EQ(symlink((outside.path + "/precious.svg").c_str(), path.c_str()), 0) << c.name;
        break;
    }
  }
  EXPECT_EQ(remove_report_files(dir.path), "");
  for (const auto& c : cases) {
    struct stat st{};
    EXPECT_EQ(lstat((dir.path + "/" + c.name).c_str(), &st) == 0, c.stays) << c.name;
  }
  EXPECT_EQ(read_file(outside.path + "/precious.svg"), "<svg>precious</svg>");
  EXPECT_EQ(read_file(outside.path + "/plots/wall_time.gp"), "precious script");

  // A file of the user's in plots/ keeps plots/; a link named plots is
  // removed as a link.
  ASSERT_EQ(mkdir((dir.path + "/plots").c_str(), 0755), 0);
  write_file(dir.path + "/plots/mine.txt", "mine");
  write_file(dir.path + "/plots/wall_time.gp", "earlier");
  EXPECT_EQ(remove_report_files(dir.path), "");
  EXPECT_EQ(read_file(dir.path + "/plots/mine.txt"), "mine");
  EXPECT_FALSE(file_exists(dir.path + "/plots/wall_time.gp"));
  temp_dir other;
  ASSERT_EQ(symlink((outside.path + "/plots").c_str(), (other.path + "/plots").c_str()), 0);
  EXPECT_EQ(remove_report_files(other.path), "");
  struct stat st{};
  EXPECT_NE(lstat((other.path + "/plots").c_str(), &st), 0);
  EXPECT_EQ(read_file(outside.path + "/plots/wall_time.gp"), "precious script");
}

}  // namespace

// The answer at the top of the report page as a reader sees it in headless
// chromium, at laptop and at phone width: the page is made by the report's
// own writers (charts drawn by the real gnuplot) from scans whose runs
// follow a scaling law, analysed with the scaling model's functions.

#include "analyze/analysed_scan.h"
#include "analyze/point_stops.h"
#include "render/report.h"

#include "browser.h"
#include "page_layout.h"
#include "run_program.h"
#include "scaling_fixture.h"
#include "scan_fixture.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A scan as a busy machine leaves it: its start loaded, and every point
// stopped at --max-repeat still imprecise, so that the page has a long list
// of them and provisional verdicts.
void make_busy_and_imprecise(scan_files& s) {
  s.machine["before"]["load_average"] = {{"1min", 14.0}};
  nlohmann::json points = nlohmann::json::array();
  for (const auto& row : s.summary.rows)
    points.push_back({{"mode", csv_value(s.summary, row, "mode")},
                      {"workers", std::stoi(csv_value(s.summary, row, "workers"))},
                      {"runs", 30},
                      {"stopped", "max-repeat"},
                      {"half_width_pct", 4.25}});
  s.machine["rounds"] = {{"max_repeat", 30}, {"points", points}};
}

// The page of the scans, written by the report's writers into dir/out.
std::string write_page(const temp_dir& dir, const std::vector<fixture_scan>& fixtures,
                       bool busy = false) {
  analysed_scan a = analysed_with_model_scaling(dir.path, fixtures);
  if (busy) {
    // The records changed as the scan's end reads them: the verdicts that
    // rest on the imprecise points made provisional.
    for (std::size_t i = 0; i < a.scans.size(); ++i) {
      make_busy_and_imprecise(a.scans[i]);
      if (i < a.scaling.size()) mark_provisional(a.scaling[i], recorded_stops(a.scans[i].machine));
    }
  }
  const std::string out = dir.path + "/out";
  std::filesystem::create_directories(out);
  std::ostringstream text, err;
  output_place place{out, out, text, err, {}};
  EXPECT_TRUE(write_outputs(report_outputs(), a, place)) << err.str();
  EXPECT_EQ(err.str(), "");
  return out + "/report.html";
}

fixture_scan law_fixture(const std::string& tag, double usable, const std::vector<long>& workers) {
  fixture_scan f;
  f.tag = tag;
  f.usable_cpus = usable;
  for (const char* mode : {"thread", "process"})
    for (const auto& r : law_runs(mode, workers, 4000, 2e8, usable, 0.03, 0.002, 6, 0.04))
      f.runs.push_back(r);
  return f;
}

fixture_scan tree_fixture() {
  fixture_scan f;
  f.program = "treefan";
  for (long depth : {2, 4, 8})
    for (int i = 0; i < 3; ++i) {
      fixture_run r;
      r.branch = 2;
      r.depth = depth;
      r.wall_s = 0.01 * static_cast<double>(depth);
      if (depth == 8) {  // as a scan records it: repeat 1 meets the limit, the rest skipped
        r.status = i == 0 ? "limit" : "skipped";
        r.reason = i == 0 ? "count below estimate" : "limit met in repeat 1";
        if (i == 0) r.created = 300;
        r.limit = "pid_max is 600, 290 in use before the run, which needs 512";
      }
      f.runs.push_back(r);
    }
  return f;
}

TEST(AnswerInBrowser, FirstAtEveryWidthWithItsChartAndNothingOverflowing) {
  const auto chromium = find_chromium();
  if (!chromium) GTEST_SKIP() << "chromium not found (Debian: chromium)";
  if (!find_tool("gnuplot")) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  const struct {
    const char* name;
    std::vector<fixture_scan> scans;
    std::vector<std::string> plots;  // legend entries the answer's chart must have
    int laws;                        // fitted law curves among its plots
    int answer_figures;
    bool busy = false;               // measured busy, every point imprecise
  } cases[] = {
      {"one scan, both modes", {law_fixture("", 15, {1, 2, 4, 8, 16, 32})},
       {"thread", "thread: law", "process", "process: law", "ideal: min(W, 15)"}, 2, 1},
      {"busy, every point imprecise", {law_fixture("", 15, {1, 2, 3, 4, 6, 8, 12, 16, 24, 32})},
       {"thread", "process"}, 2, 1, true},
      // With several scans the curves go unnamed, to keep the legend short;
      // the law needs four worker counts up to the usable CPUs, which only
      // the eight-CPU scan has.
      {"two scans", {law_fixture("four", 4, {1, 2, 4, 8}), law_fixture("eight", 8, {1, 2, 4, 8})},
       {"four: thread", "four: process", "eight: thread", "eight: process",
        "four: ideal, 4", "eight: ideal, 8"},
       2, 1},
      {"no one-worker baseline", {law_fixture("", 8, {2, 4, 8})}, {}, 0, 0},
      {"treefan", {tree_fixture()}, {}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string page = read_file(write_page(dir, c.scans, c.busy));
    ASSERT_NE(page.find("</html>"), std::string::npos);
    for (int width : {1366, 412}) {
      SCOPED_TRACE(width);
      std::string problem;
      const auto l = measure_layout(*chromium, page, width, dir.path, &problem);
      ASSERT_TRUE(l) << problem;
      EXPECT_EQ(l->width, width);
      EXPECT_EQ(l->first, "answer");
      EXPECT_EQ(l->overflow, 0);
      EXPECT_EQ(l->answer_figures, c.answer_figures);
      // Chart text at least as large as the smallest caption, at both widths.
      EXPECT_GE(l->chart_text, l->caption_text)
          << "chart text " << l->chart_text << " px, captions " << l->caption_text << " px";
      for (const std::string& p : c.plots)
        EXPECT_GE(plot_points(l->plots, p), 2) << p << ": " << l->plots;
      EXPECT_EQ(l->law_curves, c.laws) << l->plots;
      // The first line that answers is within the first screen, and the
      // list of imprecise points is not (it qualifies the answer below).
      EXPECT_GT(l->answer_bottom, 0);
      EXPECT_LE(l->answer_bottom, 900) << l->first_screen;
      EXPECT_EQ(l->first_screen.find("Stayed imprecise"), std::string::npos) << l->first_screen;
      if (c.busy) {
        EXPECT_NE(l->first_screen.find("|threads: scales to "), std::string::npos) << l->first_screen;
        EXPECT_NE(l->first_screen.find("|Measured while other processes kept the machine busy"),
                  std::string::npos)
            << l->first_screen;
        EXPECT_NE(page.find("Stayed imprecise:</strong> thread workers=1 "), std::string::npos);
      }
    }
  }
}

}  // namespace

// The answer at the top of the report page as a reader sees it in headless
// chromium, at laptop and at phone width: the page is made by the report's
// own writers (charts drawn by the real gnuplot) from scans whose runs
// follow a scaling law, analysed with the scaling model's functions.

#include "analyze/analysed_scan.h"
#include "render/report.h"

#include "browser.h"
#include "run_program.h"
#include "scaling_fixture.h"
#include "scan_fixture.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A value written by the measuring script: data-NAME="..." on <body>.
std::string body_data(const std::string& dom, const std::string& name) {
  const std::string key = "data-" + name + "=\"";
  const std::size_t at = dom.find(key);
  if (at == std::string::npos) return "";
  const std::size_t end = dom.find('"', at + key.size());
  return dom.substr(at + key.size(), end - at - key.size());
}

// What the script measures in the framed page once it is laid out, written
// on the outer page's <body>: the frame's width; the first section's id;
// how far the page reaches past the frame (scrollWidth - innerWidth); the
// smallest text of any chart as drawn (its font size times the SVG's scale)
// and the smallest caption; and, for the chart of the answer, the legend
// entry of each of its plots ("?" for none) with the points its line goes
// through and whether it is dashed, as "entry=points;" or
// "entry=points dashed;".
const char* const probe =
    "const d = frame.document, b = document.body;"
    "b.dataset.inner = String(frame.innerWidth);"
    "b.dataset.first = d.querySelector('main > section').id;"
    "b.dataset.overflow = String(d.scrollingElement.scrollWidth - frame.innerWidth);"
    "let chart = Infinity;"
    "for (const svg of d.querySelectorAll('figure svg')) {"
    "  const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;"
    "  for (const t of svg.querySelectorAll('text'))"
    "    if (t.textContent.trim())"
    "      chart = Math.min(chart, parseFloat(frame.getComputedStyle(t).fontSize) * scale);"
    "}"
    "b.dataset.chart = String(chart);"
    "let caption = Infinity;"
    "for (const c of d.querySelectorAll('figcaption, caption'))"
    "  caption = Math.min(caption, parseFloat(frame.getComputedStyle(c).fontSize));"
    "b.dataset.caption = String(caption);"
    "let plots = '';"
    "for (const g of d.querySelectorAll('#answer figure g[id*=\"gnuplot_plot_\"]')) {"
    "  const text = g.querySelector('text'); const paths = g.querySelectorAll('path');"
    "  const p = paths.length ? paths[paths.length - 1].getAttribute('d') : '';"
    "  const dashed = paths.length && paths[paths.length - 1].getAttribute('stroke-dasharray');"
    "  plots += (text ? text.textContent : '?') + '=' + (p.match(/[ML]/g) || []).length +"
    "           (dashed ? ' dashed' : '') + ';';"
    "}"
    "b.dataset.plots = plots;"
    "b.dataset.answerFigures = String(d.querySelectorAll('#answer figure svg').length);";

// The page of the scans, written by the report's writers into dir/out.
std::string write_page(const temp_dir& dir, const std::vector<fixture_scan>& fixtures) {
  std::vector<scan_files> scans;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const std::string d = dir.path + "/scan" + std::to_string(i);
    fixture_scan f = fixtures[i];
    f.scan_id = "20260101T000000Z-" + std::to_string(i + 1);
    write_fixture_scan(d, f);
    scans.push_back(load_fixture_scan(d));
  }
  analysed_scan a = analyse_scans(scans, {});
  for (const auto& s : a.scans) a.scaling.push_back(model_scaling(s));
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

// The number of points of the plot whose legend entry is `entry`, -1 when
// there is none.
int plot_points(const std::string& plots, const std::string& entry) {
  const std::size_t at = (";" + plots).find(";" + entry + "=");
  if (at == std::string::npos) return -1;
  return std::stoi(plots.substr(at + entry.size() + 1));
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
  } cases[] = {
      {"one scan, both modes", {law_fixture("", 15, {1, 2, 4, 8, 16, 32})},
       {"threads", "threads: law", "processes", "processes: law", "ideal: min(W, 15)"}, 2, 1},
      // With several scans the curves go unnamed, to keep the legend short.
      {"two scans", {law_fixture("four", 4, {1, 2, 4, 8}), law_fixture("eight", 8, {1, 2, 4, 8})},
       {"four: threads", "four: processes", "eight: threads", "eight: processes",
        "four: ideal, 4", "eight: ideal, 8"},
       4, 1},
      {"no one-worker baseline", {law_fixture("", 8, {2, 4, 8})}, {}, 0, 0},
      {"treefan", {tree_fixture()}, {}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string page = read_file(write_page(dir, c.scans));
    ASSERT_NE(page.find("</html>"), std::string::npos);
    for (int width : {1366, 412}) {
      SCOPED_TRACE(width);
      const std::string framed = dir.path + "/framed.html";
      write_file(framed, framed_page(page, width, 900, probe));
      const browser_render dom = dump_dom_at(*chromium, framed, std::max(width, narrowest_window), 900);
      ASSERT_TRUE(dom.ok) << dom.problem << "\n" << dom.log;
      EXPECT_TRUE(console_lines(dom.log).empty()) << dom.log;
      EXPECT_EQ(body_data(dom.dom, "inner"), std::to_string(width));
      EXPECT_EQ(body_data(dom.dom, "first"), "answer");
      EXPECT_EQ(body_data(dom.dom, "overflow"), "0");
      EXPECT_EQ(body_data(dom.dom, "answer-figures"), std::to_string(c.answer_figures));
      // Chart text at least as large as the smallest caption, at both widths.
      const double chart = std::stod(body_data(dom.dom, "chart"));
      const double caption = std::stod(body_data(dom.dom, "caption"));
      EXPECT_GE(chart, caption) << "chart text " << chart << " px, captions " << caption << " px";
      const std::string plots = body_data(dom.dom, "plots");
      for (const std::string& p : c.plots) EXPECT_GE(plot_points(plots, p), 2) << p << ": " << plots;
      // The fitted laws are fine dashed curves: 50 points (and the two of
      // the legend's sample when named).
      int laws = 0;
      std::istringstream entries(plots);
      for (std::string e; std::getline(entries, e, ';');) {
        const std::size_t eq = e.rfind('=');
        if (eq == std::string::npos || e.find(" dashed", eq) == std::string::npos) continue;
        const int points = std::stoi(e.substr(eq + 1));
        if (points == (e.rfind("?=", 0) == 0 ? 50 : 52)) ++laws;
      }
      EXPECT_EQ(laws, c.laws) << plots;
    }
  }
}

}  // namespace

// The report page as a reader sees it: built with real gnuplot charts,
// loaded in headless chromium, checked in its DOM and its screenshot.

#include "render/html.h"
#include "render/plot.h"

#include "browser.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes a report the whole way from chart data to pixels: gnuplot draws the charts to SVG files,
// render_page puts them into HTML, and chromium opens the written file twice, once for its DOM and
// once for a screenshot. The DOM checks show that text, numbers and charts arrived, the pixel
// counts that something was painted. The second test sends an empty page through the same
// screenshot and counting steps, which pins down what a blank result looks like. Both tests skip
// when a program they need is not found.
TEST(PageBrowser, ChartsAndTablesRenderWithoutErrors) {
  const auto chromium = find_chromium();
  // GTEST_SKIP returns from the test body, so chromium is set wherever it is dereferenced below.
  if (!chromium) GTEST_SKIP() << "chromium not found (Debian: chromium)";
  const auto gnuplot = find_gnuplot();
  if (!gnuplot) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  temp_dir dir;

  chart wall;
  wall.name = "wall_vs_workers";
  // The ampersand and angle brackets are there to be escaped: the figure is searched below for
  // this title in its escaped form.
  wall.title = "wall time & <workers>";
  wall.x_label = "workers";
  wall.y_label = "wall time (s)";
  wall.log_x = true;
  wall.x_mark = 4;
  wall.x_mark_title = "usable CPUs: 4";
  wall.series = {{"thread", series_style::whiskers, 0, {{1, 1.0, 0.9, 1.1}, {2, 0.52, 0.5, 0.6}, {4, 0.27, 0.25, 0.3}}},
                 {"process", series_style::whiskers, 1, {{1, 1.1, 1.0, 1.2}, {2, 0.58, 0.55, 0.6}, {4, 0.31, 0.3, 0.33}}}};
  // The copy keeps the log x axis, the x label and the mark at 4 workers; name, title, y label and
  // series are replaced.
  chart eff = wall;
  eff.name = "efficiency";
  eff.title = "parallel efficiency";
  eff.y_label = "efficiency";
  eff.series = {{"thread", series_style::lines, 0, {{1, 1, 0, 0}, {2, 0.96, 0, 0}, {4, 0.92, 0, 0}}},
                {"ideal", series_style::dashed, 2, {{1, 1, 0, 0}, {4, 1, 0, 0}}}};
  std::string problem;
  for (const chart* c : {&wall, &eff}) {
    // Both SVG files must be written before the page is built, because read_file takes them in
    // below.
    ASSERT_EQ(draw_chart(dir.path, *c, gnuplot, &problem), chart_outcome::drawn) << problem;
  }

  report_page page;
  page.title = "scalescan report";
  page_section summary;
  summary.id = "summary";
  summary.heading = "Summary";
  html_table t;
  t.header = {"mode", "workers", "median wall_s"};
  t.rows = {{{"thread"}, {"1", true}, {"1.000231", true}},
            {{"process"}, {"4", true}, {"0.310987", true}}};
  summary.tables.push_back(t);
  page_section charts;
  charts.id = "charts";
  charts.heading = "Charts";
  charts.charts = {{wall.name, "wall", read_file(dir.path + "/wall_vs_workers.svg")},
                   {eff.name, "efficiency", read_file(dir.path + "/efficiency.svg")}};
  page.sections = {summary, charts};
  const std::string html_path = dir.path + "/report.html";
  write_file(html_path, render_page(page));

  const browser_render dom = dump_dom(*chromium, html_path);
  ASSERT_TRUE(dom.ok) << dom.problem << "\n" << dom.log;
  EXPECT_TRUE(console_lines(dom.log).empty()) << dom.log;
  EXPECT_NE(dom.dom.find("<h1>scalescan report</h1>"), std::string::npos);
  for (const char* value : {"<td class=\"num\">1.000231</td>", "<td class=\"num\">0.310987</td>",
                            "<td>process</td>"}) {
    EXPECT_NE(dom.dom.find(value), std::string::npos) << value;
  }
  // The chart's name turns into the figure's id with dashes for underscores: wall_vs_workers is
  // found as chart-wall-vs-workers.
  const std::string wall_fig = element_by_id(dom.dom, "figure", "chart-wall-vs-workers");
  const std::string eff_fig = element_by_id(dom.dom, "figure", "chart-efficiency");
  ASSERT_NE(wall_fig.find("<svg"), std::string::npos);
  ASSERT_NE(eff_fig.find("<svg"), std::string::npos);
  for (const char* series : {">thread<", ">process<", ">usable CPUs: 4<", ">wall time &amp; &lt;workers&gt;<"}) {
    EXPECT_NE(wall_fig.find(series), std::string::npos) << series;
  }
  EXPECT_NE(eff_fig.find(">ideal<"), std::string::npos);
  // Only the wall chart has a process series, so a match here would mean that the text searched is
  // not the efficiency figure alone.
  EXPECT_EQ(eff_fig.find(">process<"), std::string::npos);

  const std::string png = dir.path + "/page.png";
  // No size is passed, so the 1280 by 900 checked below is the default of screenshot.
  const browser_render shot = screenshot(*chromium, html_path, png);
  ASSERT_TRUE(shot.ok) << shot.problem << "\n" << shot.log;
  std::string why;
  const auto image = read_png(png, &why);
  ASSERT_TRUE(image) << why;
  EXPECT_EQ(image->width, 1280);
  EXPECT_EQ(image->height, 900);
  const pixel_counts counts = count_pixels(*image);
  // At least some 2 percent of the page must be painted; a blank page gives 0 here and a single
  // colour below.
  EXPECT_GT(counts.non_white, counts.total / 50);
  EXPECT_GT(counts.distinct_colours, 32);
}

TEST(PageBrowser, BlankPageScreenshotCountsAsBlank) {
  const auto chromium = find_chromium();
  if (!chromium) GTEST_SKIP() << "chromium not found (Debian: chromium)";
  temp_dir dir;
  const std::string html_path = dir.path + "/blank.html";
  write_file(html_path, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>b</title>"
                        "<style>body{margin:0;background:#fff}</style></head><body></body></html>");
  const std::string png = dir.path + "/blank.png";
  const browser_render shot = screenshot(*chromium, html_path, png, 640, 400);
  ASSERT_TRUE(shot.ok) << shot.problem;
  std::string why;
  const auto image = read_png(png, &why);
  ASSERT_TRUE(image) << why;
  EXPECT_EQ(image->width, 640);
  const pixel_counts counts = count_pixels(*image);
  EXPECT_EQ(counts.non_white, 0);
  EXPECT_EQ(counts.distinct_colours, 1);
}

}  // namespace

// The report.html of a small real scan as a reader sees it in headless
// chromium: loads without errors, holds the summary's values and every
// chart with its series, is not blank, does not overflow at laptop width,
// and prints to A4.

#include "browser.h"
#include "page_layout.h"
#include "scan_fixture.h"
#include "run_program.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// A copy of the page (in dir) with a script that measures the layout once
// loaded and writes it on <body>: data-page (how far the page overflows
// sideways), data-tables (tables that scroll inside their box), data-svgs
// (charts reaching past the window), data-figures (charts). "" when the
// page has no </body>.
std::string measured_copy(const std::string& page_path, const std::string& dir) {
  std::string page = read_file(page_path);
  const std::string probe =
      "<script>addEventListener('load', () => {"
      "const d = document.documentElement, b = document.body;"
      "b.dataset.page = String(d.scrollWidth - d.clientWidth);"
      "b.dataset.tables = String([...document.querySelectorAll('.table-wrap')]"
      ".filter(t => t.scrollWidth > t.clientWidth + 1).length);"
      "b.dataset.svgs = String([...document.querySelectorAll('figure svg')]"
      ".filter(s => s.getBoundingClientRect().right > d.clientWidth + 1).length);"
      "b.dataset.figures = String(document.querySelectorAll('figure svg').length);"
      "});</script>";
  const std::size_t end = page.rfind("</body>");
  if (end == std::string::npos) return "";
  page.insert(end, probe);
  const std::string copy = dir + "/measured.html";
  write_file(copy, page);
  return copy;
}

class ReportInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chromium_ = find_chromium();
    if (!chromium_ || !find_tool("gnuplot")) return;
    dir_ = new temp_dir;
    program_options o;
    o.cwd = dir_->path;
    o.timeout_s = 300;
    scan_ = run_program({SCALESCAN_BIN, "chunkrace", "--chunkrace", CHUNKRACE_BIN, "--workers",
                         "1,2,4", "--digits", "400", "--repeat", "6", "--warmup", "0",
                         "--progress", "never", "--tag", "browser check", "--out", "scan"},
                        o);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!chromium_) GTEST_SKIP() << "chromium not found (Debian: chromium)";
    if (!find_tool("gnuplot")) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
    ASSERT_TRUE(scan_.exited);
    ASSERT_EQ(scan_.exit_status, 0) << scan_.err;
  }
  static std::string scan_dir() { return dir_->path + "/scan"; }

  static inline std::optional<std::string> chromium_;
  static inline temp_dir* dir_ = nullptr;
  static inline program_result scan_;
};

TEST_F(ReportInBrowser, TablesAndChartsAreInTheLoadedPage) {
  const browser_render dom = dump_dom(*chromium_, scan_dir() + "/report.html");
  ASSERT_TRUE(dom.ok) << dom.problem << "\n" << dom.log;
  EXPECT_TRUE(console_lines(dom.log).empty()) << dom.log;
  EXPECT_NE(dom.dom.find("<h1>scalescan: chunkrace on "), std::string::npos);

  // Every median wall time of summary.csv is a cell of the summary table.
  const auto summary = split_lines(read_file(scan_dir() + "/summary.csv"));
  ASSERT_EQ(summary.size(), 7u);  // 2 modes x 3 worker counts
  const auto header = split_csv(summary[0]);
  std::size_t wall_col = 0;
  while (wall_col < header.size() && header[wall_col] != "wall_s_median") ++wall_col;
  ASSERT_LT(wall_col, header.size());
  const std::string table = element_by_id(dom.dom, "section", "summary");
  EXPECT_NE(table.find("<th scope=\"col\">95% CI</th>"), std::string::npos);
  for (std::size_t i = 1; i < summary.size(); ++i) {
    const std::string value = split_csv(summary[i])[wall_col];
    EXPECT_NE(table.find("<td class=\"num\">" + value + "</td>"), std::string::npos) << value;
  }
  const struct {
    const char* id;
    std::vector<std::string> series;
  } charts[] = {
      // Three worker counts: too few for the scaling law, so no curve.
      {"chart-effective-cpus", {">thread<", ">process<", ">ideal: min(W, "}},
      {"chart-wall-time",
       {">thread<", ">process<", ">ideal, thread<", ">workers (threads or processes)<"}},
      {"chart-work-rate", {">thread<", ">ideal, thread<", ">ideal, process<"}},
      {"chart-efficiency", {">thread<", ">process<", ">machine efficiency<"}},
      {"chart-memory-per-worker", {">thread<", ">process<", ">PSS per worker (kB), bars: min to max<"}},
  };
  for (const auto& c : charts) {
    const std::string fig = element_by_id(dom.dom, "figure", c.id);
    ASSERT_NE(fig.find("<svg"), std::string::npos) << c.id;
    for (const auto& s : c.series) EXPECT_NE(fig.find(s), std::string::npos) << c.id << " " << s;
    EXPECT_NE(fig.find("tag browser check, host "), std::string::npos) << c.id;
  }
  EXPECT_NE(element_by_id(dom.dom, "section", "failures").find("No run failed."), std::string::npos);
  EXPECT_NE(element_by_id(dom.dom, "section", "machine").find("RLIMIT_NPROC"), std::string::npos);

  // The answer comes first: its verdicts, its table and the effective CPUs
  // chart, which the other charts do not repeat.
  const std::size_t main_at = dom.dom.find("<main>");
  ASSERT_NE(main_at, std::string::npos);
  EXPECT_EQ(dom.dom.find("<section", main_at), dom.dom.find("<section id=\"answer\""));
  const std::string answer = element_by_id(dom.dom, "section", "answer");
  EXPECT_NE(answer.find("<h2>How this machine scales</h2>"), std::string::npos);
  EXPECT_NE(answer.find("<strong>threads:</strong> scaling "), std::string::npos) << answer;
  EXPECT_NE(answer.find("<strong>processes:</strong> scaling "), std::string::npos);
  EXPECT_NE(answer.find("no scaling law fitted"), std::string::npos);
  EXPECT_EQ(element_by_id(dom.dom, "figure", "chart-effective-cpus").find(": law<"),
            std::string::npos);
  EXPECT_NE(answer.find("<strong>Threads against processes (median wall time):</strong>"),
            std::string::npos);
  EXPECT_NE(answer.find("<th scope=\"col\">machine efficiency</th>"), std::string::npos);
  EXPECT_NE(answer.find("<figure id=\"chart-effective-cpus\">"), std::string::npos);
  EXPECT_EQ(element_by_id(dom.dom, "section", "charts").find("chart-effective-cpus"),
            std::string::npos);
  EXPECT_NE(element_by_id(dom.dom, "section", "measured").find("The command line, as "
                                                              "machine.json records it:"),
            std::string::npos);
}

TEST_F(ReportInBrowser, ScreenshotShowsThePage) {
  const std::string png = dir_->path + "/page.png";
  const browser_render shot = screenshot(*chromium_, scan_dir() + "/report.html", png, 1366, 2400);
  ASSERT_TRUE(shot.ok) << shot.problem << "\n" << shot.log;
  std::string why;
  const auto image = read_png(png, &why);
  ASSERT_TRUE(image) << why;
  EXPECT_EQ(image->width, 1366);
  const pixel_counts counts = count_pixels(*image);
  EXPECT_GT(counts.non_white, counts.total / 50);
  EXPECT_GT(counts.distinct_colours, 32);  // text, table shading and chart colours
}

TEST_F(ReportInBrowser, NothingOverflowsSidewaysAtLaptopWidths) {
  const std::string copy = measured_copy(scan_dir() + "/report.html", dir_->path);
  ASSERT_FALSE(copy.empty());
  // Six runs a point give the summary its widest form, with the interval
  // of the median. At laptop widths every table fits; narrower, a table
  // may scroll inside its box, but the page itself never does.
  for (int width : {1366, 1280, 1024}) {
    const browser_render dom = dump_dom_at(*chromium_, copy, width, 800);
    ASSERT_TRUE(dom.ok) << dom.problem << "\n" << dom.log;
    EXPECT_EQ(body_data(dom.dom, "page"), "0") << width;
    if (width >= 1280) {
      EXPECT_EQ(body_data(dom.dom, "tables"), "0") << width;
    }
    EXPECT_EQ(body_data(dom.dom, "svgs"), "0") << width;
    EXPECT_EQ(body_data(dom.dom, "figures"), "5") << width;
  }
}

// At laptop and at phone width the answer heads the page, its chart holds
// the ideal and each mode's points (no law: three worker counts are too few
// to fit it), the chart text is as large as the captions, and nothing
// reaches past the window. The phone's page is a
// picture with something on it.
TEST_F(ReportInBrowser, TheAnswerLeadsAtLaptopAndPhoneWidths) {
  const std::string page = read_file(scan_dir() + "/report.html");
  for (int width : {1366, 412}) {
    SCOPED_TRACE(width);
    std::string problem;
    const auto l = measure_layout(*chromium_, page, width, dir_->path, &problem);
    ASSERT_TRUE(l) << problem;
    EXPECT_EQ(l->width, width);
    EXPECT_EQ(l->first, "answer");
    EXPECT_EQ(l->overflow, 0);
    EXPECT_EQ(l->answer_figures, 1);
    EXPECT_GE(l->chart_text, l->caption_text)
        << "chart text " << l->chart_text << " px, captions " << l->caption_text << " px";
    for (const char* p : {"thread", "process"})
      EXPECT_GE(plot_points(l->plots, p), 2) << p << ": " << l->plots;
    EXPECT_NE(l->plots.find(";ideal: min(W, "), std::string::npos) << l->plots;
    EXPECT_EQ(l->law_curves, 0) << l->plots;
  }
  const std::string framed = dir_->path + "/phone.html";
  write_file(framed, framed_page(page, 412, 900, ""));
  const std::string png = dir_->path + "/phone.png";
  const browser_render shot = screenshot(*chromium_, framed, png, 412, 900);
  ASSERT_TRUE(shot.ok) << shot.problem << "\n" << shot.log;
  std::string why;
  const auto image = read_png(png, &why);
  ASSERT_TRUE(image) << why;
  EXPECT_EQ(image->width, 412);
  const pixel_counts counts = count_pixels(*image);
  EXPECT_GT(counts.non_white, counts.total / 50);
  EXPECT_GT(counts.distinct_colours, 32);  // text and the chart's colours
}

TEST_F(ReportInBrowser, PrintsOnA4) {
  const std::string pdf = dir_->path + "/report.pdf";
  const browser_render r = print_pdf(*chromium_, scan_dir() + "/report.html", pdf);
  ASSERT_TRUE(r.ok) << r.problem << "\n" << r.log;
  const std::string bytes = read_file(pdf);
  ASSERT_EQ(bytes.rfind("%PDF-", 0), 0u);
  // Every page's MediaBox is A4: 210 x 297 mm = 595.3 x 841.9 points.
  int pages = 0;
  for (std::size_t at = 0; (at = bytes.find("/MediaBox [", at)) != std::string::npos; ++at) {
    double x0 = -1, y0 = -1, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(bytes.c_str() + at, "/MediaBox [%lf %lf %lf %lf]", &x0, &y0, &w, &h), 4);
    EXPECT_NEAR(w, 595.3, 2.0);
    EXPECT_NEAR(h, 841.9, 2.0);
    ++pages;
  }
  EXPECT_GE(pages, 2);  // tables and four charts do not fit one page
}

}  // namespace

namespace {

TEST(ReportPagesInBrowser, TreefanScanShowsItsTwoCharts) {
  const auto chromium = find_chromium();
  if (!chromium) GTEST_SKIP() << "chromium not found (Debian: chromium)";
  if (!find_tool("gnuplot")) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  temp_dir dir;
  program_options o;
  o.cwd = dir.path;
  o.timeout_s = 300;
  const program_result scan =
      run_program({SCALESCAN_BIN, "treefan", "--treefan", TREEFAN_BIN, "--branch", "2,3",
                   "--depths", "1..4", "--repeat", "2", "--warmup", "0", "--progress", "never",
                   "--out", "tree"},
                  o);
  ASSERT_EQ(scan.exit_status, 0) << scan.err;
  const browser_render dom = dump_dom(*chromium, dir.path + "/tree/report.html");
  ASSERT_TRUE(dom.ok) << dom.problem << "\n" << dom.log;
  EXPECT_TRUE(console_lines(dom.log).empty()) << dom.log;
  const std::string created = element_by_id(dom.dom, "figure", "chart-threads-created");
  const std::string rate = element_by_id(dom.dom, "figure", "chart-creation-rate");
  for (const char* s : {">branch 2<", ">branch 3<", ">created = estimate<",
                        ">estimated threads of the tree<"})
    EXPECT_NE(created.find(s), std::string::npos) << s;
  for (const char* s : {">branch 2<", ">branch 3<", ">creation rate (threads/s)<"})
    EXPECT_NE(rate.find(s), std::string::npos) << s;
  // The branch-3 tree of depth 4 has 121 threads: a cell of the summary table.
  EXPECT_NE(element_by_id(dom.dom, "section", "summary").find("<td class=\"num\">121</td>"),
            std::string::npos);
}

}  // namespace

namespace {

TEST(ReportPagesInBrowser, MergedReportShowsEveryScanAndTheLeftOutPoints) {
  const auto chromium = find_chromium();
  if (!chromium) GTEST_SKIP() << "chromium not found (Debian: chromium)";
  if (!find_tool("gnuplot")) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  temp_dir dir;
  fixture_scan a, b;
  a.tag = "kernel 6.1";
  b.tag = "kernel 6.6";
  b.scan_id = "20260101T000000Z-2";
  for (const char* mode : {"thread", "process"}) {
    for (long w : {1, 2, 4})
      for (const auto& r : spread_runs(mode, w, 1.0 / static_cast<double>(w), 6, 0.05))
        a.runs.push_back(r);
    for (long w : {1, 2, 4, 8})
      for (const auto& r : spread_runs(mode, w, 0.8 / static_cast<double>(w), 6, 0.05))
        b.runs.push_back(r);
  }
  write_fixture_scan(dir.path + "/a", a);
  write_fixture_scan(dir.path + "/b", b);
  program_options o;
  o.cwd = dir.path;
  const program_result r = run_program({SCALESCAN_BIN, "report", "a", "b", "--out", "both"}, o);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const browser_render dom = dump_dom(*chromium, dir.path + "/both/report.html");
  ASSERT_TRUE(dom.ok) << dom.problem << "\n" << dom.log;
  EXPECT_TRUE(console_lines(dom.log).empty()) << dom.log;
  for (const char* id : {"chart-effective-cpus", "chart-wall-time", "chart-work-rate",
                         "chart-efficiency", "chart-memory-per-worker"}) {
    const std::string fig = element_by_id(dom.dom, "figure", id);
    for (const char* s : {">kernel 6.1: thread<", ">kernel 6.1: process<", ">kernel 6.6: thread<",
                          ">kernel 6.6: process<"})
      EXPECT_NE(fig.find(s), std::string::npos) << id << " " << s;
  }
  const std::string left = element_by_id(dom.dom, "section", "left-out");
  EXPECT_NE(left.find("<td>thread, 8 workers, 4000 digits, chunk 500: only in kernel 6.6</td>"),
            std::string::npos)
      << left;
  EXPECT_NE(left.find("<td>process, 8 workers, 4000 digits, chunk 500: only in kernel 6.6</td>"),
            std::string::npos);
  const std::string scans = element_by_id(dom.dom, "section", "scans");
  EXPECT_NE(scans.find("<td>kernel 6.1</td>"), std::string::npos);
  EXPECT_NE(scans.find("<td>kernel 6.6</td>"), std::string::npos);
  // The summary table: 3 shared points x 2 modes x 2 scans.
  const std::string summary = element_by_id(dom.dom, "section", "summary");
  std::size_t rows = 0;
  for (std::size_t at = 0; (at = summary.find("<tr>", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 1u + 12u);  // the header row and the data rows
  EXPECT_NE(summary.find("95% CI"), std::string::npos);  // six runs: the widest table

  // With a scan column too, the tables fit at laptop widths.
  const std::string copy = measured_copy(dir.path + "/both/report.html", dir.path);
  ASSERT_FALSE(copy.empty());
  for (int width : {1366, 1280}) {
    const browser_render m = dump_dom_at(*chromium, copy, width, 800);
    ASSERT_TRUE(m.ok) << m.problem;
    EXPECT_EQ(body_data(m.dom, "page"), "0") << width;
    EXPECT_EQ(body_data(m.dom, "tables"), "0") << width;
    EXPECT_EQ(body_data(m.dom, "figures"), "5") << width;
  }
}

// Two untagged scans of one host: the page names them by the host and when
// each started (not "vm #1" and "vm #2"), and compare's verdicts stand in
// the answer, whose table follows it, above every other chart.
TEST(ReportPagesInBrowser, TwoScansOfOneHostByTheirStartWithCompareInTheAnswer) {
  const auto chromium = find_chromium();
  if (!chromium) GTEST_SKIP() << "chromium not found (Debian: chromium)";
  if (!find_tool("gnuplot")) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  temp_dir dir;
  fixture_scan a, b;
  a.host = b.host = "vm";
  b.scan_id = "20260102T110000Z-2";
  for (long w : {1, 2, 4}) {
    for (const auto& r : spread_runs("thread", w, 1.0 / static_cast<double>(w), 6, 0.05))
      a.runs.push_back(r);
    for (const auto& r : spread_runs("thread", w, 1.2 / static_cast<double>(w), 6, 0.05))
      b.runs.push_back(r);
  }
  write_fixture_scan(dir.path + "/a", a);
  write_fixture_scan(dir.path + "/b", b);
  for (const auto& [name, started] : {std::pair{"a", "2026-01-01T10:00:00Z"},
                                      std::pair{"b", "2026-01-02T11:00:00Z"}}) {
    const std::string path = dir.path + "/" + name + "/machine.json";
    nlohmann::json machine = nlohmann::json::parse(read_file(path));
    machine["sessions"] = nlohmann::json::array({{{"started", started}}});
    write_file(path, machine.dump(2));
  }
  program_options o;
  o.cwd = dir.path;
  const program_result r = run_program({SCALESCAN_BIN, "report", "a", "b", "--out", "both"}, o);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const browser_render dom = dump_dom(*chromium, dir.path + "/both/report.html");
  ASSERT_TRUE(dom.ok) << dom.problem << "\n" << dom.log;
  EXPECT_TRUE(console_lines(dom.log).empty()) << dom.log;
  const std::string first = "vm 2026-01-01 10:00Z", second = "vm 2026-01-02 11:00Z";
  EXPECT_EQ(dom.dom.find("vm #1"), std::string::npos);
  EXPECT_EQ(dom.dom.find("vm #2"), std::string::npos);
  const std::string answer = element_by_id(dom.dom, "section", "answer");
  EXPECT_NE(answer.find("<strong>" + first + ", threads:</strong>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<strong>" + second + ", threads:</strong>"), std::string::npos);
  const std::size_t verdicts = answer.find("<strong>" + second + " against " + first +
                                           ", wall time:</strong> 3 shared grid points, 3 slower");
  ASSERT_NE(verdicts, std::string::npos) << answer;
  const std::size_t chart = answer.find("<figure");
  if (chart != std::string::npos) {
    EXPECT_LT(verdicts, chart);
  }
  // The sections in the order a reader meets them: the answer, compare's
  // table, then how it was measured and the charts.
  const std::size_t at_answer = dom.dom.find("<section id=\"answer\""),
                    at_compare = dom.dom.find("<section id=\"compare\""),
                    at_measured = dom.dom.find("<section id=\"measured\""),
                    at_charts = dom.dom.find("<section id=\"charts\"");
  ASSERT_NE(at_compare, std::string::npos);
  EXPECT_LT(at_answer, at_compare);
  EXPECT_LT(at_compare, at_measured);
  EXPECT_LT(at_compare, at_charts);
  const std::string compared = element_by_id(dom.dom, "section", "compare");
  EXPECT_NE(compared.find("<h2>" + second + " against " + first + "</h2>"), std::string::npos)
      << compared.substr(0, 300);
  // The legends name the scans the same way.
  const std::string fig = element_by_id(dom.dom, "figure", "chart-wall-time");
  EXPECT_NE(fig.find(">" + first + ": thread<"), std::string::npos) << fig;
  EXPECT_NE(fig.find(">" + second + ": thread<"), std::string::npos);
}

}  // namespace

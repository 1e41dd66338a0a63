// The chart driver: scripts and data as gnuplot reads them, real gnuplot runs
// on hostile text, and what happens when gnuplot is missing, fails or hangs.

#include "render/plot.h"

#include "run_program.h"
#include "tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

struct doubling_case {
  const char* name;
  std::vector<double> values;
  bool expected;
};

class PlotDoubling : public testing::TestWithParam<doubling_case> {};

TEST_P(PlotDoubling, Detects) { EXPECT_EQ(doubling_series(GetParam().values), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PlotDoubling,
    testing::Values(doubling_case{"OneToSixtyFour", {1, 2, 4, 8, 16, 32, 64}, true},
                    doubling_case{"Unsorted", {8, 1, 4, 2}, true},
                    doubling_case{"Repeats", {1, 1, 2, 2, 4}, true},
                    doubling_case{"FromThree", {3, 6, 12}, true},
                    doubling_case{"TwoValues", {1, 2}, false},
                    doubling_case{"Gap", {1, 2, 8}, false},
                    doubling_case{"Linear", {1, 2, 3, 4}, false},
                    doubling_case{"Zero", {0, 1, 2, 4}, false},
                    doubling_case{"Empty", {}, false}),
    [](const testing::TestParamInfo<doubling_case>& param_info) { return param_info.param.name; });

TEST(PlotQuote, EveryTextBecomesOneSafeString) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it''s'"},
      {"''", "''''''"},
      {"a\nb\rc\td", "'a b c d'"},
      {"back\\slash \"dq\" $x @y {z}^2_3", "'back\\slash \"dq\" $x @y {z}^2_3'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(gnuplot_quote(c.in), c.out) << c.in;
}

chart two_series_chart() {
  chart c;
  c.name = "wall_vs_workers";
  c.title = "wall time";
  c.x_label = "workers";
  c.y_label = "wall time (s)";
  c.series = {
      {"thread", series_style::whiskers, 0, {{1, 0.1234567890123456789, 0.1, 0.2}, {2, 0.05, 0.04, 0.06}}},
      {"empty", series_style::lines, 1, {}},
      {"process", series_style::lines, 1, {{1, 2.0 / 3.0, 0, 0}, {2, 1e-300, 0, 0}}},
  };
  return c;
}

TEST(PlotData, BlocksPerDrawableSeriesWithFullPrecision) {
  chart c = two_series_chart();
  c.series[0].points.push_back({4, std::numeric_limits<double>::quiet_NaN(), 0, 0});
  const std::string data = chart_data(c);
  // Two blocks (the empty series has none), separated by two blank lines.
  const std::size_t gap = data.find("\n\n\n");
  ASSERT_NE(gap, std::string::npos);
  EXPECT_EQ(data.find("\n\n\n", gap + 1), std::string::npos);
  EXPECT_EQ(data.find("nan"), std::string::npos);
  // Every value reads back as the same double.
  std::vector<double> read;
  for (const std::string& line : split_lines(data)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    double v = 0;
    while (in >> v) read.push_back(v);
  }
  const std::vector<double> expected{1, 0.1234567890123456789, 0.1, 0.2, 2, 0.05, 0.04, 0.06,
                                     1, 2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 2, 1e-300, 1e-300, 1e-300};
  EXPECT_EQ(read, expected);
}

TEST(PlotScript, IndexesSkipEmptySeriesAndMarksAddLegendEntries) {
  chart c = two_series_chart();
  c.log_x = true;
  c.x_mark = 15;
  c.x_mark_title = "usable CPUs: 15";
  const std::string s = chart_script(c, "plots/wall_vs_workers.dat", "wall_vs_workers.svg");
  EXPECT_NE(s.find("set output 'wall_vs_workers.svg'"), std::string::npos);
  EXPECT_NE(s.find("set logscale x 2"), std::string::npos);
  EXPECT_EQ(s.find("set logscale y"), std::string::npos);
  EXPECT_NE(s.find("index 0 using 1:2:3:4 with yerrorlines"), std::string::npos);
  EXPECT_NE(s.find("index 1 using 1:2 with linespoints"), std::string::npos);
  EXPECT_EQ(s.find("index 2"), std::string::npos);
  EXPECT_EQ(s.find("'empty'"), std::string::npos);
  EXPECT_NE(s.find("title 'usable CPUs: 15'"), std::string::npos);
  EXPECT_NE(s.find("noenhanced"), std::string::npos);
}

// Puts GNUPLOT in the environment for one test.
struct gnuplot_env {
  std::string saved;
  bool had = false;
  explicit gnuplot_env(const std::string& value) {
    if (const char* v = std::getenv("GNUPLOT")) {
      had = true;
      saved = v;
    }
    setenv("GNUPLOT", value.c_str(), 1);
  }
  ~gnuplot_env() {
    if (had) {
      setenv("GNUPLOT", saved.c_str(), 1);
    } else {
      unsetenv("GNUPLOT");
    }
  }
  gnuplot_env(const gnuplot_env&) = delete;
  gnuplot_env& operator=(const gnuplot_env&) = delete;
};

// &, < and > as xmllint writes them back.
std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '&') {
      out += "&amp;";
    } else if (ch == '<') {
      out += "&lt;";
    } else if (ch == '>') {
      out += "&gt;";
    } else {
      out += ch;
    }
  }
  return out;
}

TEST(PlotGnuplot, HostileTextIsDrawnAsGivenInWellFormedSvg) {
  const auto gnuplot = find_gnuplot();
  if (!gnuplot) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  temp_dir dir;
  chart c = two_series_chart();
  const std::string tag = "tag 'q' \"dq\" </text><script>alert(1)</script> & \\ {x}^2_@";
  c.title = "wall time, " + tag + "\nsecond line";
  c.series[0].title = "it's \"thread\" <b>";
  c.log_x = true;
  c.x_mark = 2;
  c.x_mark_title = "usable CPUs: 2";
  std::string problem;
  ASSERT_EQ(draw_chart(dir.path, c, gnuplot, &problem), chart_outcome::drawn) << problem;
  const std::string svg_path = dir.path + "/wall_vs_workers.svg";
  EXPECT_TRUE(file_exists(dir.path + "/plots/wall_vs_workers.gp"));
  EXPECT_TRUE(file_exists(dir.path + "/plots/wall_vs_workers.dat"));
  const xml_check xml = check_xml(svg_path);
  if (!xml.checked) GTEST_SKIP() << xml.message;
  EXPECT_TRUE(xml.well_formed) << xml.message;
  const std::vector<std::string> texts = xml_texts(svg_path, "text");
  auto has = [&](const std::string& t) {
    return std::find(texts.begin(), texts.end(), xml_escaped(t)) != texts.end();
  };
  EXPECT_TRUE(has("wall time, " + tag + " second line"));
  EXPECT_TRUE(has("it's \"thread\" <b>"));
  EXPECT_TRUE(has("process"));
  EXPECT_TRUE(has("usable CPUs: 2"));
  EXPECT_FALSE(has("empty"));
  EXPECT_TRUE(has("workers"));
  EXPECT_TRUE(has("wall time (s)"));
  EXPECT_EQ(read_file(svg_path).find("<script"), std::string::npos);
  // The kept script redraws the same chart when run again by hand.
  const program_result again = run_program({*gnuplot, "plots/wall_vs_workers.gp"},
                                           [&] { program_options o; o.cwd = dir.path; return o; }());
  EXPECT_TRUE(again.exited && again.exit_status == 0) << again.err;
  EXPECT_EQ(check_xml(svg_path).well_formed, true);
}

TEST(PlotGnuplot, MissingGnuplotWritesScriptsAndSaysSoOnce) {
  temp_dir dir;
  gnuplot_env env(dir.path + "/no-such-gnuplot");
  chart a = two_series_chart();
  chart b = two_series_chart();
  b.name = "rate_vs_workers";
  std::ostringstream err;
  const std::vector<std::string> drawn = draw_charts(dir.path, {a, b}, err);
  EXPECT_TRUE(drawn.empty());
  const std::vector<std::string> lines = split_lines(err.str());
  ASSERT_EQ(lines.size(), 1u) << err.str();
  EXPECT_NE(lines[0].find("charts skipped"), std::string::npos);
  EXPECT_NE(lines[0].find("gnuplot-nox"), std::string::npos);
  for (const char* f : {"/plots/wall_vs_workers.gp", "/plots/wall_vs_workers.dat",
                        "/plots/rate_vs_workers.gp", "/plots/rate_vs_workers.dat"}) {
    EXPECT_TRUE(file_exists(dir.path + f)) << f;
  }
  EXPECT_FALSE(file_exists(dir.path + "/wall_vs_workers.svg"));
}

// A stand-in gnuplot: a shell script that does what body says.
std::string fake_gnuplot(const std::string& dir, const std::string& body) {
  const std::string path = dir + "/fake-gnuplot";
  write_file(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

TEST(PlotGnuplot, FailingOrHangingGnuplotLeavesNoSvg) {
  temp_dir dir;
  const struct {
    const char* name;
    std::string body;
    const char* reason;
    const char* logged;
  } cases[] = {
      {"fails", "echo 'line 3: undefined variable' >&2; echo '<svg>' > wall_vs_workers.svg; exit 1",
       "exited with status 1", "undefined variable"},
      {"truncated", "printf '<svg><g>' > wall_vs_workers.svg; echo partial; exit 0",
       "exited with status 0", "partial"},
      {"hangs", "exec sleep 60", "did not finish in time", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gp = fake_gnuplot(dir.path, c.body);
    std::string problem;
    EXPECT_EQ(draw_chart(dir.path, two_series_chart(), gp, &problem, 1.0), chart_outcome::failed);
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    EXPECT_FALSE(file_exists(dir.path + "/wall_vs_workers.svg"));
    EXPECT_NE(read_file(dir.path + "/plots/wall_vs_workers.log").find(c.logged), std::string::npos);
  }
}

TEST(PlotGnuplot, NoInitFileAndNoneOfTheCallersEnvironment) {
  temp_dir dir;
  const std::string gp = fake_gnuplot(
      dir.path, "echo \"$@\" > args.txt; env > env.txt; echo '<svg></svg>' > wall_vs_workers.svg");
  setenv("GNUTERM", "dumb", 1);
  std::string problem;
  const chart_outcome outcome = draw_chart(dir.path, two_series_chart(), gp, &problem);
  unsetenv("GNUTERM");
  ASSERT_EQ(outcome, chart_outcome::drawn) << problem;
  EXPECT_EQ(read_file(dir.path + "/args.txt"), "-d plots/wall_vs_workers.gp\n");
  const std::string env = read_file(dir.path + "/env.txt");
  EXPECT_NE(env.find("PATH=/usr/local/bin:/usr/bin:/bin\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("GNUTERM"), std::string::npos) << env;
  EXPECT_EQ(env.find("HOME="), std::string::npos) << env;
  EXPECT_FALSE(file_exists(dir.path + "/plots/wall_vs_workers.log"));  // empty, so removed
}

TEST(PlotGnuplot, UnwritableDirectoryIsAFailureNotACrash) {
  temp_dir dir;
  const std::string file = dir.path + "/not-a-dir";
  write_file(file, "x");
  std::string problem;
  EXPECT_EQ(draw_chart(file, two_series_chart(), std::nullopt, &problem), chart_outcome::failed);
  EXPECT_NE(problem.find("cannot create"), std::string::npos) << problem;
}

}  // namespace

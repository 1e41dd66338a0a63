// The chart driver: scripts and data as gnuplot reads them, real gnuplot runs
// on hostile text, and what happens when gnuplot is missing, fails or hangs.

#include "render/plot.h"

#include "run_program.h"
#include "tools.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>

#include "run/stop_signal.h"  // scan_stop_signal, as the stop signals set it

namespace {

// The name becomes part of the test's name through the lambda below, so it must be unique among
// the rows and hold only letters, digits or underscores, as GoogleTest demands of parameter names.
struct doubling_case {
  const char* name;
  std::vector<double> values;
  bool expected;
};

class PlotDoubling : public testing::TestWithParam<doubling_case> {};

TEST_P(PlotDoubling, Detects) { EXPECT_EQ(doubling_series(GetParam().values), GetParam().expected); }

// The rows fix the rule: order and repeats do not count, at least three distinct values are
// needed, and each must be twice the one before. So {1, 1, 2, 2, 4} counts as 1, 2, 4 and passes,
// {1, 2} is too short, {1, 2, 8} fails at 8 / 2 = 4, and {0, 1, 2, 4} fails because twice 0 is not
// 1.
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

// A plain quote inside single quotes is written twice, which gnuplot reads as one. Where that
// would be misread, the quotes go into a double-quoted piece, joined to its neighbours with
// gnuplot's string operator, the dot: 'a turns into "'" followed by .'a'. A newline, carriage
// return or tab becomes one space each, so a text cannot end the script line it stands on.
TEST(PlotQuote, EveryTextBecomesOneSafeString) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it''s'"},
      // gnuplot misreads a doubled quote at the start or beside another one.
      {"''", "\"''\""},
      {"'a", "\"'\".'a'"},
      {"a''b 'c'", "'a'.\"''\".'b '.\"'\".'c'.\"'\""},
      {"a\nb\rc\td", "'a b c d'"},
      {"back\\slash \"dq\" $x @y {z}^2_3", "'back\\slash \"dq\" $x @y {z}^2_3'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  // The input is streamed into the message because the rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(gnuplot_quote(c.in), c.out) << c.in;
}

// The test above fixes the spelling of the quoted text; this one lets gnuplot parse it and
// compares what comes back. A change of spelling may break the first, but must keep this one
// passing.
TEST(PlotQuote, GnuplotReadsEveryQuotedTextBackAsItWas) {
  const auto gnuplot = find_gnuplot();
  if (!gnuplot) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  const struct {
    std::string in;
    std::string read;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"it's", "it's"},
      {"'", "'"},
      {"''", "''"},
      {"'a", "'a"},
      {"a''b", "a''b"},
      {"a'''", "a'''"},
      {"'''x''' y '", "'''x''' y '"},
      {"`echo ran`", "`echo ran`"},  // no command is run
      {"back\\slash \\n \"dq\" $x @y #z ;", "back\\slash \\n \"dq\" $x @y #z ;"},
      {"a\nb\tc", "a b c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The option -d keeps gnuplot from reading init files, whose output would mix with the printed
    // text, and -e runs a single command. The quoted text is a whole expression, so the pieces
    // joined with dots work as the argument of print too.
    const program_result r = run_program({*gnuplot, "-d", "-e", "print " + gnuplot_quote(c.in)});
    EXPECT_TRUE(r.exited && r.exit_status == 0) << r.err;
    // gnuplot's print writes to standard error unless told otherwise, so the text is expected
    // there, followed by the one newline that print adds.
    EXPECT_EQ(r.err, c.read + "\n");
  }
}

// The chart has three series, but the middle one has no points, so two can be drawn. A point is x,
// y, low end and high end; the lines series leaves its ends at 0, which must not show up in the
// data. Values such as 2.0 / 3.0 and 1e-300 lose digits or vanish if they are written with too few
// digits or without an exponent. Many tests below rely on the positions 0 and 2 of the drawable
// series.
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
  // A point whose y is not a number must be left out with its x: 4 does not appear among the
  // expected values below.
  c.series[0].points.push_back({4, std::numeric_limits<double>::quiet_NaN(), 0, 0});
  const std::string data = chart_data(c);
  // Two blocks (the empty series has none), separated by two blank lines.
  const std::size_t gap = data.find("\n\n\n");
  ASSERT_NE(gap, std::string::npos);
  // A second gap would mean a third block and would shift the numbers that the script's index
  // clauses count by. Searching from gap + 1 also catches a gap that is one blank line too long.
  EXPECT_EQ(data.find("\n\n\n", gap + 1), std::string::npos);
  EXPECT_EQ(data.find("nan"), std::string::npos);
  // Every value reads back as the same double.
  std::vector<double> read;
  for (const std::string& line : split_lines(data)) {
    // Blank lines and lines starting with # carry no values for gnuplot, so they are passed over
    // here as well.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    double v = 0;
    while (in >> v) read.push_back(v);
  }
  // Each row holds four columns. The whiskers series keeps its own ends, while the lines series
  // repeats y in both end columns: the point {1, 2.0 / 3.0, 0, 0} gives 1 and then 2/3 three
  // times.
  const std::vector<double> expected{1, 0.1234567890123456789, 0.1, 0.2, 2, 0.05, 0.04, 0.06,
                                     1, 2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 2, 1e-300, 1e-300, 1e-300};
  // The comparison of the doubles is exact, with no tolerance, so it holds only if the text has
  // enough digits to read back as the same value.
  EXPECT_EQ(read, expected);
}

// The index in the script counts the blocks in the data file, not the series in the chart. The
// process series is third in the chart, but its block is the second, so it must be drawn with
// index 1. If script and data disagreed about which series are empty, a curve would get another
// one's points.
TEST(PlotScript, IndexesSkipEmptySeriesAndMarksAddLegendEntries) {
  chart c = two_series_chart();
  c.log_x = true;
  // The mark lies well beyond the largest x of the data, which is 2, and still has to get its
  // legend entry.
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

TEST(PlotScript, TicksLooksBarsAndSizeAreWrittenAsGiven) {
  chart c = two_series_chart();
  // The defaults stay as they were.
  std::string s = chart_script(c, "plots/w.dat", "w.svg");
  EXPECT_NE(s.find("set terminal svg size 760,460 dynamic noenhanced font 'sans,12'"),
            std::string::npos);
  // Without a list of tics no explicit tic line is written, and without a dash setting no dt
  // clause, so gnuplot's own choices apply.
  EXPECT_EQ(s.find("set xtics ("), std::string::npos);
  EXPECT_EQ(s.find(" dt "), std::string::npos);
  c.width = 580;
  c.height = 500;
  c.font_size = 17;
  c.log_x = true;
  c.x_tics = {1, 2, 4, 16};
  c.y_tics = {0, 0.5, 12500};
  // The same weight of 1.5 has a different effect per style: bars get line width 3 and point size
  // 1.05, while the dashed series below gets line width 1.5 and no point size. The dash and marker
  // numbers go into dt and pt unchanged.
  c.series[0].style = series_style::bars;
  c.series[0].dash = 4;
  c.series[0].marker = 5;
  c.series[0].weight = 1.5;
  c.series[2].style = series_style::dashed;
  c.series[2].dash = 3;
  // Line styles are numbered from 1, so the colour index of a normal series is raised by one; -1
  // does not follow that rule and leads to style 9.
  c.series[2].colour = -1;
  s = chart_script(c, "plots/w.dat", "w.svg");
  EXPECT_NE(s.find("set terminal svg size 580,500 dynamic noenhanced font 'sans,17'"),
            std::string::npos);
  // Whole numbers as whole numbers, never 2^4 or 1.6e+01.
  EXPECT_NE(s.find("set xtics ('1' 1, '2' 2, '4' 4, '16' 16)"), std::string::npos) << s;
  EXPECT_NE(s.find("set ytics ('0' 0, '0.5' 0.5, '12500' 12500)"), std::string::npos) << s;
  EXPECT_NE(s.find("index 0 using 1:2:3:4 with yerrorbars ls 1 dt 4 pt 5 lw 3 ps 1.05"),
            std::string::npos)
      << s;
  // A negative colour is the marks' grey, the ninth line style.
  EXPECT_NE(s.find("set style line 9 lc rgb '#555555'"), std::string::npos);
  EXPECT_NE(s.find("index 1 using 1:2 with lines ls 9 dt 3 lw 1.5"), std::string::npos) << s;
  // A bar's ends are in the data, as for whiskers.
  const std::string data = chart_data(c);
  // The values have 17 significant digits, enough for any double, which is why 0.1 appears as
  // 0.10000000000000001. The newline on both sides makes this match a whole line, so the ends 0.1
  // and 0.2 must be the last columns.
  EXPECT_NE(data.find("\n1 0.12345678901234568 0.10000000000000001 0.20000000000000001\n"),
            std::string::npos)
      << data;
}

// Puts GNUPLOT in the environment for one test.
struct gnuplot_env {
  // The old value is copied, because the pointer from getenv may no longer be valid once setenv
  // has changed the variable.
  std::string saved;
  // This tells a variable that was unset from one that was set to nothing, so that the destructor
  // can restore either state.
  bool had = false;
  explicit gnuplot_env(const std::string& value) {
    if (const char* v = std::getenv("GNUPLOT")) {
      had = true;
      saved = v;
    }
    // draw_charts takes no program path, so tests of it choose the gnuplot through this variable;
    // draw_chart gets the path as an argument. setenv copies the string, so value may be a
    // temporary.
    setenv("GNUPLOT", value.c_str(), 1);
  }
  ~gnuplot_env() {
    if (had) {
      setenv("GNUPLOT", saved.c_str(), 1);
    } else {
      unsetenv("GNUPLOT");
    }
  }
  // A copy would restore the variable a second time, perhaps in the middle of another test.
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
  // The tag is 57 columns wide, and the newline, turned into a space, and "ok" add 3, which makes
  // exactly 60. One character more and the title would be shortened, so the search for the whole
  // text below would fail.
  const std::string tag = "tag 'q' \"dq\" </text><script>alert(1)</script> & \\ {x}^2_@";
  // At chart_title_columns (60): drawn whole.
  c.title = tag + "\nok";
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
  // The texts come back still escaped, so the wanted text is escaped the same way before the two
  // are compared.
  auto has = [&](const std::string& t) {
    return std::find(texts.begin(), texts.end(), xml_escaped(t)) != texts.end();
  };
  EXPECT_TRUE(has(tag + " ok"));
  EXPECT_TRUE(has("it's \"thread\" <b>"));
  EXPECT_TRUE(has("process"));
  EXPECT_TRUE(has("usable CPUs: 2"));
  EXPECT_FALSE(has("empty"));
  EXPECT_TRUE(has("workers"));
  EXPECT_TRUE(has("wall time (s)"));
  // This looks at the raw bytes rather than the parsed texts: the title's script tag may appear
  // only with its opening bracket escaped.
  EXPECT_EQ(read_file(svg_path).find("<script"), std::string::npos);
  // The kept script redraws the same chart when run again by hand, by a user
  // without an init file (~/.gnuplot) of their own.
  const program_result again = run_program({*gnuplot, "plots/wall_vs_workers.gp"}, [&] {
    program_options o;
    // The script names its data and output with relative paths, so it works only when run from the
    // chart directory, not from the plots directory that holds it.
    o.cwd = dir.path;
    o.set_env = {{"HOME", dir.path}};
    return o;
  }());
  EXPECT_TRUE(again.exited && again.exit_status == 0) << again.err;
  EXPECT_EQ(check_xml(svg_path).well_formed, true);
}

TEST(PlotGnuplot, MissingGnuplotWritesScriptsAndSaysSoOnce) {
  temp_dir dir;
  // The path lies in the fresh directory, where nothing has this name, so gnuplot is missing even
  // on a machine that has it installed.
  gnuplot_env env(dir.path + "/no-such-gnuplot");
  chart a = two_series_chart();
  chart b = two_series_chart();
  b.name = "rate_vs_workers";
  std::ostringstream err;
  const std::vector<std::string> drawn = draw_charts(dir.path, {a, b}, err);
  EXPECT_TRUE(drawn.empty());
  const std::vector<std::string> lines = split_lines(err.str());
  // Two charts are skipped but a single line is expected. It has to be an ASSERT, because lines[0]
  // is read right after it.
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
  // The file is started as a program in its own right, not handed to sh, so it needs both the
  // execute bits and the first line naming the interpreter.
  chmod(path.c_str(), 0755);
  return path;
}

// Three ways to end without a usable chart: an error status after an SVG was begun, status 0 with
// an SVG that stops early, and no end at all. The truncated file is <svg><g>, 5 + 3 = 8 bytes, as
// its message says. The hanging body uses exec so that the sleep replaces the shell and is itself
// the process to be ended.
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
       "wall_vs_workers.svg is incomplete (8 bytes, it ends before </svg>)", "partial"},
      {"hangs", "exec sleep 60", "did not finish in time", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gp = fake_gnuplot(dir.path, c.body);
    std::string problem;
    // The last argument is the time limit in seconds; it keeps the hanging case to about one
    // second instead of sixty.
    EXPECT_EQ(draw_chart(dir.path, two_series_chart(), gp, &problem, 1.0), chart_outcome::failed);
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    // A status of 0 is no reason for a failure, so the truncated case has to name the incomplete
    // file instead.
    EXPECT_EQ(problem.find("status 0"), std::string::npos) << problem;
    EXPECT_FALSE(file_exists(dir.path + "/wall_vs_workers.svg"));
    // The log holds both output streams: "undefined variable" was written to standard error,
    // "partial" to standard output.
    EXPECT_NE(read_file(dir.path + "/plots/wall_vs_workers.log").find(c.logged), std::string::npos);
  }
}

TEST(PlotGnuplot, NoInitFileAndNoneOfTheCallersEnvironment) {
  temp_dir dir;
  // The body records its arguments and environment in files and still writes a complete SVG,
  // because the run would count as failed without one.
  const std::string gp = fake_gnuplot(
      dir.path, "echo \"$@\" > args.txt; env > env.txt; echo '<svg></svg>' > wall_vs_workers.svg");
  setenv("GNUTERM", "dumb", 1);
  std::string problem;
  const chart_outcome outcome = draw_chart(dir.path, two_series_chart(), gp, &problem);
  // The variable is removed before the ASSERT below, which leaves the test on failure and would
  // otherwise let GNUTERM reach later tests.
  unsetenv("GNUTERM");
  ASSERT_EQ(outcome, chart_outcome::drawn) << problem;
  EXPECT_EQ(read_file(dir.path + "/args.txt"), "-d plots/wall_vs_workers.gp\n");
  const std::string env = read_file(dir.path + "/env.txt");
  EXPECT_NE(env.find("PATH=/usr/local/bin:/usr/bin:/bin\n"), std::string::npos) << env;
  EXPECT_NE(env.find("LC_ALL=C.UTF-8\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("GNUTERM"), std::string::npos) << env;
  EXPECT_EQ(env.find("HOME="), std::string::npos) << env;
  EXPECT_FALSE(file_exists(dir.path + "/plots/wall_vs_workers.log"));  // empty, so removed
}

TEST(PlotGnuplot, UnwritableDirectoryIsAFailureNotACrash) {
  temp_dir dir;
  // A regular file in place of the directory makes creating anything below it fail for root too,
  // whom a directory without write permission would not stop.
  const std::string file = dir.path + "/not-a-dir";
  write_file(file, "x");
  std::string problem;
  EXPECT_EQ(draw_chart(file, two_series_chart(), std::nullopt, &problem), chart_outcome::failed);
  EXPECT_NE(problem.find("cannot create"), std::string::npos) << problem;
}

// The characters a text has, as UTF-8, and its pieces repeated.
std::string times(const std::string& piece, std::size_t n) {
  std::string out;
  // Whole pieces are appended, so a character of several bytes stays intact; n counts pieces, not
  // bytes.
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

const std::string fffd = "\xef\xbf\xbd";    // U+FFFD
const std::string dots = "\xe2\x80\xa6";    // U+2026, the ellipsis
const std::string joiner = "\xe2\x81\xa0";  // U+2060, the word joiner

// XML does not allow "]]>" in element text, so a word joiner, which is invisible, goes between the
// brackets and the closer. In "]]]>>]]>" it comes before the first and the last >, but not before
// the second, which follows another >. A joiner also splits "&#x", while "&#65;" and "&#X41;" stay
// whole.
TEST(PlotText, ChartTextIsValidXmlContentOnceGnuplotHasEscapedIt) {
  const struct {
    const char* name;
    std::string in;
    // The limit counts columns, and the ellipsis takes one of them. With 7, three characters stay
    // on each side; with 4, two stay in front and one behind. Joiners are put in after the cut and
    // are not counted.
    std::size_t max;
    std::string out;
  } cases[] = {
      {"plain", "host vm", SIZE_MAX, "host vm"},
      {"cdata end", "a]]>b", SIZE_MAX, "a]]" + joiner + ">b"},
      {"brackets and closers", "]]]>>]]>", SIZE_MAX, "]]]" + joiner + ">>]]" + joiner + ">"},
      {"no break where none is needed", "] ]> ]>> >]]", SIZE_MAX, "] ]> ]>> >]]"},
      // gnuplot writes < and & as entities itself: escaping them here would
      // show "&lt;" in the chart.
      {"markup is left to gnuplot", "<b>&amp;</b> \"q\" 'a'", SIZE_MAX,
       "<b>&amp;</b> \"q\" 'a'"},
      {"control characters", "a\x01" "b\tc\nd\x1b[31me\x7f", SIZE_MAX, "a b c d [31me "},
      {"C1 control", "a\xc2\x85" "b", SIZE_MAX, "a b"},
      {"not characters in XML", "\xef\xbf\xbe\xef\xbf\xbf", SIZE_MAX, fffd + fffd},
      {"ill-formed", "caf\xe9", SIZE_MAX, "caf" + fffd},
      {"hex character reference", "&#x41; &#65; &#X41; &amp;#x", SIZE_MAX,
       "&" + joiner + "#x41; &#65; &#X41; &amp;#x"},
      {"shortened, then broken", "]]>" + times("x", 20) + "]]>", 7, "]]" + joiner + ">" + dots + "]]" + joiner + ">"},
      {"a break made by the cut", "]]" + times("x", 10) + ">", 4, "]]" + dots + ">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cut has to come before the joiners. In the last row the ellipsis already stands between
    // ]] and >, so no joiner is wanted there.
    EXPECT_EQ(chart_text(c.in, c.max), c.out);
  }
}

// The text of an SVG text element as a reader sees it: entities read back
// and the invisible word joiner left out.
std::string visible(const std::string& xml_text) {
  std::string out;
  // The index is moved in the body, by the length of what was matched. Text already decoded is not
  // looked at again, so &amp;lt; becomes &lt; and not a bare bracket.
  for (std::size_t i = 0; i < xml_text.size();) {
    bool matched = false;
    // No entity in this list is the start of another, so their order does not matter.
    for (const auto& [entity, ch] : {std::pair<const char*, const char*>{"&lt;", "<"},
                                     {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""},
                                     {"&apos;", "'"}}) {
      const std::string_view ent(entity);
      if (xml_text.compare(i, ent.size(), ent) == 0) {
        out += ch;
        i += ent.size();
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (xml_text.compare(i, joiner.size(), joiner) == 0) {
      i += joiner.size();
      continue;
    }
    // Other bytes are copied one at a time, which leaves characters of several bytes unchanged.
    out += xml_text[i++];
  }
  return out;
}

TEST(PlotGnuplot, HostileLabelsMakeValidSvgShowingTheirCharacters) {
  const auto gnuplot = find_gnuplot();
  if (!gnuplot) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  if (!find_tool("xmllint")) GTEST_SKIP() << "xmllint not found (Debian: libxml2-utils)";
  const struct {
    const char* name;
    std::string label;
    // What a reader should see: each control character as one space, and one U+FFFD for each
    // ill-formed part. The stray bytes ff and fe give two of them, while the cut-off sequence e2
    // 82 gives one.
    std::string shown;
  } cases[] = {
      {"cdata end", "a]]>b", "a]]>b"},
      {"cdata in full", "<![CDATA[x]]>", "<![CDATA[x]]>"},
      {"brackets", "]]]]>>]]>", "]]]]>>]]>"},
      {"markup", "</text><b a=\"1\">&amp;&#x41;</b>", "</text><b a=\"1\">&amp;&#x41;</b>"},
      {"quotes", "it's \"q\" ''", "it's \"q\" ''"},
      {"control characters", "a\x01" "b\x1b[31mc\x7f" "d\x0b", "a b [31mc d "},
      {"C1 control", "x\xc2\x9by", "x y"},
      {"ill-formed UTF-8", "caf\xe9 \xff\xfe ok \xe2\x82", "caf" + fffd + " " + fffd + fffd + " ok " + fffd},
      {"not XML characters", "\xef\xbf\xbe-\xef\xbf\xbf", fffd + "-" + fffd},
      {"printable ASCII, first half", " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNO", " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNO"},
      {"printable ASCII, second half", "PQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~", "PQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"},
      {"broken hex reference", "&#xzz; &#x", "&#xzz; &#x"},
      {"UTF-8 as is", "caf\xc3\xa9 \xe2\x88\x9e \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe2\x88\x9e \xe6\x97\xa5\xe6\x9c\xac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory per case ensures that the SVG examined was drawn in this round and not left
    // by the one before.
    temp_dir dir;
    chart ch = two_series_chart();
    ch.title = "T " + c.label;
    ch.x_label = "X " + c.label;
    ch.y_label = "Y " + c.label;
    // Legend texts are limited to 50 columns. The first half of the printable ASCII characters has
    // 48, which together with "S " just fits; that is why the row is split in two. A longer prefix
    // or label would be shortened and no longer match.
    ch.series[0].title = "S " + c.label;
    ch.x_mark = 2;
    ch.x_mark_title = "M " + c.label;
    std::string problem;
    std::vector<std::string> messages;
    ASSERT_EQ(draw_chart(dir.path, ch, gnuplot, &problem, 60, {}, &messages),
              chart_outcome::drawn)
        << problem;
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(messages.empty()) << messages.front();
    const std::string svg = dir.path + "/wall_vs_workers.svg";
    const xml_check xml = check_xml(svg);
    ASSERT_TRUE(xml.checked) << xml.message;
    EXPECT_TRUE(xml.well_formed) << xml.message;
    std::vector<std::string> shown;
    for (const std::string& t : xml_texts(svg, "text")) shown.push_back(visible(t));
    // Each place has its own first letter, so a label missing from one place cannot be covered by
    // the same label in another.
    for (const char* place : {"T ", "X ", "Y ", "S ", "M "}) {
      EXPECT_NE(std::find(shown.begin(), shown.end(), place + c.shown), shown.end())
          << place << c.shown;
    }
  }
}

TEST(PlotGnuplot, LongLabelsAreShortenedSoTheLegendAndTitleStay) {
  const auto gnuplot = find_gnuplot();
  if (!gnuplot) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  if (!find_tool("xmllint")) GTEST_SKIP() << "xmllint not found (Debian: libxml2-utils)";
  const std::string e = "\xc3\xa9";                    // é
  const std::string w = "\xe6\x97\xa5";                // 日
  const struct {
    const char* name;
    std::string title;
    std::string series;
    // The title limit is 60 columns: 30 characters, the ellipsis and 29 more. Two-byte characters
    // count as one column, so the split is the same for them. Wide ones count as two: 15 * 2 + 1 +
    // 14 * 2 = 59, and one more would make 61.
    std::string title_shown;
    // The legend limit is 50 columns: 25 + 1 + 24. For wide characters it is 12 * 2 + 1 + 12 * 2 =
    // 49, since another one would exceed the limit.
    std::string series_shown;
  } cases[] = {
      {"75 and 95 characters", times("W", 40) + times("V", 35), times("a", 45) + times("b", 50),
       times("W", 30) + dots + times("V", 29), times("a", 25) + dots + times("b", 24)},
      {"two-byte characters", times(e, 75), times(e, 95), times(e, 30) + dots + times(e, 29),
       times(e, 25) + dots + times(e, 24)},
      // Two columns each, as gnuplot counts them too.
      {"wide characters", times(w, 70), times(w, 60), times(w, 15) + dots + times(w, 14),
       times(w, 12) + dots + times(w, 12)},
      {"just at the limits", times("t", 60), times("s", 50), times("t", 60), times("s", 50)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    chart ch = two_series_chart();
    ch.title = c.title;
    ch.series[0].title = c.series;
    // The prefixes tell the three legend texts apart. They also add two columns, so even the row
    // that is just at the limits has its second series and its mark shortened.
    ch.series[2].title = "p " + c.series;
    ch.x_mark = 2;
    ch.x_mark_title = "m " + c.series;
    std::string problem;
    std::vector<std::string> messages;
    ASSERT_EQ(draw_chart(dir.path, ch, gnuplot, &problem, 60, {}, &messages),
              chart_outcome::drawn)
        << problem;
    // gnuplot leaves out a legend it cannot fit, and says so.
    EXPECT_TRUE(messages.empty()) << messages.front();
    const std::string svg = dir.path + "/wall_vs_workers.svg";
    ASSERT_TRUE(check_xml(svg).well_formed);
    const std::vector<std::string> texts = xml_texts(svg, "text");
    // The texts are compared without escaping, unlike in the tests above, because no label here
    // has a character that XML escapes.
    auto has = [&](const std::string& t) {
      return std::find(texts.begin(), texts.end(), t) != texts.end();
    };
    EXPECT_TRUE(has(c.title_shown));
    EXPECT_TRUE(has(c.series_shown));
    EXPECT_TRUE(has(shorten_middle("p " + c.series, chart_key_columns)));
    EXPECT_TRUE(has(shorten_middle("m " + c.series, chart_key_columns)));
    // No text in the drawing, axis labels and tic labels included, may be wider than the title
    // limit.
    for (const std::string& t : texts) EXPECT_LE(text_width(t), chart_title_columns) << t;
  }
}

TEST(PlotGnuplot, APlainChartDrawnByGnuplotSaysNothingAndLeavesNoLog) {
  const auto gnuplot = find_gnuplot();
  if (!gnuplot) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  temp_dir dir;
  gnuplot_env env(*gnuplot);
  chart a = two_series_chart();
  chart b = two_series_chart();
  b.name = "rate_vs_workers";
  b.log_y = true;
  // The literal is split before the C because a hex escape takes in every hex digit that follows,
  // and C is one.
  b.title = "caf\xc3\xa9 \xc2\xb0" "C";  // a degree sign of its own
  std::ostringstream err;
  // It starts as true so that the check below passes only if draw_charts sets it to false.
  bool stopped = true;
  const std::vector<std::string> drawn = draw_charts(dir.path, {a, b}, err, {}, &stopped);
  // The names come back in the order in which the charts were passed.
  EXPECT_EQ(drawn, (std::vector<std::string>{"wall_vs_workers", "rate_vs_workers"}));
  EXPECT_FALSE(stopped);
  // No "iconv failed to convert degree sign", nor anything else.
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(file_exists(dir.path + "/plots/wall_vs_workers.log"));
  EXPECT_FALSE(file_exists(dir.path + "/plots/rate_vs_workers.log"));
}

// Charts of one x value (a grid of one point) or of one y value: their
// ranges are set, so that gnuplot has no empty range to warn about, on
// linear and log axes, with and without the y axis starting at 0.
TEST(PlotGnuplot, OneValueChartsDrawWithoutAWarning) {
  const auto gnuplot = find_gnuplot();
  if (!gnuplot) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  const struct {
    const char* name;
    std::vector<chart_point> points;
    series_style style;
    bool log_x, log_y;
    std::optional<double> y_from;
    // A single x is widened by 0.5 to each side on a linear axis, so 1 gives [0.5:1.5] and 0 gives
    // [-0.5:0.5]. On a log axis it is halved and doubled, so 16 gives [8:32]. With two different x
    // values no range is set.
    const char* xrange;  // the set xrange line, "" for none
    // A single y is widened by half of itself, 3 to [1.5:4.5], or on a log axis halved and
    // doubled, 8 to [4:16]. A start at 0 gives [0:*], unless all values are 0: then the upper end
    // must be 1, as the range would be empty. Whiskers from 1 to 3 already span a range, so one
    // such point needs none.
    const char* yrange;
  } cases[] = {
      {"one worker count", {{1, 0.5, 0, 0}}, series_style::lines, false, false, std::nullopt,
       "set xrange [0.5:1.5]", "set yrange [0.25:0.75]"},
      {"one worker count, y from 0", {{1, 0.5, 0, 0}}, series_style::lines, false, false, 0.0,
       "set xrange [0.5:1.5]", "set yrange [0:*]"},
      {"one count, log x", {{16, 0.5, 0, 0}, {16, 0.7, 0, 0}}, series_style::lines, true, false,
       std::nullopt, "set xrange [8:32]", ""},
      {"one point with whiskers", {{4, 2, 1, 3}}, series_style::whiskers, true, true, std::nullopt,
       "set xrange [2:8]", ""},
      {"flat y from 0", {{1, 0, 0, 0}, {2, 0, 0, 0}}, series_style::lines, false, false, 0.0, "",
       "set yrange [0:1]"},
      {"one point, flat y", {{0, 3, 0, 0}}, series_style::lines, false, false, std::nullopt,
       "set xrange [-0.5:0.5]", "set yrange [1.5:4.5]"},
      {"one point, log y", {{2, 8, 0, 0}}, series_style::lines, true, true, std::nullopt,
       "set xrange [1:4]", "set yrange [4:16]"},
      {"two points", {{1, 1, 0, 0}, {2, 2, 0, 0}}, series_style::lines, false, false, 0.0, "",
       "set yrange [0:*]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    gnuplot_env env(*gnuplot);
    chart one;
    one.name = "wall_vs_workers";
    one.title = "wall time";
    one.x_label = "workers";
    one.y_label = "wall time (s)";
    one.log_x = c.log_x;
    one.log_y = c.log_y;
    one.y_from = c.y_from;
    one.series = {{"thread", c.style, 0, c.points}};
    // Only the range lines of this script are examined, so the data path and the output name do
    // not matter here.
    const std::string script = chart_script(one, "d", "s");
    // Both sides are booleans: the line must be there when the row names one and must be absent
    // when it does not, so an unneeded range fails as well.
    EXPECT_EQ(script.find("set xrange") != std::string::npos, *c.xrange != '\0') << script;
    if (*c.xrange) {
      EXPECT_NE(script.find(std::string(c.xrange) + "\n"), std::string::npos) << script;
    }
    EXPECT_EQ(script.find("set yrange") != std::string::npos, *c.yrange != '\0') << script;
    if (*c.yrange) {
      EXPECT_NE(script.find(std::string(c.yrange) + "\n"), std::string::npos) << script;
    }
    std::ostringstream err;
    bool stopped = true;
    const std::vector<std::string> drawn = draw_charts(dir.path, {one}, err, {}, &stopped);
    EXPECT_EQ(drawn, std::vector<std::string>{"wall_vs_workers"});
    EXPECT_EQ(err.str(), "");  // no "empty x range", nor anything else
    EXPECT_FALSE(file_exists(dir.path + "/plots/wall_vs_workers.log"));
  }
}

TEST(PlotGnuplot, WhatGnuplotSaysGoesToErrLineByLineAndStaysInTheLog) {
  const struct {
    const char* name;
    // The second argument is the script's path, as in plots/wall_vs_workers.gp, and basename
    // strips the directory and the ending, which leaves the chart's name for the SVG.
    std::string body;
    std::vector<std::string> err;  // lines
    // The log has the same lines without the prefix and in the same tidied form: the carriage
    // return and the blank line are gone, and the escape character is a space.
    std::string log;               // "": no log file
  } cases[] = {
      {"warnings, then a chart",
       "echo 'warning: one' >&2; printf 'two\\r\\n\\n' >&2; echo out; "
       "echo '<svg></svg>' > \"$(basename \"$2\" .gp).svg\"",
       {"scalescan: chart wall_vs_workers: warning: one", "scalescan: chart wall_vs_workers: two",
        "scalescan: chart wall_vs_workers: out"},
       "warning: one\ntwo\nout\n"},
      {"an error, and no chart", "echo '\"plots/x.gp\" line 3: undefined variable' >&2; exit 1",
       {"scalescan: chart wall_vs_workers: \"plots/x.gp\" line 3: undefined variable",
        "scalescan: chart wall_vs_workers not drawn: gnuplot exited with status 1, see DIR/plots/"
        "wall_vs_workers.log"},
       "\"plots/x.gp\" line 3: undefined variable\n"},
      {"terminal controls are not passed on", "printf 'a\\033[2Jb\\n' >&2; echo '<svg></svg>' > "
       "\"$(basename \"$2\" .gp).svg\"",
       {"scalescan: chart wall_vs_workers: a [2Jb"}, "a [2Jb\n"},
      {"nothing said, an old log goes",
       "echo '<svg></svg>' > \"$(basename \"$2\" .gp).svg\"", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string gp = fake_gnuplot(dir.path, c.body);
    gnuplot_env env(gp);
    // The directory is made in advance to hold an old log, so drawing must also cope with a plots
    // directory that already exists.
    mkdir((dir.path + "/plots").c_str(), 0777);
    // No row expects this text, so a log from an earlier run has to be replaced or, when nothing
    // was said, removed.
    write_file(dir.path + "/plots/wall_vs_workers.log", "from an earlier draw\n");
    std::ostringstream err;
    (void)draw_charts(dir.path, {two_series_chart()}, err);
    std::vector<std::string> want;
    for (std::string line : c.err) {
      // The temporary path is known only at run time, so DIR marks its place in the expected
      // lines. Only the first DIR in a line is replaced, and no line here has more than one.
      if (const auto at = line.find("DIR"); at != std::string::npos) line.replace(at, 3, dir.path);
      want.push_back(line);
    }
    EXPECT_EQ(split_lines(err.str()), want) << err.str();
    const std::string log = dir.path + "/plots/wall_vs_workers.log";
    EXPECT_EQ(file_exists(log), !c.log.empty());
    EXPECT_EQ(read_file(log), c.log);
  }
}

// A tmpfs of 64 KiB mounted on a directory for one test (root only).
struct small_tmpfs {
  std::string path;
  bool mounted = false;
  std::string why;
  explicit small_tmpfs(std::string at) : path(std::move(at)) {
    // The member is used here and not the parameter, which has already been moved from.
    mkdir(path.c_str(), 0777);
    // When the mount is refused the object still exists, with mounted false and the reason in why.
    // The caller must check mounted before calling fill, or the filler would go to the ordinary
    // disk.
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0) {
      mounted = true;
    } else {
      why = std::string("cannot mount a tmpfs (root only): ") + std::strerror(errno);
    }
  }
  ~small_tmpfs() {
    // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open, so
    // that the directory below can be removed afterwards.
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
  // Fills it but for `spare` bytes.
  void fill(std::size_t spare) const {
    const std::string filler = path + "/filler";
    const std::string block(4096, 'f');
    {
      // The stream lives in its own block so that it is flushed and closed before the size is read
      // below.
      std::ofstream f(filler, std::ios::binary);
      // Up to 64 blocks of 4096 bytes are 256 KiB, four times the size of the file system, so the
      // disk fills up first and the failed stream ends the loop.
      for (int i = 0; i < 64 && f; ++i) f.write(block.data(), block.size());
    }
    struct stat st {};
    stat(filler.c_str(), &st);
    // The filler is then cut by the spare amount: had it reached 65536 bytes, 3 * 4096 to spare
    // would leave it at 53248. If it is no larger than the spare amount it is cut to 0, not to a
    // negative size.
    const auto size = static_cast<off_t>(st.st_size);
    (void)!truncate(filler.c_str(), size > static_cast<off_t>(spare) ? size - static_cast<off_t>(spare) : 0);
  }
  small_tmpfs(const small_tmpfs&) = delete;
  small_tmpfs& operator=(const small_tmpfs&) = delete;
};

// A lower soft limit of the file size for one test, inherited by children.
struct file_size_limit {
  rlimit saved{};
  explicit file_size_limit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    // The copy keeps the hard limit as it is. A process may raise its soft limit again up to the
    // hard one, so the destructor can restore it without being root.
    rlimit lower = saved;
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~file_size_limit() { setrlimit(RLIMIT_FSIZE, &saved); }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;
};

TEST(PlotGnuplot, AChartThatCannotBeWrittenWholeSaysWhy) {
  const auto gnuplot = find_gnuplot();
  if (!gnuplot) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  const struct {
    const char* name;
    bool full_disk;        // else: a file size limit
    std::size_t spare;     // bytes left on the full disk
    // Pieces that must all occur in the message. The first row is split around the byte count,
    // which depends on how far gnuplot got.
    std::vector<std::string> said;
  } cases[] = {
      // The script and data fit in the last pages, the SVG does not.
      {"disk full while gnuplot writes", true, 3 * 4096,
       {"DIR/wall_vs_workers.svg is incomplete (", " bytes, it ends before </svg>): its file "
        "system is full"}},
      {"disk full before the data", true, 0,
       {"cannot write DIR/plots/wall_vs_workers.dat: No space left on device"}},
      {"file size limit", false, 0,
       {"gnuplot was stopped by the file size limit while writing DIR/wall_vs_workers.svg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir top;
    std::string dir = top.path;
    // It is declared after the temporary directory and so destroyed before it: the file system is
    // unmounted before the directory it sits on is removed.
    std::optional<small_tmpfs> disk;
    if (c.full_disk) {
      disk.emplace(top.path + "/disk");
      if (!disk->mounted) GTEST_SKIP() << disk->why;
      disk->fill(c.spare);
      dir = disk->path;
    }
    std::string problem;
    // The starting value is the opposite of the expected one, so the check below depends on what
    // draw_chart returns.
    chart_outcome outcome = chart_outcome::drawn;
    {
      // The limit applies to this process too, not just to gnuplot, so it is lifted at the end of
      // this block, before the checks run and may write their messages to a file.
      std::optional<file_size_limit> limit;
      // 6000 bytes have to be enough for the script and the data, yet too few for the SVG. A
      // process that writes past the limit gets SIGXFSZ, which ends it by default, hence "stopped"
      // in the message.
      if (!c.full_disk) limit.emplace(6000);
      outcome = draw_chart(dir, two_series_chart(), gnuplot, &problem);
    }
    EXPECT_EQ(outcome, chart_outcome::failed);
    for (std::string part : c.said) {
      if (const auto at = part.find("DIR"); at != std::string::npos) part.replace(at, 3, dir);
      EXPECT_NE(problem.find(part), std::string::npos) << problem;
    }
    EXPECT_EQ(problem.find("status 0"), std::string::npos) << problem;
    EXPECT_FALSE(file_exists(dir + "/wall_vs_workers.svg"));
  }
}

// The pids a stand-in gnuplot wrote into a file, one a line.
std::vector<pid_t> pids_in(const std::string& path) {
  std::vector<pid_t> pids;
  for (const std::string& line : split_lines(read_file(path)))
    if (!line.empty()) pids.push_back(static_cast<pid_t>(std::stol(line)));
  return pids;
}

// Whether the process is gone (or a zombie) within ten seconds: SIGKILL is
// sent to a group at once, but each process ends when it is next scheduled.
bool gone_soon(pid_t pid) {
  // The loop checks before each pause of 10 ms and ends as soon as the process is gone, so the ten
  // seconds are spent only when something is wrong.
  for (int i = 0; i < 1000 && process_alive(pid); ++i) usleep(10000);
  return !process_alive(pid);
}

// Sets scan_stop_signal on SIGTERM for one test, as scalescan's handler does.
extern "C" void plot_test_on_term(int sig) { scan_stop_signal = sig; }
struct stop_on_sigterm {
  struct sigaction saved {};
  stop_on_sigterm() {
    // The empty flags leave out SA_RESTART, so a blocking call interrupted by the signal may
    // return early instead of being resumed.
    struct sigaction sa {};
    sa.sa_handler = plot_test_on_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &saved);
  }
  ~stop_on_sigterm() {
    sigaction(SIGTERM, &saved, nullptr);
    // The variable outlives the object, so it is cleared here; otherwise later draws in this
    // process could take the old signal for a new one.
    scan_stop_signal = 0;
  }
  stop_on_sigterm(const stop_on_sigterm&) = delete;
  stop_on_sigterm& operator=(const stop_on_sigterm&) = delete;
};

// How a case ends the run: not at all, by a stop function that turns true once the child's pid
// file exists, by a real SIGTERM, or by a stop function that is true from the start.
enum class stop_by { nothing, predicate, sigterm, at_once };

TEST(PlotGnuplot, HungOrStoppedGnuplotIsKilledWithItsChildrenWithinOneTimeLimit) {
  // The stand-in: it records its pid, starts a child that sleeps, records
  // that, then (per case) signals its parent and waits, or draws and leaves.
  const std::string start = "echo $$ >> started; sleep 300 & echo $! >> children; ";
  const std::string draw = "echo '<svg></svg>' > \"$(basename \"$2\" .gp).svg\"";
  const struct {
    const char* name;
    std::string body;
    double limit_s;
    stop_by stop;
    std::size_t started;  // stand-ins that ran
    std::vector<std::string> drawn;
    bool stopped;
    std::vector<std::string> err;
    // Running out of time still leaves all three scripts, so that the charts can be drawn by hand
    // as the messages say. A stop leaves only the scripts of charts reached before it, which is
    // none when it comes at once.
    std::vector<std::string> written;  // charts with a script afterwards
  } cases[] = {
      {"hangs: one limit for all three charts", start + "wait", 1.5, stop_by::nothing, 1, {},
       false,
       {"scalescan: chart a not drawn: gnuplot did not finish within the 1.5 s for all charts",
        "scalescan: chart b not drawn: no time was left of the 1.5 s for all charts (draw it "
        "with: cd DIR && gnuplot plots/b.gp)",
        "scalescan: chart c not drawn: no time was left of the 1.5 s for all charts (draw it "
        "with: cd DIR && gnuplot plots/c.gp)"},
       {"a", "b", "c"}},
      {"stopped while it hangs", start + "wait", 60, stop_by::predicate, 1, {}, true, {}, {"a"}},
      {"SIGTERM while it hangs", start + "kill -TERM $PPID; wait", 60, stop_by::sigterm, 1, {},
       true, {}, {"a"}},
      {"stopped before the first chart", start + draw, 60, stop_by::at_once, 0, {}, true, {}, {}},
      {"draws, leaving a child behind", start + draw, 60, stop_by::nothing, 3, {"a", "b", "c"},
       false, {}, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    gnuplot_env env(fake_gnuplot(dir.path, c.body));
    std::vector<chart> charts;
    for (const char* name : {"a", "b", "c"}) {
      chart ch = two_series_chart();
      ch.name = name;
      charts.push_back(ch);
    }
    const std::string children = dir.path + "/children";
    chart_run_limits limits;
    limits.total_timeout_s = c.limit_s;
    // Empty except in the SIGTERM case. It is destroyed at the end of each round, so the old
    // handler is back before the next case.
    std::optional<stop_on_sigterm> on_term;
    switch (c.stop) {
      case stop_by::nothing: break;
      case stop_by::predicate: limits.stop = [&] { return file_exists(children); }; break;
      case stop_by::sigterm:
        on_term.emplace();
        limits.stop = [] { return scan_stop_signal != 0; };
        break;
      case stop_by::at_once: limits.stop = [] { return true; }; break;
    }
    std::ostringstream err;
    // It starts as the opposite of the expected value, so draw_charts has to set it in both
    // directions.
    bool stopped = !c.stopped;
    const auto began = std::chrono::steady_clock::now();
    const std::vector<std::string> drawn = draw_charts(dir.path, charts, err, limits, &stopped);
    // The time is taken before the pids are checked, because waiting for those processes may take
    // seconds that do not belong to the drawing.
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::vector<pid_t> scripts = pids_in(dir.path + "/started");
    const std::vector<pid_t> sleepers = pids_in(children);
    EXPECT_EQ(scripts.size(), c.started);
    EXPECT_EQ(sleepers.size(), c.started);
    // Nothing a stand-in started is left, checked by pid (and ended here by
    // pid if it were).
    for (pid_t pid : scripts) EXPECT_TRUE(gone_soon(pid)) << "stand-in " << pid;
    for (pid_t pid : sleepers) EXPECT_TRUE(gone_soon(pid)) << "its child " << pid;
    for (pid_t pid : scripts) if (process_alive(pid)) kill(pid, SIGKILL);
    for (pid_t pid : sleepers) if (process_alive(pid)) kill(pid, SIGKILL);
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(stopped, c.stopped);
    std::vector<std::string> want;
    for (std::string line : c.err) {
      if (const auto at = line.find("DIR"); at != std::string::npos) line.replace(at, 3, dir.path);
      want.push_back(line);
    }
    EXPECT_EQ(split_lines(err.str()), want) << err.str();
    for (const char* name : {"a", "b", "c"}) {
      const bool written = std::find(c.written.begin(), c.written.end(), name) != c.written.end();
      EXPECT_EQ(file_exists(dir.path + "/plots/" + std::string(name) + ".gp"), written) << name;
      const bool svg = std::find(c.drawn.begin(), c.drawn.end(), name) != c.drawn.end();
      EXPECT_EQ(file_exists(dir.path + "/" + std::string(name) + ".svg"), svg) << name;
    }
    // One limit for the whole call: well inside what a limit per chart
    // would add up to.
    EXPECT_LT(took, 3 * c.limit_s) << took;
  }
}

}  // namespace

// The page of a command scan (a user's own program, here the project's
// busyloop) as a reader sees it in headless chromium at laptop and phone
// width: its label in place of threads and processes, the answer's first
// line in the first screen, charts whose legends and axes name the label and
// the metric, and nothing wider than the window. The scans are real ones,
// made by the built scalescan.

#include "browser.h"
#include "page_layout.h"
#include "run_program.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string busyloop = BUSYLOOP_BIN;

// One scan of busyloop labelled "spin", and what its page must show.
struct command_case {
  const char* name;
  std::vector<std::string> options;  // scalescan command's, before --
  std::vector<std::string> program;  // busyloop's arguments
  std::string metric_chart;          // the figure's id
  std::vector<std::string> chart_texts;  // texts of that chart's SVG
  bool threads_axis = false;
  std::string failure;               // a failed run's message, in Failed runs
};

const std::vector<command_case>& cases() {
  static const std::vector<command_case> all = {
      {"wall time, threads", {}, {"--threads", "{workers}", "--work", "12"}, "chart-wall-time",
       {">workers given to spin ({workers})<", ">wall time (s), bars: min to max<", ">spin<",
        ">spin: ideal<"},
       false,
       ""},
      {"rate, processes",
       {"--metric", "rate", "--rate-from", "rate: ([0-9.]+) ops/s"},
       {"--processes", "{workers}", "--for", "0.15"},
       "chart-rate",
       {">workers given to spin ({workers})<", ">spin<", "units/s), bars: min to max<"},
       false,
       ""},
      {"fails at 4 workers", {}, {"--threads", "{workers}", "--work", "12", "--fail-at", "4"},
       "chart-wall-time", {">workers given to spin ({workers})<", ">spin<"}, false,
       "busyloop: refusing 4 workers"},
      {"split of workers and threads",
       {"--threads", "1,2"},
       {"--threads", "{threads}", "--work-per-worker", "{workers}"},
       "chart-wall-time",
       {">workers of spin ({workers} \u00d7 {threads})<", ">spin, 1 thread each<",
        ">spin, 2 threads each<"},
       true,
       ""},
  };
  return all;
}

class CommandPageInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chromium_ = find_chromium();
    if (!chromium_ || !find_tool("gnuplot")) return;
    dir_ = new temp_dir;
    for (std::size_t i = 0; i < cases().size(); ++i) {
      const command_case& c = cases()[i];
      std::vector<std::string> argv{SCALESCAN_BIN, "command", "--label", "spin", "--workers",
                                    "1,2,4", "--repeat", "3", "--warmup", "0", "--progress",
                                    "never", "--out", "scan" + std::to_string(i)};
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      argv.push_back("--");
      argv.push_back(busyloop);
      argv.insert(argv.end(), c.program.begin(), c.program.end());
      program_options o;
      o.cwd = dir_->path;
      o.timeout_s = 300;
      scans_.push_back(run_program(argv, o));
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!chromium_) GTEST_SKIP() << "chromium not found (Debian: chromium)";
    if (!find_tool("gnuplot")) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  }
  static std::string page_of(std::size_t i) {
    return dir_->path + "/scan" + std::to_string(i) + "/report.html";
  }

  static inline std::optional<std::string> chromium_;
  static inline temp_dir* dir_ = nullptr;
  static inline std::vector<program_result> scans_;
};

std::string lowered(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

TEST_F(CommandPageInBrowser, TheLabelLeadsAtEveryWidthAndNothingOverflows) {
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const command_case& c = cases()[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(scans_[i].exited) << scans_[i].err;
    const std::string page = read_file(page_of(i));
    ASSERT_NE(page.find("</html>"), std::string::npos) << scans_[i].err;
    EXPECT_NE(page.find("<h1>scalescan: spin on "), std::string::npos);
    // The answer speaks of the label: no threads or processes in it unless
    // the scan has a {threads} axis, whose series are named by it.
    const std::string answer = element_by_id(page, "section", "answer");
    ASSERT_FALSE(answer.empty());
    EXPECT_NE(answer.find("<h2>How spin scales on this machine</h2>"), std::string::npos);
    // (A busy machine's warning speaks of other processes: not a series.)
    if (!c.threads_axis) {
      std::string words = lowered(answer);
      for (std::size_t at; (at = words.find("other processes")) != std::string::npos;)
        words.erase(at, 15);
      EXPECT_EQ(words.find("thread"), std::string::npos) << answer;
      EXPECT_EQ(words.find("processes"), std::string::npos) << answer;
    }
    for (int width : {1366, 412}) {
      SCOPED_TRACE(width);
      temp_dir frame;
      std::string problem;
      const auto l = measure_layout(*chromium_, page, width, frame.path, &problem);
      ASSERT_TRUE(l) << problem;
      EXPECT_EQ(l->width, width);
      EXPECT_EQ(l->first, "answer");
      EXPECT_EQ(l->overflow, 0);
      // The first line that answers, in the label's words, before any scrolling.
      EXPECT_GT(l->answer_bottom, 0);
      EXPECT_LE(l->answer_bottom, 900) << l->first_screen;
      EXPECT_NE(l->first_screen.find("|How spin scales on this machine|spin"), std::string::npos)
          << l->first_screen;
      EXPECT_GE(l->chart_text, l->caption_text);
      // The answer's chart: a line per series, named by the label.
      EXPECT_EQ(l->answer_figures, 1);
      const std::string series = c.threads_axis ? "spin, 1 thread each" : "spin";
      EXPECT_GE(plot_points(l->plots, series), 2) << l->plots;
    }
  }
}

TEST_F(CommandPageInBrowser, ChartsNameTheLabelAndTheMetric) {
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const command_case& c = cases()[i];
    SCOPED_TRACE(c.name);
    const browser_render dom = dump_dom(*chromium_, page_of(i));
    ASSERT_TRUE(dom.ok) << dom.problem << "\n" << dom.log;
    EXPECT_TRUE(console_lines(dom.log).empty()) << dom.log;
    for (const char* id : {"chart-effective-cpus", "chart-busy-cpus", c.metric_chart.c_str()}) {
      const std::string fig = element_by_id(dom.dom, "figure", id);
      ASSERT_NE(fig.find("<svg"), std::string::npos) << id;
      EXPECT_EQ(fig.find(">workers (threads or processes)<"), std::string::npos) << id;
      EXPECT_NE(fig.find("spin"), std::string::npos) << id;
    }
    const std::string metric = element_by_id(dom.dom, "figure", c.metric_chart);
    for (const std::string& t : c.chart_texts) EXPECT_NE(metric.find(t), std::string::npos) << t;
    const std::string failures = element_by_id(dom.dom, "section", "failures");
    if (c.failure.empty()) {
      EXPECT_NE(failures.find("No run failed."), std::string::npos);
    } else {
      EXPECT_NE(failures.find(c.failure), std::string::npos) << failures;
    }
  }
}

}  // namespace

// The answer of a command scan's page, made from hand-built scans and
// scalings: it speaks of the scan's label, never of threads or processes,
// says what effective CPUs mean for its scaling and metric, names the
// program's own limit and the best split where the analysis does, and
// keeps the qualifications under the lines that answer.

#include "render/command_answer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render/answer_section.h"
#include "render/command_charts.h"

namespace {

struct scan_shape {
  std::string label = "spin";
  std::string metric = "wall";
  std::string scaling = "strong";
  std::vector<std::int64_t> threads;  // the --threads axis; empty: none
};

// A scan of one series (or one per thread count) at 1, 2, 4 and 8
// workers on 2 CPUs, holding at 2 and full beyond, with its summary.
analysed_scan command_scan(const scan_shape& shape) {
  scan_files s;
  s.program = "command";
  s.scan_id = "20260101T000000Z-1";
  s.host = "hostA";
  s.machine = {{"grid",
                {{"label", shape.label},
                 {"metric", shape.metric},
                 {"scaling", shape.scaling},
                 {"threads", shape.threads}}}};
  s.summary.header = {"scan_id", "mode", "workers", "worker_arg", "thread_arg", "wall_s_median",
                      "rate_median"};
  scan_scaling sc;
  sc.usable_cpus = 2;
  const std::vector<std::int64_t> each =
      shape.threads.empty() ? std::vector<std::int64_t>{0} : shape.threads;
  for (std::int64_t t : each) {
    mode_scaling m;
    m.mode = t == 0   ? shape.label
             : t == 1 ? shape.label + ", 1 thread each"
                      : shape.label + ", " + std::to_string(t) + " threads each";
    for (std::int64_t w : {1, 2, 4, 8}) {
      point_scaling p;
      p.mode = m.mode;
      p.workers = w * std::max<std::int64_t>(t, 1);
      p.usable_cpus = 2;
      p.could_use = std::min<double>(static_cast<double>(p.workers), 2);
      p.effective_cpus = p.workers == 1 ? 1.0 : 1.96;
      p.machine_efficiency = *p.effective_cpus / p.could_use;
      p.busy_cpus = p.workers == 1 ? 0.99 : 1.98;
      m.points.push_back(p);
      s.summary.rows.push_back({s.scan_id, m.mode, std::to_string(p.workers), std::to_string(w),
                                t == 0 ? "" : std::to_string(t),
                                std::to_string(1.0 / *p.effective_cpus),
                                shape.metric == "rate" ? std::to_string(100 * *p.effective_cpus)
                                                       : ""});
    }
    m.scales_to = 2 * std::max<std::int64_t>(t, 1);
    m.best = m.points.back();
    m.verdict = m.mode + ": scaling holds to 2 workers (1.96 CPUs' worth at 2); the whole verdict.";
    m.why = m.mode + ": why scaling stops: fewer CPUs than workers (8 workers on 2 CPUs).";
    sc.modes.push_back(m);
  }
  analysed_scan a;
  a.scans = {s};
  a.labels = {"a"};
  a.scaling = {sc};
  return a;
}

bool has_text(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

TEST(CommandAnswer, SpeaksOfTheLabelAndMeansWhatTheScanMeasured) {
  const struct {
    const char* name;
    scan_shape shape;
    std::string meaning;     // in the paragraph on effective CPUs
    std::string last_column;
  } cases[] = {
      {"strong, wall", {}, "Every run does the same total work, so W workers ideally take the "
                           "one-worker time over min(W, usable CPUs)", "wall time (s)"},
      {"weak, wall", {"spin", "wall", "weak", {}}, "Every worker does the same work, so up to "
                                                   "the usable CPUs the ideal is the one-worker time",
       "wall time (s)"},
      {"rate", {"spin", "rate", "strong", {}}, "the rate spin printed at W workers over its "
                                               "one-worker rate", "rate (units/s)"},
      {"another label", {"xz -T", "wall", "strong", {}}, "of work xz -T got done", "wall time (s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const analysed_scan a = command_scan(c.shape);
    const page_section s = command_answer_section(a, {});
    EXPECT_EQ(s.id, "answer");
    EXPECT_EQ(s.heading, "How " + c.shape.label + " scales on this machine");
    ASSERT_EQ(s.highlights.size(), 1u);
    EXPECT_EQ(s.highlights[0], c.shape.label + ": scales to 2 workers on 2 CPUs (1.96 CPUs' worth "
                                               "at 2, 1.96 at 8).");
    EXPECT_EQ(s.qualifications, (std::vector<std::string>{a.scaling[0].modes[0].verdict,
                                                          a.scaling[0].modes[0].why}));
    EXPECT_EQ(s.qualifications_title, qualifications_title);
    EXPECT_TRUE(has_text(s.paragraphs, c.meaning)) << s.paragraphs.front();
    for (const std::string& p : s.paragraphs) {
      EXPECT_EQ(p.find("threads"), std::string::npos) << p;
      EXPECT_EQ(p.find("processes"), std::string::npos) << p;
      EXPECT_EQ(p.find(" pi "), std::string::npos) << p;
      EXPECT_EQ(p.find("chunk"), std::string::npos) << p;
    }
    ASSERT_EQ(s.tables.size(), 1u);
    const html_table& t = s.tables[0];
    EXPECT_EQ(t.header, (std::vector<std::string>{"series", "workers", "effective CPUs",
                                                  "busy CPUs", "machine efficiency",
                                                  c.last_column}));
    ASSERT_EQ(t.rows.size(), 4u);
    EXPECT_EQ(t.rows[1][0].text, c.shape.label);
    EXPECT_EQ(t.rows[1][3].text, "1.98");
    // The figure of the metric, from the summary: 1 / 1.96 s, or 196 units/s.
    EXPECT_EQ(t.rows[1][5].text, c.shape.metric == "rate" ? "196" : "0.51");
    EXPECT_NE(s.paragraphs.back().find("not shown: see Charts below"), std::string::npos);
  }
}

TEST(CommandAnswer, NamesTheProgramsOwnLimitAndTheBestSplit) {
  // The program's own limit, where the analysis names it, right under the
  // line of its series.
  analysed_scan own = command_scan({});
  own.scaling[0].modes[0].causes.push_back(
      {"program", 8, "8 workers kept 1 CPUs busy: the program gave work to only about 1"});
  own.scaling[0].modes[0].causes.push_back({"oversubscribed", 8, "more workers than usable CPUs"});
  const page_section s = command_answer_section(own, {});
  ASSERT_EQ(s.highlights.size(), 2u);
  EXPECT_EQ(s.highlights[1],
            "spin: its own limit: 8 workers kept 1 CPUs busy: the program gave work to only about 1.");

  // With --threads: one line per series, the best split of the largest
  // total that names one, and every split's text among the qualifications.
  analysed_scan split = command_scan({"spin", "wall", "strong", {1, 2}});
  best_split b2;
  b2.workers = 2;
  b2.candidate = b2.fastest = "spin, 2 threads each";
  b2.text = "at 2 workers the fastest split is 1 x 2 threads (12% less time than 2 x 1 thread)";
  best_split b4;
  b4.workers = 4;
  b4.candidate = "spin, 1 thread each";
  b4.text = "at 4 workers no split is faster within the interval";
  split.scaling[0].best_splits = {b2, b4};
  const page_section t = command_answer_section(split, {});
  ASSERT_EQ(t.highlights.size(), 3u);
  EXPECT_EQ(t.highlights[0].rfind("spin, 1 thread each: scales to ", 0), 0u) << t.highlights[0];
  EXPECT_EQ(t.highlights[1].rfind("spin, 2 threads each: scales to 4 workers", 0), 0u)
      << t.highlights[1];
  EXPECT_EQ(t.highlights[2], "Best split: " + b2.text + ".");
  EXPECT_TRUE(has_text(t.qualifications, "split: " + b4.text + "."));
  ASSERT_EQ(t.tables.size(), 1u);
  EXPECT_EQ(t.tables[0].header[2], "{workers} \u00d7 {threads}");
  EXPECT_EQ(t.tables[0].rows[5][2].text, "2 \u00d7 2");

  // Without a split named anywhere, the largest total's text.
  split.scaling[0].best_splits = {b4};
  EXPECT_EQ(command_answer_section(split, {}).highlights.back(), "Best split: " + b4.text + ".");
}

// Where no run was good the answer says why first, from the first failed
// run (a skipped one names no reason of its own); a good run anywhere
// leaves it out.
TEST(CommandAnswer, WhereNoRunWasGoodItSaysWhyFirst) {
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> runs;  // status, reason, message
    std::string first;  // the first highlight's start
  } cases[] = {
      {"every run failed",
       {{"skipped", "", ""}, {"failed", "exit status 3", "busyloop: refusing 4 workers"},
        {"failed", "timed out after 5 s", ""}},
       "No run of spin succeeded: exit status 3 (busyloop: refusing 4 workers); see Failed runs."},
      {"no message", {{"failed", "killed by signal 9 (SIGKILL)", ""}},
       "No run of spin succeeded: killed by signal 9 (SIGKILL); see Failed runs."},
      {"one good run", {{"failed", "exit status 3", "x"}, {"ok", "", ""}}, "spin: scales to "},
      {"no run", {}, "spin: scales to "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analysed_scan a = command_scan({});
    a.scans[0].runs.header = {"status", "reason", "message"};
    for (const auto& r : c.runs) a.scans[0].runs.rows.push_back(compact_record({r[0], r[1], r[2]}));
    const page_section s = command_answer_section(a, {});
    ASSERT_FALSE(s.highlights.empty());
    EXPECT_EQ(s.highlights[0].substr(0, c.first.size()), c.first);
  }
}

TEST(CommandAnswer, TheWorkersAxisNamesTheLabel) {
  EXPECT_EQ(command_workers_axis({"spin", "wall", "strong", false}), "workers given to spin ({workers})");
  EXPECT_EQ(command_workers_axis({"spin", "wall", "strong", true}),
            "workers of spin ({workers} \u00d7 {threads})");
  // The words of a scan come from its grid, else from its runs.
  const analysed_scan a = command_scan({"xz", "rate", "weak", {1, 2}});
  const command_words w = command_words_of(a.scans[0]);
  EXPECT_EQ(w.label, "xz");
  EXPECT_EQ(w.metric, "rate");
  EXPECT_EQ(w.scaling, "weak");
  EXPECT_TRUE(w.threads);
  scan_files bare;
  bare.program = "command";
  EXPECT_EQ(command_words_of(bare).label, "the program");
}

}  // namespace

// The sections of the report page built from analysed scans made for the
// purpose: the answer first (chunkrace with both modes, without a
// one-worker baseline, treefan, two scans), how it was measured, the
// comparison of two scans and the machine settings that differ.

#include "render/page.h"

#include "analyze/figure_text.h"
#include "analyze/compare.h"
#include "analyze/point_stops.h"
#include "render/answer_headline.h"
#include "render/answer_section.h"
#include "render/html.h"
#include "render/compare_section.h"
#include "render/measured_section.h"
#include "render/scan_command.h"
#include "run_program.h"
#include "../scaling_fixture.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Returns a pointer into page.sections, so it holds only while the page lives and its sections are
// not changed. An unknown id gives null, which is why callers assert the result before they read
// from it.
const page_section* find_section(const report_page& page, const std::string& id) {
  for (const auto& s : page.sections)
    if (s.id == id) return &s;
  return nullptr;
}

// Keeps the page's own order, so comparing the result with a list checks the order and the
// completeness of the sections as well as their presence.
std::vector<std::string> section_ids(const report_page& page) {
  std::vector<std::string> ids;
  for (const auto& s : page.sections) ids.push_back(s.id);
  return ids;
}

// Matches part of a text, so a test can pin the telling words and leave the rest of the sentence
// free. An empty list gives false.
bool has_text(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// The texts of a column of a table, by header.
std::vector<std::string> column(const html_table& t, const std::string& header) {
  // An unknown header gives an empty list. Otherwise there is one entry per row, so index i of the
  // result is row i of the table.
  std::vector<std::string> out;
  const auto at = std::find(t.header.begin(), t.header.end(), header);
  if (at == t.header.end()) return out;
  const auto c = static_cast<std::size_t>(at - t.header.begin());
  // A row too short to reach the column adds an empty text instead of being left out, which keeps
  // the later entries aligned with their rows.
  for (const auto& row : t.rows) out.push_back(c < row.size() ? row[c].text : "");
  return out;
}

// A chunkrace scan of both modes whose runs follow a scaling law.
fixture_scan law_fixture(const std::string& tag, double usable, const std::vector<long>& workers) {
  // Both modes get the same law and the same worker counts; the runs differ by mode alone. The
  // usable CPUs go into the scan's record and into the law, so what the page says of the machine
  // agrees with how its runs behave.
  fixture_scan f;
  f.tag = tag;
  f.usable_cpus = usable;
  for (const char* mode : {"thread", "process"})
    for (const auto& r : law_runs(mode, workers, 4000, 2e8, usable, 0.03, 0.002, 6, 0.04))
      f.runs.push_back(r);
  return f;
}

// Takes the scan by value and changes that copy, so a call can stand inside the braces of a case
// table without a named variable.
fixture_scan on_host(fixture_scan f, const std::string& host) {
  f.host = host;
  return f;
}

// The scans written into dir/a, dir/b, ..., analysed, with the scaling the
// model gives each.
analysed_scan analysed(const temp_dir& dir, const std::vector<fixture_scan>& fixtures) {
  return analysed_with_model_scaling(dir.path, fixtures);
}

// Compares the whole list of sections for each kind of report. A section added, dropped or moved
// anywhere in build_page has to be entered here too.
TEST(PageSections, TheAnswerComesFirstInEveryKindOfReport) {
  const struct {
    const char* name;
    std::vector<fixture_scan> scans;
    std::vector<std::string> ids;  // the sections, in order
    std::string heading;
  } cases[] = {
      {"one scan, both modes",
       {law_fixture("", 8, {1, 2, 4, 8, 16})},
       {"answer", "measured", "charts", "summary", "failures", "scans", "machine"},
       "How this machine scales"},
      {"two scans",
       {law_fixture("A", 4, {1, 2, 4, 8}), law_fixture("B", 8, {1, 2, 4, 8})},
       {"answer", "compare", "measured", "charts", "summary", "failures", "scans", "machine"},
       "How the scans scale"},
      // Three hosts: a fleet, whose part follows the answer.
      {"three scans, no comparison",
       {on_host(law_fixture("A", 4, {1, 2}), "n1"), on_host(law_fixture("B", 4, {1, 2}), "n2"),
        on_host(law_fixture("C", 4, {1, 2}), "n3")},
       {"answer", "fleet-outliers", "fleet-machines", "measured", "charts", "summary",
        "failures", "scans", "machine"},
       "How the scans scale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const analysed_scan a = analysed(dir, c.scans);
    const report_page page = build_page(a, {}, {}, dir.path, "");
    EXPECT_EQ(section_ids(page), c.ids);
    // Must stop the test when there are no sections, because front() on an empty vector is
    // undefined.
    ASSERT_FALSE(page.sections.empty());
    EXPECT_EQ(page.sections.front().heading, c.heading);
  }
}

// Takes the expected sentences from the same scaling results the page was built from, then pins
// their opening words separately, so a change of wording in the shared functions is noticed as
// well.
TEST(PageSections, OneScanAnswersWithVerdictsFiguresAndTheContrast) {
  temp_dir dir;
  const analysed_scan a = analysed(dir, {law_fixture("", 8, {1, 2, 4, 8, 16})});
  const report_page page = build_page(a, {}, {}, dir.path, "");
  const page_section* answer = find_section(page, "answer");
  ASSERT_TRUE(answer);
  const scan_scaling& s = a.scaling.front();
  // The lines below index modes 0 and 1, so the count has to be certain first.
  ASSERT_EQ(s.modes.size(), 2u);
  // One line per mode, then threads against processes; the whole verdicts
  // qualify them.
  ASSERT_EQ(answer->highlights.size(), 3u);
  // The last argument is the usable CPU count given to the fixture, 8 here; the two must be
  // changed together.
  EXPECT_EQ(answer->highlights[0], scaling_headline(s.modes[0], "threads", 8));
  EXPECT_EQ(answer->highlights[1], scaling_headline(s.modes[1], "processes", 8));
  // rfind with position 0 can match at the very start only, so this asks whether the line begins
  // with the given text.
  EXPECT_EQ(answer->highlights[0].rfind("threads: scales to ", 0), 0u) << answer->highlights[0];
  EXPECT_NE(answer->highlights[0].find(" on 8 CPUs"), std::string::npos) << answer->highlights[0];
  EXPECT_EQ(answer->qualifications,
            (std::vector<std::string>{s.modes[0].verdict, s.modes[1].verdict}));
  EXPECT_EQ(answer->qualifications[0].rfind("threads: scaling holds to ", 0), 0u)
      << answer->qualifications[0];
  // contrast_line starts in lower case because it can also follow a scan's tag. Standing alone it
  // opens a sentence, so its first letter is replaced: "threads against" becomes "Threads
  // against".
  EXPECT_EQ(answer->highlights[2], "T" + contrast_line(s).substr(1));
  EXPECT_EQ(answer->highlights[2].rfind("Threads against processes (median wall time): ", 0), 0u);
  EXPECT_FALSE(has_text(answer->paragraphs, "No one-worker baseline"));
  EXPECT_TRUE(has_text(answer->paragraphs, "Machine efficiency allows for that"));
  EXPECT_TRUE(has_text(answer->paragraphs, "Intervals are within-scan"));
  // The table: every mode and worker count, its figures as the scaling has them.
  ASSERT_EQ(answer->tables.size(), 1u);
  const html_table& t = answer->tables.front();
  EXPECT_EQ(t.header, (std::vector<std::string>{"mode", "workers", "effective CPUs",
                                                "machine efficiency", "CPU speed", "CPU share"}));
  // Two modes times five worker counts.
  ASSERT_EQ(t.rows.size(), 10u);
  const std::vector<std::string> eff = column(t, "machine efficiency");
  const std::vector<std::string> cpus = column(t, "effective CPUs");
  for (std::size_t m = 0; m < 2; ++m) {
    for (std::size_t i = 0; i < 5; ++i) {
      // Rows run through all worker counts of one mode before the next mode, so point i of mode m
      // is row m * 5 + i. For example m = 1 and i = 2 is row 7, processes with 4 workers.
      const point_scaling& p = s.modes[m].points[i];
      EXPECT_EQ(t.rows[m * 5 + i][0].text, m == 0 ? "threads" : "processes");
      EXPECT_EQ(t.rows[m * 5 + i][1].text, std::to_string(p.workers));
      // The model's fixture has no intervals: the figures alone.
      EXPECT_EQ(eff[m * 5 + i], three_significant(*p.machine_efficiency));
      EXPECT_EQ(cpus[m * 5 + i], three_significant(*p.effective_cpus));
    }
  }
  EXPECT_TRUE(answer->side_by_side);
  EXPECT_TRUE(answer->charts.empty());  // nothing drawn in this test
  EXPECT_TRUE(answer->warnings.empty());  // the fixture's record has no load
}

TEST(PageSections, AnAnswerMeasuredOnABusyMachineSaysSo) {
  const struct {
    const char* name;
    double load;                 // 1-minute load at the start, 4 usable CPUs
    std::vector<std::string> disturbed;  // of the good runs, cycled; "" not judged
    bool warned;
  } cases[] = {
      {"quiet", 0.5, {""}, false},
      {"loaded", 3.0, {""}, true},
      {"most runs disturbed", 0.5, {"1", "1", "0"}, true},
      {"some runs disturbed", 0.5, {"1", "0", "0"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    analysed_scan a = analysed(dir, {law_fixture("", 4, {1, 2, 4})});
    scan_files& s = a.scans[0];
    // Replaces the whole load_average entry by one that holds the 1-minute figure alone.
    s.machine["before"]["load_average"] = {{"1min", c.load}};
    // The column is looked up by its header, so the test does not depend on where it stands in
    // runs.csv. This local name hides the helper function column within the loop.
    const auto column = std::find(s.runs.header.begin(), s.runs.header.end(), "disturbed");
    ASSERT_NE(column, s.runs.header.end());
    for (std::size_t i = 0; i < s.runs.rows.size(); ++i) {
      // Rows are held in a compact form, so one is unpacked into fields, changed in a single field
      // and packed again below. Without that last step the change would stay in the local copy.
      csv_record fields = s.runs.rows[i].fields();
      // The distance from the start of the header is the field's index in each row. The marks
      // repeat over the rows: {"1", "1", "0"} disturbs about two runs in three, which warns, and
      // {"1", "0", "0"} about one in three, which does not.
      fields[static_cast<std::size_t>(column - s.runs.header.begin())] =
          c.disturbed[i % c.disturbed.size()];
      s.runs.rows[i] = compact_record(fields);
    }
    const report_page page = build_page(a, {}, {}, dir.path, "");
    const page_section* answer = find_section(page, "answer");
    ASSERT_TRUE(answer);
    // Compares the full list, so a second warning or a repeated one fails as well as a missing
    // one.
    EXPECT_EQ(answer->warnings, c.warned ? std::vector<std::string>{busy_warning}
                                         : std::vector<std::string>{});
  }
}

// A scan on a busy machine whose points stayed imprecise: one line per
// mode leads the answer, and the list of imprecise points, the whole
// verdicts and the busy warning come after it, the list never among the
// lines that answer.
TEST(PageSections, OnABusyMachineTheAnswerLeadsAndTheImprecisePointsQualifyIt) {
  // The scan comes from the model and is then given a high load and a record of imprecise points,
  // so one page has to place the answer, the warning and the qualifications together.
  temp_dir dir;
  analysed_scan a = analysed(dir, {law_fixture("", 4, {1, 2, 4, 8})});
  scan_files& s = a.scans[0];
  s.machine["before"]["load_average"] = {{"1min", 3.5}};
  // One entry per mode and worker count, eight in all. Each ended at the repeat limit, its 30 runs
  // equal to max_repeat below, and the half width grows with the workers, from 4.5 percent at 1 to
  // 11.5 percent at 8.
  nlohmann::json points = nlohmann::json::array();
  for (const char* mode : {"thread", "process"})
    for (int w : {1, 2, 4, 8})
      points.push_back({{"mode", mode}, {"workers", w}, {"runs", 30}, {"stopped", "max-repeat"},
                        {"half_width_pct", 3.5 + w}});
  s.machine["rounds"] = {{"max_repeat", 30}, {"points", points}};
  const report_page page = build_page(a, {}, {}, dir.path, "");
  const page_section* answer = find_section(page, "answer");
  ASSERT_TRUE(answer);
  // One line for each mode and one for the contrast; the imprecise points must not add a fourth.
  ASSERT_EQ(answer->highlights.size(), 3u);
  EXPECT_EQ(answer->highlights[0].rfind("threads: ", 0), 0u) << answer->highlights[0];
  EXPECT_EQ(answer->highlights[1].rfind("processes: ", 0), 0u) << answer->highlights[1];
  for (const std::string& h : answer->highlights)
    EXPECT_EQ(h.find("Stayed imprecise"), std::string::npos) << h;
  EXPECT_EQ(answer->warnings, std::vector<std::string>{busy_warning});
  ASSERT_FALSE(answer->qualifications.empty());
  // The list of imprecise points comes last, after the verdicts of the modes.
  EXPECT_EQ(answer->qualifications.back(), imprecise_text(s));
  EXPECT_EQ(answer->qualifications.back().rfind("Stayed imprecise: thread workers=1 ", 0), 0u);
  EXPECT_EQ(answer->qualifications_title, qualifications_title);
  // On the page: the lines that answer, the warning, then the collapsed
  // qualifications.
  const std::string html = render_page(page);
  // These are offsets of first occurrences, so their order is the order on the page. A warning,
  // details block or imprecise text that is absent gives npos, the largest value, and fails the
  // comparison in which it stands on the left.
  const std::size_t first = html.find("<p class=\"answer\"><strong>threads:</strong>");
  const std::size_t warn = html.find("<p class=\"warn\">");
  const std::size_t details = html.find("<details class=\"qualify\"><summary>");
  const std::size_t imprecise = html.find("Stayed imprecise");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, warn);
  EXPECT_LT(warn, details);
  // The first mention of the imprecise points lies after the details block opens, so there is none
  // higher up the page. The next check puts it before the first closing tag, which means inside
  // the collapsed part.
  EXPECT_LT(details, imprecise);
  EXPECT_LT(imprecise, html.find("</details>"));
}

// The grid starts at two workers. The answer must still come first and give the reason, instead of
// vanishing or showing empty figures.
TEST(PageSections, WithoutAOneWorkerPointTheAnswerSaysWhyFiguresAreMissing) {
  temp_dir dir;
  const analysed_scan a = analysed(dir, {law_fixture("", 8, {2, 4, 8})});
  const report_page page = build_page(a, {}, {}, dir.path, "");
  const page_section* answer = find_section(page, "answer");
  ASSERT_TRUE(answer);
  EXPECT_EQ(page.sections.front().id, "answer");
  // The contrast remains, since it sets the wall times of threads and processes against each other
  // and needs no one-worker rate.
  EXPECT_EQ(answer->highlights,
            (std::vector<std::string>{"threads: no scaling figures: no one-worker baseline.",
                                      "processes: no scaling figures: no one-worker baseline.",
                                      "T" + contrast_line(a.scaling[0]).substr(1)}));
  // Without scaling figures there is no verdict to qualify and no table of figures to show.
  EXPECT_TRUE(answer->qualifications.empty());
  EXPECT_TRUE(has_text(answer->paragraphs,
                       "No one-worker baseline for threads (the grid has no one-worker point), "
                       "processes (the grid has no one-worker point). Speedup, effective CPUs "
                       "and machine efficiency are all measured against the rate of one worker "
                       "alone"));
  EXPECT_TRUE(answer->tables.empty());
  // This is the reason the paragraph above gives in brackets after each mode.
  EXPECT_EQ(missing_baseline(a.scans[0], "thread"), "the grid has no one-worker point");
}

// Here the one-worker point is in the grid but all its thread runs failed, which needs a different
// reason from a point that was never asked for. The process runs stay good, so that mode gets an
// empty text, meaning its baseline is there.
TEST(PageSections, AOneWorkerPointWithoutGoodRunsIsNoBaselineEither) {
  temp_dir dir;
  fixture_scan f = law_fixture("", 4, {1, 2, 4});
  for (auto& r : f.runs)
    if (r.workers == 1 && r.mode == "thread") {
      r.status = "failed";
      r.reason = "exit status 1";
    }
  write_fixture_scan(dir.path, f);
  const scan_files s = load_fixture_scan(dir.path);
  EXPECT_EQ(missing_baseline(s, "thread"), "no one-worker run was good");
  EXPECT_EQ(missing_baseline(s, "process"), "");
}

// A treefan scan of branch 2 at depths 2, 4 and 8 (three runs each, depth
// 8 ending as `deep` says) and branch 3 at depths 1 and 2.
fixture_scan tree_scan(const std::vector<fixture_run>& deep) {
  // The runs of `deep` need no branch or depth of their own, as both are set here. Trees of branch
  // 3 and the shallower ones of branch 2 keep the fixture's default outcome, so what a case tests
  // lies at branch 2, depth 8.
  fixture_scan f;
  f.program = "treefan";
  for (long depth : {2, 4}) {
    for (int i = 0; i < 3; ++i) {
      fixture_run r;
      r.branch = 2;
      r.depth = depth;
      r.wall_s = 0.01 * static_cast<double>(depth);
      f.runs.push_back(r);
    }
  }
  // Takes each run by value, because `deep` is const and the branch and depth are set on the copy.
  for (fixture_run r : deep) {
    r.branch = 2;
    r.depth = 8;
    f.runs.push_back(r);
  }
  for (long depth : {2, 1}) {  // in the order a shuffled scan may run them
    fixture_run r;
    r.branch = 3;
    r.depth = depth;
    f.runs.push_back(r);
  }
  return f;
}

// Leaves branch and depth to tree_scan. A created of -1 means no count was given: the expected
// answers then take a good run as a whole tree and show "-" for one that timed out.
fixture_run tree_run(const std::string& status, const std::string& reason, long created,
                     const std::string& limit) {
  fixture_run r;
  r.status = status;
  r.reason = reason;
  r.created = created;
  r.limit = limit;
  return r;
}

// A whole tree of branch b and depth d has 1 + b + ... + b^d threads. That gives 31 for branch 2
// at depth 4, 511 at depth 8, and 1 + 3 + 9 = 13 for branch 3 at depth 2.
TEST(PageSections, TreefanAnswersInThreadsGranted) {
  const std::string limit = "pid_max is 600, 290 in use before the run, which needs 512";
  const struct {
    const char* name;
    std::vector<fixture_run> deep;
    // The first line takes the most threads of any run, the branch line the most among runs that
    // fell short. In the second case these are 511, from the one good run, and 320. Skipped
    // repeats are not counted as runs: three repeats with two skipped read "1 of 1 run".
    std::vector<std::string> highlights;
    // The cells are joined with a bar after each, the last included. They are the branch, the
    // deepest whole tree, the depth that fell short, the most threads there and the limit; "-"
    // stands for nothing to tell.
    std::string row;  // branch 2's row of the table
    // Applies to the limit cell, the last of the row. It is marked when a limit was named, not for
    // every failure.
    bool highlighted;
  } cases[] = {
      // As a scan records it: repeat 1 meets the limit, the others are skipped.
      {"a limit, the other repeats skipped",
       {tree_run("limit", "count below estimate", 300, limit),
        tree_run("skipped", "limit met in repeat 1", -1, limit),
        tree_run("skipped", "limit met in repeat 1", -1, limit)},
       {"The system granted up to 300 threads in one tree (branch 2, depth 8).",
        "Branch 2: trees grew whole up to depth 4 (31 threads); at depth 8 (511 threads) 1 of 1 "
        "run stopped at a limit, the most at 300 threads (2 repeats skipped).",
        "Branch 3: every tree grew whole, up to depth 2 (13 threads).",
        "Limit reached: " + limit + " (1 run)."},
       "2|depth 4 (31 threads)|depth 8 (511 threads)|300|" + limit + "|", true},
      {"cut short, no limit named",
       {tree_run("failed", "count below estimate", 300, ""),
        tree_run("failed", "count below estimate", 320, ""), tree_run("ok", "", -1, "")},
       {"The system granted up to 511 threads in one tree (branch 2, depth 8).",
        "Branch 2: trees grew whole up to depth 4 (31 threads); at depth 8 (511 threads) 2 of 3 "
        "runs fell short, the most at 320 threads.",
        "Branch 3: every tree grew whole, up to depth 2 (13 threads).",
        "The failed runs named no limit of the machine."},
       "2|depth 4 (31 threads)|depth 8 (511 threads)|320|-|", false},
      {"a timeout",
       {tree_run("failed", "timeout", -1, ""), tree_run("ok", "", -1, ""),
        tree_run("ok", "", -1, "")},
       {"The system granted up to 511 threads in one tree (branch 2, depth 8).",
        "Branch 2: trees grew whole up to depth 4 (31 threads); at depth 8 (511 threads) 1 of 3 "
        "runs failed (timeout).",
        "Branch 3: every tree grew whole, up to depth 2 (13 threads).",
        "The failed runs named no limit of the machine."},
       "2|depth 4 (31 threads)|depth 8 (511 threads)|-|-|", false},
      {"every tree whole",
       {tree_run("ok", "", -1, ""), tree_run("ok", "", -1, ""), tree_run("ok", "", -1, "")},
       {"The system granted up to 511 threads in one tree (branch 2, depth 8).",
        "Branch 2: every tree grew whole, up to depth 8 (511 threads).",
        "Branch 3: every tree grew whole, up to depth 2 (13 threads).",
        "No run reached a limit of the machine."},
       "2|depth 8 (511 threads)|-|-|-|", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    // Goes through the files of a scan on disk, so statuses, counts and limit texts are tested as
    // they are read back.
    write_fixture_scan(dir.path, tree_scan(c.deep));
    const analysed_scan a = analyse_scans({load_fixture_scan(dir.path)}, {});
    const report_page page = build_page(a, {}, {}, dir.path, "");
    ASSERT_FALSE(page.sections.empty());
    const page_section& answer = page.sections.front();
    EXPECT_EQ(answer.id, "answer");
    EXPECT_EQ(answer.heading, "How many threads this machine grants");
    EXPECT_EQ(answer.highlights, c.highlights);
    ASSERT_EQ(answer.tables.size(), 1u);
    const html_table& t = answer.tables.front();
    ASSERT_EQ(t.rows.size(), 2u);
    std::string row;
    for (const auto& cell : t.rows[0]) row += cell.text + "|";
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(t.rows[0].back().highlight, c.highlighted);
    // Branch 3 never falls short, so its row stays unmarked in every case, even when branch 2 met
    // a limit.
    EXPECT_FALSE(t.rows[1].back().highlight);
    EXPECT_EQ(t.rows[1][0].text, "3");
  }
}

// The same law runs on 4 usable CPUs in A and 8 in B, so the two scans differ both in their
// timings and in one machine setting, while the kernel is the same.
TEST(PageSections, TwoScansAreComparedAndTheirMachinesDifferencesMarked) {
  temp_dir dir;
  const analysed_scan a =
      analysed(dir, {law_fixture("A", 4, {1, 2, 4, 8}), law_fixture("B", 8, {1, 2, 4, 8})});
  const report_page page = build_page(a, {}, {}, dir.path, "");
  const page_section* answer = find_section(page, "answer");
  ASSERT_TRUE(answer);
  // Two modes and the contrast, per scan, then compare's verdicts.
  ASSERT_EQ(answer->highlights.size(), 7u);
  // Each scan gives three lines, so A has 0 to 2, B has 3 to 5, and the comparison is 6. The CPU
  // count in each headline is that scan's own.
  EXPECT_EQ(answer->highlights[0], "A, " + scaling_headline(a.scaling[0].modes[0], "threads", 4));
  EXPECT_EQ(answer->highlights[3], "B, " + scaling_headline(a.scaling[1].modes[0], "threads", 8));
  EXPECT_EQ(answer->qualifications.at(0), "A, " + a.scaling[0].modes[0].verdict);
  // Qualifications hold the verdicts without the contrast, so B starts at index 2 here and not at
  // 3.
  EXPECT_EQ(answer->qualifications.at(2), "B, " + a.scaling[1].modes[0].verdict);
  EXPECT_EQ(answer->highlights[5].rfind("B, threads against processes", 0), 0u);
  ASSERT_EQ(answer->tables.size(), 1u);
  EXPECT_EQ(answer->tables[0].header.front(), "scan");
  // Two scans, two modes and four worker counts.
  EXPECT_EQ(answer->tables[0].rows.size(), 16u);

  const page_section* compared = find_section(page, "compare");
  ASSERT_TRUE(compared);
  // The later scan is set against the earlier one, which serves as the base.
  EXPECT_EQ(compared->heading, "B against A");
  ASSERT_EQ(compared->tables.size(), 1u);
  EXPECT_EQ(compared->tables[0].rows.size(), 8u);  // both modes at 1, 2, 4, 8 workers
  EXPECT_EQ(compared->tables[0].header[1], "A median s");
  ASSERT_EQ(compared->highlights.size(), 1u);
  EXPECT_EQ(compared->highlights[0].rfind("B against A, wall time: 8 shared grid points, ", 0), 0u)
      << compared->highlights[0];
  EXPECT_EQ(answer->highlights[6], compared->highlights[0]);
  // The verdicts are compare's own, on wall_s with its default settings.
  compare_settings settings;
  // Must be the metric and the defaults the page uses, or the words and outcomes compared below
  // could differ without any error in the page.
  settings.metric = *find_metric("wall_s");
  const comparison c =
      compare_scans(as_compare_scan(a.scans[0]), as_compare_scan(a.scans[1]), settings);
  const html_table& ct = compared->tables[0];
  // Equal sizes have to hold before both lists are read with one index.
  ASSERT_EQ(c.points.size(), ct.rows.size());
  for (std::size_t i = 0; i < ct.rows.size(); ++i) {
    EXPECT_EQ(ct.rows[i][0].text, c.points[i].label);
    EXPECT_EQ(ct.rows[i].back().text, c.points[i].word);
    // Only a worse outcome is highlighted; better and unchanged points are left plain.
    EXPECT_EQ(ct.rows[i].back().highlight, c.points[i].outcome == verdict::worse);
  }

  const page_section* machine = find_section(page, "machine");
  ASSERT_TRUE(machine);
  // Both start as false, so a CPU row that is missing or has another label fails the check below.
  bool cpus_marked = false, kernel_marked = false;
  for (const auto& row : machine->tables[0].rows) {
    // The sign is part of the row's label when the scans differ, and the cells of both scans have
    // to be marked, not just the second one.
    if (row[0].text == "\u2260 CPUs online / usable")
      cpus_marked = row[1].differs && row[2].differs;
    if (row[0].text.find("kernel") != std::string::npos) kernel_marked = row[0].differs;
  }
  EXPECT_TRUE(cpus_marked);
  EXPECT_FALSE(kernel_marked);  // both 6.1.0-test
  EXPECT_TRUE(has_text(machine->paragraphs, "\u2260 marks the settings"));
}

// Scans of trees share a grid point when branch and depth agree. Depth 3 in both gives one row;
// depth 3 against 5 gives none, and the section must stay and say why.
TEST(PageSections, TreefanScansAreComparedOnTheirSharedPointsOrSayWhyNot) {
  const struct {
    const char* name;
    long second_depth;  // the depth of the second scan's runs
    std::size_t rows;
    std::string paragraph;
  } cases[] = {
      {"a shared point", 3, 1, ""},
      {"none shared", 5, 0, "two against one: the two scans cannot be compared: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    fixture_scan one, two;
    one.program = two.program = "treefan";
    one.tag = "one";
    two.tag = "two";
    // Five identical runs per scan, so the shared point has no difference to find and its verdict
    // must be "no change".
    for (int i = 0; i < 5; ++i) {
      fixture_run r;
      r.branch = 2;
      r.depth = 3;
      one.runs.push_back(r);
      // The first scan already holds its copy of r, so changing the depth here affects the second
      // scan alone.
      r.depth = c.second_depth;
      two.runs.push_back(r);
    }
    const analysed_scan a = analysed(dir, {one, two});
    const report_page page = build_page(a, {}, {}, dir.path, "");
    const page_section* compared = find_section(page, "compare");
    ASSERT_TRUE(compared);
    EXPECT_EQ(compared->heading, "two against one");
    // With nothing shared, the reason takes the place of the table and stands among the
    // highlights.
    if (c.rows == 0) {
      EXPECT_TRUE(compared->tables.empty());
      EXPECT_TRUE(has_text(compared->highlights, c.paragraph));
    } else {
      ASSERT_EQ(compared->tables.size(), 1u);
      EXPECT_EQ(compared->tables[0].rows.size(), c.rows);
      EXPECT_EQ(column(compared->tables[0], "verdict"), std::vector<std::string>{"no change"});
    }
  }
}

}  // namespace

/*
 * Builds the answer section of a command scan's page from one pass over the scans, a table across
 * all of them and the charts handed in. The lists scan.scans, scan.labels and scan.scaling run in
 * parallel, so one index pairs a scan's files with its name and its analysis. Helpers that find
 * the text for a single line return an empty string when they have nothing to say, and the section
 * adds a line only for a non-empty one. The table reports through a flag whether it holds any CPU
 * figure, and that flag decides whether it is shown.
 */
#include "render/command_answer.h"

#include <algorithm>

#include "analyze/figure_text.h"
#include "analyze/point_stops.h"
#include "base/number_text.h"
#include "base/text_join.h"
#include "render/answer_headline.h"
#include "render/answer_section.h"
#include "render/chart_style.h"
#include "render/command_charts.h"
#include "render/measured_section.h"
#include "render/page_cells.h"

namespace {

// The summary row of a scan's series at W workers, if there is one.
const csv_record* summary_row(const scan_files& s, const std::string& series,
                              std::int64_t workers) {
  // The count is compared as text, because the table's cells are text: 8 finds "8" but not "08".
  // The first match wins. The result points into s.summary, so it is good only while the scan's
  // rows stay in place.
  const std::string w = std::to_string(workers);
  for (const auto& row : s.summary.rows)
    if (csv_value(s.summary, row, "mode") == series && csv_value(s.summary, row, "workers") == w)
      return &row;
  return nullptr;
}

// Where no run of the scan was good, why its first failed one failed:
// "No run of xz succeeded: exit status 2 (xz: cannot open file)."; "" where
// a run was good or none ran.
std::string none_good(const scan_files& s, const std::string& label) {
  // Remembers the first failed row but reads on to the end, since one "ok" row anywhere makes the
  // answer "". Runs of status skipped, failed, failed with exit status 2 give the second one's
  // reason. Skipped rows alone leave this null, which also gives "".
  const compact_record* failed = nullptr;
  for (const auto& row : s.runs.rows) {
    const std::string status = csv_value(s.runs, row, "status");
    if (status == "ok") return "";
    if (failed == nullptr && status != "skipped") failed = &row;
  }
  if (failed == nullptr) return "";
  const std::string reason = csv_value(s.runs, *failed, "reason");
  const std::string message = csv_value(s.runs, *failed, "message");
  return "No run of " + label + " succeeded: " + (reason.empty() ? "failed" : reason) +
         (message.empty() ? "" : " (" + message + ")") + "; see Failed runs.";
}

// The program's own limit of a series, as the analysis names it; "" where
// it names none.
std::string program_limit(const mode_scaling& m) {
  // Only the first cause named "program" is used; a later one of that name would not be seen.
  for (const scaling_cause& c : m.causes)
    if (c.name == "program") return c.text;
  return "";
}

// The best split of the largest total that names one, else the largest
// total's text; "" without splits.
std::string best_split_line(const scan_scaling& s) {
  // The early return also keeps back() below from being called on an empty list.
  if (s.best_splits.empty()) return "";
  // Walks from the back, which relies on the splits being in ascending order of their total. With
  // totals 4, 8 and 16 where 16 names no fastest split, the line comes from 8; if none names one,
  // the last line falls back to the text of 16.
  for (auto it = s.best_splits.rbegin(); it != s.best_splits.rend(); ++it)
    if (!it->fastest.empty() && !it->text.empty()) return "Best split: " + it->text + ".";
  return s.best_splits.back().text.empty() ? "" : "Best split: " + s.best_splits.back().text + ".";
}

// What effective CPUs and busy CPUs mean for this scan.
std::string meaning(const command_words& w) {
  std::string t;
  // The metric is asked before the scaling, so a rate scan gets the rate wording whether it is
  // strong or weak.
  if (w.metric == "rate") {
    t = "Effective CPUs: the rate " + w.label +
        " printed at W workers over its one-worker rate, ideally min(W, usable CPUs) times it; a "
        "run at half that rate reads half the CPUs.";
  } else if (w.scaling == "weak") {
    // With 4 usable CPUs and a one-worker time of 10 s, 8 workers have an ideal of 10 × 8 / 4 = 20
    // s, and a run of 40 s reads 2 CPUs.
    t = "Effective CPUs: how many CPUs' worth of work " + w.label +
        " got done, against one worker alone. Every worker does the same work, so up to the "
        "usable CPUs the ideal is the one-worker time, and beyond them that time \u00d7 W / "
        "usable CPUs; a run that takes twice its ideal reads half the CPUs.";
  } else {
    // With 4 usable CPUs and a one-worker time of 10 s, 4 workers have an ideal of 10 / 4 = 2.5 s,
    // and a run of 5 s reads 2 CPUs.
    t = "Effective CPUs: how many CPUs' worth of work " + w.label +
        " got done, against one worker alone. Every run does the same total work, so W "
        "workers ideally take the one-worker time over min(W, usable CPUs); a run that takes "
        "twice that reads half the CPUs.";
  }
  return t +
         " Busy CPUs: the CPU time of its whole process tree over its wall time, how many CPUs "
         "it kept busy. Busy CPUs well below the workers it was given mean the program itself "
         "gave them too little to do (its own limit); busy CPUs near them with fewer effective "
         "CPUs mean the machine gave less (CPUs slower or shared). Intervals are within-scan: "
         "they hold the noise of this scan's runs, and a rerun on another day varies more.";
}

// Makes one row per scan, series and point. It sets *any to true once a point has effective or
// busy CPUs and never sets it to false, so the caller must start it at false.
html_table answer_table(const analysed_scan& scan, bool* any) {
  const bool several = scan.scans.size() > 1;
  bool threads = false, rate = false;
  // A column exists for the whole table or not at all, so all scans are asked before the header is
  // built: one scan with a threads axis is enough to add the split column to every row.
  for (const scan_files& s : scan.scans) {
    const command_words o = command_words_of(s);
    threads = threads || o.threads;
    rate = rate || o.metric == "rate";
  }
  html_table t;
  t.caption =
      "Effective CPUs in brackets: their 95% within-scan interval (the noise of this scan's runs; "
      "reruns vary more; scaling.json has those of every figure). Busy CPUs: CPU time over wall "
      "time, medians. Machine efficiency: effective CPUs over min(workers, usable CPUs); 1 is "
      "all that those CPUs could give. " +
      std::string(rate ? "Rate: the median of what the program printed, in its units per second."
                       : "Wall time: the median of the good runs, in seconds.");
  // The cells of each row below are pushed in this same order and under the same conditions
  // (several, threads). A column added here needs its cell at the same place there, or the later
  // cells slide under the wrong heading.
  if (several) t.header.emplace_back("scan");
  t.header.emplace_back("series");
  t.header.emplace_back("workers");
  if (threads) t.header.emplace_back("{workers} \u00d7 {threads}");
  for (const char* h : {"effective CPUs", "busy CPUs", "machine efficiency"})
    t.header.emplace_back(h);
  t.header.emplace_back(rate ? "rate (units/s)" : "wall time (s)");
  // Scans past the end of the shorter list get no rows here.
  const std::size_t n = std::min(scan.scans.size(), scan.scaling.size());
  for (std::size_t i = 0; i < n; ++i) {
    const scan_files& s = scan.scans[i];
    const bool scan_rate = command_words_of(s).metric == "rate";
    for (const mode_scaling* mp : modes_in_order(scan.scaling[i])) {
      for (const point_scaling& p : mp->points) {
        const csv_record* row = summary_row(s, mp->mode, p.workers);
        // Gives "" when the series has no summary row at this worker count, so the point keeps its
        // row, with the analysis's figures and blanks for the rest.
        const auto cell = [&](const char* column) {
          return row != nullptr ? csv_value(s.summary, *row, column) : std::string();
        };
        std::vector<html_cell> r;
        if (several) r.push_back(name_cell(scan.labels[i]));
        r.push_back(text_cell(mp->mode));
        r.push_back(num_cell(std::to_string(p.workers)));
        // A row without a thread argument shows the worker argument alone, without a dangling
        // multiplication sign.
        if (threads)
          r.push_back(num_cell(cell("thread_arg").empty()
                                   ? cell("worker_arg")
                                   : cell("worker_arg") + " \u00d7 " + cell("thread_arg")));
        r.push_back(num_cell(with_interval(p.effective_cpus, p.effective_cpus_ci)));
        r.push_back(num_cell(optional_text(p.busy_cpus)));
        r.push_back(num_cell(optional_text(p.machine_efficiency)));
        const auto figure = row != nullptr
                                ? csv_number(s.summary, *row, scan_rate ? "rate_median" : "wall_s_median")
                                : std::nullopt;
        r.push_back(num_cell(optional_text(figure)));
        *any = *any || p.effective_cpus || p.busy_cpus;
        // Points without any figure are added too; whether the whole table is worth showing is
        // left to the caller.
        t.rows.push_back(std::move(r));
      }
    }
  }
  return t;
}

}  // namespace

page_section command_answer_section(const analysed_scan& scan,
                                    const std::vector<page_chart>& charts) {
  page_section answer;
  answer.id = "answer";
  answer.side_by_side = true;
  // Without scans the section has its id but no heading or content. The return must come before
  // front(), which needs at least one scan.
  if (scan.scans.empty()) return answer;
  const command_words words = command_words_of(scan.scans.front());
  const bool several = scan.scans.size() > 1;
  answer.heading = several ? "How the scans scale" : "How " + words.label + " scales on this machine";
  for (std::size_t i = 0; i < scan.scans.size(); ++i) {
    const std::string prefix = several ? scan.labels[i] + ", " : std::string();
    // The bound is tested first, so scaling[i] is never read past its end. With 3 scans and 2
    // analyses, the third gets this line and the loop moves on to the next scan.
    if (i >= scan.scaling.size() || scan.scaling[i].modes.empty()) {
      answer.highlights.push_back(several
                                      ? prefix + "not analysed: this scan has no scaling figures."
                                      : "Not analysed: this scan has no scaling figures.");
      continue;
    }
    // Stands before the series lines, so a reader learns that nothing succeeded before seeing
    // headlines about it.
    if (const std::string none = none_good(scan.scans[i], command_words_of(scan.scans[i]).label);
        !none.empty())
      answer.highlights.push_back(prefix + none);
    const scan_scaling& s = scan.scaling[i];
    for (const mode_scaling* mp : modes_in_order(s)) {
      const mode_scaling& m = *mp;
      answer.highlights.push_back(prefix + scaling_headline(m, m.mode, s.usable_cpus));
      if (const std::string own = program_limit(m); !own.empty())
        answer.highlights.push_back(prefix + m.mode + ": its own limit: " + own + ".");
      if (!m.verdict.empty() && m.missing_reason.empty())
        answer.qualifications.push_back(prefix + m.verdict);
      if (!m.why.empty()) answer.qualifications.push_back(prefix + m.why);
    }
    if (const std::string split = best_split_line(s); !split.empty())
      answer.highlights.push_back(prefix + split);
    // The scaling along {threads}, a series of its own at each {workers}.
    for (const mode_scaling& ax : s.thread_axes)
      answer.qualifications.push_back(prefix + "along {threads}: " +
                                      scaling_headline(ax, ax.mode, s.usable_cpus));
    for (const best_split& b : s.best_splits)
      if (!b.text.empty()) answer.qualifications.push_back(prefix + "split: " + b.text + ".");
    if (const std::string imprecise = imprecise_text(scan.scans[i]); !imprecise.empty())
      answer.qualifications.push_back(prefix + imprecise);
  }
  answer.qualifications_title = qualifications_title;
  if (measured_busy(scan.scans)) answer.warnings.push_back(busy_warning);
  answer.paragraphs.push_back(meaning(words));
  bool any = false;
  // The table has to be built before the flag is read, here and again for the note on the missing
  // chart: that note appears only if there are figures to chart.
  html_table t = answer_table(scan, &any);
  if (any) answer.tables.push_back(std::move(t));
  answer.charts = charts;
  if (charts.empty() && any)
    answer.paragraphs.push_back("The chart of effective CPUs is not shown: see Charts below.");
  return answer;
}

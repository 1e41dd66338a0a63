/*
 * Builds the page's answer section from the scans and their scaling, which are paired by index,
 * and the charts handed in. One pass over the scans fills the highlights and qualifications and
 * gathers the baseline gaps; the explaining paragraphs, the table and the charts follow once for
 * all scans. A scan without scaling leaves one highlight saying so and adds nothing else. The
 * table is built in every case but shown only when it reports, through a flag, that some point has
 * a figure, and the chart note depends on that flag too.
 */
#include "render/answer_section.h"

#include <algorithm>

#include "analyze/figure_text.h"
#include "analyze/point_stops.h"
#include "base/text_join.h"
#include "render/answer_headline.h"
#include "render/chart_style.h"
#include "render/measured_section.h"
#include "render/page_cells.h"

// Scans the summary rows of the mode at one worker. One such row with a good run settles it, so a
// row without good runs does not end the search; the flag then tells a point that failed from one
// that was not in the grid.
std::string missing_baseline(const scan_files& scan, const std::string& mode) {
  bool point = false;
  for (const auto& row : scan.summary.rows) {
    if (csv_value(scan.summary, row, "mode") != mode ||
        csv_value(scan.summary, row, "workers") != "1")
      continue;
    point = true;
    const auto good = csv_number(scan.summary, row, "good_runs");
    // An absent or unreadable good_runs counts as no good run.
    if (good && *good > 0) return "";
  }
  return point ? "no one-worker run was good" : "the grid has no one-worker point";
}

std::string contrast_line(const scan_scaling& scaling) {
  // The worker counts of each verdict, in the order the verdicts first come.
  std::vector<std::pair<std::string, std::vector<std::string>>> by_text;
  for (const workers_contrast& c : scaling.threads_vs_processes) {
    // A linear search keeps the verdicts in the order they first come, which a sorted map would
    // lose. If 1 and 4 workers share verdict A and 2 has B, the line reads "A at 1 and 4 workers;
    // B at 2 workers".
    auto it = std::find_if(by_text.begin(), by_text.end(),
                           [&](const auto& e) { return e.first == c.contrast.text; });
    if (it == by_text.end()) {
      by_text.push_back({c.contrast.text, {}});
      // push_back may move the elements and invalidate the iterator, so it is taken afresh before
      // use.
      it = by_text.end() - 1;
    }
    it->second.push_back(std::to_string(c.workers));
  }
  if (by_text.empty()) return "";
  std::vector<std::string> parts;
  for (const auto& [text, workers] : by_text) {
    std::string counts = workers.back();
    // The counts but the last are joined with commas and the last with "and": 1, 2, 4 gives "1, 2
    // and 4". A single count skips this, as there is nothing to join before it.
    if (workers.size() > 1)
      counts = join_texts(std::vector<std::string>(workers.begin(), workers.end() - 1), ", ") +
               " and " + workers.back();
    parts.push_back(text + " at " + counts +
                    (workers.size() == 1 && workers.front() == "1" ? " worker" : " workers"));
  }
  return "threads against processes (median wall time): " + join_texts(parts, "; ") + ".";
}

namespace {

// One row per scan, mode and point. `any` is only ever raised here, so the caller must set it to
// false first.
html_table answer_table(const analysed_scan& scan, bool* any) {
  const bool several = scan.scans.size() > 1;
  html_table t;
  t.caption =
      "Effective CPUs in brackets: their 95% within-scan interval (the noise of this scan's "
      "runs; reruns vary more; scaling.json has those of every figure). Machine efficiency: the plan's ideal wall time on min(workers, usable "
      "CPUs) CPUs, "
      "each as fast as the one-worker run, over the median wall time; 1 is all that they "
      "could give. Effective CPUs: machine efficiency \u00d7 min(workers, usable CPUs) "
      "(the chart's bars: those of the slowest and the fastest run). CPU speed: cell updates per second of CPU time "
      "over the one-worker point's; CPU share: machine efficiency over CPU speed, the share "
      "of the plan's CPU time the CPUs were given. The speedup is in the summary table.";
  // The scan column appears under the same condition in the header and in each row below; the two
  // must change together, as must the order of the cells.
  if (several) t.header.emplace_back("scan");
  for (const char* h : {"mode", "workers", "effective CPUs", "machine efficiency", "CPU speed",
                        "CPU share"})
    t.header.emplace_back(h);
  bool beats = false, no_clock = false;
  // The shorter of the two lists bounds the index, so scans without a scaling entry get no rows.
  const std::size_t n = std::min(scan.scans.size(), scan.scaling.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (const mode_scaling* mp : modes_in_order(scan.scaling[i])) {
      const mode_scaling& m = *mp;
      for (const point_scaling& p : m.points) {
        std::vector<html_cell> row;
        if (several) row.push_back(name_cell(scan.labels[i]));
        row.push_back(text_cell(mode_reader_name(m.mode)));
        row.push_back(num_cell(std::to_string(p.workers)));
        row.push_back(num_cell(with_interval(p.effective_cpus, p.effective_cpus_ci)));
        row.push_back(num_cell(optional_text(p.machine_efficiency)));
        row.push_back(num_cell(optional_text(p.cpu_speed)));
        row.push_back(num_cell(optional_text(p.cpu_share)));
        *any = *any || p.effective_cpus || p.speedup || p.machine_efficiency;
        beats = beats || beats_fair_sharing(p);  // judged by its interval, as the verdict is
        // Only points with effective CPUs count, so the note on CPU time is not raised by points
        // that have no figures anyway.
        no_clock = no_clock || (p.effective_cpus && !p.cpu_missing_reason.empty());
        t.rows.push_back(std::move(row));
      }
    }
  }
  // These notes join the caption only when a row calls for them, which is known only after the
  // loop.
  if (beats)
    t.caption +=
        " Effective CPUs whose interval lies wholly above 1.02 \u00d7 min(workers, usable CPUs): "
        "the runs beat fair sharing of the CPUs (the kernel's placement favoured the longest "
        "chunk).";
  if (no_clock)
    t.caption += " No CPU speed or share where the runs' CPU time (task_clock_s) was not measured.";
  return t;
}

// The modes of a scan without a one-worker baseline, as "threads (the grid
// has no one-worker point)".
std::vector<std::string> baseline_gaps(const scan_files& s, const scan_scaling& scaling) {
  std::vector<std::string> out;
  // Goes by the modes the analysis found; a mode that stands only in the summary is not named.
  for (const mode_scaling* m : modes_in_order(scaling)) {
    const std::string why = missing_baseline(s, m->mode);
    if (!why.empty()) out.push_back(mode_reader_name(m->mode) + " (" + why + ")");
  }
  return out;
}

}  // namespace

// The header's extern declaration gives this constant and the next external linkage; a const
// pointer at namespace scope would otherwise be local to this file.
const char* const qualifications_title = "The whole verdict: how sure it is and why scaling stops";

const char* const busy_warning =
    "Measured while other processes kept the machine busy: the figures may fall short of what "
    "it gives alone (see How it was measured).";

page_section answer_section(const analysed_scan& scan, const std::vector<page_chart>& charts,
                            const std::string& chart_note) {
  page_section answer;
  answer.id = "answer";
  answer.heading = scan.scans.size() == 1 ? "How this machine scales" : "How the scans scale";
  answer.side_by_side = true;
  const bool several = scan.scans.size() > 1;
  std::vector<std::string> gaps;
  for (std::size_t i = 0; i < scan.scans.size(); ++i) {
    const std::string prefix = several ? scan.labels[i] + ", " : std::string();
    // The index is checked before the entry is read, since there may be fewer scaling entries than
    // scans.
    if (i >= scan.scaling.size() || scan.scaling[i].modes.empty()) {
      answer.highlights.push_back(several
                                      ? prefix + "not analysed: this scan has no scaling figures."
                                      : "Not analysed: this scan has no scaling figures.");
      // Skips the imprecise points and the baseline gaps of this scan as well.
      continue;
    }
    const scan_scaling& s = scan.scaling[i];
    // One line per mode leads; the whole verdict, why scaling stops and
    // the points that stayed imprecise qualify it underneath.
    for (const mode_scaling* mp : modes_in_order(s)) {
      const mode_scaling& m = *mp;
      answer.highlights.push_back(
          prefix + scaling_headline(m, mode_reader_name(m.mode), s.usable_cpus));
      // A mode without figures: the headline already says why.
      if (!m.verdict.empty() && m.missing_reason.empty())
        answer.qualifications.push_back(prefix + m.verdict);
      // Added even for a mode without figures, unlike the verdict above.
      if (!m.why.empty()) answer.qualifications.push_back(prefix + m.why);
    }
    std::string contrast = contrast_line(s);
    // With one scan the prefix is empty and the line opens with this text, so its first letter "t"
    // is raised; after a label and comma it stays small. The emptiness test guards the write to
    // the first character.
    if (!contrast.empty() && !several) contrast[0] = 'T';
    if (!contrast.empty()) answer.highlights.push_back(prefix + contrast);
    if (const std::string imprecise = imprecise_text(scan.scans[i]); !imprecise.empty())
      answer.qualifications.push_back(prefix + imprecise);
    // Gaps are collected over all scans, each with its label when there are several, so that one
    // paragraph further down names them together.
    for (const std::string& g : baseline_gaps(scan.scans[i], s))
      gaps.push_back((several ? scan.labels[i] + ": " : std::string()) + g);
  }
  answer.qualifications_title = qualifications_title;
  if (measured_busy(scan.scans)) answer.warnings.push_back(busy_warning);
  answer.paragraphs.push_back(
      "Wall time alone does not tell how the machine scales: each worker computes pi from its "
      "start to the end of its chunk, so the last chunk costs most and even perfect CPUs "
      "shorten a run little. Machine efficiency allows for that: it is the wall time that "
      "the CPUs the run could use, sharing the chunk plan fairly at the rate of one worker "
      "alone, would take, over the run's median wall time. Effective CPUs are that share of "
      "those CPUs: a run 1% slower than ideal reads 1% fewer. Intervals are within-scan: "
      "they hold the noise of this scan's runs, and a rerun on another day varies more.");
  if (!gaps.empty())
    answer.paragraphs.push_back(
        "No one-worker baseline for " + join_texts(gaps, ", ") +
        ". Speedup, effective CPUs and machine efficiency are all measured against the rate "
        "of one worker alone, so they are missing there; a scan whose --workers includes 1 "
        "has them.");
  bool any = false;
  html_table t = answer_table(scan, &any);
  if (any) answer.tables.push_back(std::move(t));
  answer.charts = charts;
  // The note stands in for missing charts only where the table has figures; without any, the
  // highlights already say what is lacking.
  if (charts.empty() && any && !chart_note.empty()) answer.paragraphs.push_back(chart_note);
  return answer;
}

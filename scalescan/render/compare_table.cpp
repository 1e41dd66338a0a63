/*
 * Writes a comparison as plain text: the scans, the metric, an aligned table and the closing
 * lines. comparison_table gathers the header and one point_line per point into rows of strings,
 * which aligned_columns lines up, with verdict_paint as an extra step when colour is wanted.
 * closing_lines ends with comparison_counts, so the totals come last. Absent figures show as "-",
 * which keeps every row at nine cells.
 */
#include "render/compare_table.h"

#include <vector>

#include "base/number_text.h"
#include "base/printable.h"
#include "base/text_join.h"
#include "render/colour.h"
#include "render/text_table.h"

namespace {

std::string p_text(double p) {
  // Rounded to four decimals a smaller value would read 0.0000, as if the probability were zero.
  if (p < 0.0001) return "<0.0001";
  return format_fixed(p, 4);
}

// A scan as the table names it: its path, with its tag and host, shown
// printable.
std::string who(const compare_scan& s) {
  // Tag and host are optional: with tag a and host b the result is "PATH (tag a, host b)", with
  // neither it is the path alone.
  std::string in;
  if (!s.tag.empty()) in += "tag " + s.tag;
  if (!s.host.empty()) in += (in.empty() ? "" : ", ") + std::string("host ") + s.host;
  return printable(in.empty() ? s.path : s.path + " (" + in + ")");
}

std::string median_text(const std::optional<double>& v) {
  return v ? format_general(*v, 6) : std::string("-");
}

// Usable good runs, with the failed and the unusable ones in parentheses.
std::string runs_text(int good, int failed, int unusable) {
  std::vector<std::string> extra;
  // Zero counts are left out: 5 good, 2 failed and 1 unusable give "5 (+2 failed, +1 unusable)",
  // while 5 good alone give "5".
  const auto more = [&](int n, const char* what) {
    std::string t = "+";
    t += std::to_string(n);
    t += what;
    extra.push_back(t);
  };
  if (failed) more(failed, " failed");
  if (unusable) more(unusable, " unusable");
  std::string out = std::to_string(good);
  if (!extra.empty()) out += " (" + join_texts(extra, ", ") + ")";
  return out;
}

std::vector<std::string> point_line(const point_comparison& p) {
  std::string ratio = "-", ci = "-", pv = "-";
  // Ratio and bounds come from the one interval, the p-value from the test, so either part can be
  // "-" without the other.
  if (p.interval) {
    ratio = format_fixed(p.interval->ratio, 3);
    ci = format_fixed(p.interval->low, 3) + " to " + format_fixed(p.interval->high, 3);
  }
  if (p.test) pv = p_text(p.test->p);
  return {p.label, runs_text(p.base_runs, p.base_failed, p.base_unusable),
          runs_text(p.new_runs, p.new_failed, p.new_unusable),
          median_text(p.base_median), median_text(p.new_median), ratio, ci, pv, p.word};
}

// The lines under the table: what was not compared, the method, the counts.
std::string closing_lines(const comparison& c, const compare_settings& s) {
  std::string out;
  for (const auto& l : c.only_base) out += "not compared, only in BASE: " + printable(l) + "\n";
  for (const auto& l : c.only_new) out += "not compared, only in NEW: " + printable(l) + "\n";
  const std::string metric(s.metric.name);
  // A side whose line comes back empty adds nothing, not even a blank line.
  for (const auto& line : {unusable_runs_line(c.base_unusable, "BASE", metric),
                           unusable_runs_line(c.new_unusable, "NEW", metric)})
    if (!line.empty()) out += line + "\n";
  if (const std::string_view note = metric_note(s.metric); !note.empty())
    out += std::string(note) + "\n";
  out += "interval: percentile bootstrap of the ratio, " + std::to_string(s.resamples) +
         " resamples of each side, seed " + std::to_string(s.seed) +
         "; p: two-sided Mann-Whitney U test\n";
  out += "a change counts only when the whole interval lies beyond " +
         format_general(s.threshold * 100, 6) + "% either way; fewer than " +
         std::to_string(min_runs_for_verdict) + " good runs on a side: too few runs\n";
  return out + comparison_counts(c, s);
}

// The verdict column in colour: worse red, better green.
cell_paint verdict_paint(const comparison& c, std::size_t verdict_column) {
  // c is captured by reference, so the comparison must outlive the returned function;
  // comparison_table uses it within one call.
  return [&c, verdict_column](std::size_t row, std::size_t column, const std::string& text) {
    // Row 0 is the header, so table row r shows point r - 1; the upper check keeps the index
    // inside points.
    if (row == 0 || column != verdict_column || row > c.points.size()) return text;
    const verdict v = c.points[row - 1].outcome;
    if (v == verdict::worse) return paint(text, tone::bad, true);
    if (v == verdict::better) return paint(text, tone::good, true);
    return text;
  };
}

}  // namespace

std::string comparison_counts(const comparison& c, const compare_settings& s) {
  return std::to_string(c.points.size()) + " points: " + std::to_string(c.worse) + " " +
         std::string(s.metric.worse_word) + ", " + std::to_string(c.better) + " " +
         std::string(s.metric.better_word) + ", " + std::to_string(c.unchanged) +
         " no change, " + std::to_string(c.too_few) + " too few runs" +
         (c.no_ratio ? ", " + std::to_string(c.no_ratio) + " no ratio" : std::string()) + "\n";
}

std::string comparison_table(const comparison& c, const compare_settings& s,
                             const compare_scan& base, const compare_scan& fresh, bool colour) {
  const std::string unit = metric_unit(s.metric, c.program);
  std::string out = "BASE " + who(base) + "\nNEW  " + who(fresh) + "\n";
  out += std::string("metric ") + std::string(s.metric.name) + " (" + unit + ", " +
         (s.metric.direction == metric_direction::lower_is_better ? "lower" : "higher") +
         " is better); ratio = median NEW / median BASE of the good runs\n\n";
  std::vector<std::vector<std::string>> cells;
  // Each heading must stand in the same place as its value in point_line.
  cells.push_back({"point", "base n", "new n", "base median", "new median", "ratio",
                   format_general(s.level * 100, 6) + "% CI", "p", "verdict"});
  for (const auto& p : c.points) cells.push_back(point_line(p));
  // The verdict is the last of nine header cells, so its column is 8, counted from 0; a column
  // added after it would take its place here.
  out += colour ? aligned_columns(cells, verdict_paint(c, cells.front().size() - 1))
                : aligned_columns(cells);
  out += "\n";
  return out + closing_lines(c, s);
}

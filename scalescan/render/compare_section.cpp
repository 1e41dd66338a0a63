/*
 * Builds the section that compares two scans by wall time, or nothing for any other number of
 * scans. Each scan is first recast into the form the comparison takes, then the pair is checked,
 * and only a pair that passes is compared. The first scan is the base and the second the new one
 * throughout: in the heading, the ratio and the table's columns.
 */
#include "render/compare_section.h"

#include "analyze/compare.h"
#include "analyze/point_key.h"
#include "base/number_text.h"
#include "render/page_cells.h"

compare_scan as_compare_scan(const scan_files& scan) {
  compare_scan c;
  c.path = scan.dir + "/runs.csv";
  c.program = scan.program;
  c.scan_id = scan.scan_id;
  c.tag = scan.tag;
  c.host = scan.host;
  const auto& v = json_at(scan.machine, {"schema_version"});
  // The version is set only from an integer; otherwise the field keeps its initial value.
  if (v.is_number_integer()) c.schema_version = v.get<int>();
  c.runs = scan.runs;
  // Takes the keys of this scan's rows only, in the order of the summary, so rows with another
  // scan id add no points.
  for (const auto& row : scan.summary.rows)
    if (csv_value(scan.summary, row, "scan_id") == scan.scan_id)
      c.point_order.push_back(point_key(scan.program, scan.summary, row));
  return c;
}

namespace {

// A missing median gives an empty cell, not a 0.
std::string median_text(const std::optional<double>& v) {
  return v ? format_general(*v, 6) : std::string();
}

html_table comparison_rows(const comparison& c, const std::string& base_label,
                           const std::string& new_label, const compare_settings& settings) {
  html_table t;
  t.header = {"grid point",
              base_label + " median s",
              new_label + " median s",
              "ratio",
              format_general(settings.level * 100, 6) + "% CI",
              "p",
              "verdict"};
  for (const point_comparison& p : c.points) {
    // These stay empty where a point has no interval or no test, so its row still shows the label,
    // medians and verdict.
    std::string ratio, ci, pv;
    if (p.interval) {
      ratio = format_fixed(p.interval->ratio, 3);
      ci = format_fixed(p.interval->low, 3) + " to " + format_fixed(p.interval->high, 3);
    }
    // Four decimals would print a p of 0.00003 as 0.0000, which reads as impossible; it shows as
    // <0.0001 instead.
    if (p.test) pv = p.test->p < 0.0001 ? "<0.0001" : format_fixed(p.test->p, 4);
    html_cell verdict = text_cell(p.word);
    // The local cell has the same name as the type. This still compiles because a name before ::
    // is looked up among types and namespaces only, not variables.
    verdict.highlight = p.outcome == verdict::worse;
    t.rows.push_back({text_cell(p.label), num_cell(median_text(p.base_median)),
                      num_cell(median_text(p.new_median)), num_cell(ratio), num_cell(ci),
                      num_cell(pv), verdict});
  }
  return t;
}

}  // namespace

std::optional<page_section> compare_section(const analysed_scan& scan) {
  if (scan.scans.size() != 2) return std::nullopt;
  page_section sec;
  sec.id = "compare";
  sec.heading = scan.labels[1] + " against " + scan.labels[0];
  compare_settings settings;
  settings.metric = *find_metric("wall_s");
  const compare_scan base = as_compare_scan(scan.scans[0]);
  const compare_scan fresh = as_compare_scan(scan.scans[1]);
  // An empty text means the two can be compared. Otherwise the section is returned with the reason
  // as its one highlight, without a table.
  const std::string problem = check_comparable(base, fresh, settings.metric);
  if (!problem.empty()) {
    sec.highlights.push_back(scan.labels[1] + " against " + scan.labels[0] +
                             ": the two scans cannot be compared: " + problem + ".");
    return sec;
  }
  const comparison c = compare_scans(base, fresh, settings);
  sec.highlights.push_back(
      scan.labels[1] + " against " + scan.labels[0] + ", wall time: " +
      std::to_string(c.points.size()) + " shared grid points, " + std::to_string(c.worse) + " " +
      std::string(settings.metric.worse_word) + ", " + std::to_string(c.better) + " " +
      std::string(settings.metric.better_word) + ", " + std::to_string(c.unchanged) +
      " no change, " + std::to_string(c.too_few) + " too few runs.");
  sec.paragraphs.push_back(
      "As scalescan compare reads them: at each grid point both scans have, the ratio of the "
      "median wall times of the good runs, " +
      scan.labels[1] + " over " + scan.labels[0] + ", with its " +
      format_general(settings.level * 100, 6) + "% percentile bootstrap interval (" +
      std::to_string(settings.resamples) + " resamples of each side, seed " +
      std::to_string(settings.seed) +
      ") and the two-sided Mann-Whitney U p-value. A change counts only when the whole interval "
      "lies beyond " +
      format_general(settings.threshold * 100, 6) + "% either way; fewer than " +
      std::to_string(min_runs_for_verdict) + " good runs on a side are too few runs.");
  sec.tables.push_back(comparison_rows(c, scan.labels[0], scan.labels[1], settings));
  return sec;
}

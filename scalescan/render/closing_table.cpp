/*
 * Turns a summary table's text fields into short display cells, then prints them aligned with the
 * sentences on scaling below. The coloured and the plain table both start from closing_cells,
 * which takes the heading and each line from the program's workload and adds the stopped column
 * itself. The line builders, the heading and closing_paint have to agree: cells are matched to
 * headings by position, and the paint is chosen by heading text.
 */
#include "render/closing_table.h"

#include <algorithm>
#include <vector>

#include "analyze/point_stops.h"
#include "analyze/figure_text.h"
#include "base/number_text.h"
#include "base/printable.h"
#include "render/colour.h"
#include "render/text_table.h"
#include "workload/workload.h"

namespace {

// The fields of one summary row by column name.
struct summary_row {
  // Both members are references, so a summary_row must not outlive the table and row it was made
  // from; here each lasts for one call or one loop step.
  const csv_table& table;
  const csv_record& row;

  // A column missing from the header, a row too short to reach it and a blank field all give the
  // same empty string, so callers handle one case.
  [[nodiscard]] std::string get(const std::string& name) const {
    auto c = csv_column(table.header, name);
    return c && *c < row.size() ? row[*c] : std::string();
  }
  // A figure to `digits` significant digits, "-" when blank.
  [[nodiscard]] std::string figure(const std::string& name, int digits,
                                   double scale = 1) const {
    // The value is divided by scale before rounding: 2500000 with a scale of 1e6 is shown as 2.5.
    // Text that doesn't parse as a number also gives "-".
    const auto v = parse_number(get(name));
    return v ? or_dash(finite_significant(*v / scale, digits)) : std::string("-");
  }
  [[nodiscard]] std::string dash(const std::string& name) const { return or_dash(get(name)); }
  // The metric's 95% interval as "low..high", "-" without one.
  [[nodiscard]] std::string ci(const std::string& metric, int digits) const {
    // The low end alone decides whether there is an interval.
    if (get(metric + "_ci_low").empty()) return "-";
    return figure(metric + "_ci_low", digits) + ".." + figure(metric + "_ci_high", digits);
  }
  // closing_paint splits this text at the slash to find failed runs, so the two must change
  // together.
  [[nodiscard]] std::string good() const { return get("good_runs") + "/" + get("runs"); }
  // The limit the runs reached, else why some failed.
  [[nodiscard]] std::string note() const {
    std::string n = get("limit");
    return n.empty() ? get("failure_reasons") : n;
  }
};

// The order must follow the workload's heading, with good third because closing_cells inserts
// after it. The work rate is shown in millions.
std::vector<std::string> chunkrace_line(const summary_row& r) {
  return {r.get("mode"),
          r.get("workers"),
          r.good(),
          r.figure("wall_s_median", 4),
          r.ci("wall_s", 4),
          r.figure("speedup", 3),
          r.figure("effective_cpus", 3),
          r.figure("work_rate_median", 4, 1e6),
          r.figure("efficiency", 3),
          r.figure("efficiency_bound", 3),
          r.figure("cpu_pct_median", 3),
          r.figure("pss_per_worker_kb_median", 3),
          r.note()};
}

// Good is third here too, for the same insertion. The estimate is passed on as the summary's own
// text, not rounded as the figures are.
std::vector<std::string> treefan_line(const summary_row& r) {
  return {r.get("branch"),
          r.get("depth"),
          r.good(),
          r.dash("estimated"),
          r.figure("created_median", 4),
          r.figure("wall_s_median", 4),
          r.ci("wall_s", 4),
          r.figure("creation_rate_median", 4),
          r.note()};
}

// "1 worker", "1 and 2 workers", "1, 2 and 4 workers".
std::string workers_list(const std::vector<std::int64_t>& counts) {
  std::string text;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // With 1, 2 and 4, the 2 is preceded by ", " and the 4, being last, by " and ".
    if (i > 0) text += i + 1 == counts.size() ? " and " : ", ";
    text += std::to_string(counts[i]);
  }
  return text + (counts.size() == 1 && counts.front() == 1 ? " worker" : " workers");
}

// The colour of the closing table's verdicts on a terminal, found by the
// columns' headings: "good" in red where a run failed, a "note" (a limit
// reached, why runs failed) in yellow.
cell_paint closing_paint(const std::vector<std::vector<std::string>>& cells) {
  // Copied into the returned function, which therefore doesn't depend on how long cells lives.
  // cells must hold at least the heading row.
  const std::vector<std::string> heading = cells.front();
  return [heading](std::size_t row, std::size_t column, const std::string& text) {
    if (row == 0 || column >= heading.size()) return text;
    if (heading[column] == "good") {
      const auto slash = text.find('/');
      // The two sides are compared as text: "5/5" stays plain and "4/5" is painted, as is a cell
      // without a slash.
      const bool all =
          slash != std::string::npos && text.substr(0, slash) == text.substr(slash + 1);
      return all ? text : paint(text, tone::bad, true);
    }
    return heading[column] == "note" ? paint(text, tone::caution, true) : text;
  };
}

}  // namespace

std::vector<std::string> chunkrace_closing_line(const csv_table& summary, const csv_record& row) {
  return chunkrace_line(summary_row{summary, row});
}

std::vector<std::string> treefan_closing_line(const csv_table& summary, const csv_record& row) {
  return treefan_line(summary_row{summary, row});
}

// The first scan speaks for all of them, so there must be at least one.
program_kind program_of(const analysed_scan& scan) {
  return program_kind_named(scan.scans.front().program);
}

std::vector<std::vector<std::string>> closing_cells(program_kind program,
                                                    const csv_table& summary) {
  const workload& w = workload_of(program);
  std::vector<std::vector<std::string>> cells;
  cells.push_back(w.closing_heading(summary));
  // Why each point got no more runs, for a scan that ran until precise.
  const bool stops = std::any_of(summary.rows.begin(), summary.rows.end(), [&](const auto& row) {
    // One row with a reason is enough to give the whole table the column; rows without one then
    // show "-".
    return !csv_value(summary, row, "stopped").empty();
  });
  // Position 3 is just after good in both programs' lines. The heading and every row must get the
  // insertion at the same place, or the cells below shift against their headings.
  if (stops) cells.front().insert(cells.front().begin() + 3, "stopped");
  for (const auto& row : summary.rows) {
    const summary_row r{summary, row};
    cells.push_back(w.closing_line(summary, row));
    if (stops) cells.back().insert(cells.back().begin() + 3, or_dash(r.get("stopped")));
  }
  return cells;
}

std::string closing_table(program_kind program, const csv_table& summary) {
  return aligned_columns(closing_cells(program, summary));
}

std::string contrast_line(const std::vector<workers_contrast>& contrasts) {
  if (contrasts.empty()) return "";
  std::string text = "threads vs processes (median wall time): ";
  for (std::size_t i = 0; i < contrasts.size();) {
    std::vector<std::int64_t> counts;
    std::size_t j = i;
    // Groups only neighbours with equal text. If 1 and 2 workers share a text and 4 differs, the
    // first pass stops at j = 2 and the next starts there. The entry at i equals itself, so j
    // moves on by at least one and the outer loop ends.
    for (; j < contrasts.size() && contrasts[j].contrast.text == contrasts[i].contrast.text; ++j)
      counts.push_back(contrasts[j].workers);
    if (i > 0) text += "; ";
    text += workers_list(counts) + ": " + contrasts[i].contrast.text;
    i = j;
  }
  return text + ".";
}

std::vector<std::string> imprecise_lines(const analysed_scan& scan) {
  std::vector<std::string> lines;
  const bool several = scan.scans.size() > 1;
  for (std::size_t i = 0; i < scan.scans.size(); ++i) {
    const std::string text = imprecise_text(scan.scans[i]);
    // labels runs parallel to scans, and is read only when there are several.
    if (!text.empty()) lines.push_back((several ? scan.labels[i] + ": " : "") + text);
  }
  return lines;
}

std::vector<std::string> scaling_lines(const analysed_scan& scan) {
  std::vector<std::string> lines;
  // Counted from the scaling entries, not the scans; entry i takes label i, so the two lists must
  // share an order.
  const bool several = scan.scaling.size() > 1;
  for (std::size_t i = 0; i < scan.scaling.size(); ++i) {
    const std::string label = several ? scan.labels[i] + ": " : "";
    for (const mode_scaling& m : scan.scaling[i].modes) {
      lines.push_back(label + m.verdict);
      if (!m.why.empty()) lines.push_back(label + m.why);
    }
    const std::string contrast = contrast_line(scan.scaling[i].threads_vs_processes);
    if (!contrast.empty()) lines.push_back(label + contrast);
    // A command scanned with --threads: the best split of each total.
    for (const best_split& b : scan.scaling[i].best_splits)
      if (!b.text.empty()) lines.push_back(label + "best split: " + b.text);
  }
  return lines;
}

bool write_closing_table(const analysed_scan& scan, output_place& place) {
  if (place.colour) {
    // The cells are kept in a variable because the painter needs their heading row as well as the
    // table its text.
    const auto cells = closing_cells(program_of(scan), scan.merged.summary);
    place.out << aligned_columns(cells, closing_paint(cells));
  } else {
    place.out << closing_table(program_of(scan), scan.merged.summary);
  }
  std::vector<std::string> lines = imprecise_lines(scan);
  // The imprecise points come first, so a reader meets them before the verdicts they make
  // provisional. The returned list lives until the loop ends, so its strings can be moved out.
  for (std::string& line : scaling_lines(scan)) lines.push_back(std::move(line));
  if (!lines.empty()) place.out << "\n";
  for (const std::string& line : lines) place.out << line << "\n";
  place.out << "report: " << printable(place.named) << "/report.html\n";
  place.out.flush();
  return true;
}

/*
 * Builds the report page's summary as one HTML table from the merged summary rows. summary_section
 * asks summary_table for it, which lets the workload of the first scan supply the caption, the
 * headers and the cells of each row; the public frame and cell functions here are those layouts
 * per program. Headers and cells are matched by position alone, so a frame and its cell function
 * must change together. The frames also name the leading scan column and the closing note column,
 * whose cells summary_table adds itself. Columns without a value are removed once the rows are in.
 */
#include "render/summary_section.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "base/number_text.h"
#include "render/page_cells.h"
#include "workload/workload.h"

namespace {

// The fields of one summary row by column name.
struct row_reader {
  const csv_table& table;
  const csv_record& row;

  [[nodiscard]] std::string get(const std::string& name) const {
    return csv_value(table, row, name);
  }
  // The 95% interval of a metric as "low–high", "-" without one.
  [[nodiscard]] std::string ci(const std::string& stem) const {
    // Only the low end is tested: 1.2 and 1.4 under the stem "wall_s" give "1.2–1.4", while a
    // blank low end gives "-", which drop_empty_columns counts as no value.
    const std::string lo = get(stem + "_ci_low");
    const std::string hi = get(stem + "_ci_high");
    return lo.empty() ? std::string("-") : lo + "\u2013" + hi;
  }
  // Good runs of all, highlighted when some were not good.
  [[nodiscard]] html_cell good_cell() const {
    html_cell g = num_cell(get("good_runs") + "/" + get("runs"));
    // The counts are compared as text: "4" against "5" is highlighted, "5" against "5" is not.
    g.highlight = get("good_runs") != get("runs");
    return g;
  }
  // Why the point got no more runs (a scan until precise), highlighted
  // where it stayed imprecise; empty for a fixed count.
  [[nodiscard]] html_cell stopped_cell() const {
    const std::string stopped = get("stopped");
    html_cell c = text_cell(stopped);
    c.highlight = stopped == "max-repeat" || stopped == "max-time";
    return c;
  }
  // The limit the runs reached (highlighted), else why some failed.
  [[nodiscard]] html_cell note_cell() const {
    // A limit takes the cell over, so failure reasons in the same row are then not shown. The
    // highlight below asks for the limit again because note may hold either text.
    std::string note = get("limit");
    if (note.empty()) note = get("failure_reasons");
    html_cell c = text_cell(note);
    c.highlight = !get("limit").empty();
    return c;
  }
};

void add_chunkrace_cells(const row_reader& r, bool show_digits, std::vector<html_cell>& cells) {
  // Parsed rather than copied because the column is in millions: a rate of 2500000 is shown as
  // 2.5, and a missing rate leaves the cell blank.
  const auto rate = csv_number(r.table, r.row, "work_rate_median");
  cells.push_back(text_cell(r.get("mode")));
  cells.push_back(num_cell(r.get("workers")));
  // The same flag adds the header in chunkrace_summary_frame; if the two disagreed, the later
  // figures would stand under the wrong headings.
  if (show_digits) cells.push_back(num_cell(r.get("plan_digits")));
  cells.push_back(r.good_cell());
  cells.push_back(r.stopped_cell());
  cells.push_back(num_cell(r.get("wall_s_median")));
  cells.push_back(num_cell(r.ci("wall_s")));
  cells.push_back(num_cell(r.get("wall_s_min").empty()
                               ? ""
                               : r.get("wall_s_min") + "\u2013" + r.get("wall_s_max")));
  cells.push_back(num_cell(rate ? format_fixed(*rate / 1e6, 1) : ""));
  cells.push_back(num_cell(r.get("efficiency")));
  cells.push_back(num_cell(r.get("efficiency_bound")));
  cells.push_back(num_cell(r.get("cpu_pct_median")));
  cells.push_back(num_cell(r.get("pss_per_worker_kb_median")));
}

// Busy CPUs of a command's point: its median CPU time (task_clock_s, else
// user + system) over its median wall time.
std::string busy_text(const row_reader& r) {
  const auto wall = csv_number(r.table, r.row, "wall_s_median");
  auto cpu = csv_number(r.table, r.row, "task_clock_s_median");
  // User and system time stand in only when both were recorded, since one alone would understate
  // the load: 3 s and 1 s over 2 s of wall time give 2.00.
  if (!cpu) {
    const auto user = csv_number(r.table, r.row, "cpu_user_s_median");
    const auto sys = csv_number(r.table, r.row, "cpu_sys_s_median");
    if (user && sys) cpu = *user + *sys;
  }
  // A wall time of zero gives a blank cell instead of a division by zero.
  return wall && cpu && *wall > 0 ? format_fixed(*cpu / *wall, 2) : "";
}

void add_command_cells(const row_reader& r, std::vector<html_cell>& cells) {
  cells.push_back(text_cell(r.get("mode")));
  cells.push_back(num_cell(r.get("workers")));
  // A row without thread_arg stays blank here, so a scan that never split its workers loses the
  // whole column in drop_empty_columns.
  cells.push_back(num_cell(r.get("thread_arg").empty()
                               ? std::string()
                               : r.get("worker_arg") + " \u00d7 " + r.get("thread_arg")));
  cells.push_back(r.good_cell());
  cells.push_back(r.stopped_cell());
  cells.push_back(num_cell(r.get("wall_s_median")));
  cells.push_back(num_cell(r.ci("wall_s")));
  cells.push_back(num_cell(r.get("wall_s_min").empty()
                               ? ""
                               : r.get("wall_s_min") + "\u2013" + r.get("wall_s_max")));
  cells.push_back(num_cell(r.get("rate_median")));
  cells.push_back(num_cell(r.ci("rate")));
  cells.push_back(num_cell(busy_text(r)));
  cells.push_back(num_cell(r.get("effective_cpus")));
  cells.push_back(num_cell(r.get("max_rss_kb_median")));
}

void add_treefan_cells(const row_reader& r, std::vector<html_cell>& cells) {
  for (const char* c : {"branch", "depth", "hold_s"}) cells.push_back(num_cell(r.get(c)));
  cells.push_back(r.good_cell());
  cells.push_back(r.stopped_cell());
  cells.push_back(num_cell(r.get("estimated")));
  cells.push_back(num_cell(r.get("created_median")));
  cells.push_back(num_cell(r.get("wall_s_median")));
  cells.push_back(num_cell(r.ci("wall_s")));
  cells.push_back(num_cell(r.get("creation_rate_median")));
}


// The table without the columns in which no row has a value (every cell
// "-" or empty), so that figures a scan did not record take no room.
void drop_empty_columns(html_table& t) {
  // Runs from the last column to the first, so an erase shifts only columns already looked at. The
  // test comes before the decrement, which ends the loop after column 0 without wrapping the
  // unsigned index.
  for (std::size_t c = t.header.size(); c-- > 0;) {
    const bool empty = std::all_of(t.rows.begin(), t.rows.end(), [&](const auto& row) {
      return c >= row.size() || row[c].text.empty() || row[c].text == "-";
    });
    // all_of is true for no rows at all; the second test keeps the headers of such a table.
    if (!empty || t.rows.empty()) continue;
    t.header.erase(t.header.begin() + static_cast<std::ptrdiff_t>(c));
    for (auto& row : t.rows)
      if (c < row.size()) row.erase(row.begin() + static_cast<std::ptrdiff_t>(c));
  }
}

html_table summary_table(const analysed_scan& scan) {
  const csv_table& summary = scan.merged.summary;
  // Summary rows carry only a scan id, so labels are looked up through this map. labels runs
  // parallel to scans and needs an entry for each.
  std::map<std::string, std::string> label_of;
  for (std::size_t i = 0; i < scan.scans.size(); ++i)
    label_of[scan.scans[i].scan_id] = scan.labels[i];
  const bool several = scan.scans.size() > 1;
  // Needs at least one scan. Its program sets the layout for the rows of every scan in the table.
  const workload& w = workload_named(scan.scans.front().program);
  std::set<std::string> digit_values;
  // Distinct texts are counted, a blank included: rows that all say 1000 hide the column, while
  // 1000 and 2000, or 1000 and a blank, show it.
  for (const auto& row : summary.rows) digit_values.insert(csv_value(summary, row, "plan_digits"));
  const bool show_digits = digit_values.size() > 1;
  html_table t;
  w.page_summary_frame(t, several, show_digits);
  for (const auto& row : summary.rows) {
    const row_reader r{summary, row};
    std::vector<html_cell> cells;
    if (several) cells.push_back(name_cell(label_of[r.get("scan_id")]));
    w.page_summary_cells(summary, row, show_digits, cells);
    cells.push_back(r.note_cell());
    t.rows.push_back(cells);
  }
  // Must wait for the last row, as one value anywhere keeps a column. The note column goes the
  // same way when no row has a limit or a failure reason.
  drop_empty_columns(t);
  return t;
}

}  // namespace

void chunkrace_summary_frame(html_table& t, bool several, bool show_digits) {
  t.caption = "Medians of the good runs; 95% CI of the median from order statistics "
              "(6 or more good runs); efficiency: the work rate over the one-worker "
              "rate times min(workers, usable CPUs), the chunk plan not allowed for; "
              "bound: the best efficiency the chunk plan allows";
  if (several) t.header.push_back("scan");
  t.header.emplace_back("mode");
  t.header.emplace_back("workers");
  if (show_digits) t.header.emplace_back("digits");
  for (const char* h : {"good runs", "stopped", "wall s", "95% CI", "min to max", "Mcells/s",
                        "efficiency", "bound", "CPU %", "PSS/worker kB", "note"})
    t.header.emplace_back(h);
}

void command_summary_frame(html_table& t, bool several) {
  t.caption = "Medians of the good runs; 95% CI of the median from order statistics "
              "(6 or more good runs); rate: what the program printed, in its units per second; "
              "busy CPUs: CPU time over wall time; effective CPUs: how many CPUs' worth of work "
              "the runs got done against one worker alone";
  if (several) t.header.push_back("scan");
  // Same order as add_command_cells, whose "mode" value appears under "series"; "note" has no cell
  // there because summary_table appends it.
  for (const char* h : {"series", "workers", "{workers} \u00d7 {threads}", "good runs", "stopped",
                        "wall s", "95% CI", "min to max", "rate/s", "rate 95% CI", "busy CPUs",
                        "effective CPUs", "max RSS kB", "note"})
    t.header.emplace_back(h);
}

// row_reader is private to this file, so the workloads reach the cell builders through wrappers
// like this one. The reader only borrows the table and the row, for the length of the call.
void command_summary_cells(const csv_table& summary, const csv_record& row,
                           std::vector<html_cell>& cells) {
  add_command_cells(row_reader{summary, row}, cells);
}

void treefan_summary_frame(html_table& t, bool several) {
  t.caption = "Medians of the good runs; 95% CI of the median from order statistics "
              "(6 or more good runs)";
  if (several) t.header.push_back("scan");
  for (const char* h : {"branch", "depth", "hold s", "good runs", "stopped", "estimated",
                        "created", "wall s", "95% CI", "threads/s", "note"})
    t.header.emplace_back(h);
}

void chunkrace_summary_cells(const csv_table& summary, const csv_record& row, bool show_digits,
                             std::vector<html_cell>& cells) {
  add_chunkrace_cells(row_reader{summary, row}, show_digits, cells);
}

void treefan_summary_cells(const csv_table& summary, const csv_record& row,
                           std::vector<html_cell>& cells) {
  add_treefan_cells(row_reader{summary, row}, cells);
}

page_section summary_section(const analysed_scan& scan) {
  page_section summary;
  summary.id = "summary";
  summary.heading = "Summary";
  // With no rows there would be only headers to show, so the table is not built at all.
  if (scan.merged.summary.rows.empty()) {
    summary.paragraphs.push_back("The scans share no grid point.");
  } else {
    summary.tables.push_back(summary_table(scan));
  }
  return summary;
}

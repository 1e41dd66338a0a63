/*
 * Turns the analysis of command scans and their summary rows into up to three charts. It first
 * settles the wording (label, metric, scaling, threads), then lists one line per scan and series,
 * and hands both to the chart builders, so that a series has the same look and legend name in the
 * metric and busy charts. Those two charts also share one builder for the workers axis. A chart
 * without data is dropped, and the height is fitted to the legend once the series are in place.
 */
#include "render/command_charts.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/json_value.h"
#include "base/number_text.h"
#include "render/chart_style.h"
#include "render/scaling_chart.h"

// Each text is taken from the grid if it has a non-empty one, else from the first run row with a
// non-empty cell in that column. Metric and scaling keep the defaults of command_words when
// neither source has them, while the label becomes "the program".
command_words command_words_of(const scan_files& scan) {
  command_words w;
  const nlohmann::json& grid = json_at(scan.machine, {"grid"});
  const auto text = [&](const char* key, const char* column) -> std::string {
    if (const auto v = json_get<std::string>(grid, {key}); v && !v->empty()) return *v;
    for (const auto& row : scan.runs.rows)
      if (const std::string c = csv_value(scan.runs, row, column); !c.empty()) return c;
    return "";
  };
  w.label = text("label", "label");
  if (w.label.empty()) w.label = "the program";
  if (const std::string m = text("metric", "metric"); !m.empty()) w.metric = m;
  if (const std::string s = text("scaling", "scaling"); !s.empty()) w.scaling = s;
  const nlohmann::json& threads = json_at(grid, {"threads"});
  // An array in the grid settles the question, even an empty one, which means no threads axis.
  // Only without an array are the runs asked, and then a single row with a thread argument is
  // enough.
  w.threads = threads.is_array() && !threads.empty();
  if (!threads.is_array())
    for (const auto& row : scan.runs.rows)
      w.threads = w.threads || !csv_value(scan.runs, row, "thread_arg").empty();
  return w;
}

std::string command_workers_axis(const command_words& w) {
  return w.threads ? "workers of " + w.label + " ({workers} \u00d7 {threads})"
                   : "workers given to " + w.label + " ({workers})";
}

namespace {

// The words of the scans: the first scan's, its label replaced by "each
// scan's program" where the scans' labels differ.
command_words words_of(const std::vector<scan_files>& scans) {
  // Needs at least one scan, which command_report_charts makes sure of. Metric and scaling stay
  // those of the first scan; a threads axis in any scan turns on the split wording for all.
  command_words w = command_words_of(scans.front());
  for (const scan_files& s : scans) {
    const command_words o = command_words_of(s);
    // For labels a, a, b the third scan changes the wording. Any later scan then differs from the
    // new wording and sets it again, with the same result.
    if (o.label != w.label) w.label = "each scan's program";
    w.threads = w.threads || o.threads;
  }
  return w;
}

// The summary row of a scan's series at W workers, if there is one.
const csv_record* summary_row(const csv_table& summary, const std::string& scan_id,
                              const std::string& series, std::int64_t workers) {
  // One summary serves all the scans here, so the scan id is part of the match: two scans can each
  // have a row for the same series and worker count.
  const std::string w = std::to_string(workers);
  for (const auto& row : summary.rows)
    if (csv_value(summary, row, "scan_id") == scan_id && csv_value(summary, row, "mode") == series &&
        csv_value(summary, row, "workers") == w)
      return &row;
  return nullptr;
}

// One line of a chart per scan and series, in the order of the scans and
// then of the analysis's series, with its look and legend entry.
struct series_line {
  // An index into scans, labels and scaling alike.
  std::size_t scan = 0;
  // Not owned: the series it points to must outlive the line.
  const mode_scaling* mode = nullptr;
  series_look look;
  // The series' place within its own scan, from 0. It picks the dash of the series' ideal line, so
  // the same place has the same dash in each scan.
  std::size_t kind = 0;
  std::string title;  // "LABEL" or, with several scans, "SCAN: LABEL"
};

std::vector<series_line> lines_of(const std::vector<scan_files>& scans,
                                  const std::vector<std::string>& labels,
                                  const std::vector<scan_scaling>& scaling) {
  std::vector<series_line> out;
  // A scan without an analysis gets no line, and neither list is read past its end.
  const std::size_t n = std::min(scans.size(), scaling.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto modes = modes_in_order(scaling[i]);
    for (std::size_t k = 0; k < modes.size(); ++k)
      out.push_back({i, modes[k], mode_look(i, scans.size(), k), k,
                     page_key(scans.size() > 1 ? labels[i] : std::string(), modes[k]->mode)});
  }
  return out;
}

// The axes every command chart has: workers on x (logarithmic for a
// doubling grid), ticked at the counts with a good run (a count whose runs
// all failed has nothing drawn, and a tic past the drawn range would only
// make gnuplot complain), the usable CPUs marked where the scans agree on
// them.
chart workers_chart(const std::vector<series_line>& lines, const std::vector<scan_scaling>& scaling,
                    const command_words& words) {
  chart c;
  use_page_size(c);
  c.x_label = command_workers_axis(words);
  // Counts are gathered once per line, so they hold duplicates when series share a grid.
  std::vector<double> workers;
  std::vector<double> usable;
  for (const series_line& l : lines) {
    for (const point_scaling& p : l.mode->points)
      if (p.good_runs > 0) workers.push_back(static_cast<double>(p.workers));
    const double u = scaling[l.scan].usable_cpus;
    // Keeps each distinct CPU count once, leaving out zero. Two scans on 8 CPUs leave one entry
    // and a mark; 8 and 16 leave two entries and no mark.
    if (u > 0 && std::find(usable.begin(), usable.end(), u) == usable.end()) usable.push_back(u);
  }
  c.log_x = log_axis(workers);
  // The tics depend on the kind of axis, so log_x must be set first.
  c.x_tics = workers_tics(workers, c.log_x);
  // The mark is set only inside the range of the drawn counts: 8 usable CPUs are marked for
  // workers 1 to 16, but not for 1 to 4. The test for empty comes before the dereferences, which
  // need an element.
  if (usable.size() == 1 && !workers.empty() &&
      usable.front() >= *std::min_element(workers.begin(), workers.end()) &&
      usable.front() <= *std::max_element(workers.begin(), workers.end())) {
    c.x_mark = usable.front();
    c.x_mark_title = "usable CPUs: " + format_general(usable.front(), 6);
  }
  return c;
}

// A logarithmic y axis for values that span a factor of 8 or more, else
// one from 0.
void scale_y(chart& c, const std::vector<double>& values) {
  std::vector<double> positive;
  for (double v : values)
    if (v > 0) positive.push_back(v);
  // With no positive value both iterators are the end and must not be dereferenced; the first test
  // in the next line stops before that.
  const auto [lo, hi] = std::minmax_element(positive.begin(), positive.end());
  // All values must be positive, as a logarithmic axis has no place for 0. Values from 0.5 to 4
  // span exactly 8 and get the logarithmic axis; 1 to 7 get a linear one.
  c.log_y = !positive.empty() && positive.size() == values.size() && *hi / *lo >= 8;
  c.y_from.reset();
  if (!c.log_y) c.y_from = 0;
}

// The program's own figure (wall time or rate) against workers, with the
// ideal of each series.
chart metric_chart(const std::vector<scan_files>& scans, const csv_table& summary,
                   const std::vector<series_line>& lines, const std::vector<scan_scaling>& scaling,
                   const command_words& words, const std::string& who) {
  const bool rate = words.metric == "rate";
  // Completed below with _median, _min and _max to name the summary's columns, so one loop serves
  // both metrics.
  const std::string stem = rate ? "rate" : "wall_s";
  chart c = workers_chart(lines, scaling, words);
  c.name = rate ? "rate" : "wall_time";
  c.title = page_chart_title(rate ? "Rate of " + words.label + " vs workers"
                                  : "Wall time of " + words.label + " vs workers",
                             who);
  c.y_label = rate ? "rate (" + words.label + "'s units/s), bars: min to max"
                   : "wall time (s), bars: min to max";
  // Collects everything that can be drawn, including the ends of the bars and the ideals, because
  // the axis is chosen from these values after the loop.
  std::vector<double> ys;
  bool ideal_drawn = false;
  for (const series_line& l : lines) {
    chart_series measured{l.title, series_style::whiskers, 0, {}};
    apply_look(measured, l.look);
    // With several scans the ideal has no title, which is why the caption then calls these lines
    // unnamed.
    chart_series ideal{scans.size() > 1 ? std::string() : page_key(l.mode->mode, "ideal"),
                       series_style::dashed, l.look.colour, {}};
    ideal.dash = mode_reference_dash(l.kind);
    ideal.weight = l.look.weight;
    for (const point_scaling& p : l.mode->points) {
      const csv_record* row = summary_row(summary, scans[l.scan].scan_id, l.mode->mode, p.workers);
      // A point without a summary row or a median is left out of the measured line and of the
      // ideal.
      if (row == nullptr) continue;
      const auto median = csv_number(summary, *row, stem + "_median");
      if (!median) continue;
      const double x = static_cast<double>(p.workers);
      // Where the summary lacks a minimum or maximum the median stands in, giving a bar of no
      // length.
      const double lo = csv_number(summary, *row, stem + "_min").value_or(*median);
      const double hi = csv_number(summary, *row, stem + "_max").value_or(*median);
      measured.points.push_back({x, *median, lo, hi});
      ys.insert(ys.end(), {*median, lo, hi});
      // The ideal: the scaling's ideal wall; for a rate, the rate its
      // machine efficiency falls short of (R1 x min(W, P)).
      std::optional<double> y;
      // The wall ideal is taken as the analysis gives it. The rate ideal is worked back from the
      // efficiency: a median of 300 units/s at efficiency 0.75 gives 300 / 0.75 = 400. The test
      // for more than 0 keeps the division defined.
      if (!rate && p.ideal_wall_s) y = p.ideal_wall_s;
      if (rate && p.machine_efficiency && *p.machine_efficiency > 0)
        y = *median / *p.machine_efficiency;
      if (y && *y > 0) {
        ideal.points.push_back({x, *y, *y, *y});
        ys.push_back(*y);
      }
    }
    if (!measured.points.empty()) c.series.push_back(std::move(measured));
    // A dashed line needs two points to be seen. The caption explains the ideal only if at least
    // one such line was added.
    if (ideal.points.size() >= 2) {
      c.series.push_back(std::move(ideal));
      ideal_drawn = true;
    }
  }
  scale_y(c, ys);
  const std::string base = words.threads ? "the scan's one-worker point (1 \u00d7 1 thread)"
                                         : "its one-worker runs";
  if (rate) {
    c.caption = "The rate " + words.label +
                " printed (read by --rate-from), median of the good runs at each worker count, "
                "one line per series; bars reach from the lowest to the highest run.";
    if (ideal_drawn)
      c.caption += std::string(" The ") + (scans.size() > 1 ? "unnamed " : "") +
                   "dashed lines are the ideal: the rate of " + base +
                   " times min(workers, usable CPUs).";
  } else {
    c.caption = "Median wall time of the good runs of " + words.label +
                " at each worker count, one line per series; bars reach from the fastest to the "
                "slowest run.";
    if (ideal_drawn)
      c.caption += std::string(" The ") + (scans.size() > 1 ? "unnamed " : "") +
                   "dashed lines are the ideal from the time of " + base +
                   (words.scaling == "weak"
                        ? ": every worker does the same work, so the same time up to the usable "
                          "CPUs and that time \u00d7 workers / usable CPUs beyond."
                        : ": the same total work, so that time / min(workers, usable CPUs).");
  }
  return c;
}

// The CPUs the program kept busy against the CPUs it was given.
chart busy_chart(const std::vector<series_line>& lines,
                 const std::vector<scan_scaling>& scaling, const command_words& words,
                 const std::string& who) {
  chart c = workers_chart(lines, scaling, words);
  c.name = "busy_cpus";
  c.title = page_chart_title("CPUs " + words.label + " kept busy", who);
  c.y_label = "busy CPUs (CPU time / wall time)";
  c.y_from = 0;
  // Shared by all lines and keyed by worker count; being a map, it also gives the points of the
  // grey line in ascending order.
  std::map<double, double> given;  // W -> min(W, P), the one line for all
  bool one_usable = true;
  for (const series_line& l : lines) {
    chart_series s{l.title, series_style::whiskers, 0, {}};
    apply_look(s, l.look);
    for (const point_scaling& p : l.mode->points) {
      if (!p.busy_cpus) continue;
      const double x = static_cast<double>(p.workers);
      // Without an interval both ends are the median, so the point has no visible bar.
      const double lo = p.busy_cpus_ci ? p.busy_cpus_ci->low : *p.busy_cpus;
      const double hi = p.busy_cpus_ci ? p.busy_cpus_ci->high : *p.busy_cpus;
      s.points.push_back({x, *p.busy_cpus, lo, hi});
      // The point's own count of usable CPUs goes first, and the scan's is used only where the
      // point has none.
      const double g = std::min(x, p.usable_cpus > 0 ? p.usable_cpus : scaling[l.scan].usable_cpus);
      // Two scans on 4 and 8 CPUs agree at 2 workers (2 and 2) but not at 16 (4 and 8). One such
      // difference means no single line is true for all, and it is then not drawn.
      if (given.count(x) != 0 && given[x] != g) one_usable = false;
      given[x] = g;
    }
    if (!s.points.empty()) c.series.push_back(std::move(s));
  }
  if (one_usable && given.size() >= 2) {
    chart_series g{"given: min(W, usable CPUs)", series_style::dashed, -1, {}};
    g.dash = 1;
    for (const auto& [x, y] : given) g.points.push_back({x, y, y, y});
    c.series.push_back(std::move(g));
  }
  c.caption = "The CPUs " + words.label +
              "'s whole process tree kept busy: its CPU time over its wall time, median of the "
              "good runs, bars its 95% interval where there are enough runs. Near the CPUs it was "
              "given (" +
              std::string(one_usable ? "the grey line" : "min(workers, usable CPUs)") +
              ") the program kept every worker busy, and a loss of effective CPUs is the "
              "machine's; well below, the program itself gave its workers too little to do.";
  return c;
}

}  // namespace

std::vector<chart> command_report_charts(const std::vector<scan_files>& scans,
                                         const std::vector<std::string>& labels,
                                         const csv_table& summary,
                                         const std::vector<scan_scaling>& scaling) {
  // words_of reads the first scan, so this return must come before it.
  if (scans.empty()) return {};
  const command_words words = words_of(scans);
  const std::string who = scans_in_title(scans, labels);
  // These lines hold pointers to the series, and both chart builders below read through them.
  const std::vector<series_line> lines = lines_of(scans, labels, scaling);
  std::vector<chart> out;
  effective_chart_words ew;
  ew.title = "Effective CPUs of " + words.label + " vs workers";
  ew.x_label = command_workers_axis(words);
  ew.series_by_order = true;
  ew.meaning =
      words.metric == "rate"
          ? "Effective CPUs: the rate " + words.label +
                " printed at W workers over the one-worker rate, at most min(W, usable CPUs): "
                "how many CPUs' worth of work it got done."
          : "Effective CPUs: how many CPUs' worth of work " + words.label +
                " got done at W workers, against one worker alone: its ideal time over its "
                "median time, times min(W, usable CPUs).";
  // The order of these three blocks is the order of the charts returned. Each is added only if it
  // has something to show, so a caller should find a chart by its name rather than its position.
  if (auto e = effective_cpus_chart(scans, labels, scaling, ew)) out.push_back(std::move(*e));
  chart metric = metric_chart(scans, summary, lines, scaling, words, who);
  if (chart_has_data(metric)) out.push_back(std::move(metric));
  chart busy = busy_chart(lines, scaling, words, who);
  if (chart_has_data(busy)) out.push_back(std::move(busy));
  // Comes last, when every chart has its full set of series and so its final legend.
  for (chart& c : out) fit_height_to_key(c);
  return out;
}

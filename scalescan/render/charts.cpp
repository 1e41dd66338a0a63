#include "render/charts.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "analyze/merge.h"
#include "base/number_text.h"
#include "base/text_join.h"

namespace {

// Values of a numeric column over rows, for scale decisions.
std::vector<double> column_values(const csv_table& t, const std::vector<const csv_record*>& rows,
                                  const std::string& name) {
  std::vector<double> out;
  for (const csv_record* r : rows)
    if (auto v = csv_number(t, *r, name)) out.push_back(*v);
  return out;
}

// Whether positive values span a factor of 8 or more: such a range reads
// better on a logarithmic axis.
bool wide_range(const std::vector<double>& values) {
  if (values.empty()) return false;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return *lo > 0 && *hi / *lo >= 8;
}

// The scans a chart shows, for its title: " (tag T, host H)" for one,
// " (A vs B)" for several.
std::string scans_in_title(const std::vector<scan_files>& scans,
                           const std::vector<std::string>& labels) {
  if (scans.size() == 1) {
    const scan_files& s = scans.front();
    std::string t = s.tag.empty() ? std::string() : "tag " + s.tag + ", ";
    return " (" + t + "host " + (s.host.empty() ? std::string("?") : s.host) + ")";
  }
  return " (" + join_texts(labels, " vs ") + ")";
}

// One group of rows drawn as one line: a scan and a mode or a branch.
struct row_group {
  std::string title;
  int colour = 0;
  std::size_t scan = 0;
  std::vector<const csv_record*> rows;
};

// The rows of the summary grouped by scan and the column `by` (titled
// prefix + its value), scan by scan, each group's rows along x_column.
std::vector<row_group> group_rows(const std::vector<scan_files>& scans,
                                  const std::vector<std::string>& labels, const csv_table& summary,
                                  const std::string& by, const std::string& prefix,
                                  const std::string& x_column) {
  std::vector<row_group> groups;
  std::map<std::string, std::size_t> scan_of;
  for (std::size_t i = 0; i < scans.size(); ++i) scan_of[scans[i].scan_id] = i;
  for (const auto& row : summary.rows) {
    auto it = scan_of.find(csv_value(summary, row, "scan_id"));
    if (it == scan_of.end()) continue;
    const std::string value = prefix + csv_value(summary, row, by);
    const std::string title = scans.size() > 1 ? labels[it->second] + ": " + value : value;
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const row_group& x) { return x.title == title; });
    if (g == groups.end()) {
      groups.push_back({title, static_cast<int>(groups.size()), it->second, {}});
      g = groups.end() - 1;
    }
    g->rows.push_back(&row);
  }
  // Scan by scan in the legend, each line its own colour.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const row_group& a, const row_group& b) { return a.scan < b.scan; });
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i].colour = static_cast<int>(i);
  for (auto& g : groups) {
    std::stable_sort(g.rows.begin(), g.rows.end(), [&](const csv_record* a, const csv_record* b) {
      return csv_number(summary, *a, x_column).value_or(0) <
             csv_number(summary, *b, x_column).value_or(0);
    });
  }
  return groups;
}

// Points of a group: x and y (and whiskers) from columns, scaled; rows
// without a y are left out.
chart_series series_of(const row_group& g, const csv_table& t, const std::string& x,
                       const std::string& y, const std::string& stem, series_style style,
                       double scale = 1) {
  chart_series s{g.title, style, g.colour, {}};
  for (const csv_record* r : g.rows) {
    auto xv = csv_number(t, *r, x);
    auto yv = csv_number(t, *r, y);
    if (!xv || !yv) continue;
    chart_point p{*xv, *yv * scale, *yv * scale, *yv * scale};
    if (style == series_style::whiskers) {
      auto lo = csv_number(t, *r, stem + "_min");
      auto hi = csv_number(t, *r, stem + "_max");
      p.y_low = lo ? *lo * scale : p.y;
      p.y_high = hi ? *hi * scale : p.y;
    }
    s.points.push_back(p);
  }
  return s;
}

std::vector<const csv_record*> all_rows(const csv_table& t) {
  std::vector<const csv_record*> out;
  for (const auto& r : t.rows) out.push_back(&r);
  return out;
}

// A logarithmic y axis for a wide range of values, else one from 0.
void scale_y(chart& c, const std::vector<double>& values) {
  c.log_y = wide_range(values);
  c.y_from.reset();
  if (!c.log_y) c.y_from = 0;
}

// What the chunkrace charts share: the summary's rows, their lines, and the
// usable CPUs when all rows agree on them.
struct chunk_view {
  const csv_table& summary;
  std::vector<const csv_record*> rows;
  std::vector<row_group> groups;
  std::string who;                // the scans, for titles
  std::optional<double> usable;   // the usable CPUs every row has
  bool mark_usable = false;       // whether they lie within the workers scanned
  std::string cpu_note;           // what the captions say of them
};

chunk_view chunkrace_view(const std::vector<scan_files>& scans,
                          const std::vector<std::string>& labels, const csv_table& summary) {
  chunk_view v{summary, all_rows(summary),
               group_rows(scans, labels, summary, "mode", "", "workers"),
               scans_in_title(scans, labels), std::nullopt, false, ""};
  std::set<std::string> cpus;
  for (const csv_record* r : v.rows) cpus.insert(csv_value(summary, *r, "usable_cpus"));
  if (cpus.size() == 1) v.usable = parse_number(*cpus.begin());
  const std::vector<double> workers = column_values(summary, v.rows, "workers");
  v.mark_usable = v.usable && !workers.empty() &&
                  *v.usable >= *std::min_element(workers.begin(), workers.end()) &&
                  *v.usable <= *std::max_element(workers.begin(), workers.end());
  if (v.mark_usable) {
    v.cpu_note = " The dotted line marks the usable CPUs.";
  } else if (v.usable) {
    v.cpu_note = " The usable CPUs (" + format_general(*v.usable, 6) +
                 ") lie outside the workers scanned.";
  } else {
    v.cpu_note = " The scans differ in usable CPUs, so none is marked.";
  }
  return v;
}

// Wall time against workers; its axes and marks are those of the other
// chunkrace charts.
chart wall_chart(const chunk_view& v) {
  chart wall;
  wall.name = "wall_time";
  wall.title = "Median wall time vs workers" + v.who;
  wall.x_label = "workers (threads or processes)";
  wall.y_label = "wall time (s), bars: min to max";
  const std::vector<double> workers = column_values(v.summary, v.rows, "workers");
  wall.log_x = doubling_series(workers) || wide_range(workers);
  for (const auto& g : v.groups)
    wall.series.push_back(series_of(g, v.summary, "workers", "wall_s_median", "wall_s",
                                    series_style::whiskers));
  std::vector<double> walls = column_values(v.summary, v.rows, "wall_s_min");
  for (double x : column_values(v.summary, v.rows, "wall_s_max")) walls.push_back(x);
  wall.log_y = wide_range(walls);
  if (!wall.log_y) wall.y_from = 0;
  if (v.mark_usable) {
    wall.x_mark = *v.usable;
    wall.x_mark_title = "usable CPUs: " + format_general(*v.usable, 6);
  }
  wall.caption = "Median wall time of the good runs at each worker count, one line per mode; "
                 "bars reach from the fastest to the slowest run." + v.cpu_note;
  return wall;
}

// The ideal line of a group: its one-worker rate times min(workers, usable
// CPUs) at the points of its rate line; nothing without either.
std::optional<chart_series> ideal_series(const chunk_view& v, const row_group& g,
                                         const chart_series& rate) {
  std::optional<double> base;
  for (const csv_record* r : g.rows)
    if (csv_value(v.summary, *r, "workers") == "1")
      base = csv_number(v.summary, *r, "work_rate_median");
  const auto cpus_here =
      g.rows.empty() ? std::nullopt : csv_number(v.summary, *g.rows.front(), "usable_cpus");
  if (!base || !cpus_here) return std::nullopt;
  chart_series ideal{"ideal, " + g.title, series_style::dashed, g.colour, {}};
  for (const auto& p : rate.points) {
    const double y = *base * 1e-6 * std::min(p.x, *cpus_here);
    ideal.points.push_back({p.x, y, y, y});
  }
  return ideal;
}

chart rate_chart(const chart& wall, const chunk_view& v) {
  chart rate = wall;
  rate.name = "work_rate";
  rate.title = "Aggregate work rate vs workers" + v.who;
  rate.y_label = "work rate (million cell updates/s)";
  rate.series.clear();
  rate.caption = "Aggregate work rate: cell updates of the spigot per second of wall time. The "
                 "dashed lines are the ideal: the one-worker rate times min(workers, usable "
                 "CPUs)." + v.cpu_note;
  std::vector<double> rates;
  for (const auto& g : v.groups) {
    chart_series s = series_of(g, v.summary, "workers", "work_rate_median", "work_rate",
                               series_style::lines, 1e-6);
    for (const auto& p : s.points) rates.push_back(p.y);
    rate.series.push_back(s);
    if (auto ideal = ideal_series(v, g, s)) {
      for (const auto& p : ideal->points) rates.push_back(p.y);
      rate.series.push_back(std::move(*ideal));
    }
  }
  scale_y(rate, rates);
  return rate;
}

chart efficiency_chart(const chart& wall, const chunk_view& v) {
  chart eff = wall;
  eff.name = "efficiency";
  eff.title = "Parallel efficiency vs workers" + v.who;
  eff.y_label = "efficiency (work rate / ideal rate)";
  eff.log_y = false;
  eff.y_from = 0;
  eff.y_mark = 1;
  eff.series.clear();
  eff.caption = "Work rate over the ideal rate (see above); 1 is perfect scaling." + v.cpu_note;
  for (const auto& g : v.groups)
    eff.series.push_back(series_of(g, v.summary, "workers", "efficiency", "", series_style::lines));
  return eff;
}

chart memory_chart(const chart& wall, const chunk_view& v) {
  chart mem = wall;
  mem.name = "memory_per_worker";
  mem.title = "Memory per worker vs workers" + v.who;
  mem.y_label = "PSS per worker (MiB), bars: min to max";
  mem.series.clear();
  mem.caption = "Proportional set size of the run divided by its workers: median, bars from the "
                "least to the most." + v.cpu_note;
  for (const auto& g : v.groups)
    mem.series.push_back(series_of(g, v.summary, "workers", "pss_per_worker_kb_median",
                                   "pss_per_worker_kb", series_style::whiskers, 1.0 / 1024));
  scale_y(mem, column_values(v.summary, v.rows, "pss_per_worker_kb_median"));
  return mem;
}

std::vector<chart> chunkrace_charts(const std::vector<scan_files>& scans,
                                    const std::vector<std::string>& labels,
                                    const csv_table& summary) {
  const chunk_view v = chunkrace_view(scans, labels, summary);
  const chart wall = wall_chart(v);
  return {wall, rate_chart(wall, v), efficiency_chart(wall, v), memory_chart(wall, v)};
}

// Threads created against the count the tree's shape implies, with the
// line of equality.
chart created_chart(const std::vector<row_group>& groups, const csv_table& summary,
                    const std::vector<double>& sizes, bool log_size, const std::string& who) {
  chart created;
  created.name = "threads_created";
  created.title = "Threads created vs estimate" + who;
  created.x_label = "estimated threads of the tree";
  created.y_label = "threads created (median)";
  created.log_x = log_size;
  created.log_y = log_size;
  for (const auto& g : groups)
    created.series.push_back(series_of(g, summary, "estimated", "created_median", "created",
                                       series_style::whiskers));
  // Where runs stopped short of a good one, the most any run created, on
  // a line of its own: how far the trees got at the limit.
  for (const auto& g : groups) {
    const bool short_runs = std::any_of(g.rows.begin(), g.rows.end(), [&](const csv_record* r) {
      return csv_value(summary, *r, "good_runs") != csv_value(summary, *r, "runs");
    });
    if (!short_runs) continue;
    chart_series peak = series_of(g, summary, "estimated", "created_peak", "", series_style::lines);
    peak.title = "most created, " + g.title;
    peak.colour = static_cast<int>(groups.size()) + 1 + g.colour;
    created.series.push_back(std::move(peak));
  }
  chart_series equal{"created = estimate", series_style::dashed,
                     static_cast<int>(groups.size()), {}};
  std::vector<double> xs = sizes;
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  for (double x : xs) equal.points.push_back({x, x, x, x});
  created.series.push_back(equal);
  if (!log_size) created.y_from = 0;
  created.caption = "Threads the tree created (median of the good runs, bars min to max) "
                    "against the count its shape implies; the dashed line is equality. Where "
                    "runs fell short (a limit), \"most created\" marks the most threads any run "
                    "of the point created.";
  return created;
}

chart creation_rate_chart(const std::vector<row_group>& groups, const csv_table& summary,
                          const std::vector<const csv_record*>& rows, bool log_size,
                          const std::string& who) {
  chart rate;
  rate.name = "creation_rate";
  rate.title = "Thread creation rate vs tree size" + who;
  rate.x_label = "tree size (estimated threads)";
  rate.y_label = "creation rate (threads/s)";
  rate.log_x = log_size;
  for (const auto& g : groups)
    rate.series.push_back(series_of(g, summary, "estimated", "creation_rate_median",
                                    "creation_rate", series_style::whiskers));
  rate.log_y = wide_range(column_values(summary, rows, "creation_rate_median"));
  rate.caption = "Threads created per second of wall time (median, bars min to max).";
  if (!rate.log_y) rate.y_from = 0;
  return rate;
}

std::vector<chart> treefan_charts(const std::vector<scan_files>& scans,
                                  const std::vector<std::string>& labels,
                                  const csv_table& summary) {
  const std::string who = scans_in_title(scans, labels);
  const auto rows = all_rows(summary);
  const auto groups = group_rows(scans, labels, summary, "branch", "branch ", "depth");
  const std::vector<double> sizes = column_values(summary, rows, "estimated");
  const bool log_size = doubling_series(sizes) || wide_range(sizes);
  return {created_chart(groups, summary, sizes, log_size, who),
          creation_rate_chart(groups, summary, rows, log_size, who)};
}

}  // namespace

std::vector<chart> report_charts(const std::vector<scan_files>& scans, const csv_table& summary) {
  if (scans.empty()) return {};
  const auto labels = scan_labels(scans);
  return scans.front().program == "treefan" ? treefan_charts(scans, labels, summary)
                                            : chunkrace_charts(scans, labels, summary);
}

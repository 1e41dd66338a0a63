#include "render/charts.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "analyze/merge.h"
#include "analyze/scaling_model.h"
#include "base/number_text.h"
#include "base/text_join.h"
#include "plan/workmodel.h"
#include "render/chart_style.h"
#include "render/scaling_chart.h"
#include "workload/workload.h"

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


// One group of rows drawn as one line: a scan and a mode or a branch.
struct row_group {
  std::string title;
  std::string label;  // the scan's, when there are several
  std::string value;  // the mode or the branch
  std::size_t scan = 0;
  std::size_t kind = 0;  // the mode's number (threads 0, processes 1) or the branch's
  series_look look;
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
  std::vector<std::string> values;  // the branches, in the order met
  for (const auto& row : summary.rows) {
    auto it = scan_of.find(csv_value(summary, row, "scan_id"));
    if (it == scan_of.end()) continue;
    const std::string raw = csv_value(summary, row, by);
    const std::string value = prefix + raw;
    const std::string title =
        scans.size() > 1 ? page_key(labels[it->second], value) : page_key("", value);
    auto g = std::find_if(groups.begin(), groups.end(), [&](const row_group& x) {
      return x.scan == it->second && x.value == raw;
    });
    if (g == groups.end()) {
      if (std::find(values.begin(), values.end(), raw) == values.end()) values.push_back(raw);
      groups.push_back({title, scans.size() > 1 ? labels[it->second] : std::string(), raw,
                        it->second, 0, {}, {}});
      g = groups.end() - 1;
    }
    g->rows.push_back(&row);
  }
  // Scan by scan in the legend; one colour per scan when there are
  // several, one dash and marker per mode (or branch).
  std::stable_sort(groups.begin(), groups.end(),
                   [](const row_group& a, const row_group& b) { return a.scan < b.scan; });
  for (auto& g : groups) {
    g.kind = by == "mode" ? mode_number(g.value)
                          : static_cast<std::size_t>(
                                std::find(values.begin(), values.end(), g.value) - values.begin());
    g.look = mode_look(g.scan, scans.size(), g.kind);
  }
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
  chart_series s{g.title, style, 0, {}};
  apply_look(s, g.look);
  for (const csv_record* r : g.rows) {
    auto xv = csv_number(t, *r, x);
    auto yv = csv_number(t, *r, y);
    if (!xv || !yv) continue;
    chart_point p{*xv, *yv * scale, *yv * scale, *yv * scale};
    if (style == series_style::whiskers || style == series_style::bars) {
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

// What the chunkrace charts share: the summary's rows, their lines, the
// scans' scaling, and the usable CPUs when all rows agree on them.
struct chunk_view {
  const csv_table& summary;
  const std::vector<scan_scaling>& scaling;
  std::vector<const csv_record*> rows;
  std::vector<row_group> groups;
  std::string who;                // the scans, for titles
  std::optional<double> usable;   // the usable CPUs every row has
  bool mark_usable = false;       // whether they lie within the workers scanned
  std::string cpu_note;           // what the captions say of them
  bool log_workers = false;
  std::vector<double> workers_tics;
  bool several = false;  // scans
};

chunk_view chunkrace_view(const std::vector<scan_files>& scans,
                          const std::vector<std::string>& labels, const csv_table& summary,
                          const std::vector<scan_scaling>& scaling) {
  chunk_view v{summary,
               scaling,
               all_rows(summary),
               group_rows(scans, labels, summary, "mode", "", "workers"),
               scans_in_title(scans, labels),
               std::nullopt,
               false,
               "",
               false,
               {}};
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
  v.log_workers = log_axis(workers);
  v.workers_tics = workers_tics(workers, v.log_workers);
  v.several = scans.size() > 1;
  return v;
}

// The scaling of a group's scan and mode, when there is one.
const mode_scaling* scaling_of(const chunk_view& v, const row_group& g) {
  if (g.scan >= v.scaling.size()) return nullptr;
  for (const mode_scaling& m : v.scaling[g.scan].modes)
    if (m.mode == g.value) return &m;
  return nullptr;
}

// What the plan of a grid point allows at the one-worker rate r1 on
// min(workers, usable CPUs) CPUs: its ideal wall time and the work rate
// that wall gives its cell updates.
struct plan_ideal {
  double wall_s = 0;
  double rate = 0;
};

std::optional<plan_ideal> ideal_of_row(const csv_table& t, const csv_record& r, double r1) {
  const auto workers = csv_number(t, r, "workers");
  const auto digits = csv_number(t, r, "plan_digits");
  const auto size = csv_number(t, r, "plan_chunk_size");
  const auto usable = csv_number(t, r, "usable_cpus");
  if (!workers || !digits || !size || !usable || *workers < 1 || *digits < 1 || *size < 1)
    return std::nullopt;
  const std::vector<chunk> plan = chunk_plan(static_cast<std::int64_t>(*workers),
                                             static_cast<std::int64_t>(*size),
                                             static_cast<std::int64_t>(*digits));
  const auto wall = ideal_wall(chunk_works(plan), r1, std::min(*workers, *usable));
  if (!wall || !(*wall > 0)) return std::nullopt;
  return plan_ideal{*wall, plan_work(plan) / *wall};
}

// The one-worker rate of a group: the median work rate of its good
// one-worker runs.
std::optional<double> one_worker_rate(const chunk_view& v, const row_group& g) {
  for (const csv_record* r : g.rows)
    if (csv_value(v.summary, *r, "workers") == "1") {
      const auto rate = csv_number(v.summary, *r, "work_rate_median");
      if (rate && *rate > 0) return rate;
    }
  return std::nullopt;
}

// The plan's ideal line of a group (its wall time, or its work rate in
// million cell updates per second) at the worker counts it has; nothing
// without a one-worker rate.
std::optional<chart_series> plan_ideal_series(const chunk_view& v, const row_group& g,
                                              bool rate) {
  const auto r1 = one_worker_rate(v, g);
  if (!r1) return std::nullopt;
  // With several scans the ideal lines go unnamed (the caption says how
  // to read them), so that the legend stays short.
  chart_series ideal{g.label.empty() ? page_key("", "ideal, " + g.value) : std::string(),
                     series_style::dashed, g.look.colour, {}};
  ideal.dash = mode_reference_dash(g.kind);
  ideal.weight = g.look.weight;
  for (const csv_record* r : g.rows) {
    const auto x = csv_number(v.summary, *r, "workers");
    const auto p = ideal_of_row(v.summary, *r, *r1);
    if (!x || !p) continue;
    const double y = rate ? p->rate * 1e-6 : p->wall_s;
    ideal.points.push_back({*x, y, y, y});
  }
  if (ideal.points.empty()) return std::nullopt;
  return ideal;
}

// The axes and marks every chunkrace chart has.
chart workers_chart(const chunk_view& v) {
  chart c;
  use_page_size(c);
  c.x_label = "workers (threads or processes)";
  c.log_x = v.log_workers;
  c.x_tics = v.workers_tics;
  if (v.mark_usable) {
    c.x_mark = *v.usable;
    c.x_mark_title = "usable CPUs: " + format_general(*v.usable, 6);
  }
  return c;
}

// What the plan's ideal is, for the captions.
constexpr const char* plan_ideal_text =
    "the chunk plan's ideal: the time its chunks take when min(workers, usable CPUs) CPUs, each "
    "as fast as one worker alone, share them fairly";

// Wall time against workers, with the plan's ideal wall time.
chart wall_chart(const chunk_view& v) {
  chart wall = workers_chart(v);
  wall.name = "wall_time";
  wall.title = page_chart_title("Wall time vs workers", v.who);
  wall.y_label = "wall time (s), bars: min to max";
  bool ideal = false;
  std::vector<double> walls = column_values(v.summary, v.rows, "wall_s_min");
  for (double x : column_values(v.summary, v.rows, "wall_s_max")) walls.push_back(x);
  for (const auto& g : v.groups) {
    wall.series.push_back(series_of(g, v.summary, "workers", "wall_s_median", "wall_s",
                                    series_style::whiskers));
    if (auto s = plan_ideal_series(v, g, false)) {
      for (const auto& p : s->points) walls.push_back(p.y);
      wall.series.push_back(std::move(*s));
      ideal = true;
    }
  }
  wall.log_y = wide_range(walls);
  if (!wall.log_y) wall.y_from = 0;
  wall.caption = "Median wall time of the good runs at each worker count, one line per mode; "
                 "bars reach from the fastest to the slowest run.";
  if (ideal)
    wall.caption += std::string(" The ") + (v.several ? "unnamed " : "") + "dashed lines are " +
                    plan_ideal_text +
                    ". Each worker computes pi from its start to the end of its chunk, so the "
                    "last chunk costs most: where the ideal stays flat, more workers cannot "
                    "shorten the run.";
  wall.caption += v.cpu_note;
  return wall;
}

chart rate_chart(const chunk_view& v) {
  chart rate = workers_chart(v);
  rate.name = "work_rate";
  rate.title = page_chart_title("Work rate vs workers", v.who);
  rate.y_label = "work rate (million cell updates/s)";
  std::vector<double> rates;
  bool ideal = false;
  for (const auto& g : v.groups) {
    chart_series s = series_of(g, v.summary, "workers", "work_rate_median", "work_rate",
                               series_style::lines, 1e-6);
    for (const auto& p : s.points) rates.push_back(p.y);
    rate.series.push_back(s);
    if (auto line = plan_ideal_series(v, g, true)) {
      for (const auto& p : line->points) rates.push_back(p.y);
      rate.series.push_back(std::move(*line));
      ideal = true;
    }
  }
  scale_y(rate, rates);
  rate.caption = "Aggregate work rate: cell updates of the spigot per second of wall time.";
  if (ideal)
    rate.caption += std::string(" The ") + (v.several ? "unnamed " : "") +
                    "dashed lines are the rate of " + plan_ideal_text +
                    " (the plan's cell updates over that time): the most the workload allows, "
                    "below the one-worker rate times the CPUs because the last chunk costs most.";
  rate.caption += v.cpu_note;
  return rate;
}

// Machine efficiency against workers: 1 where the runs got all the CPUs
// their plan could use.
chart efficiency_chart(const chunk_view& v) {
  chart eff = workers_chart(v);
  eff.name = "efficiency";
  eff.title = page_chart_title("Machine efficiency", v.who);
  eff.y_label = "machine efficiency";
  eff.y_from = 0;
  eff.y_mark = 1;
  for (const auto& g : v.groups) {
    const mode_scaling* m = scaling_of(v, g);
    if (m == nullptr) continue;
    chart_series s{g.title, series_style::lines, 0, {}};
    apply_look(s, g.look);
    for (const point_scaling& p : m->points)
      if (p.machine_efficiency)
        s.points.push_back({static_cast<double>(p.workers), *p.machine_efficiency,
                            *p.machine_efficiency, *p.machine_efficiency});
    eff.series.push_back(std::move(s));
  }
  eff.caption = "Machine efficiency: the effective CPUs of the median run (see the first chart) "
                "over the CPUs its plan could use, min(busy chunks, usable CPUs); 1 means the "
                "runs got all that those CPUs could give, the chunk plan's imbalance allowed "
                "for." + v.cpu_note;
  return eff;
}

chart memory_chart(const chunk_view& v) {
  chart mem = workers_chart(v);
  mem.name = "memory_per_worker";
  mem.title = page_chart_title("Memory per worker", v.who);
  mem.y_label = "PSS per worker (kB), bars: min to max";
  mem.caption = "Proportional set size of the run divided by its workers: median, bars from the "
                "least to the most." + v.cpu_note;
  std::vector<double> kb;
  for (const auto& g : v.groups) {
    mem.series.push_back(series_of(g, v.summary, "workers", "pss_per_worker_kb_median",
                                   "pss_per_worker_kb", series_style::whiskers));
    for (const auto& p : mem.series.back().points) {
      kb.push_back(p.y_low);
      kb.push_back(p.y_high);
    }
  }
  scale_y(mem, kb);
  mem.y_tics = kb_tics(kb, mem.log_y);
  return mem;
}

std::vector<chart> chunkrace_charts(const std::vector<scan_files>& scans,
                                    const std::vector<std::string>& labels,
                                    const csv_table& summary,
                                    const std::vector<scan_scaling>& scaling) {
  const chunk_view v = chunkrace_view(scans, labels, summary, scaling);
  std::vector<chart> out;
  if (auto answer = effective_cpus_chart(scans, labels, scaling)) out.push_back(*answer);
  out.push_back(wall_chart(v));
  out.push_back(rate_chart(v));
  chart eff = efficiency_chart(v);
  if (chart_has_data(eff)) out.push_back(eff);
  out.push_back(memory_chart(v));
  for (chart& c : out) fit_height_to_key(c);
  return out;
}

// Where runs of a group stopped short of a good one, the most any run of
// the point created (created_peak), on a line of its own: in a colour past
// those of the `lines` groups, dotted, with triangles, so that it stands
// apart from the medians. How far the trees got at the limit. Nothing when
// every run of the group was good.
std::optional<chart_series> peak_series(const row_group& g, const csv_table& summary,
                                        std::size_t lines) {
  const bool short_runs = std::any_of(g.rows.begin(), g.rows.end(), [&](const csv_record* r) {
    return csv_value(summary, *r, "good_runs") != csv_value(summary, *r, "runs");
  });
  if (!short_runs) return std::nullopt;
  chart_series peak = series_of(g, summary, "estimated", "created_peak", "", series_style::lines);
  peak.title = page_key(g.label, "most created, branch " + g.value);
  peak.colour = static_cast<int>(lines) + 1 + g.look.colour;
  peak.marker = 9;  // a filled triangle
  peak.dash = 3;
  return peak;
}

// Threads created against the count the tree's shape implies, with the
// line of equality and the most created where runs fell short.
chart created_chart(std::size_t scans, const std::vector<row_group>& groups,
                    const csv_table& summary, const std::vector<double>& sizes, bool log_size,
                    const std::string& who) {
  chart created;
  use_page_size(created);
  created.name = "threads_created";
  created.title = page_chart_title("Threads created vs estimate", who);
  created.x_label = "estimated threads of the tree";
  created.y_label = "threads created (median)";
  created.log_x = log_size;
  created.log_y = log_size;
  created.x_tics = count_tics(sizes, log_size);
  created.y_tics = created.x_tics;
  bool cut = false;
  for (const auto& g : groups) {
    created.series.push_back(series_of(g, summary, "estimated", "created_median", "created",
                                       series_style::whiskers));
    if (auto s = peak_series(g, summary, scans > 1 ? scans : groups.size())) {
      created.series.push_back(std::move(*s));
      cut = true;
    }
  }
  chart_series equal{"created = estimate", series_style::dashed,
                     static_cast<int>(scans > 1 ? scans : groups.size()), {}};
  std::vector<double> xs = sizes;
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  for (double x : xs) equal.points.push_back({x, x, x, x});
  created.series.push_back(equal);
  if (!log_size) created.y_from = 0;
  created.caption = "Threads the tree created (median of the good runs, bars min to max) against "
                    "the count its shape implies; the dashed line is equality.";
  created.caption += cut ? " Where runs fell short (a limit), \"most created\" marks the most "
                           "threads any run of the point created (triangles, dotted): below "
                           "the line the system granted no more."
                         : " Every run of every tree was good.";
  return created;
}

chart creation_rate_chart(const std::vector<row_group>& groups, const csv_table& summary,
                          const std::vector<const csv_record*>& rows,
                          const std::vector<double>& sizes, bool log_size,
                          const std::string& who) {
  chart rate;
  use_page_size(rate);
  rate.name = "creation_rate";
  rate.title = page_chart_title("Creation rate vs tree size", who);
  rate.x_label = "tree size (estimated threads)";
  rate.y_label = "creation rate (threads/s)";
  rate.log_x = log_size;
  rate.x_tics = count_tics(sizes, log_size);
  for (const auto& g : groups)
    rate.series.push_back(series_of(g, summary, "estimated", "creation_rate_median",
                                    "creation_rate", series_style::whiskers));
  rate.log_y = wide_range(column_values(summary, rows, "creation_rate_median"));
  rate.caption = "Threads created per second of creating them: the count over the wall time "
                 "less the leaves' hold (median of the good runs, bars min to max).";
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
  const bool log_size = log_axis(sizes);
  std::vector<chart> out{created_chart(scans.size(), groups, summary, sizes, log_size, who),
                         creation_rate_chart(groups, summary, rows, sizes, log_size, who)};
  for (chart& c : out) fit_height_to_key(c);
  return out;
}

}  // namespace

std::vector<chart> chunkrace_report_charts(const std::vector<scan_files>& scans,
                                           const std::vector<std::string>& labels,
                                           const csv_table& summary,
                                           const std::vector<scan_scaling>& scaling) {
  return chunkrace_charts(scans, labels, summary, scaling);
}

std::vector<chart> treefan_report_charts(const std::vector<scan_files>& scans,
                                         const std::vector<std::string>& labels,
                                         const csv_table& summary) {
  return treefan_charts(scans, labels, summary);
}

std::vector<chart> report_charts(const std::vector<scan_files>& scans, const csv_table& summary,
                                 const std::vector<scan_scaling>& scaling) {
  if (scans.empty()) return {};
  const auto labels = scan_labels(scans);
  return workload_named(scans.front().program).report_charts(scans, labels, summary, scaling);
}

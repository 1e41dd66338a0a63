#include "render/report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "base/number_text.h"
#include "render/text_table.h"
#include "base/textfile.h"

namespace fs = std::filesystem;

namespace {

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}

std::optional<csv_table> read_csv(const std::string& path, std::string* error) {
  std::string why;
  const auto text = read_text_file(path, &why);
  if (!text) {
    *error = path + ": " + why;
    return std::nullopt;
  }
  const csv_parse_result parsed = parse_csv(*text);
  if (!parsed.table) {
    *error = path + ": not a CSV file (" + parsed.error + ")";
    return std::nullopt;
  }
  return parsed.table;
}

}  // namespace

std::string point_key(const std::string& program, const csv_table& t, const csv_record& row) {
  std::string key;
  for (const auto& c : point_columns(program)) {
    key += csv_value(t, row, c);
    key += '\x1f';
  }
  return key;
}

const std::vector<std::string>& point_columns(const std::string& program) {
  static const std::vector<std::string> chunkrace = {"mode", "workers", "plan_digits",
                                                     "plan_chunk_size"};
  static const std::vector<std::string> treefan = {"branch", "depth", "hold_s"};
  return program == "treefan" ? treefan : chunkrace;
}

std::string point_label(const std::string& program, const csv_table& table,
                        const csv_record& row) {
  auto get = [&](const char* name) {
    std::string v = csv_value(table, row, name);
    return v.empty() ? std::string("?") : v;
  };
  if (program == "treefan")
    return "branch " + get("branch") + ", depth " + get("depth") + ", hold " + get("hold_s") + " s";
  const std::string w = get("workers");
  return get("mode") + ", " + w + (w == "1" ? " worker, " : " workers, ") + get("plan_digits") +
         " digits, chunk " + get("plan_chunk_size");
}

std::optional<scan_files> load_scan(const std::string& dir, std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = dir + ": not a scan directory (no such directory)";
    return std::nullopt;
  }
  scan_files scan;
  scan.dir = dir;
  const std::string summary_path = dir + "/summary.csv";
  auto summary = read_csv(summary_path, &why);
  if (!summary) return std::nullopt;
  for (const char* needed : {"scan_id", "tag", "host", "program"}) {
    if (!csv_column(summary->header, needed)) {
      why = summary_path + ": not a scan summary (no " + needed + " column)";
      return std::nullopt;
    }
  }
  if (summary->rows.empty()) {
    why = summary_path + ": holds no grid point";
    return std::nullopt;
  }
  scan.program = csv_value(*summary, summary->rows.front(), "program");
  if (scan.program != "chunkrace" && scan.program != "treefan") {
    why = summary_path + ": unknown program \"" + scan.program + "\"";
    return std::nullopt;
  }
  for (const auto& c : point_columns(scan.program)) {
    if (!csv_column(summary->header, c)) {
      why = summary_path + ": not a " + scan.program + " scan summary (no " + c + " column)";
      return std::nullopt;
    }
  }
  for (const auto& row : summary->rows) {
    if (csv_value(*summary, row, "program") != scan.program) {
      why = summary_path + ": rows of more than one program";
      return std::nullopt;
    }
  }
  scan.scan_id = csv_value(*summary, summary->rows.front(), "scan_id");
  scan.tag = csv_value(*summary, summary->rows.front(), "tag");
  scan.host = csv_value(*summary, summary->rows.front(), "host");
  scan.summary = std::move(*summary);

  const std::string runs_path = dir + "/runs.csv";
  auto runs = read_csv(runs_path, &why);
  if (!runs) return std::nullopt;
  for (const char* needed : {"scan_id", "status", "program"}) {
    if (!csv_column(runs->header, needed)) {
      why = runs_path + ": not a runs file of a scan (no " + needed + " column)";
      return std::nullopt;
    }
  }
  scan.runs.header = runs->header;
  for (auto& row : runs->rows)
    if (csv_value(*runs, row, "scan_id") == scan.scan_id) scan.runs.rows.push_back(std::move(row));

  if (auto text = read_text_file(dir + "/machine.json")) {
    try {
      scan.machine = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception&) {
      scan.machine = nullptr;
    }
    if (!scan.machine.is_object()) scan.machine = nullptr;
  }
  return scan;
}

std::vector<std::string> scan_labels(const std::vector<scan_files>& scans) {
  std::vector<std::string> labels;
  for (const auto& s : scans) {
    std::string l =
        !s.tag.empty() ? s.tag : fleet_node_name(s.machine, !s.host.empty() ? s.host : s.scan_id);
    labels.push_back(l.empty() ? std::string("scan") : l);
  }
  std::map<std::string, int> count, seen;
  for (const auto& l : labels) ++count[l];
  for (auto& l : labels)
    if (count[l] > 1) l += " #" + std::to_string(++seen[l]);
  return labels;
}

std::string check_mergeable(const std::vector<scan_files>& scans) {
  for (std::size_t i = 1; i < scans.size(); ++i) {
    const scan_files& a = scans.front();
    const scan_files& b = scans[i];
    if (b.program != a.program)
      return b.dir + "/summary.csv: a " + b.program + " scan, but " + a.dir + " holds a " +
             a.program + " scan";
    if (b.summary.header != a.summary.header)
      return b.dir + "/summary.csv: its columns differ from those of " + a.dir + "/summary.csv";
    for (std::size_t j = 0; j < i; ++j) {
      if (!b.scan_id.empty() && scans[j].scan_id == b.scan_id)
        return b.dir + ": the same scan as " + scans[j].dir + " (scan id " + b.scan_id + ")";
    }
  }
  return "";
}

merged_summary merge_summaries(const std::vector<scan_files>& scans) {
  merged_summary m;
  if (scans.empty()) return m;
  m.summary.header = scans.front().summary.header;
  const std::string& program = scans.front().program;
  // Every point in the order it is first met, and which scans hold it.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const csv_record*>> rows_of;  // one entry per scan
  std::map<std::string, std::string> label_of;
  for (std::size_t i = 0; i < scans.size(); ++i) {
    const scan_files& s = scans[i];
    for (const auto& row : s.summary.rows) {
      const std::string key = point_key(program, s.summary, row);
      auto [it, fresh] = rows_of.try_emplace(key, scans.size(), nullptr);
      if (fresh) {
        order.push_back(key);
        label_of[key] = point_label(program, s.summary, row);
      }
      if (it->second[i] == nullptr) it->second[i] = &row;
    }
  }
  const std::vector<std::string> labels = scan_labels(scans);
  for (const auto& key : order) {
    const auto& per_scan = rows_of[key];
    std::vector<std::string> holders;
    for (std::size_t i = 0; i < scans.size(); ++i)
      if (per_scan[i] != nullptr) holders.push_back(labels[i]);
    if (holders.size() == scans.size()) {
      for (const csv_record* row : per_scan) m.summary.rows.push_back(*row);
    } else {
      m.left_out.push_back(label_of[key] + ": only in " + join(holders, ", "));
    }
  }
  return m;
}

namespace {

// Values of a numeric column over rows, for scale decisions.
std::vector<double> column_values(const csv_table& t, const std::vector<const csv_record*>& rows,
                                  const std::string& name, double scale = 1) {
  std::vector<double> out;
  for (const csv_record* r : rows)
    if (auto v = csv_number(t, *r, name)) out.push_back(*v * scale);
  return out;
}

// Whether positive values span a factor of 8 or more: such a range reads
// better on a logarithmic axis.
bool wide_range(const std::vector<double>& values) {
  if (values.empty()) return false;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return *lo > 0 && *hi / *lo >= 8;
}

std::string scans_in_title(const std::vector<scan_files>& scans,
                           const std::vector<std::string>& labels) {
  if (scans.size() == 1) {
    const scan_files& s = scans.front();
    std::string t = s.tag.empty() ? std::string() : "tag " + s.tag + ", ";
    return " (" + t + "host " + (s.host.empty() ? std::string("?") : s.host) + ")";
  }
  return " (" + join(labels, " vs ") + ")";
}

// One group of rows drawn as one line: a scan and a mode or a branch.
struct row_group {
  std::string title;
  int colour = 0;
  std::size_t scan = 0;
  std::vector<const csv_record*> rows;
};

std::vector<row_group> group_rows(const std::vector<scan_files>& scans,
                                  const std::vector<std::string>& labels, const csv_table& summary,
                                  const std::string& by, const std::string& prefix) {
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
      const std::string x = by == "mode" ? "workers" : "depth";
      return csv_number(summary, *a, x).value_or(0) < csv_number(summary, *b, x).value_or(0);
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

std::vector<chart> chunkrace_charts(const std::vector<scan_files>& scans,
                                    const std::vector<std::string>& labels,
                                    const csv_table& summary) {
  const std::string who = scans_in_title(scans, labels);
  const auto rows = all_rows(summary);
  const auto groups = group_rows(scans, labels, summary, "mode", "");
  const bool log_workers = doubling_series(column_values(summary, rows, "workers"));
  std::set<std::string> cpus;
  for (const csv_record* r : rows) cpus.insert(csv_value(summary, *r, "usable_cpus"));
  std::optional<double> usable;
  if (cpus.size() == 1) usable = parse_number(*cpus.begin());
  const std::string x_label = "workers (threads or processes)";

  std::vector<chart> out;
  chart wall;
  wall.name = "wall_time";
  wall.title = "Median wall time vs workers" + who;
  wall.x_label = x_label;
  wall.y_label = "wall time (s), bars: min to max";
  wall.log_x = log_workers;
  for (const auto& g : groups)
    wall.series.push_back(series_of(g, summary, "workers", "wall_s_median", "wall_s",
                                    series_style::whiskers));
  std::vector<double> walls = column_values(summary, rows, "wall_s_min");
  for (double v : column_values(summary, rows, "wall_s_max")) walls.push_back(v);
  wall.log_y = wide_range(walls);
  if (!wall.log_y) wall.y_from = 0;
  const std::vector<double> workers = column_values(summary, rows, "workers");
  const bool mark_in_range =
      usable && !workers.empty() && *usable >= *std::min_element(workers.begin(), workers.end()) &&
      *usable <= *std::max_element(workers.begin(), workers.end());
  std::string cpu_note;
  if (mark_in_range) {
    wall.x_mark = *usable;
    wall.x_mark_title = "usable CPUs: " + format_general(*usable, 6);
    cpu_note = " The dotted line marks the usable CPUs.";
  } else if (usable) {
    cpu_note = " The usable CPUs (" + format_general(*usable, 6) + ") lie outside the workers scanned.";
  } else {
    cpu_note = " The scans differ in usable CPUs, so none is marked.";
  }
  wall.caption = "Median wall time of the good runs at each worker count, one line per mode; "
                 "bars reach from the fastest to the slowest run." + cpu_note;
  out.push_back(wall);

  chart rate = wall;
  rate.name = "work_rate";
  rate.title = "Aggregate work rate vs workers" + who;
  rate.y_label = "work rate (million cell updates/s)";
  rate.series.clear();
  rate.caption = "Aggregate work rate: cell updates of the spigot per second of wall time. The "
                 "dashed lines are the ideal: the one-worker rate times min(workers, usable "
                 "CPUs)." + cpu_note;
  std::vector<double> rates;
  for (const auto& g : groups) {
    chart_series s = series_of(g, summary, "workers", "work_rate_median", "work_rate",
                               series_style::lines, 1e-6);
    // Ideal: the one-worker rate times min(workers, usable CPUs).
    std::optional<double> base;
    for (const csv_record* r : g.rows)
      if (csv_value(summary, *r, "workers") == "1") base = csv_number(summary, *r, "work_rate_median");
    const auto cpus_here =
        g.rows.empty() ? std::nullopt : csv_number(summary, *g.rows.front(), "usable_cpus");
    for (const auto& p : s.points) rates.push_back(p.y);
    rate.series.push_back(s);
    if (base && cpus_here) {
      chart_series ideal{"ideal, " + g.title, series_style::dashed, g.colour, {}};
      for (const auto& p : s.points) {
        const double y = *base * 1e-6 * std::min(p.x, *cpus_here);
        ideal.points.push_back({p.x, y, y, y});
        rates.push_back(y);
      }
      rate.series.push_back(ideal);
    }
  }
  rate.log_y = wide_range(rates);
  rate.y_from.reset();
  if (!rate.log_y) rate.y_from = 0;
  out.push_back(rate);

  chart eff = wall;
  eff.name = "efficiency";
  eff.title = "Parallel efficiency vs workers" + who;
  eff.y_label = "efficiency (work rate / ideal rate)";
  eff.log_y = false;
  eff.y_from = 0;
  eff.y_mark = 1;
  eff.series.clear();
  eff.caption = "Work rate over the ideal rate (see above); 1 is perfect scaling." + cpu_note;
  for (const auto& g : groups)
    eff.series.push_back(series_of(g, summary, "workers", "efficiency", "", series_style::lines));
  out.push_back(eff);

  chart mem = wall;
  mem.name = "memory_per_worker";
  mem.title = "Memory per worker vs workers" + who;
  mem.y_label = "PSS per worker (MiB), bars: min to max";
  mem.series.clear();
  mem.caption = "Proportional set size of the run divided by its workers: median, bars from the "
                "least to the most." + cpu_note;
  for (const auto& g : groups)
    mem.series.push_back(series_of(g, summary, "workers", "pss_per_worker_kb_median",
                                   "pss_per_worker_kb", series_style::whiskers, 1.0 / 1024));
  std::vector<double> mems = column_values(summary, rows, "pss_per_worker_kb_median");
  mem.log_y = wide_range(mems);
  mem.y_from.reset();
  if (!mem.log_y) mem.y_from = 0;
  out.push_back(mem);
  return out;
}

std::vector<chart> treefan_charts(const std::vector<scan_files>& scans,
                                  const std::vector<std::string>& labels, const csv_table& summary) {
  const std::string who = scans_in_title(scans, labels);
  const auto rows = all_rows(summary);
  const auto groups = group_rows(scans, labels, summary, "branch", "branch ");
  const std::vector<double> sizes = column_values(summary, rows, "estimated");
  const bool log_size = doubling_series(sizes) || wide_range(sizes);

  std::vector<chart> out;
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
  chart_series equal{"created = estimate", series_style::dashed, static_cast<int>(groups.size()), {}};
  std::vector<double> xs = sizes;
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  for (double x : xs) equal.points.push_back({x, x, x, x});
  created.series.push_back(equal);
  if (!log_size) created.y_from = 0;
  created.caption = "Threads the tree created (median, bars min to max) against the count its "
                    "shape implies; the dashed line is equality, points below it are trees that "
                    "were cut short.";
  out.push_back(created);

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
  out.push_back(rate);
  return out;
}

html_cell text_cell(std::string t) { return {std::move(t), false, false}; }
html_cell num_cell(std::string t) { return {or_dash(t), true, false}; }
html_cell name_cell(std::string t) { return {std::move(t), false, false, true}; }

std::string json_text(const nlohmann::json& j) {
  if (j.is_null()) return "";
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number_float()) return format_general(j.get<double>(), 6);
  return j.dump();
}

const nlohmann::json& at(const nlohmann::json& j, std::initializer_list<const char*> path) {
  static const nlohmann::json null_json;
  const nlohmann::json* cur = &j;
  for (const char* key : path) {
    if (!cur->is_object() || !cur->contains(key)) return null_json;
    cur = &(*cur)[key];
  }
  return *cur;
}

std::string rlimit_text(const nlohmann::json& r) {
  if (r.is_null()) return "";
  const std::string soft = json_text(at(r, {"soft"}));
  const std::string hard = json_text(at(r, {"hard"}));
  return soft == hard ? soft : soft + " (hard " + hard + ")";
}

std::string cgroup_text(const nlohmann::json& c, const char* unit) {
  if (c.is_null()) return "not found";
  std::string max = json_text(at(c, {"max"}));
  std::string cur = json_text(at(c, {"current"}));
  std::string t = max + (max == "max" || max.empty() ? "" : unit);
  if (!cur.empty()) t += ", " + cur + unit + " in use";
  return t + " (cgroup " + json_text(at(c, {"version"})) + ")";
}

// The limits that runs of a scan reached, as the keywords limit texts start with.
std::set<std::string> reached_limits(const scan_files& s) {
  std::set<std::string> out;
  for (const auto& row : s.runs.rows) {
    const std::string l = csv_value(s.runs, row, "limit");
    for (const char* k : {"pids.max", "RLIMIT_NPROC", "RLIMIT_AS", "threads-max", "pid_max"})
      if (l.rfind(k, 0) == 0) out.insert(k);
  }
  return out;
}

html_table machine_table(const std::vector<scan_files>& scans,
                         const std::vector<std::string>& labels, bool* any_reached) {
  html_table t;
  t.header.push_back("");
  for (const auto& l : labels) t.header.push_back(l);
  struct item {
    const char* name;
    const char* limit;  // keyword of the limit it is, or nullptr
    std::string (*get)(const nlohmann::json&);
  };
  static const item items[] = {
      {"host", nullptr, [](const nlohmann::json& m) { return json_text(at(m, {"host"})); }},
      {"kernel", nullptr,
       [](const nlohmann::json& m) { return json_text(at(m, {"kernel", "release"})); }},
      {"CPU model", nullptr, [](const nlohmann::json& m) { return json_text(at(m, {"cpu_model"})); }},
      {"CPUs online / usable", nullptr,
       [](const nlohmann::json& m) {
         return json_text(at(m, {"cpus_online"})) + " / " + json_text(at(m, {"usable_cpus"}));
       }},
      {"CPU quota", nullptr,
       [](const nlohmann::json& m) {
         const auto& q = at(m, {"limits", "cgroup", "cpu_max", "cpus"});
         return q.is_null() ? std::string("not found") : json_text(q);
       }},
      {"SMT", nullptr,
       [](const nlohmann::json& m) {
         const auto& a = at(m, {"smt", "active"});
         return a.is_null() ? std::string("unknown") : a.get<bool>() ? std::string("on") : std::string("off");
       }},
      {"frequency governor", nullptr,
       [](const nlohmann::json& m) {
         const auto& g = at(m, {"cpufreq_governors"});
         std::vector<std::string> v;
         if (g.is_array())
           for (const auto& x : g) v.push_back(json_text(x));
         return v.empty() ? std::string("not exposed") : join(v, ", ");
       }},
      {"load average at start", nullptr,
       [](const nlohmann::json& m) {
         const auto& l = at(m, {"load_average"});
         if (l.is_null()) return std::string();
         return json_text(at(l, {"1min"})) + " / " + json_text(at(l, {"5min"})) + " / " +
                json_text(at(l, {"15min"}));
       }},
      {"cgroup pids.max", "pids.max",
       [](const nlohmann::json& m) { return cgroup_text(at(m, {"limits", "cgroup", "pids"}), ""); }},
      {"cgroup memory", nullptr,
       [](const nlohmann::json& m) {
         return cgroup_text(at(m, {"limits", "cgroup", "memory"}), " B");
       }},
      {"threads-max", "threads-max",
       [](const nlohmann::json& m) { return json_text(at(m, {"limits", "kernel", "threads_max"})); }},
      {"pid_max", "pid_max",
       [](const nlohmann::json& m) { return json_text(at(m, {"limits", "kernel", "pid_max"})); }},
      {"RLIMIT_NPROC", "RLIMIT_NPROC",
       [](const nlohmann::json& m) {
         return rlimit_text(at(m, {"limits", "rlimit", "RLIMIT_NPROC"}));
       }},
      {"RLIMIT_AS", "RLIMIT_AS",
       [](const nlohmann::json& m) { return rlimit_text(at(m, {"limits", "rlimit", "RLIMIT_AS"})); }},
      {"RLIMIT_STACK", nullptr,
       [](const nlohmann::json& m) {
         return rlimit_text(at(m, {"limits", "rlimit", "RLIMIT_STACK"}));
       }},
  };
  std::vector<std::set<std::string>> reached;
  for (const auto& s : scans) reached.push_back(reached_limits(s));
  for (const item& it : items) {
    std::vector<html_cell> row{text_cell(it.name)};
    for (std::size_t i = 0; i < scans.size(); ++i) {
      const nlohmann::json& m = at(scans[i].machine, {"before"});
      html_cell c = text_cell(or_dash(m.is_null() ? std::string() : it.get(m)));
      if (it.limit != nullptr && reached[i].count(it.limit)) {
        c.highlight = true;
        c.text += " (reached)";
        *any_reached = true;
      }
      row.push_back(c);
    }
    t.rows.push_back(row);
  }
  return t;
}

// The table without the columns in which no row has a value (every cell
// "-" or empty), so that figures a scan did not record take no room.
void drop_empty_columns(html_table& t) {
  for (std::size_t c = t.header.size(); c-- > 0;) {
    const bool empty = std::all_of(t.rows.begin(), t.rows.end(), [&](const auto& row) {
      return c >= row.size() || row[c].text.empty() || row[c].text == "-";
    });
    if (!empty || t.rows.empty()) continue;
    t.header.erase(t.header.begin() + static_cast<std::ptrdiff_t>(c));
    for (auto& row : t.rows)
      if (c < row.size()) row.erase(row.begin() + static_cast<std::ptrdiff_t>(c));
  }
}

html_table summary_table(const std::vector<scan_files>& scans,
                         const std::vector<std::string>& labels, const csv_table& summary) {
  std::map<std::string, std::string> label_of;
  for (std::size_t i = 0; i < scans.size(); ++i) label_of[scans[i].scan_id] = labels[i];
  const bool several = scans.size() > 1;
  const bool chunk = scans.front().program == "chunkrace";
  std::set<std::string> digit_values;
  for (const auto& row : summary.rows) digit_values.insert(csv_value(summary, row, "plan_digits"));
  const bool show_digits = digit_values.size() > 1;
  html_table t;
  t.caption = chunk ? "Medians of the good runs; 95% CI of the median from order statistics "
                      "(6 or more good runs); bound: the best efficiency the chunk plan allows"
                    : "Medians of the good runs; 95% CI of the median from order statistics "
                      "(6 or more good runs)";
  if (several) t.header.push_back("scan");
  if (chunk) {
    t.header.emplace_back("mode");
    t.header.emplace_back("workers");
    if (show_digits) t.header.emplace_back("digits");
    for (const char* h : {"good runs", "wall s", "95% CI", "min to max", "Mcells/s", "efficiency",
                          "bound", "CPU %", "PSS/worker kB", "note"})
      t.header.emplace_back(h);
  } else {
    for (const char* h : {"branch", "depth", "hold s", "good runs", "estimated", "created",
                          "wall s", "95% CI", "threads/s", "note"})
      t.header.emplace_back(h);
  }
  for (const auto& row : summary.rows) {
    auto get = [&](const char* n) { return csv_value(summary, row, n); };
    auto ci = [&](const char* stem) {
      const std::string lo = get((std::string(stem) + "_ci_low").c_str());
      const std::string hi = get((std::string(stem) + "_ci_high").c_str());
      return lo.empty() ? std::string("-") : lo + "\u2013" + hi;
    };
    std::vector<html_cell> r;
    if (several) r.push_back(name_cell(label_of[get("scan_id")]));
    const std::string good = get("good_runs") + "/" + get("runs");
    const bool all_good = get("good_runs") == get("runs");
    std::string note = get("limit");
    if (note.empty()) note = get("failure_reasons");
    html_cell note_cell = text_cell(note);
    note_cell.highlight = !get("limit").empty();
    if (chunk) {
      const auto rate = csv_number(summary, row, "work_rate_median");
      r.push_back(text_cell(get("mode")));
      r.push_back(num_cell(get("workers")));
      if (show_digits) r.push_back(num_cell(get("plan_digits")));
      html_cell g = num_cell(good);
      g.highlight = !all_good;
      r.push_back(g);
      r.push_back(num_cell(get("wall_s_median")));
      r.push_back(num_cell(ci("wall_s")));
      r.push_back(num_cell(get("wall_s_min").empty() ? ""
                                                     : get("wall_s_min") + "\u2013" + get("wall_s_max")));
      r.push_back(num_cell(rate ? format_fixed(*rate / 1e6, 1) : ""));
      r.push_back(num_cell(get("efficiency")));
      r.push_back(num_cell(get("efficiency_bound")));
      r.push_back(num_cell(get("cpu_pct_median")));
      r.push_back(num_cell(get("pss_per_worker_kb_median")));
    } else {
      for (std::string v : {get("branch"), get("depth"), get("hold_s")}) r.push_back(num_cell(v));
      html_cell g = num_cell(good);
      g.highlight = !all_good;
      r.push_back(g);
      r.push_back(num_cell(get("estimated")));
      r.push_back(num_cell(get("created_median")));
      r.push_back(num_cell(get("wall_s_median")));
      r.push_back(num_cell(ci("wall_s")));
      r.push_back(num_cell(get("creation_rate_median")));
    }
    r.push_back(note_cell);
    t.rows.push_back(r);
  }
  drop_empty_columns(t);
  return t;
}

// A JSON list of numbers or texts as "1, 2, 4".
std::string list_text(const nlohmann::json& j) {
  if (!j.is_array()) return json_text(j);
  std::vector<std::string> items;
  for (const auto& x : j) items.push_back(json_text(x));
  return join(items, ", ");
}

std::string grid_text(const scan_files& s) {
  const nlohmann::json& g = at(s.machine, {"grid"});
  if (g.is_null()) return "";
  if (s.program == "chunkrace") {
    const std::string work = json_text(at(g, {"workload"})) == "weak"
                                 ? " weak scaling, " + json_text(at(g, {"chunk_size"})) +
                                       " digits per worker"
                                 : " strong scaling, " + json_text(at(g, {"digits"})) + " digits";
    return "modes " + list_text(at(g, {"modes"})) + "; workers " + list_text(at(g, {"workers"})) +
           ";" +
           work + "; " + json_text(at(g, {"repeat"})) + " repeats";
  }
  return "branch " + list_text(at(g, {"branches"})) + "; depths " + list_text(at(g, {"depths"})) +
         "; hold " + json_text(at(g, {"hold_s"})) + " s; " + json_text(at(g, {"repeat"})) +
         " repeats";
}

}  // namespace

std::vector<chart> report_charts(const std::vector<scan_files>& scans, const csv_table& summary) {
  if (scans.empty()) return {};
  const auto labels = scan_labels(scans);
  return scans.front().program == "treefan" ? treefan_charts(scans, labels, summary)
                                            : chunkrace_charts(scans, labels, summary);
}

report_page build_page(const std::vector<scan_files>& scans, const merged_summary& merged,
                       const std::vector<chart>& charts, const std::vector<std::string>& drawn,
                       const std::string& out_dir, const std::string& chart_note,
                       const std::vector<page_section>& top) {
  report_page page;
  if (scans.empty()) return page;
  page.sections = top;
  const auto labels = scan_labels(scans);
  const scan_files& first = scans.front();
  if (scans.size() == 1) {
    page.title = "scalescan: " + first.program + " on " + or_dash(first.host) +
                 (first.tag.empty() ? "" : " (" + first.tag + ")");
  } else {
    page.title = "scalescan: " + first.program + ", " + std::to_string(scans.size()) +
                 " scans compared";
  }
  if (scans.size() == 1) {
    const std::string grid = grid_text(first);
    page.lead.push_back("Scan " + first.scan_id + (grid.empty() ? "" : ": " + grid));
  } else {
    page.lead.push_back("Scans " + join(labels, ", ") + ", over the " +
                        std::to_string(merged.summary.rows.size() / scans.size()) +
                        " grid points they share");
  }

  page_section scan_sec;
  scan_sec.id = "scans";
  scan_sec.heading = scans.size() == 1 ? "Scan" : "Scans";
  html_table st;
  st.header = {"scan", "tag", "host", "kernel", "scan id", "started", "runs", "failed", "grid"};
  for (std::size_t i = 0; i < scans.size(); ++i) {
    const scan_files& s = scans[i];
    std::size_t failed = 0;
    for (const auto& row : s.runs.rows)
      if (csv_value(s.runs, row, "status") != "ok") ++failed;
    const auto& sessions = at(s.machine, {"sessions"});
    std::string started;
    if (sessions.is_array() && !sessions.empty()) started = json_text(at(sessions[0], {"started"}));
    html_cell f = num_cell(std::to_string(failed));
    f.highlight = failed > 0;
    st.rows.push_back({name_cell(labels[i]), text_cell(or_dash(s.tag)), text_cell(or_dash(s.host)),
                       text_cell(or_dash(json_text(at(s.machine, {"before", "kernel", "release"})))),
                       text_cell(s.scan_id), text_cell(or_dash(started)),
                       num_cell(std::to_string(s.runs.rows.size())), f,
                       text_cell(or_dash(grid_text(s)))});
  }
  scan_sec.tables.push_back(st);
  page.sections.push_back(scan_sec);

  page_section machine;
  machine.id = "machine";
  machine.heading = "Machine";
  bool any_reached = false;
  machine.tables.push_back(machine_table(scans, labels, &any_reached));
  machine.paragraphs.push_back(
      any_reached ? "Highlighted: limits that runs of the scan reached (see the failed runs below)."
                  : "No run reached a limit of the machine.");
  page.sections.push_back(machine);

  page_section summary;
  summary.id = "summary";
  summary.heading = "Summary";
  if (merged.summary.rows.empty()) {
    summary.paragraphs.push_back("The scans share no grid point.");
  } else {
    summary.tables.push_back(summary_table(scans, labels, merged.summary));
  }
  page.sections.push_back(summary);

  page_section figs;
  figs.id = "charts";
  figs.heading = "Charts";
  if (!chart_note.empty()) figs.paragraphs.push_back(chart_note);
  for (const chart& c : charts) {
    if (std::find(drawn.begin(), drawn.end(), c.name) == drawn.end()) continue;
    const auto svg = read_text_file(out_dir + "/" + c.name + ".svg");
    if (!svg) continue;
    figs.charts.push_back({c.name, c.caption, *svg});
  }
  if (figs.charts.empty() && chart_note.empty()) figs.paragraphs.push_back("No chart was drawn.");
  page.sections.push_back(figs);

  page_section fails;
  fails.id = "failures";
  fails.heading = "Failed runs";
  html_table ft;
  if (scans.size() > 1) ft.header.push_back("scan");
  for (const char* h : {"grid point", "repeat", "status", "reason", "limit", "message"})
    ft.header.emplace_back(h);
  for (std::size_t i = 0; i < scans.size(); ++i) {
    const scan_files& s = scans[i];
    for (const auto& row : s.runs.rows) {
      if (csv_value(s.runs, row, "status") == "ok") continue;
      std::vector<html_cell> r;
      if (scans.size() > 1) r.push_back(name_cell(labels[i]));
      r.push_back(text_cell(point_label(s.program, s.runs, row)));
      r.push_back(num_cell(csv_value(s.runs, row, "repeat")));
      r.push_back(text_cell(csv_value(s.runs, row, "status")));
      r.push_back(text_cell(or_dash(csv_value(s.runs, row, "reason"))));
      html_cell l = text_cell(or_dash(csv_value(s.runs, row, "limit")));
      l.highlight = !csv_value(s.runs, row, "limit").empty();
      r.push_back(l);
      r.push_back(text_cell(or_dash(csv_value(s.runs, row, "message"))));
      ft.rows.push_back(r);
    }
  }
  if (ft.rows.empty()) {
    fails.paragraphs.push_back("No run failed.");
  } else {
    fails.tables.push_back(ft);
  }
  page.sections.push_back(fails);

  if (!merged.left_out.empty()) {
    page_section left;
    left.id = "left-out";
    left.heading = "Points left out";
    left.paragraphs.push_back("These grid points are not in every scan, so the summary and the "
                              "charts leave them out:");
    html_table lt;
    lt.header = {"grid point and the scans that have it"};
    for (const auto& l : merged.left_out) lt.rows.push_back({text_cell(l)});
    left.tables.push_back(lt);
    page.sections.push_back(left);
  }
  return page;
}

namespace {

// Charts and report.html for scans into dir; false when report.html could
// not be written (said on err).
bool write_outputs(const std::vector<scan_files>& scans, const merged_summary& merged,
                   const std::string& dir, std::ostream& err,
                   const std::vector<page_section>& top = {}) {
  std::vector<chart> charts, empty;
  for (chart& c : report_charts(scans, merged.summary))
    (chart_has_data(c) ? charts : empty).push_back(std::move(c));
  std::ostringstream chart_err;
  const std::vector<std::string> drawn = draw_charts(dir, charts, chart_err);
  std::string note;
  if (charts.empty()) {
    note = "No chart: no grid point has a good run to draw.";
    err << "scalescan: no charts: no grid point has a good run to draw\n";
  } else if (!find_gnuplot()) {
    note = "Charts were not drawn: gnuplot was not found (Debian: gnuplot-nox). Their scripts "
           "and data are in plots/; draw them with: cd to this directory, then gnuplot "
           "plots/NAME.gp.";
  } else if (drawn.size() < charts.size()) {
    note = std::to_string(charts.size() - drawn.size()) + " of " + std::to_string(charts.size()) +
           " charts could not be drawn; see plots/*.log.";
  }
  if (!empty.empty() && !charts.empty()) {
    std::vector<std::string> names;
    for (const chart& c : empty) names.push_back(c.name);
    note += (note.empty() ? "" : " ") + std::string("Not drawn, for want of good runs: ") +
            join(names, ", ") + ".";
  }
  err << chart_err.str();
  const report_page page = build_page(scans, merged, charts, drawn, dir, note, top);
  std::string why;
  if (!replace_text_file(dir + "/report.html", render_page(page), &why)) {
    err << "scalescan: cannot write " << dir << "/report.html: " << why << "\n";
    return false;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& report_entries() {
  static const std::vector<std::string> entries = {
      "report.html",      "report.html.tmp",       "plots",           "wall_time.svg",
      "work_rate.svg",    "efficiency.svg",        "memory_per_worker.svg",
      "threads_created.svg", "creation_rate.svg"};
  return entries;
}

bool write_scan_report(const std::string& dir, std::ostream& err) {
  std::string why;
  auto scan = load_scan(dir, &why);
  if (!scan) {
    err << "scalescan: no report: " << why << "\n";
    return false;
  }
  std::vector<scan_files> scans{std::move(*scan)};
  const merged_summary merged = merge_summaries(scans);
  return write_outputs(scans, merged, dir, err);
}

std::vector<fleet_scan> as_fleet(const std::vector<scan_files>& scans) {
  std::vector<fleet_scan> out;
  for (const auto& s : scans) {
    const std::string base = fs::path(s.dir).lexically_normal().filename().string();
    out.push_back({fleet_node_name(s.machine, base.empty() ? s.dir : base), s.program, s.runs,
                   s.machine});
  }
  return out;
}

int run_report(const std::vector<std::string>& dirs, const std::string& out_dir, bool force,
               const std::vector<missing_node>& missing, std::ostream& out, std::ostream& err) {
  std::vector<scan_files> scans;
  for (const auto& d : dirs) {
    std::string why;
    auto s = load_scan(d, &why);
    if (!s) {
      err << "scalescan: " << why << "\n";
      return 2;
    }
    scans.push_back(std::move(*s));
  }
  if (const std::string why = check_mergeable(scans); !why.empty()) {
    err << "scalescan: " << why << "\n";
    return 2;
  }
  std::error_code ec;
  const fs::path out_abs = fs::weakly_canonical(fs::absolute(out_dir, ec), ec);
  for (const auto& d : dirs) {
    std::error_code e2;
    if (fs::equivalent(d, out_dir, e2)) {
      err << "scalescan: --out " << out_dir << " is the scan directory " << d
          << "; write the report elsewhere\n";
      return 2;
    }
  }
  if (fs::exists(out_abs, ec)) {
    if (!fs::is_directory(out_abs, ec)) {
      err << "scalescan: --out " << out_dir << " exists and is not a directory\n";
      return 2;
    }
    if (fs::exists(out_abs / "runs.csv", ec)) {
      err << "scalescan: --out " << out_dir << " holds a scan (runs.csv); write the report elsewhere\n";
      return 2;
    }
    if (!fs::is_empty(out_abs, ec) && !force) {
      err << "scalescan: --out " << out_dir << " is not empty; replace its report with --force\n";
      return 2;
    }
  }
  fs::create_directories(out_abs, ec);
  if (!fs::is_directory(out_abs, ec)) {
    err << "scalescan: cannot create --out " << out_dir << ": " << ec.message() << "\n";
    return 2;
  }
  const merged_summary merged = merge_summaries(scans);
  std::string text = csv_line(merged.summary.header);
  for (const auto& row : merged.summary.rows) text += csv_line(row);
  std::string why;
  if (!replace_text_file(out_dir + "/summary.csv", text, &why)) {
    err << "scalescan: cannot write " << out_dir << "/summary.csv: " << why << "\n";
    return 3;
  }
  if (!write_outputs(scans, merged, out_dir, err, fleet_sections(as_fleet(scans), missing))) return 3;
  const auto labels = scan_labels(scans);
  for (std::size_t i = 0; i < scans.size(); ++i) {
    const scan_files& s = scans[i];
    out << labels[i] << ": " << s.program << " on " << or_dash(s.host) << ", scan " << s.scan_id
        << ", " << s.summary.rows.size() << " points, " << s.runs.rows.size() << " runs (" << s.dir
        << ")\n";
  }
  for (const auto& l : merged.left_out) out << "left out: " << l << "\n";
  for (const auto& m : missing) out << "missing: " << m.node << ": " << m.reason << "\n";
  out << "report: " << out_dir << "/report.html, " << merged.summary.rows.size() / scans.size()
      << " shared points\n";
  return 0;
}

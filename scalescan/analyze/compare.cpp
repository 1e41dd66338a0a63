#include "analyze/compare.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "base/number_text.h"
#include "render/report.h"
#include "analyze/stats.h"
#include "base/textfile.h"

namespace {

bool is_directory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<compare_scan> load_compare_scan(const std::string& where, std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  compare_scan scan;
  std::string dir;
  struct stat st{};
  if (stat(where.c_str(), &st) != 0) {
    why = where + ": no such scan directory or runs file";
    return std::nullopt;
  }
  if (is_directory(where)) {
    scan.path = where + "/runs.csv";
    dir = where + "/";
  } else {
    scan.path = where;
    const auto slash = where.rfind('/');
    dir = slash == std::string::npos ? std::string() : where.substr(0, slash + 1);
  }
  const std::string machine_path = dir + "machine.json";
  std::string reason;
  const auto text = read_text_file(scan.path, &reason);
  if (!text) {
    why = scan.path + ": " + reason;
    return std::nullopt;
  }
  const csv_parse_result parsed = parse_csv(*text);
  if (!parsed.table) {
    why = scan.path + ": not a CSV file (" + parsed.error + ")";
    return std::nullopt;
  }
  const csv_table& all = *parsed.table;
  for (const char* needed : {"scan_id", "program", "status"}) {
    if (!csv_column(all.header, needed)) {
      why = scan.path + ": not a runs file of a scan (no " + std::string(needed) + " column)";
      return std::nullopt;
    }
  }
  std::set<std::string> ids;
  for (const auto& row : all.rows) ids.insert(csv_value(all, row, "scan_id"));
  nlohmann::json machine;
  if (const auto m = read_text_file(machine_path)) {
    try {
      machine = nlohmann::json::parse(*m);
    } catch (const nlohmann::json::exception&) {
      why = machine_path + ": not valid JSON";
      return std::nullopt;
    }
  }
  if (machine.is_object() && machine.contains("scan_id") && machine["scan_id"].is_string()) {
    scan.scan_id = machine["scan_id"].get<std::string>();
  } else if (ids.size() == 1) {
    scan.scan_id = *ids.begin();
  } else if (ids.empty()) {
    why = scan.path + ": holds no run";
    return std::nullopt;
  } else {
    why = scan.path + ": holds runs of " + std::to_string(ids.size()) +
          " scans and no machine.json beside it says which one to compare";
    return std::nullopt;
  }
  if (machine.is_object() && machine.contains("schema_version") &&
      machine["schema_version"].is_number_integer())
    scan.schema_version = machine["schema_version"].get<int>();
  scan.runs.header = all.header;
  for (const auto& row : all.rows)
    if (csv_value(all, row, "scan_id") == scan.scan_id) scan.runs.rows.push_back(row);
  if (scan.runs.rows.empty()) {
    why = scan.path + ": holds no run of scan " + scan.scan_id;
    return std::nullopt;
  }
  const csv_record& first = scan.runs.rows.front();
  scan.program = csv_value(scan.runs, first, "program");
  scan.tag = csv_value(scan.runs, first, "tag");
  scan.host = csv_value(scan.runs, first, "host");
  if (scan.program != "chunkrace" && scan.program != "treefan") {
    why = scan.path + ": unknown program \"" + scan.program + "\"";
    return std::nullopt;
  }
  for (const auto& row : scan.runs.rows) {
    if (csv_value(scan.runs, row, "program") != scan.program) {
      why = scan.path + ": runs of more than one program";
      return std::nullopt;
    }
  }
  for (const auto& c : point_columns(scan.program)) {
    if (!csv_column(scan.runs.header, c)) {
      why = scan.path + ": not a " + scan.program + " runs file (no " + c + " column)";
      return std::nullopt;
    }
  }
  if (const auto summary_text = read_text_file(dir + "summary.csv")) {
    const csv_parse_result summary = parse_csv(*summary_text);
    if (summary.table) {
      for (const auto& row : summary.table->rows)
        if (csv_value(*summary.table, row, "scan_id") == scan.scan_id)
          scan.point_order.push_back(point_key(scan.program, *summary.table, row));
    }
  }
  return scan;
}

std::string metric_column(const metric_info& metric, const std::string& program) {
  if (program == "treefan") {
    if (metric.name == "wall_s") return "wall_s";
    if (metric.name == "work_rate") return "creation_rate";
    return "";
  }
  return std::string(metric.column);
}

std::string metric_unit(const metric_info& metric, const std::string& program) {
  if (program == "treefan" && metric.name == "work_rate") return "threads/s";
  return std::string(metric.unit);
}

std::string check_comparable(const compare_scan& base, const compare_scan& fresh,
                             const metric_info& metric) {
  if (base.program != fresh.program)
    return fresh.path + ": a " + fresh.program + " scan, but " + base.path + " is a " +
           base.program + " scan";
  if (base.schema_version && fresh.schema_version && *base.schema_version != *fresh.schema_version)
    return fresh.path + ": recorded in file layout " + std::to_string(*fresh.schema_version) +
           ", " + base.path + " in layout " + std::to_string(*base.schema_version);
  const std::string column = metric_column(metric, base.program);
  if (column.empty())
    return base.path + ": " + base.program + " scans do not record " + std::string(metric.name);
  for (const compare_scan* s : {&base, &fresh}) {
    if (!csv_column(s->runs.header, column))
      return s->path + ": no " + column + " column for --metric " + std::string(metric.name);
  }
  std::set<std::string> keys;
  for (const auto& row : base.runs.rows) keys.insert(point_key(base.program, base.runs, row));
  for (const auto& row : fresh.runs.rows)
    if (keys.count(point_key(fresh.program, fresh.runs, row))) return "";
  return fresh.path + ": no grid point in common with " + base.path;
}

namespace {

struct point_runs {
  std::string label;
  std::vector<std::string> point;
  std::vector<double> values;
  int failed = 0;
};

// Points of a scan in the order first met, with their good values.
std::vector<std::pair<std::string, point_runs>> points_of(const compare_scan& s,
                                                          const std::string& column) {
  std::vector<std::pair<std::string, point_runs>> out;
  std::map<std::string, std::size_t> index;
  for (const auto& row : s.runs.rows) {
    const std::string key = point_key(s.program, s.runs, row);
    auto [it, fresh] = index.try_emplace(key, out.size());
    if (fresh) {
      point_runs p;
      p.label = point_label(s.program, s.runs, row);
      for (const auto& c : point_columns(s.program)) p.point.push_back(csv_value(s.runs, row, c));
      out.emplace_back(key, std::move(p));
    }
    point_runs& p = out[it->second].second;
    if (csv_value(s.runs, row, "status") != "ok") {
      ++p.failed;
      continue;
    }
    if (auto v = parse_number(csv_value(s.runs, row, column))) p.values.push_back(*v);
  }
  return out;
}

}  // namespace

comparison compare_scans(const compare_scan& base, const compare_scan& fresh,
                         const compare_settings& settings) {
  comparison out;
  out.program = base.program;
  out.point_columns = point_columns(base.program);
  const std::string column = metric_column(settings.metric, base.program);
  auto base_points = points_of(base, column);
  auto new_points = points_of(fresh, column);
  // Grid order: summary.csv's order where known, else by the point's values.
  std::map<std::string, std::size_t> rank;
  for (const auto& key : base.point_order) rank.try_emplace(key, rank.size());
  for (const auto& key : fresh.point_order) rank.try_emplace(key, rank.size());
  auto less = [&](const std::pair<std::string, point_runs>& a,
                  const std::pair<std::string, point_runs>& b) {
    const auto ra = rank.find(a.first), rb = rank.find(b.first);
    if (ra != rank.end() && rb != rank.end()) return ra->second < rb->second;
    if ((ra != rank.end()) != (rb != rank.end())) return ra != rank.end();
    for (std::size_t i = 0; i < a.second.point.size() && i < b.second.point.size(); ++i) {
      const std::string& x = a.second.point[i];
      const std::string& y = b.second.point[i];
      if (x == y) continue;
      const auto nx = parse_number(x), ny = parse_number(y);
      if (nx && ny) return *nx < *ny;
      return x < y;
    }
    return false;
  };
  std::stable_sort(base_points.begin(), base_points.end(), less);
  std::stable_sort(new_points.begin(), new_points.end(), less);
  std::map<std::string, const point_runs*> new_index;
  for (const auto& [key, p] : new_points) new_index[key] = &p;
  std::set<std::string> base_keys;
  for (const auto& [key, b] : base_points) {
    base_keys.insert(key);
    auto it = new_index.find(key);
    if (it == new_index.end()) {
      out.only_base.push_back(b.label);
      continue;
    }
    const point_runs& n = *it->second;
    point_comparison c;
    c.label = b.label;
    c.point = b.point;
    c.base_runs = static_cast<int>(b.values.size());
    c.new_runs = static_cast<int>(n.values.size());
    c.base_failed = b.failed;
    c.new_failed = n.failed;
    if (!b.values.empty()) c.base_median = median_of(b.values);
    if (!n.values.empty()) c.new_median = median_of(n.values);
    if (!b.values.empty() && !n.values.empty()) {
      c.interval = bootstrap_ratio_of_medians(b.values, n.values, settings.resamples,
                                              settings.seed, settings.level);
      c.test = mann_whitney(b.values, n.values);
    }
    c.outcome = judge(c.interval, c.base_runs, c.new_runs, settings.threshold,
                      settings.metric.direction);
    c.word = std::string(verdict_word(c.outcome, settings.metric));
    if (c.outcome == verdict::too_few_runs && c.base_runs >= min_runs_for_verdict &&
        c.new_runs >= min_runs_for_verdict)
      c.word = "no ratio (base median 0)";
    switch (c.outcome) {
      case verdict::worse: ++out.worse; break;
      case verdict::better: ++out.better; break;
      case verdict::no_change: ++out.unchanged; break;
      case verdict::too_few_runs: ++out.too_few; break;
    }
    out.points.push_back(std::move(c));
  }
  for (const auto& [key, n] : new_points)
    if (!base_keys.count(key)) out.only_new.push_back(n.label);
  return out;
}

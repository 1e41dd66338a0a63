#include "record/scan_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>

#include "analyze/point_key.h"
#include "analyze/summary.h"
#include "base/number_text.h"
#include "base/input_limits.h"
#include "base/json_text.h"
#include "base/json_value.h"
#include "base/textfile.h"
#include "record/run_row.h"
#include "workload/workload.h"

namespace {

// Why summary (dir's summary.csv) is not a scan's summary; "" when it is.
std::string summary_problem(const std::string& path, const csv_table& summary) {
  for (const char* needed : {"scan_id", "tag", "host", "program"}) {
    if (!csv_column(summary.header, needed))
      return path + ": not a scan summary (no " + needed + " column)";
  }
  if (summary.rows.empty()) return path + ": holds no grid point";
  const std::string program = csv_value(summary, summary.rows.front(), "program");
  if (!is_workload_name(program))
    return path + ": unknown program \"" + program + "\"";
  for (const auto& c : point_columns(program)) {
    if (!csv_column(summary.header, c))
      return path + ": not a " + program + " scan summary (no " + c + " column)";
  }
  for (const auto& row : summary.rows) {
    if (csv_value(summary, row, "program") != program)
      return path + ": rows of more than one program";
  }
  return summary_figure_problem(path, summary);
}

// Takes a checked summary into scan: the table and what its first row says
// of the scan. false, with why set, when it is not a scan's summary.
bool take_summary(csv_table summary, scan_files& scan, std::string& why) {
  why = summary_problem(scan.dir + "/summary.csv", summary);
  if (!why.empty()) return false;
  const csv_record& first = summary.rows.front();
  scan.program = csv_value(summary, first, "program");
  scan.scan_id = csv_value(summary, first, "scan_id");
  scan.tag = csv_value(summary, first, "tag");
  scan.host = csv_value(summary, first, "host");
  scan.summary = std::move(summary);
  return true;
}

// Why a runs header is not that of a runs file of a scan; "" when it is.
std::string runs_header_problem(const scan_files& scan, const csv_record& header) {
  for (const char* needed : {"scan_id", "status", "program"}) {
    if (!csv_column(header, needed))
      return scan.dir + "/runs.csv: not a runs file of a scan (no " + needed + " column)";
  }
  return "";
}

// Takes the rows of runs that belong to scan's id. false, with why set,
// when runs is not a runs file of a scan.
bool take_runs(const csv_table& runs, scan_files& scan, std::string& why) {
  why = runs_header_problem(scan, runs.header);
  if (!why.empty()) return false;
  scan.runs.header = runs.header;
  const std::size_t id = *csv_column(runs.header, "scan_id");
  for (const auto& row : runs.rows)
    if (id < row.size() && row[id] == scan.scan_id) scan.runs.rows.emplace_back(row);
  return true;
}

// The scan id of dir's runs.csv: that of its first row (""), read without
// keeping the rows. false, with why set, when it cannot be read.
bool first_scan_id(const std::string& dir, std::string& id, std::string& why) {
  bool seen = false;
  auto runs = read_compact_csv_file(
      dir + "/runs.csv",
      [&](const csv_record& header, const compact_record& row) {
        const auto col = csv_column(header, "scan_id");
        if (!seen && col && *col < row.size()) {
          id = std::string(row[*col]);
          seen = true;
        }
        return false;
      },
      &why);
  return runs.has_value();
}

// Reads the rows of the scan's id from its runs.csv, compactly. false, with
// why set, when the file cannot be read or is not a runs file of a scan.
bool read_runs(scan_files& scan, std::string& why) {
  const std::string id = scan.scan_id;
  std::size_t id_column = 0;
  bool header_seen = false;
  auto runs = read_compact_csv_file(
      scan.dir + "/runs.csv",
      [&](const csv_record& header, const compact_record& row) {
        if (!header_seen) {
          header_seen = true;
          id_column = csv_column(header, "scan_id").value_or(header.size());
        }
        return id_column < row.size() && row[id_column] == id;
      },
      &why);
  if (!runs) return false;
  why = runs_header_problem(scan, runs->header);
  if (!why.empty()) return false;
  scan.runs = std::move(*runs);
  return true;
}

// Why the scan's rows are not those of one scan of a known program whose
// good runs have their wall time, naming runs.csv and the line; "" when
// they are. Sets scan.program.
std::string runs_problem(scan_files& scan) {
  const std::string path = scan.dir + "/runs.csv";
  if (scan.runs.rows.empty())
    return path + ": holds no run of scan " + (scan.scan_id.empty() ? "\"\"" : scan.scan_id);
  scan.program = csv_value(scan.runs, scan.runs.rows.front(), "program");
  if (!is_workload_name(scan.program))
    return path + ": unknown program \"" + scan.program + "\"";
  for (const std::string& c : lasting_run_columns(scan.program))
    if (!csv_column(scan.runs.header, c))
      return path + ": not a runs file of a " + scan.program + " scan (no " + c + " column)";
  for (const auto& row : scan.runs.rows) {
    if (csv_value(scan.runs, row, "program") != scan.program)
      return path + ": rows of more than one program";
    const std::string wall = csv_value(scan.runs, row, "wall_s");
    if (csv_value(scan.runs, row, "status") == "ok" && !parse_number(wall))
      return path + ": run " + csv_value(scan.runs, row, "seq") +
             " is good but its wall_s is \"" + wall + "\", not a number";
  }
  return "";
}

// The usable CPUs of the scan: machine.json's grid_detail.usable_cpus,
// else its before.usable_cpus; without machine.json, the usable_cpus
// column of the summary.csv the scan wrote; 0 when none says.
double usable_cpus_of(const scan_files& scan) {
  for (const auto& path : {std::vector<const char*>{"grid_detail", "usable_cpus"},
                           std::vector<const char*>{"before", "usable_cpus"}}) {
    const nlohmann::json* at = &scan.machine;
    for (const char* key : path) {
      if (!at->is_object() || !at->contains(key)) {
        at = nullptr;
        break;
      }
      at = &(*at)[key];
    }
    if (at && at->is_number() && at->get<double>() > 0) return at->get<double>();
  }
  if (scan.machine.is_object()) return 0;
  std::string ignored;
  const auto summary = read_csv_file(scan.dir + "/summary.csv", &ignored);
  if (!summary || summary->rows.empty()) return 0;
  return csv_number(*summary, summary->rows.front(), "usable_cpus").value_or(0);
}

// The modes of machine.json's grid, in their order (empty when it has none).
std::vector<std::string> grid_modes(const nlohmann::json& machine) {
  std::vector<std::string> modes;
  if (!machine.is_object() || !machine.contains("grid") || !machine["grid"].is_object()) return modes;
  const nlohmann::json& m = machine["grid"].value("modes", nlohmann::json());
  if (!m.is_array()) return modes;
  for (const auto& v : m)
    if (v.is_string()) modes.push_back(v.get<std::string>());
  return modes;
}

// The columns of this scalescan's runs.csv that header lacks.
std::vector<std::string> missing_of(const std::string& program, const csv_record& header) {
  std::vector<std::string> missing;
  for (const auto& c :
       workload_named(program).run_columns())
    if (!csv_column(header, c)) missing.push_back(c);
  return missing;
}

// machine.json at path when it holds a JSON object, else null (missing,
// unreadable, not JSON: the machine is unknown); nothing, with why set,
// when it is beyond a limit of what scalescan reads.
std::optional<nlohmann::json> read_machine(const std::string& path, std::string& why) {
  json_read r = read_json_file(path);
  if (beyond_limit(r)) {
    why = r.error;
    return std::nullopt;
  }
  return r.value.is_object() ? std::move(r.value) : nlohmann::json(nullptr);
}

}  // namespace

bool summary_text_column(std::string_view name) {
  for (const char* t : {"scan_id", "tag", "host", "program", "mode", "outlier_repeats", "limit",
                        "failure_reasons", "stopped", "label", "scaling", "metric"})
    if (name == t) return true;
  return false;
}

std::string summary_figure_problem(const std::string& path, const csv_table& summary) {
  for (std::size_t r = 0; r < summary.rows.size(); ++r) {
    const csv_record& row = summary.rows[r];
    for (std::size_t c = 0; c < summary.header.size() && c < row.size(); ++c) {
      if (row[c].empty() || summary_text_column(summary.header[c]) || parse_number(row[c])) continue;
      return path + ": line " + std::to_string(r + 2) + ": " + summary.header[c] + " is \"" +
             row[c] + "\", not a number";
    }
  }
  return "";
}

std::optional<scan_files> scan_from_tables(const std::string& dir, csv_table summary,
                                           csv_table runs, nlohmann::json machine,
                                           std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  scan_files scan;
  scan.dir = dir;
  if (!take_summary(std::move(summary), scan, why) || !take_runs(runs, scan, why))
    return std::nullopt;
  scan.machine = machine.is_object() ? std::move(machine) : nlohmann::json(nullptr);
  return scan;
}

const std::vector<std::string>& lasting_run_columns(const std::string& program) {
  return workload_named(program).lasting_run_columns();
}

std::vector<grid_point> points_of_runs(const std::string& program, const compact_table& runs,
                                       const std::vector<std::string>& modes) {
  const workload& w = workload_named(program);
  std::vector<grid_point> points;
  std::vector<std::string> mode_order = modes;
  std::set<std::string> seen;
  for (const auto& row : runs.rows) {
    const grid_point p =
        w.point_of_row([&](const char* column) { return csv_value(runs, row, column); });
    if (std::find(mode_order.begin(), mode_order.end(), p.mode) == mode_order.end())
      mode_order.push_back(p.mode);
    if (seen.insert(w.point_id(p)).second) points.push_back(p);
  }
  const std::function<std::ptrdiff_t(const std::string&)> mode_rank =
      [&](const std::string& m) -> std::ptrdiff_t {
    return std::find(mode_order.begin(), mode_order.end(), m) - mode_order.begin();
  };
  std::stable_sort(points.begin(), points.end(), [&](const grid_point& a, const grid_point& b) {
    return w.point_before(a, b, mode_rank);
  });
  return points;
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
  auto machine = read_machine(dir + "/machine.json", why);
  if (!machine) return std::nullopt;
  scan.machine = std::move(*machine);
  if (const auto id = json_get<std::string>(scan.machine, {"scan_id"})) {
    scan.scan_id = *id;
  } else if (!first_scan_id(dir, scan.scan_id, why)) {
    return std::nullopt;
  }
  if (!read_runs(scan, why)) return std::nullopt;
  why = runs_problem(scan);
  if (!why.empty()) return std::nullopt;
  const compact_record& first = scan.runs.rows.front();
  scan.tag = csv_value(scan.runs, first, "tag");
  scan.host = csv_value(scan.runs, first, "host");
  scan.missing_columns = missing_of(scan.program, scan.runs.header);
  const program_kind kind = program_kind_named(scan.program);
  scan.summary =
      summarize(kind, scan.runs, points_of_runs(scan.program, scan.runs, grid_modes(scan.machine)),
                usable_cpus_of(scan));
  return scan;
}

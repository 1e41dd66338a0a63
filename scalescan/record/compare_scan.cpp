#include "record/compare_scan.h"

#include <sys/stat.h>

#include <set>

#include <nlohmann/json.hpp>

#include "analyze/point_key.h"
#include "base/input_limits.h"
#include "base/json_text.h"
#include "base/json_value.h"
#include "base/textfile.h"
#include "base/csv_file.h"
#include "workload/workload.h"

namespace {

bool is_directory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why a runs table lacks a column every runs file has; "" when it has them.
std::string missing_run_column(const std::string& path, const csv_record& header) {
  for (const char* needed : {"scan_id", "program", "status"}) {
    if (!csv_column(header, needed))
      return path + ": not a runs file of a scan (no " + std::string(needed) + " column)";
  }
  return "";
}

// machine.json beside the runs: null when there is none (or it cannot be
// read); nothing, with why set, when it is there but not JSON or beyond a
// limit of what scalescan reads.
std::optional<nlohmann::json> read_machine(const std::string& path, std::string& why) {
  json_read r = read_json_file(path);
  if (r.status == json_read_status::missing || r.status == json_read_status::unreadable)
    return nlohmann::json();
  if (r.status != json_read_status::ok) {
    why = r.error;
    return std::nullopt;
  }
  return std::move(r.value);
}

// The scan id machine.json names, "" when it names none.
std::string machine_scan_id(const nlohmann::json& machine) {
  return json_get<std::string>(machine, {"scan_id"}).value_or("");
}

// The scan meant: the one machine.json names, else the only one the rows
// hold (ids: the scan ids of all rows). false, with why set, when the rows
// say nothing or too much.
bool choose_scan(compare_scan& scan, const std::set<std::string>& ids,
                 const nlohmann::json& machine, std::string& why) {
  if (const std::string named = machine_scan_id(machine); !named.empty()) {
    scan.scan_id = named;
  } else if (ids.size() == 1) {
    scan.scan_id = *ids.begin();
  } else if (ids.empty()) {
    why = scan.path + ": holds no run";
    return false;
  } else {
    why = scan.path + ": holds runs of " + std::to_string(ids.size()) +
          " scans and no machine.json beside it says which one to compare";
    return false;
  }
  if (const auto version = json_get<std::int64_t>(machine, {"schema_version"});
      version && *version >= INT32_MIN && *version <= INT32_MAX)
    scan.schema_version = static_cast<int>(*version);
  return true;
}

// Checks the rows read (those of the chosen scan, or all when they are of
// one scan) and reads who ran them. false, with why set, when there are
// none or they are not of one known program with its grid point columns.
bool take_runs(compare_scan& scan, std::string& why) {
  if (scan.runs.rows.empty()) {
    why = scan.path + ": holds no run of scan " + scan.scan_id;
    return false;
  }
  const compact_record& first = scan.runs.rows.front();
  scan.program = csv_value(scan.runs, first, "program");
  scan.tag = csv_value(scan.runs, first, "tag");
  scan.host = csv_value(scan.runs, first, "host");
  if (!is_workload_name(scan.program)) {
    why = scan.path + ": unknown program \"" + scan.program + "\"";
    return false;
  }
  for (const auto& row : scan.runs.rows) {
    if (csv_value(scan.runs, row, "program") != scan.program) {
      why = scan.path + ": runs of more than one program";
      return false;
    }
  }
  for (const auto& c : point_columns(scan.program)) {
    if (!csv_column(scan.runs.header, c)) {
      why = scan.path + ": not a " + scan.program + " runs file (no " + c + " column)";
      return false;
    }
  }
  return true;
}

// The scan's grid points in the order of the summary.csv at summary_path,
// when it is there and readable.
std::vector<std::string> summary_order(const compare_scan& scan, const std::string& summary_path) {
  std::vector<std::string> order;
  const auto text = read_text_file(summary_path, nullptr, csv_max_file_bytes);
  if (!text) return order;
  const csv_parse_result summary = parse_csv(*text);
  if (!summary.table) return order;
  for (const auto& row : summary.table->rows)
    if (csv_value(*summary.table, row, "scan_id") == scan.scan_id)
      order.push_back(point_key(scan.program, *summary.table, row));
  return order;
}

}  // namespace

std::optional<compare_scan> load_compare_scan(const std::string& where, std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  struct stat st{};
  if (stat(where.c_str(), &st) != 0) {
    why = where + ": no such scan directory or runs file";
    return std::nullopt;
  }
  compare_scan scan;
  std::string dir;  // the directory of the runs file, with its slash; "" for the current one
  if (is_directory(where)) {
    scan.path = where + "/runs.csv";
    dir = where + "/";
  } else {
    scan.path = where;
    const auto slash = where.rfind('/');
    dir = slash == std::string::npos ? std::string() : where.substr(0, slash + 1);
  }
  // machine.json first, for the scan it names (only its rows are kept);
  // a problem with it is said after those of runs.csv.
  std::string machine_problem;
  const auto machine = read_machine(dir + "machine.json", machine_problem);
  const std::string named = machine ? machine_scan_id(*machine) : std::string();
  std::set<std::string> ids;  // of every row, when machine.json names no scan
  auto runs = read_compact_csv_file(
      scan.path,
      [&](const csv_record& header, const compact_record& row) {
        const auto id = csv_column(header, "scan_id");
        if (!id) return false;
        if (!named.empty()) return row[*id] == named;
        ids.emplace(row[*id]);
        return true;
      },
      &why);
  if (!runs) return std::nullopt;
  why = missing_run_column(scan.path, runs->header);
  if (!why.empty()) return std::nullopt;
  if (!machine) {
    why = machine_problem;
    return std::nullopt;
  }
  scan.runs = std::move(*runs);
  if (!choose_scan(scan, ids, *machine, why)) return std::nullopt;
  // Rows of several scans are kept only when machine.json names one, and
  // then only its own; rows of one scan are all of it.
  if (!take_runs(scan, why)) return std::nullopt;
  scan.point_order = summary_order(scan, dir + "summary.csv");
  return scan;
}

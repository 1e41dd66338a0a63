#include "record/scan_files.h"

#include <sys/stat.h>

#include <utility>

#include "analyze/point_key.h"
#include "base/number_text.h"
#include "base/input_limits.h"
#include "base/json_text.h"
#include "base/textfile.h"

namespace {

// Why summary (dir's summary.csv) is not a scan's summary; "" when it is.
std::string summary_problem(const std::string& path, const csv_table& summary) {
  for (const char* needed : {"scan_id", "tag", "host", "program"}) {
    if (!csv_column(summary.header, needed))
      return path + ": not a scan summary (no " + needed + " column)";
  }
  if (summary.rows.empty()) return path + ": holds no grid point";
  const std::string program = csv_value(summary, summary.rows.front(), "program");
  if (program != "chunkrace" && program != "treefan")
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
                        "failure_reasons"})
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
  // The summary is checked before runs.csv is read, so that a directory
  // with neither is named for its summary.
  auto summary = read_csv_file(dir + "/summary.csv", &why);
  if (!summary || !take_summary(std::move(*summary), scan, why)) return std::nullopt;
  if (!read_runs(scan, why)) return std::nullopt;
  auto machine = read_machine(dir + "/machine.json", why);
  if (!machine) return std::nullopt;
  scan.machine = std::move(*machine);
  return scan;
}

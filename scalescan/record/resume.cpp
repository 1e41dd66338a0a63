#include "record/resume.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/digest.h"
#include "record/file_io.h"
#include "record/run_row.h"
#include "record/scan_record.h"

namespace fs = std::filesystem;

namespace {

// Cuts DIR/runs.csv to `size` bytes; false after a message on err.
bool truncate_runs(const scan_dir& d, off_t size, std::ostream& err) {
  if (truncate((d.path / "runs.csv").c_str(), size) == 0) return true;
  err << "scalescan: cannot repair " << d.text << "/runs.csv: " << std::strerror(errno) << "\n";
  return false;
}

}  // namespace

recorded_runs recorded_runs_of(const csv_table& runs, const std::string& scan_id) {
  recorded_runs r;
  auto seq_col = csv_column(runs.header, "seq");
  auto id_col = csv_column(runs.header, "scan_id");
  auto status_col = csv_column(runs.header, "status");
  auto digest_col = csv_column(runs.header, "digits_sha256");
  for (const auto& row : runs.rows) {
    if (row[*id_col] != scan_id) continue;
    const auto seq = static_cast<std::size_t>(std::strtoull(row[*seq_col].c_str(), nullptr, 10));
    r.done.insert(seq);
    if (row[*status_col] != "ok") r.any_failed = true;
    if (digest_col && row[*status_col] == "ok" && !row[*digest_col].empty()) {
      std::string key = digest_plan_key(row[*csv_column(runs.header, "workers")],
                                        row[*csv_column(runs.header, "plan_chunk_size")],
                                        row[*csv_column(runs.header, "plan_digits")]);
      r.digests.emplace(key, plan_digest{row[*digest_col], seq});
    }
  }
  return r;
}

std::optional<nlohmann::json> read_scan_record(const scan_dir& d, std::ostream& err) {
  file_read problem;
  auto text = read_whole(d.path / "machine.json", &problem);
  if (!text) {
    if (problem.problem == read_problem::missing)
      err << "scalescan: nothing to resume in " << d.text << ": no machine.json\n";
    else
      err << "scalescan: cannot read " << d.text << "/machine.json: "
          << (problem.problem == read_problem::not_regular ? "not a regular file"
                                                           : std::strerror(problem.error))
          << "\n";
    return std::nullopt;
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception&) {
    err << "scalescan: " << d.text << "/machine.json is not valid JSON\n";
    return std::nullopt;
  }
  const auto version = doc.is_object() ? doc.find("schema_version") : doc.end();
  if (!doc.is_object() || !doc.contains("grid") || !doc["grid"].is_object() ||
      !doc.contains("scan_id") || !doc["scan_id"].is_string() || version == doc.end() ||
      !version->is_number_integer() || *version != scan_schema_version) {
    err << "scalescan: " << d.text << "/machine.json is not a scan record of this version\n";
    return std::nullopt;
  }
  return doc;
}

namespace {

// Whether a header is the program's columns without the measured ones, as
// scalescan wrote them before it measured its runs.
bool earlier_layout(const csv_record& header, program_kind program) {
  const csv_record& now = run_columns(program);
  const std::size_t measured = measure_columns().size();
  return header.size() + measured == now.size() &&
         std::equal(header.begin(), header.end(), now.begin());
}

}  // namespace

runs_read_back read_back_runs(const scan_dir& d, program_kind program, std::ostream& err) {
  runs_read_back back;
  file_read problem;
  auto runs = read_whole(d.path / "runs.csv", &problem);
  if (!runs && problem.problem != read_problem::missing) {
    // Not to be taken for a scan that has recorded nothing.
    err << "scalescan: cannot read " << d.text << "/runs.csv: "
        << (problem.problem == read_problem::not_regular ? "not a regular file"
                                                         : std::strerror(problem.error))
        << "\n";
    return back;
  }
  if (runs && csv_line(run_columns(program)).rfind(*runs, 0) == 0) {
    // Nothing but (part of) the header: the scan stopped before its first
    // row. The header is written again.
    if (!truncate_runs(d, 0, err)) return back;
    runs.reset();
  }
  if (runs) {
    auto parsed = parse_csv(*runs);
    if (parsed.table && earlier_layout(parsed.table->header, program)) {
      err << "scalescan: " << d.text << "/runs.csv was written by an earlier scalescan, "
          << "without the columns from " << measure_columns().front() << " to "
          << measure_columns().back()
          << "; resume it with the scalescan that started it, or start again with --force\n";
      return back;
    }
    if (!parsed.table || parsed.table->header != run_columns(program)) {
      err << "scalescan: " << d.text << "/runs.csv is not the runs file of this scan"
          << (parsed.error.empty() ? "" : " (" + parsed.error + ")") << "\n";
      return back;
    }
    // A row cut short by a crash: drop it, it is run again.
    if (parsed.complete_bytes < runs->size() &&
        !truncate_runs(d, static_cast<off_t>(parsed.complete_bytes), err))
      return back;
    back.table = std::move(*parsed.table);
  }
  back.ok = true;
  return back;
}

void warn_if_program_changed(nlohmann::json& doc, const scan_settings& s, std::ostream& err) {
  auto stored_digest = doc["programs"][program_name(s.program)].value("sha256", std::string());
  auto digest_now = sha256_file(s.program_path);
  if (!stored_digest.empty() && digest_now && *digest_now != stored_digest)
    err << "scalescan: warning: " << s.program_path
        << " is not the binary the scan started with (its sha256 differs)\n";
}

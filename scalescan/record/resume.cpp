/*
 * Prepares a scan directory for resuming: checks the stored scan record, repairs and parses the
 * runs table, takes out the rows whose runs deserve another try, and sums up what is left. The
 * table from read_back_runs is what drop_rows_to_redo and recorded_runs_of work on, and its exact
 * header check is what lets them look columns up by name. Rows have to be dropped before they are
 * summed up, because recorded_runs_of counts a failed row as done too. Functions that refuse write
 * one message to err and return an empty or not-ok result.
 */
#include "record/resume.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/digest.h"
#include "base/input_limits.h"
#include "base/json_text.h"
#include "base/json_value.h"
#include "base/textfile.h"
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

// The seq, scan_id and status columns are dereferenced unchecked, so the table must have this
// version's header. Rows of other scans in the same file are passed over. A "skipped" row sets
// any_failed just as a "failed" one does, since only "ok" is exempt.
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
    // Only the chunkrace layout has digits_sha256; for the other programs digest_col is empty and
    // digests stays empty.
    if (digest_col && row[*status_col] == "ok" && !row[*digest_col].empty()) {
      std::string key = digest_plan_key(row[*csv_column(runs.header, "workers")],
                                        row[*csv_column(runs.header, "plan_chunk_size")],
                                        row[*csv_column(runs.header, "plan_digits")]);
      // emplace leaves an existing key alone, so the first good row in file order supplies the
      // digest its plan is compared with, along with that row's seq.
      r.digests.emplace(key, plan_digest{row[*digest_col], seq});
    }
  }
  return r;
}

// The tests run from the most specific to the broadest and the first match wins: a reason "could
// not start: No space left on device" gives "the run could not be started", not the full disk.
std::string redo_reason(const csv_table& runs, const csv_record& row) {
  if (csv_value(runs, row, "status") != "failed") return "";
  const std::string reason = csv_value(runs, row, "reason");
  const std::string message = csv_value(runs, row, "message");
  auto says = [&](std::string_view text) {
    return reason.find(text) != std::string::npos || message.find(text) != std::string::npos;
  };
  if (reason.rfind("could not start:", 0) == 0) return "the run could not be started";
  if (message.find("is in use by another run") != std::string::npos)
    return "the run directory was locked by another run";
  if (says("No space left on device") || says("Disk quota exceeded")) return "the disk was full";
  return "";
}

// An empty array means nothing had to go and the file was not touched; nullopt means the rewrite
// failed. In that case runs has already lost the rows while the file still holds them, so the two
// no longer agree.
std::optional<nlohmann::json> drop_rows_to_redo(const scan_dir& d, csv_table& runs,
                                                const std::string& scan_id, std::ostream& err) {
  nlohmann::json dropped = nlohmann::json::array();
  std::vector<csv_record> kept;
  for (auto& row : runs.rows) {
    // A row of another scan gets an empty reason and is kept, however it failed.
    const std::string why =
        csv_value(runs, row, "scan_id") == scan_id ? redo_reason(runs, row) : std::string();
    if (why.empty()) {
      kept.push_back(std::move(row));
      continue;
    }
    dropped.push_back({{"seq", csv_value(runs, row, "seq")},
                       {"why", why},
                       {"status", csv_value(runs, row, "status")},
                       {"reason", csv_value(runs, row, "reason")},
                       {"message", csv_value(runs, row, "message")}});
  }
  runs.rows = std::move(kept);
  if (dropped.empty()) return dropped;
  std::string text = csv_line(runs.header);
  for (const auto& row : runs.rows) text += csv_line(row);
  std::string why;
  if (!replace_text_file((d.path / "runs.csv").string(), text, &why)) {
    err << "scalescan: cannot rewrite " << d.text << "/runs.csv: " << why << "\n";
    return std::nullopt;
  }
  return dropped;
}

std::optional<nlohmann::json> read_scan_record(const scan_dir& d, std::ostream& err) {
  json_read r = read_json_file((d.path / "machine.json").string(), d.text + "/machine.json");
  switch (r.status) {
    case json_read_status::ok: break;
    case json_read_status::missing:
      err << "scalescan: nothing to resume in " << d.text << ": no machine.json\n";
      return std::nullopt;
    case json_read_status::unreadable:
      err << "scalescan: cannot read " << r.error << "\n";
      return std::nullopt;
    case json_read_status::invalid:
      err << "scalescan: " << d.text << "/machine.json is not valid JSON\n";
      return std::nullopt;
    case json_read_status::too_large:
    case json_read_status::too_deep:
      err << "scalescan: " << r.error << "\n";
      return std::nullopt;
  }
  // The parts the resumed scan reads and writes into must be of their kind.
  const nlohmann::json& doc = r.value;
  const nlohmann::json& sessions = json_at(doc, {"sessions"});
  const nlohmann::json& programs = json_at(doc, {"programs"});
  const auto version = json_get<std::int64_t>(doc, {"schema_version"});
  // Comes before the general check, which would refuse an older layout too, but without saying how
  // to go on. With scan_schema_version 2 only a stored 1 lands here; 0, 3 or a missing version
  // falls through to the next test.
  if (version && *version >= 1 && *version < scan_schema_version) {
    err << "scalescan: " << d.text << " was written by an earlier scalescan (layout "
        << *version << "; this one writes " << scan_schema_version
        << "); resume it with the scalescan that started it, or start again with --force\n";
    return std::nullopt;
  }
  // An empty optional compares unequal to any number, so a record without schema_version is
  // refused here as well.
  if (!json_at(doc, {"grid"}).is_object() || !json_get<std::string>(doc, {"scan_id"}) ||
      json_get<std::int64_t>(doc, {"schema_version"}) != std::int64_t{scan_schema_version} ||
      !(sessions.is_array() || sessions.is_null()) ||
      !(programs.is_object() || programs.is_null())) {
    err << "scalescan: " << d.text << "/machine.json is not a scan record of this version\n";
    return std::nullopt;
  }
  // doc, sessions and programs refer into r.value and must not be used after this move.
  return std::move(r.value);
}

namespace {

// The columns of this version a layout of an earlier release lacks, when
// header is one (earlier_run_columns); nothing when it is not.
std::optional<std::vector<std::string>> earlier_layout_lacks(const csv_record& header,
                                                              program_kind program) {
  // The header has to equal an old layout exactly, column order included. A chunkrace file lacking
  // just schema_version yields that one name; command scans have no earlier layouts and always
  // yield nothing.
  for (const csv_record& layout : earlier_run_columns(program)) {
    if (header != layout) continue;
    std::vector<std::string> lacks;
    for (const auto& c : run_columns(program))
      if (std::find(header.begin(), header.end(), c) == header.end()) lacks.push_back(c);
    return lacks;
  }
  return std::nullopt;
}

// "the column X", "the columns from A to B" (when they follow each other in
// this version's layout) or "the columns A, B and C".
std::string columns_text(const std::vector<std::string>& columns, program_kind program) {
  // columns must not be empty, as front() is taken unchecked; each earlier layout lacks at least
  // schema_version, so the lists passed here never are.
  if (columns.size() == 1) return "the column " + columns.front();
  const csv_record& now = run_columns(program);
  const auto first = std::find(now.begin(), now.end(), columns.front());
  // The length test guards std::equal, which would otherwise read past the end of now. Missing
  // Slurm columns plus the measured ones are not adjacent, so that case is spelled out name by
  // name.
  const bool adjacent = static_cast<std::size_t>(now.end() - first) >= columns.size() &&
                        std::equal(columns.begin(), columns.end(), first);
  if (adjacent) return "the columns from " + columns.front() + " to " + columns.back();
  std::string text = "the columns ";
  for (std::size_t i = 0; i < columns.size(); ++i)
    text += (i == 0 ? "" : i + 1 == columns.size() ? " and " : ", ") + columns[i];
  return text;
}

}  // namespace

// Every early return leaves ok false. A missing file is no error: it skips the parsing and ends
// with ok true and no table.
runs_read_back read_back_runs(const scan_dir& d, program_kind program, std::ostream& err) {
  runs_read_back back;
  file_read problem;
  auto runs = read_whole(d.path / "runs.csv", &problem, csv_max_file_bytes);
  if (problem.problem == read_problem::too_large) {
    err << "scalescan: " << d.text << "/runs.csv: larger than " << size_text(csv_max_file_bytes)
        << ", the most scalescan reads\n";
    return back;
  }
  if (!runs && problem.problem != read_problem::missing) {
    // Not to be taken for a scan that has recorded nothing.
    err << "scalescan: cannot read " << d.text << "/runs.csv: "
        << (problem.problem == read_problem::not_regular ? "not a regular file"
                                                         : std::strerror(problem.error))
        << "\n";
    return back;
  }
  // The search is reversed: the header line must begin with the file's whole content. An empty
  // file, "scan_id,ta" and the complete header line all match, while a single byte of a row does
  // not.
  if (runs && csv_line(run_columns(program)).rfind(*runs, 0) == 0) {
    // Nothing but (part of) the header: the scan stopped before its first
    // row. The header is written again.
    if (!truncate_runs(d, 0, err)) return back;
    runs.reset();
  }
  if (runs) {
    auto parsed = parse_csv(*runs);
    if (parsed.over_limit) {
      err << "scalescan: " << d.text << "/runs.csv: " << parsed.error << "\n";
      return back;
    }
    // Asked before the general header test, which would also refuse such a file but could not name
    // the columns it lacks.
    if (parsed.table) {
      if (const auto lacks = earlier_layout_lacks(parsed.table->header, program)) {
        err << "scalescan: " << d.text << "/runs.csv was written by an earlier scalescan, "
            << "without " << columns_text(*lacks, program)
            << "; resume it with the scalescan that started it, or start again with --force\n";
        return back;
      }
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

// Never stops the resume. A program that cannot be hashed now is passed over silently, as
// digest_now is then empty.
void warn_if_program_changed(const nlohmann::json& doc, const scan_setup& s,
                             std::ostream& err) {
  const std::string name = program_name(s.program);
  const auto stored_digest = json_get<std::string>(doc, {"programs", name.c_str(), "sha256"});
  const auto digest_now = sha256_file(s.program_path);
  if (stored_digest && !stored_digest->empty() && digest_now && *digest_now != *stored_digest)
    err << "scalescan: warning: " << s.program_path
        << " is not the binary the scan started with (its sha256 differs)\n";
}

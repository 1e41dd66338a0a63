/*
 * Builds the JSON record of a scan in memory and writes it out as machine.json. new_scan_record
 * makes the base document, open_session adds the grid details, the programs and a session entry,
 * and close_session completes the newest entry. These calls change only the document passed to
 * them; nothing reaches the disk until write_scan_record is called. close_session relies on an
 * earlier open_session, because it writes into the last element of the sessions array.
 */
#include "record/scan_record.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/digest.h"
#include "base/json_text.h"
#include "base/utc_time.h"
#include "base/utf8.h"
#include "plan/identity.h"
#include "base/textfile.h"
#include "record/run_row.h"
#include "scalescan_version.h"
#include "workload/workload.h"

namespace fs = std::filesystem;

namespace {

// SHA-256 of a file; null when it cannot be read.
nlohmann::json digest_json(const std::string& path) {
  auto digest = sha256_file(path);
  return digest ? nlohmann::json(*digest) : nlohmann::json(nullptr);
}

// A program as the record names it: path (escaped when it is not UTF-8),
// digest and, when it is built or installed beside scalescan, the
// project's version.
nlohmann::json program_json(const std::string& path, const std::string& self_dir) {
  nlohmann::json j;
  j["path"] = escape_invalid_utf8(path);
  // The digest is read through the raw path, since the escaped text may not name an existing file.
  j["sha256"] = digest_json(path);
  // Built or installed beside scalescan: the same project version.
  j["version"] = fs::path(path).parent_path() == fs::path(self_dir)
                     ? nlohmann::json(scalescan_version)
                     : nlohmann::json(nullptr);
  return j;
}

// The running scalescan's file, "" when /proc does not say.
std::string self_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

// The programs of the record: scalescan (its digest read through
// /proc/self/exe, the file that runs, even if its path was replaced since),
// the measured one, the other measured program as a scan of it would find
// it by default, and gnuplot.
void record_programs(nlohmann::json& doc, const scan_setup& s,
                     const std::optional<std::string>& gnuplot) {
  const std::string self = self_path();
  const std::string me = fs::path(self).parent_path().string();
  // In a resumed scan the object is already there and is kept; the assignments below overwrite its
  // entries, so they describe the latest session's programs.
  if (!doc["programs"].is_object()) doc["programs"] = nlohmann::json::object();
  doc["programs"]["scalescan"] = {{"version", scalescan_version},
                                  {"build_type", scalescan_build_type},
                                  {"path", escape_invalid_utf8(self)},
                                  {"sha256", digest_json("/proc/self/exe")}};
  doc["programs"][program_name(s.program)] = program_json(s.program_path, me);
  // getenv returns null when PATH is unset, and a string must not be made from null, so an empty
  // one stands in.
  program_search search{me, std::getenv("PATH") ? std::getenv("PATH") : ""};
  const std::string_view measured = workload_of(s.program).name();
  for (const workload* w : all_workloads()) {
    // The measured program was recorded above from the path in the setup; a default search could
    // find a different file and overwrite that entry.
    if (w->name() == measured) continue;
    const std::string other(w->name());
    const std::string path = find_program(other, search);
    // A program that is not found keeps its key with a null value.
    doc["programs"][other] = path.empty() ? nlohmann::json(nullptr) : program_json(path, me);
  }
  doc["programs"]["gnuplot"] =
      gnuplot ? nlohmann::json{{"path", escape_invalid_utf8(*gnuplot)},
                               {"sha256", digest_json(*gnuplot)}}
              : nlohmann::json(nullptr);
}

}  // namespace

std::string program_name(program_kind program) {
  return std::string(workload_of(program).name());
}

std::string make_scan_id(const slurm_context& job) {
  std::string id = utc_now_compact() + "-" + std::to_string(getpid());
  // On node n07, process 4242 gives "20240501T120000Z-4242-n07". Outside a job, or with no node
  // name, the id ends at the process id.
  if (job.in_job && !job.node_name.empty()) id += "-" + job.node_name;
  return id;
}

nlohmann::json new_scan_record(const scan_setup& s, std::uint64_t seed,
                               const std::string& scan_id, const machine_record& before,
                               const scan_place& place) {
  nlohmann::json doc;
  doc["schema_version"] = scan_schema_version;
  doc["scan_id"] = scan_id;
  doc["grid"] = grid_identity(s, seed, place);
  doc["before"] = machine_to_json(before);
  // Stays null until close_session first fills it in.
  doc["after"] = nullptr;
  doc["sessions"] = nlohmann::json::array();
  return doc;
}

// plan, machine and job are dereferenced without a check, so the caller must set all three
// although they default to null.
void open_session(nlohmann::json& doc, const scan_setup& s, const session_start& start) {
  // Works on a copy, so the details added here do not alter doc["grid"], the scan's identity. The
  // copy replaces the previous session's grid_detail as a whole.
  nlohmann::json grid_detail = doc["grid"];
  grid_detail["points"] = start.plan->points.size();
  grid_detail["runs"] = start.plan->recorded_total;
  grid_detail["warmup_rounds"] = s.run.warmup;
  grid_detail["timeout_s"] = s.run.timeout_s;
  // load_scan looks here first for the usable CPUs when it makes the summary again, and accepts
  // only a number above zero.
  grid_detail["usable_cpus"] = start.usable_cpus;
  grid_detail["max_foreign_load"] = s.run.max_foreign_load;
  workload_of(s.program).grid_detail(grid_detail, s.grid);
  grid_detail["mode_threshold"] = s.run.mode_threshold;
  doc["grid_detail"] = grid_detail;
  record_programs(doc, s, start.gnuplot);
  nlohmann::json session = {{"started", utc_now_iso()},
                            {"resumed", s.resume},
                            {"command_line", escape_invalid_utf8(s.command_line)},
                            {"runs_recorded_before", start.runs_recorded_before},
                            {"machine", machine_to_json(*start.machine)},
                            {"slurm", slurm_to_json(*start.job, start.machine->cpus_usable)}};
  // Runs after the built-in keys are set, so a measure with the same name as one of them would
  // replace it.
  for (auto it = start.measures.begin(); it != start.measures.end(); ++it)
    session[it.key()] = it.value();
  doc["sessions"].push_back(std::move(session));
  // session was moved from, so its values are read back from the array. A key this session lacks
  // leaves the record's own value as it was.
  for (const char* key : {"slurm", "counters", "foreign_load"})
    if (doc["sessions"].back().contains(key)) doc[key] = doc["sessions"].back()[key];
}

// The array must hold a session, as back() on an empty one is undefined. A session that never gets
// here has no "finished" key, and each later close overwrites "after".
void close_session(nlohmann::json& doc, const machine_record& after) {
  doc["after"] = machine_to_json(after);
  doc["sessions"].back()["finished"] = utc_now_iso();
}

// The two texts arrive differently: m.host already holds its escaped form, with host_escaped
// telling that it was changed, while the program path is still raw and is tested and escaped here.
void warn_escaped_texts(const scan_setup& s, const machine_record& m, std::ostream& err) {
  if (m.host_escaped)
    err << "scalescan: warning: the host name is not valid UTF-8; the scan records it as \""
        << m.host << "\"\n";
  if (!is_valid_utf8(s.program_path))
    err << "scalescan: warning: the path of " << program_name(s.program)
        << " is not valid UTF-8; machine.json records it as \""
        << escape_invalid_utf8(s.program_path) << "\"\n";
}

bool write_scan_record(const scan_dir& d, const nlohmann::json& doc, std::ostream& err) {
  std::string why;
  // The whole text is built before the call that replaces the file, so a failure while dumping the
  // document leaves the existing machine.json untouched.
  if (replace_text_file((d.path / "machine.json").string(), json_dump(doc, 2) + "\n", &why))
    return true;
  err << "scalescan: cannot write " << d.text << "/machine.json: " << why << "\n";
  return false;
}

#include "record/open_scan.h"

#include "base/json_value.h"
#include "plan/identity.h"
#include "record/scan_record.h"

namespace {

// The seed the stored identity records; 0 when it records none that is a
// seed (the identities then differ in it).
std::uint64_t stored_seed(const nlohmann::json& stored) {
  return json_get<std::uint64_t>(stored, {"seed"}).value_or(0);
}

}  // namespace

std::optional<opened_scan> open_new_scan(const scan_setup& s, const machine_record& m,
                                         const scan_place& place, const std::string& scan_id,
                                         scan_dir& d, std::ostream& err) {
  if (!prepare_new_scan_dir(d, s.force, err)) return std::nullopt;
  opened_scan o;
  o.seed = new_scan_seed(s);
  o.scan_id = scan_id;
  o.doc = new_scan_record(s, o.seed, o.scan_id, m, place);
  return o;
}

std::optional<opened_scan> open_resumed_scan(const scan_setup& s, const scan_place& place,
                                             scan_dir& d, std::ostream& err) {
  auto doc = read_scan_record(d, err);
  if (!doc) return std::nullopt;
  opened_scan o;
  o.doc = std::move(*doc);
  const nlohmann::json stored = stored_grid_identity(o.doc);
  // Rows measured on another host or other CPUs would be pooled with these.
  if (const std::string why = place_difference(stored, place); !why.empty()) {
    err << "scalescan: " << d.text << " cannot be resumed here: " << why
        << "; resume it where it ran, or start again with --force\n";
    return std::nullopt;
  }
  o.seed = s.seed ? *s.seed : stored_seed(stored);
  const nlohmann::json wanted = grid_identity(s, o.seed, place);
  std::string diff = grid_difference(stored, wanted);
  if (!diff.empty()) {
    err << "scalescan: " << d.text << " holds a scan of another grid (" << diff
        << "); use another --out, or --force to replace it\n";
    return std::nullopt;
  }
  // Recorded in full from now on, as a scan of this version records it.
  o.doc["grid"] = wanted;
  o.scan_id = json_get<std::string>(o.doc, {"scan_id"}).value_or("");  // checked by read_scan_record
  if (!lock_scan_dir(d, err)) return std::nullopt;
  runs_read_back runs = read_back_runs(d, s.program, err);
  if (!runs.ok) return std::nullopt;
  if (runs.table) {
    std::optional<nlohmann::json> redone = drop_rows_to_redo(d, *runs.table, o.scan_id, err);
    if (!redone) return std::nullopt;
    o.redone = std::move(*redone);
    o.recorded = recorded_runs_of(*runs.table, o.scan_id);
  }
  warn_if_program_changed(o.doc, s, err);
  return o;
}

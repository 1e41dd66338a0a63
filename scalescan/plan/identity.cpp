/*
 * Records the settings that fix a scan's plan as one JSON object and explains why a stored object
 * does not match the current one. grid_identity builds the wanted side, stored_grid_identity takes
 * the other from a saved document, and place_difference and grid_difference compare, with an empty
 * string for no difference. The seed is part of the identity, so it has to be settled before
 * grid_identity is called.
 */
#include "plan/identity.h"

#include <chrono>
#include <optional>
#include <random>

#include "base/json_text.h"
#include "plan/cpu_list.h"
#include "workload/workload.h"

nlohmann::json grid_identity(const scan_setup& s, std::uint64_t seed,
                             const scan_place& place) {
  nlohmann::json j;
  workload_of(s.program).grid_identity(j, s.grid);
  // A fixed count, or the rounds until precise and their bounds (the
  // precision decides which runs the rounds make; --max-time bounds one
  // session and is not part of it).
  if (s.run.repeat_fixed) {
    // Just one of the two forms is written, and grid_difference tells them apart by whether the
    // repeat key exists.
    j["repeat"] = s.run.repeat;
  } else {
    j["precision_pct"] = s.run.precision_pct;
    j["max_repeat"] = s.run.max_repeat;
  }
  j["warmup_rounds"] = s.run.warmup;
  j["seed"] = seed;
  j["tag"] = s.tag;
  // Where the runs went: the CPUs in effect, the host and --placement.
  j["cpus"] = place.cpus;
  j["host"] = place.host;
  j["placement"] = placement_policy_name(s.placement);
  return j;
}

std::string place_difference(const nlohmann::json& stored, const scan_place& here) {
  // Without an object there is no place to compare; grid_difference is what reports the missing
  // grid.
  if (!stored.is_object()) return "";
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = stored.find(key);
    // A null or other non-text value counts as unrecorded, which the checks below treat as a
    // difference.
    if (it == stored.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const std::optional<std::string> host = text("host");
  const auto quoted = [](const std::string& t) { return json_dump(nlohmann::json(t)); };
  if (!host || *host != here.host)
    return "it ran on " + (host ? "host " + quoted(*host) : std::string("an unrecorded host")) +
           ", this is host " + quoted(here.host);
  const std::optional<std::string> cpus = text("cpus");
  if (!cpus || *cpus != here.cpus)
    return "it ran on " + (cpus ? "CPUs " + *cpus : std::string("an unrecorded set of CPUs")) +
           ", this resume would run on CPUs " + here.cpus;
  return "";
}

nlohmann::json stored_grid_identity(const nlohmann::json& doc) {
  if (!doc.is_object()) return nlohmann::json::object();
  // This is a copy, so filling in warmup_rounds below leaves doc unchanged.
  nlohmann::json grid = doc.contains("grid") ? doc["grid"] : nlohmann::json::object();
  if (!grid.is_object()) return grid;
  const auto detail = doc.find("grid_detail");
  if (!grid.contains("warmup_rounds") && detail != doc.end() && detail->is_object() &&
      detail->contains("warmup_rounds"))
    grid["warmup_rounds"] = (*detail)["warmup_rounds"];
  return grid;
}

namespace {

// How the value of key differs between the identities, "" when it does not.
std::string key_difference(const nlohmann::json& stored, const nlohmann::json& wanted,
                           const std::string& key) {
  // This test must come first, since operator[] on a const object requires the key to exist.
  if (!stored.contains(key)) return key + " is not recorded there";
  if (stored[key] != wanted[key])
    return key + " " + json_dump(stored[key]) + " there, " + json_dump(wanted[key]) + " here";
  return "";
}

}  // namespace

std::string grid_difference(const nlohmann::json& stored, const nlohmann::json& wanted) {
  if (!stored.is_object()) return "no grid is recorded there";
  // The program first: another program's keys differ anyway.
  if (wanted.contains("program"))
    if (std::string why = key_difference(stored, wanted, "program"); !why.empty()) return why;
  // A fixed count against runs until precise, in the words of the options.
  const bool fixed_there = stored.contains("repeat"), fixed_here = wanted.contains("repeat");
  // Settled before the walk over the keys, which would only name a single missing key such as
  // max_repeat or repeat.
  if (fixed_there != fixed_here)
    return fixed_there ? "repeat " + json_dump(stored["repeat"]) +
                             " there (a fixed count: resume with --repeat " +
                             json_dump(stored["repeat"]) + "), runs until precise here"
                       : "runs until precise there, repeat " + json_dump(wanted["repeat"]) +
                             " here";
  for (auto it = wanted.begin(); it != wanted.end(); ++it)
    if (std::string why = key_difference(stored, wanted, it.key()); !why.empty()) return why;
  // The first loop has compared each wanted key, so only keys that stored has in excess are left
  // to find.
  for (auto it = stored.begin(); it != stored.end(); ++it)
    if (!wanted.contains(it.key())) return it.key() + " is recorded there, unknown here";
  return "";
}

std::uint64_t new_scan_seed(const scan_setup& s) {
  if (s.seed) return *s.seed;
  std::random_device rd;
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. One draw
  // fills the upper half, the other the lower, and the clock is mixed in.
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
         static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

#include "analyze/analysed_scan.h"

#include <utility>

namespace {

// machine[section][key], or null when the record lacks it.
const nlohmann::json& recorded(const nlohmann::json& machine, const char* section, const char* key) {
  static const nlohmann::json none;
  if (!machine.is_object() || !machine.contains(section)) return none;
  const nlohmann::json& s = machine[section];
  if (!s.is_object() || !s.contains(key)) return none;
  return s[key];
}

}  // namespace

scan_scaling scaling_of(const scan_files& scan) {
  if (scan.program != "chunkrace") return {};
  const nlohmann::json& usable_json = recorded(scan.machine, "grid_detail", "usable_cpus");
  const nlohmann::json& seed_json = recorded(scan.machine, "grid", "seed");
  double usable = usable_json.is_number() ? usable_json.get<double>() : 0;
  const std::uint64_t seed = seed_json.is_number_unsigned() ? seed_json.get<std::uint64_t>() : 0;
  if (!(usable > 0) && !scan.summary.rows.empty()) {
    usable = csv_number(scan.summary, scan.summary.rows.front(), "usable_cpus").value_or(0);
  }
  return analyse_scaling(scan.runs, plans_of_summary(scan.summary), usable, seed);
}

analysed_scan analyse_scans(std::vector<scan_files> scans, std::vector<missing_node> missing) {
  analysed_scan a;
  a.scans = std::move(scans);
  a.labels = scan_labels(a.scans);
  a.merged = merge_summaries(a.scans);
  for (const scan_files& s : a.scans) a.scaling.push_back(scaling_of(s));
  a.missing = std::move(missing);
  a.has_fleet_part = fleet_node_order(a.scans).size() >= 2 || !a.missing.empty();
  if (a.has_fleet_part) a.fleet = analyse_fleet(a.scans);
  return a;
}

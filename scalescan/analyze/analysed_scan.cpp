/*
 * Builds one analysis out of several scans' files: settings come back from each scan's record,
 * scaling goes through the workload of its program, and the merge and fleet comparison cover all
 * scans together. The stopped columns are filled first, since labels, merge, scaling and fleet all
 * work on those filled scans.
 */
#include "analyze/analysed_scan.h"

#include <utility>

#include "analyze/point_stops.h"
#include "base/json_value.h"
#include "workload/workload.h"

recorded_scaling recorded_scaling_of(const scan_files& scan) {
  recorded_scaling r;
  r.usable_cpus = json_get<double>(scan.machine, {"grid_detail", "usable_cpus"}).value_or(0);
  r.seed = json_get<std::uint64_t>(scan.machine, {"grid", "seed"}).value_or(0);
  // Written as a negated test so that NaN takes the fallback too; the row check keeps front() off
  // an empty table.
  if (!(r.usable_cpus > 0) && !scan.summary.rows.empty())
    r.usable_cpus = csv_number(scan.summary, scan.summary.rows.front(), "usable_cpus").value_or(0);
  r.mode_threshold = json_get<double>(scan.machine, {"grid_detail", "mode_threshold"})
                         .value_or(default_mode_threshold);
  return r;
}

scan_scaling scaling_of(const scan_files& scan) {
  if (!is_workload_name(scan.program)) return {};
  return workload_named(scan.program).scaling(scan);
}

analysed_scan analyse_scans(std::vector<scan_files> scans, std::vector<missing_node> missing) {
  analysed_scan a;
  a.scans = std::move(scans);
  for (scan_files& s : a.scans) fill_stopped(s.summary, recorded_stops(s.machine));
  a.labels = scan_labels(a.scans);
  a.merged = merge_summaries(a.scans);
  for (const scan_files& s : a.scans) {
    a.scaling.push_back(scaling_of(s));
    mark_provisional(a.scaling.back(), recorded_stops(s.machine));
  }
  a.missing = std::move(missing);
  // One scan plus one missing node is enough for a fleet part.
  a.has_fleet_part = fleet_node_order(a.scans).size() >= 2 || !a.missing.empty();
  if (a.has_fleet_part) a.fleet = analyse_fleet(a.scans);
  return a;
}

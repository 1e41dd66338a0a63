#include "analyze/analysed_scan.h"

#include <utility>

#include "analyze/point_stops.h"
#include "base/json_value.h"
#include "workload/workload.h"

scan_scaling scaling_of(const scan_files& scan) {
  if (!is_workload_name(scan.program) || !workload_named(scan.program).has_work_model())
    return {};
  double usable = json_get<double>(scan.machine, {"grid_detail", "usable_cpus"}).value_or(0);
  const std::uint64_t seed = json_get<std::uint64_t>(scan.machine, {"grid", "seed"}).value_or(0);
  if (!(usable > 0) && !scan.summary.rows.empty()) {
    usable = csv_number(scan.summary, scan.summary.rows.front(), "usable_cpus").value_or(0);
  }
  const double threshold = json_get<double>(scan.machine, {"grid_detail", "mode_threshold"})
                               .value_or(default_mode_threshold);
  return analyse_scaling(scan.runs, plans_of_summary(scan.summary), usable, seed,
                         default_law_resamples, threshold);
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
  a.has_fleet_part = fleet_node_order(a.scans).size() >= 2 || !a.missing.empty();
  if (a.has_fleet_part) a.fleet = analyse_fleet(a.scans);
  return a;
}

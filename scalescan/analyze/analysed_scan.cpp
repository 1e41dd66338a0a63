#include "analyze/analysed_scan.h"

#include <utility>

analysed_scan analyse_scans(std::vector<scan_files> scans, std::vector<missing_node> missing) {
  analysed_scan a;
  a.scans = std::move(scans);
  a.labels = scan_labels(a.scans);
  a.merged = merge_summaries(a.scans);
  a.missing = std::move(missing);
  a.has_fleet_part = fleet_node_order(a.scans).size() >= 2 || !a.missing.empty();
  if (a.has_fleet_part) a.fleet = analyse_fleet(a.scans);
  return a;
}

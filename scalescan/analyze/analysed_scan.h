#pragma once

// One analysed scan: what every output of a scan's end or of `scalescan
// report` is written from, made once by analyse_scans. It holds the
// analysis only; the writers in render/ make their charts, tables and page
// sections from it.

#include <string>
#include <vector>

#include "analyze/fleet.h"
#include "analyze/merge.h"
#include "analyze/scaling.h"
#include "record/scan_files.h"

// The scans, merged and analysed. One scan (the end of a scan) is a merge
// of one.
struct analysed_scan {
  std::vector<scan_files> scans;       // as read, in the order given
  std::vector<std::string> labels;     // scan_labels(scans)
  merged_summary merged;               // the rows of the points every scan has
  std::vector<missing_node> missing;   // nodes of the fleet without a scan, as given
  // The comparison of the nodes (analyse_fleet) when the report has a fleet
  // part: several nodes, or missing ones; empty otherwise.
  fleet_analysis fleet;
  bool has_fleet_part = false;         // whether the page begins with the fleet part
  std::vector<scan_scaling> scaling;   // how each scan scales, in the order of scans
};

// What the scaling analysis of a scan reads from its record besides the
// runs: the usable CPUs of its machine.json (grid_detail.usable_cpus, else
// its summary's usable_cpus), its recorded seed (grid.seed, else 0) and the
// threshold of threads against processes or of splits
// (grid_detail.mode_threshold, else 5%), so that the analysis of a scan is
// the same each time it is read.
struct recorded_scaling {
  double usable_cpus = 0;
  std::uint64_t seed = 0;
  double mode_threshold = default_mode_threshold;
};
[[nodiscard]] recorded_scaling recorded_scaling_of(const scan_files& scan);

// How one scan scales, as the workload of its program says (workload::
// scaling): a chunkrace scan's analyse_scaling over the plans of its summary
// (plans_of_summary) with recorded_scaling_of, a command's
// command_scan_scaling; a scan of no known program, or of one without a
// scaling analysis (treefan), an empty value.
[[nodiscard]] scan_scaling scaling_of(const scan_files& scan);

// The analysis of scans that pass check_mergeable (at least one): their
// summaries' stopped column filled from their machine.json (fill_stopped), their
// labels, their summaries merged over the points they share, how each
// scales (scaling_of, its verdicts made provisional where they judge a point
// that stayed imprecise: mark_provisional), and the fleet part when there are several nodes or
// `missing` names some.
[[nodiscard]] analysed_scan analyse_scans(std::vector<scan_files> scans,
                                          std::vector<missing_node> missing);

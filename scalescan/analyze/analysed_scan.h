#pragma once

// One analysed scan: what every output of a scan's end or of `scalescan
// report` is written from, made once by analyse_scans.

#include <string>
#include <vector>

#include "analyze/fleet.h"
#include "analyze/merge.h"
#include "analyze/scaling.h"
#include "record/scan_files.h"
#include "render/html.h"
#include "render/plot.h"

// The scans, merged and analysed. One scan (the end of a scan) is a merge
// of one.
struct analysed_scan {
  std::vector<scan_files> scans;       // as read, in the order given
  std::vector<std::string> labels;     // scan_labels(scans)
  merged_summary merged;               // the rows of the points every scan has
  std::vector<chart> charts;           // the charts with something to draw
  std::vector<std::string> undrawable; // names of the charts without a good run to draw
  std::vector<missing_node> missing;   // nodes of the fleet without a scan, as given
  std::vector<page_section> top;       // sections heading the page: the fleet part
  std::vector<scan_scaling> scaling;   // how each scan scales, in the order of scans
};

// The scans as the fleet part of a report reads them: each named by its
// Slurm node or host (else its directory's name).
[[nodiscard]] std::vector<fleet_scan> as_fleet(const std::vector<scan_files>& scans);

// The analysis of scans that pass check_mergeable (at least one): their
// labels, their summaries merged over the points they share, the charts of
// that summary (split into those with and without data), and the fleet
// part when there are several nodes or `missing` names some.
[[nodiscard]] analysed_scan analyse_scans(std::vector<scan_files> scans,
                                          std::vector<missing_node> missing);

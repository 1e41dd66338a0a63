#pragma once

// Where the runs of a scan go: the CPUs every run may use (--cpus, else all
// this process may use) and, by --placement, the CPUs of a run of W workers
// chosen among them by the machine's topology.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan/grid.h"
#include "plan/placement.h"
#include "record/topology.h"
#include "plan/scan_setup.h"

struct scan_cpus {
  std::vector<int> allowed;  // ascending: --cpus, else this process's CPUs
  bool given = false;        // --cpus was given: every run is confined to allowed
  placement_policy placement = placement_policy::none;
  cpu_topology topology;     // read only for a placement other than none
};

// The CPUs of a scan with setup s: --cpus (already checked) or
// this_process_cpus(), and the topology from sysfs when a placement asks
// for it.
[[nodiscard]] scan_cpus make_scan_cpus(const scan_setup& s);

// The CPUs a run of `workers` workers is confined to, for spawn_request's
// cpus: the placement's choice (place_workers) for compact and spread, the
// whole allowed set when there are more workers than CPUs or the policy is
// none; empty (the run inherits scalescan's CPUs) when that set is all this
// process may use anyway, that is when --cpus was not given.
[[nodiscard]] std::vector<int> cpus_for_run(const scan_cpus& c, std::int64_t workers);

// The CPUs the scan may use in all (`usable`: the affinity count capped by
// a CPU quota and a job's share), capped by the --cpus count when given.
[[nodiscard]] double usable_within(const scan_cpus& c, double usable);

// The scan's CPUs as machine.json records them for a session: "cpus", the
// allowed list ("0-3,8"), "cpus_option", whether --cpus gave it, and
// "placement".
[[nodiscard]] nlohmann::json scan_cpus_json(const scan_cpus& c);

// The workers of a run at point p, as placement counts them: the worker
// count of a chunkrace point, the threads of a treefan point's complete tree.
[[nodiscard]] std::int64_t point_workers(program_kind program, const grid_point& p);

// The one line a scan says before its runs when its placement cannot give
// every worker of some point a CPU of its own: "--placement compact: points
// of more than 2 workers run on all 2 allowed CPUs (0-1), unplaced"; "" when
// there is no such point or the placement is none.
[[nodiscard]] std::string placement_note(const scan_cpus& c, program_kind program,
                                         const std::vector<grid_point>& points);

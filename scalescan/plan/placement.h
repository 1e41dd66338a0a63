#pragma once

// Where the workers of one run go: a choice of CPUs from the set the scan may
// use, by the machine's topology. "none" leaves the run the whole set;
// "compact" packs the workers onto as few cores as the allowed CPUs can
// hold them on, then as few packages and nodes; "spread" gives each worker
// a core of its own, as far apart as the topology allows, before it
// doubles up on SMT siblings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/topology.h"

enum class placement_policy { none, compact, spread };

// "none", "compact" or "spread"; nothing for any other text.
[[nodiscard]] std::optional<placement_policy> parse_placement_policy(std::string_view text);

// The name parse_placement_policy reads back.
[[nodiscard]] std::string_view placement_policy_name(placement_policy policy);

struct worker_placement {
  // The CPUs of the run. One per worker, in the order they were chosen
  // (worker i's CPU is cpus[i]), unless unrestricted; then the whole allowed
  // set, ascending.
  std::vector<int> cpus;
  // True when the run is confined to the allowed set only, with no CPU per
  // worker: for policy none, and when there are more workers than CPUs.
  bool unrestricted = false;
};

// Chooses CPUs for `workers` workers among `allowed` (any order; duplicates
// ignored), by `topology`. An allowed CPU the topology does not hold counts
// as a core of its own in package 0, node 0; topology CPUs outside allowed
// are never chosen, nor counted as siblings.
//   compact: the fewest cores that can hold the workers, taking the cores
//     with the most allowed CPUs first (a core whose SMT sibling is not
//     allowed holds one worker, a whole core two): within one package when
//     one package's cores can hold them so (the lowest such node and
//     package), else within one node, else over all nodes; in that scope
//     the cores by how many of their CPUs are allowed (most first, then by
//     node, package and lowest allowed CPU), in each core its allowed CPUs
//     ascending; the first `workers` of that order.
//   spread: first one CPU (the lowest allowed) of every core, so that the
//     workers lie on as many cores as there are (up to one each), the cores taken
//     round-robin over the nodes and, within a node, over its packages
//     (lowest ids first); then the second CPU of every core with one, in
//     the same core order; and so on.
// workers >= number of allowed CPUs: the whole set, unrestricted only when
// workers exceeds it. workers < 1 or an empty allowed set: no CPUs.
// Deterministic: the same arguments always give the same placement.
[[nodiscard]] worker_placement place_workers(placement_policy policy, std::int64_t workers,
                                             const std::vector<int>& allowed,
                                             const cpu_topology& topology);

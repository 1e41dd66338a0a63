/*
 * Settles which CPUs a scan may use in make_scan_cpus, and from that scan_cpus works out the CPUs
 * of a run, their JSON record and the note on points too large to place.
 */
#include "run/run_cpus.h"

#include <algorithm>

#include "plan/cpu_list.h"
#include "plan/point.h"
#include "workload/workload.h"

scan_cpus make_scan_cpus(const scan_setup& s) {
  scan_cpus c;
  c.given = !s.cpus.empty();
  c.allowed = c.given ? s.cpus : this_process_cpus().cpus;
  c.placement = s.placement;
  if (c.placement != placement_policy::none) c.topology = read_topology();
  return c;
}

std::vector<int> cpus_for_run(const scan_cpus& c, std::int64_t workers) {
  const worker_placement p = place_workers(c.placement, workers, c.allowed, c.topology);
  // An empty list means no confinement; with --cpus given, even an unrestricted run must be held
  // to the allowed set.
  if (p.unrestricted && !c.given) return {};
  return p.cpus;
}

double usable_within(const scan_cpus& c, double usable) {
  return c.given ? std::min(usable, static_cast<double>(c.allowed.size())) : usable;
}

nlohmann::json scan_cpus_json(const scan_cpus& c) {
  return {{"cpus", format_cpu_list(c.allowed)},
          {"cpus_option", c.given},
          {"placement", std::string(placement_policy_name(c.placement))}};
}

std::int64_t point_workers(program_kind program, const grid_point& p) {
  return workload_of(program).point_workers(p);
}

std::string placement_note(const scan_cpus& c, program_kind program,
                           const std::vector<grid_point>& points) {
  if (c.placement == placement_policy::none) return "";
  const auto n = static_cast<std::int64_t>(c.allowed.size());
  for (const grid_point& p : points) {
    // Equality still fits: with 4 allowed CPUs, 4 workers pass and 5 bring up the note. The first
    // such point is enough, as the text names no point.
    if (point_workers(program, p) <= n) continue;
    const std::string count = std::to_string(n);
    return "--placement " + std::string(placement_policy_name(c.placement)) +
           ": points of more than " + count + (n == 1 ? " worker" : " workers") + " run on " +
           (n == 1 ? "the 1 allowed CPU (" : "all " + count + " allowed CPUs (") +
           format_cpu_list(c.allowed) + "), unplaced";
  }
  return "";
}

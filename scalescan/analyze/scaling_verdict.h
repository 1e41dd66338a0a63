#pragma once

// The one sentence that reads a mode's scaling for a person: how many CPUs'
// worth of work its largest point got, how far scaling holds and what the
// fitted law says.

#include <cstdint>
#include <optional>
#include <string>

#include "analyze/scaling_law.h"
#include "analyze/scaling_model.h"

// The coefficients of a mode's fitted scaling law (scaling_law_fit).
struct law_coefficients {
  double sigma = 0;
  double kappa = 0;
};

// What the sentence is made from, all plain figures.
struct scaling_facts {
  std::string mode;  // as a reader names the mode: "threads", "processes"
  std::int64_t workers = 0;  // the point described, usually the grid's largest
  std::optional<effective_cpus_figure> cpus;  // its effective CPUs (of the median wall)
  // The interval of those CPUs at `level`; nothing leaves it out.
  std::optional<law_interval> cpus_interval;
  double level = 0.95;
  std::optional<double> efficiency;           // its machine_efficiency
  double could_use = 0;  // min(plan_cpus, usable_cpus): the CPUs it could have used
  // The grid's smallest and largest worker counts and scales_to over it;
  // smallest_workers 0 leaves the clause out.
  std::int64_t smallest_workers = 0;
  std::int64_t largest_workers = 0;
  std::optional<std::int64_t> scales_to;
  double threshold = scaling_threshold;
  // Whether scales_to judged each point on the upper end of its interval
  // (point_scaling::efficiency_high) rather than on its figure.
  bool judged_on_interval = false;
  std::optional<law_coefficients> law;  // nothing leaves the clause out
};

// "threads: 16 workers did the work of 14.1 CPUs (94% of what 15 CPUs could
// give); scaling holds to 15 workers (efficiency 80% or more); the fitted law
// peaks at 31 workers." Clauses, joined by "; ", with figures to three
// significant digits:
// - the work: "N workers did the work of X CPUs (E% of what C CPUs could
//   give)"; capped figures read "N workers ran faster than the chunk plan
//   allows at the one-worker rate (X CPUs, E% of what C CPUs could give)",
//   clamped ones "N workers did the work of less than 0.05 CPUs (...)"; an
//   efficiency that reads above 100% (not capped) adds "at the one-worker
//   rate, which these runs beat" after "could give"; the
//   bracket is left out without an efficiency or could_use; without cpus
//   "no effective CPUs at N workers". With cpus_interval the bracket begins
//   with it: "(95% interval 12.9 to 15; 94% of what 15 CPUs could give)".
// - scaling: "scaling holds to N workers (efficiency T% or more)", "scaling
//   holds to all N workers tried (...)" when N is the largest of several
//   counts, or "scaling
//   fails already at N workers (efficiency below T%)" without scales_to, N
//   being the smallest. judged_on_interval makes the brackets "(efficiency
//   T% or more within the 95% interval)" and "(efficiency below T% across
//   the 95% interval)", the level as given.
// - the law: "the fitted law peaks at W workers" (scaling_law_peak, 1 or
//   more); "the fitted law falls from 1 worker on" (a peak below 1); "the
//   fitted law levels off at 1/sigma CPUs" (kappa 0, 0 < sigma < 1); "the
//   fitted law gains nothing past 1 worker" (sigma 1 or more); "the fitted
//   law shows no contention" (both 0).
[[nodiscard]] std::string scaling_verdict(const scaling_facts& facts);

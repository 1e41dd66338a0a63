#pragma once

// The one sentence that reads a mode's scaling for a person: up to how many
// workers scaling holds, and what the machine gives at the most workers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analyze/scaling_law.h"
#include "analyze/scaling_model.h"

// One grid point as the sentence names it.
struct verdict_point {
  std::int64_t workers = 0;
  double cpus = 0;                       // effective CPUs (of the median wall)
  std::optional<law_interval> interval;  // their within-scan interval
  double could_use = 0;                  // min(W, P)
  double usable_cpus = 0;                // P
  double efficiency = 0;                 // machine efficiency
};

// CPUs busy at a point of at least as many workers as usable CPUs.
struct busy_facts {
  std::int64_t workers = 0;
  double busy = 0;       // the runs' CPU time over their wall time (medians)
  double plan_busy = 0;  // what the plan keeps busy on usable_cpus CPUs
  double usable_cpus = 0;
};

// What the sentence says of the law.
struct law_facts {
  bool fitted = false;
  std::size_t counts = 0;   // worker counts up to the usable CPUs
  double up_to_cpus = 0;    // the usable CPUs the fit was limited to
  std::optional<double> peak;  // stated: within the workers tried and the CPUs, kappa sure
};

// What the sentence is made from, all plain figures.
struct scaling_facts {
  std::string mode;  // as a reader names the mode: "threads", "processes"
  // The grid's smallest and largest worker counts and scales_to over it.
  std::int64_t smallest_workers = 0;
  std::int64_t largest_workers = 0;
  std::optional<std::int64_t> scales_to;
  std::optional<verdict_point> held;     // the point at scales_to
  std::optional<verdict_point> stopped;  // the first count past it (the smallest without it)
  std::optional<verdict_point> most;     // the largest count with figures
  std::vector<verdict_point> uncertain;  // counts whose interval straddles the threshold
  // The first count past 1 beating fair sharing: its effective CPUs'
  // interval wholly above beats_fair_share x could_use (beats_fair_sharing).
  std::optional<verdict_point> beats;
  // Where the runs at the most workers of W >= P kept clearly fewer CPUs
  // busy (CPU time over wall time) than the plan would on P CPUs.
  std::optional<busy_facts> busy;
  // Whose limit stops the scaling, where the scan tells them apart (a
  // command's): the program's own, the text of its cause ("7 workers kept
  // 4.6 CPUs busy: the program gave work to only about 5"), or else the
  // machine's ("each busy CPU ran 12% slower (cpu speed 0.88 at 8
  // workers)", "at 4 workers the runs were given 1.8 of the 4 CPUs (cpu
  // share 0.45)", "fewer CPUs than workers (8 workers on 4 CPUs)"); both
  // empty where neither is told.
  std::string program_limit;
  std::string machine_limit;
  // The width of a noisy base's interval over its median wall.
  std::optional<double> noisy_base_share;
  std::string provisional;  // why the judgement is provisional; empty when not
  std::optional<law_facts> law;  // nothing leaves the clause out
  double threshold = scaling_threshold;
  double level = 0.95;
};

// "threads: scaling holds to 16 workers (14.3 CPUs' worth at 16); at 30
// workers on 15 CPUs the CPUs are full: 14.7 CPUs' worth, 98% of the 15;
// the fitted law finds no peak within the workers tried." Clauses joined by
// "; ", figures to three significant digits:
// - scaling: "scaling holds to all N workers tried (X CPUs' worth at N)"
//   when N is the largest of several counts, else "scaling holds to N
//   workers (X CPUs' worth at N)" followed, where a count failed, by " and
//   stops at F workers" (with "(Y CPUs' worth, less than 0.8 per worker)"
//   when F is not the most workers); "scaling fails already at N workers
//   (...)" without scales_to;
// - the most workers, where not scales_to: "at M workers on P CPUs the CPUs
//   are full: X CPUs' worth, E% of the P" (M > P, efficiency at the
//   threshold or more), "at M workers on P CPUs: ..." (M > P, less), "at M
//   workers: X CPUs' worth, E% of the M" (M <= P); ", more than fair
//   sharing gives" after the share where the point's interval lies wholly
//   above beats_fair_share x could_use (never without an interval);
// - "the runs at W workers beat fair sharing of C CPUs (X CPUs' worth)"
//   where another point does;
// - "the judgement at W workers is uncertain (95% within-scan interval A to
//   B around T)", for several counts "the judgement at 4 and 8 workers is
//   uncertain (their 95% within-scan intervals straddle 0.8 CPUs per
//   worker)";
// - "the program's own limit: TEXT" or else "the machine's limit: TEXT";
// - "at W workers the runs kept B CPUs busy, where the plan keeps C busy
//   on P CPUs", where neither limit is told;
// - "the one-worker base is noisy (the 95% within-scan interval of its
//   median wall is S% of it wide), which moves every figure together";
// - the law: "the fitted law peaks at W workers", "the fitted law finds no
//   peak within the workers tried", "no scaling law fitted (N worker counts
//   up to P CPUs; 4 needed)";
// - "provisional: REASON".
[[nodiscard]] std::string scaling_verdict(const scaling_facts& facts);

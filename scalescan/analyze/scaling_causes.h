#pragma once

// Why a mode's scaling stops, in words: at the worker counts where it
// stops, the likely causes, each named only when a figure the runs measured
// crosses its threshold below, and written with that figure beside it.
// Where no figure crosses one, the sentence says that no measured cause
// explains the loss.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Thresholds of the causes.
// Other load: the median foreign_load of a point's runs at least this (the
// default --max-foreign-load, above which a run is marked disturbed).
inline constexpr double foreign_load_cause = 0.1;
// Migrations: at least this many CPU migrations per second per worker, and
// at least migrations_cause_ratio times the one-worker point's figure.
inline constexpr double migrations_cause_per_worker_s = 10;
inline constexpr double migrations_cause_ratio = 2;
// Shared caches or memory: IPC at most ipc_cause_ratio of the one-worker
// point's, or cache misses per instruction at least misses_cause_ratio
// times its figure.
inline constexpr double ipc_cause_ratio = 0.9;
inline constexpr double misses_cause_ratio = 1.5;
// The clock: effective GHz at most clock_cause_ratio of the one-worker
// point's.
inline constexpr double clock_cause_ratio = 0.95;
// Each busy CPU slower than at one worker: cpu_speed at most this.
inline constexpr double cpu_speed_cause = 0.95;
// The CPUs given less of the plan's CPU time: cpu_share at most this.
inline constexpr double cpu_share_cause = 0.9;
// The program's own limit: the CPUs its runs kept busy below this share of
// the CPUs they could have had.
inline constexpr double program_busy_cause = 0.8;

// The medians of one point's good runs of what the causes are judged on;
// empty where the runs did not measure it.
struct cause_figures {
  std::optional<double> involuntary_per_worker;  // involuntary context switches / workers
  std::optional<double> migrations_per_worker_s;  // cpu_migrations / wall_s / workers
  std::optional<double> foreign_load;
  std::optional<double> ipc;
  std::optional<double> misses_per_instruction;  // cache_misses / instructions
  std::optional<double> effective_ghz;
};

// One grid point of a mode as the causes see it.
struct cause_point {
  std::int64_t workers = 0;
  bool stopped = false;  // a point where the scaling stops (see explain_scaling)
  std::optional<double> machine_efficiency;
  std::optional<double> cpu_speed;  // point_scaling::cpu_speed
  std::optional<double> cpu_share;  // point_scaling::cpu_share
  cause_figures figures;
  // Where the program's own limit is judged (a command's runs): the median
  // CPUs the runs kept busy (CPU time over wall time), the upper end of that
  // median's interval (else the most any run kept busy), min(W, P) and P.
  // The program is not judged where busy_cpus is empty.
  std::optional<double> busy_cpus;
  std::optional<double> busy_cpus_high;
  double could_use = 0;
  double usable_cpus = 0;
};

// One cause named, with the point where its figure is strongest.
struct scaling_cause {
  // "program", "oversubscribed", "foreign_load", "migrations", "caches",
  // "clock", "cpu_speed", "cpu_share"
  std::string name;
  std::int64_t workers = 0;
  std::string text;  // "other load during the runs (foreign load 0.35 at 16 workers)"
};

// Why one mode stops scaling.
struct scaling_stop {
  std::vector<scaling_cause> causes;  // in the order of the names above
  // "threads: why scaling stops: ...", "threads: no measured cause explains
  // the loss ..."; empty where no point stopped.
  std::string sentence;
};

// The causes over `points` (ascending workers; the one-worker point, when
// there, is the baseline every ratio is taken against), usable_cpus the
// CPUs the runs could use, `mode` as a reader names it ("threads"). Each
// cause is looked for among the stopped points only:
// - "program", first: the program itself kept fewer CPUs busy than it was
//   given work for, where busy_cpus is judged: the point's busy_cpus_high
//   below program_busy_cause x the CPUs it could have had, min(W, P x (1 -
//   foreign load)) (min(W, P) where foreign load was not measured: CPUs that
//   other load kept busy are the machine's limit, not the program's), at the
//   point of the lowest busy share of those: "7 workers kept 4.6 CPUs busy:
//   the program gave work to only about 5" (the busy CPUs to one decimal,
//   the count those shown round to, halves up: 3.47 shown as 3.5 is about
//   4; "... kept 0.3 CPUs busy: the program gave work to less than one"
//   below half a CPU);
// - "oversubscribed": more workers than usable CPUs, at the largest such
//   point: "more workers than usable CPUs (30 workers on 15 CPUs; 41
//   involuntary context switches per worker, 0.8 at 1 worker)", the
//   switches left out where not measured;
// - "foreign_load": foreign_load_cause or more, at the point of the most:
//   "other load during the runs (foreign load 0.35 at 16 workers)";
// - "migrations": migrations_cause_per_worker_s and migrations_cause_ratio
//   times the baseline (or no baseline figure), at the point of the most:
//   "workers moved between CPUs (52 migrations per second per worker at 16
//   workers, 1.2 at 1 worker)";
// - "caches": IPC or cache misses per instruction past their ratios against
//   the baseline, at the point furthest from it: "shared caches or memory
//   (IPC 1.21 at 16 workers, 1.62 at 1 worker; cache misses per instruction
//   3.1 times those at 1 worker)";
// - "clock": effective GHz past clock_cause_ratio of the baseline, at the
//   slowest point: "the clock slowing under load (2.9 GHz at 16 workers,
//   3.4 GHz at 1 worker)";
// - "cpu_speed": cpu_speed at most cpu_speed_cause, at the slowest point:
//   "each busy CPU ran 7% slower (cpu speed 0.93 at 16 workers)";
// - "cpu_share": cpu_share at most cpu_share_cause, at the lowest point
//   among those the program's own limit does not explain (there the share
//   is the program's idle time): "the CPUs were given 85% of the plan's time
//   (cpu share 0.85 at 16 workers)".
// The sentence joins the texts: "threads: why scaling stops: A; B." The
// stopped points that no cause's figure crosses at follow as "no measured
// cause explains the loss at 15 and 30 workers (efficiency 62% at 30
// workers)", then, where no point has hardware figures, "; caches and the
// clock were not measured (no hardware counters)"; where no point measured
// any of the figures (runs of an earlier scalescan) it reads "no cause was
// measured (the runs record no context switches, migrations, foreign load,
// CPU time or counters), so nothing explains the loss at ..."; without any cause that
// is the whole sentence after "threads: ". The efficiency named is the
// lowest of those points; the bracket is left out where none has one. `bend_only` says that
// the points stopped only because the fitted law peaks before them, while
// efficiency held: the sentence then reads "threads: why the fitted law
// bends: A." or "threads: no measured cause explains the bend of the
// fitted law at 30 workers (...)".
// The CPUs a point's runs could have had, as the program's own limit judges
// them: min(W, P x (1 - foreign load)), min(W, P) where foreign load is not
// measured.
[[nodiscard]] double available_cpus(const cause_point& p);

// The sentence of the program's own limit at a point:
// "7 workers kept 4.6 CPUs busy: the program gave work to only about 5".
[[nodiscard]] std::string program_limit_text(std::int64_t workers, double busy_cpus);

[[nodiscard]] scaling_stop explain_scaling(std::string_view mode,
                                           const std::vector<cause_point>& points,
                                           double usable_cpus, bool bend_only = false);

#pragma once

// What a scan measures around each run besides the program's own figures:
// the run's rusage and the kernel's counters of it (run_counters), and the
// CPU time that others took on the run's CPUs meanwhile (proc_stat), with
// the judgement of a disturbed run and the runs.csv fields they fill.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "record/cpu_time_source.h"
#include "record/proc_stat.h"
#include "record/run_row.h"
#include "run/run_counters.h"
#include "run/spawn_run.h"

// The default of --max-foreign-load: a run whose CPUs others kept busy a
// tenth of the time is disturbed.
inline constexpr double default_max_foreign_load = 0.1;

// Set up once per scan and kept for all its runs.
struct run_probe_setup {
  counter_availability availability;  // probed when the scan starts
  counter_request request;            // the sets each run opens: the available ones
  counter_standby standby;            // held open for the whole scan (see run_counters.h)
  cpu_time_source source;             // of the run's own CPU time
  long ticks_per_s = 100;             // of /proc/stat
  double max_foreign_load = default_max_foreign_load;
};

// Probes which counter sets this process may open, opens the standby and
// chooses the CPU time source (choose_cpu_time_source of this process).
// Never fails: what is missing is in availability and source.
[[nodiscard]] run_probe_setup open_run_probes(double max_foreign_load);

// "" when both counter sets are available; else the one line a scan says
// about it, naming the sets, the system's reason and the columns that stay
// empty, as "hardware counters are not available here (perf_event_open: No
// such file or directory; perf_event_paranoid is 2): cycles, instructions,
// cache_references, cache_misses, branch_misses, ipc and effective_ghz stay
// empty".
[[nodiscard]] std::string counters_note(const counter_availability& a);

// The setup as machine.json records it: "counters" (each set's
// availability, its reason and whether it counts user space only, and
// perf_event_paranoid) and "foreign_load" (the CPU time source and why,
// the threshold and the clock ticks).
[[nodiscard]] nlohmann::json counters_json(const run_probe_setup& s);
[[nodiscard]] nlohmann::json foreign_load_json(const run_probe_setup& s);

// The measurements of one run, taken on the thread that spawns it: start()
// just before the spawn, end() just after the run was collected.
struct run_probe {
  const run_probe_setup* setup = nullptr;
  proc_stat_sample before, after;
  std::optional<std::uint64_t> usage_before_usec, usage_after_usec;  // cgroup source only
  double before_s = 0, after_s = 0;  // monotonic times of the two samples
  std::optional<run_counters> counters;  // open between start() and end()
  run_counter_values values;             // read by end()

  // Samples /proc/stat (and the cgroup's usage), then opens the counters.
  void start();
  // Reads the counters and closes them, then samples again.
  void end();
};

// What one run measured, as its row shows it.
struct run_measures {
  std::optional<rusage_counts> usage;
  run_counter_values counters;
  std::string cpus;  // the CPUs the run was allowed, as read back from the run itself
  std::optional<foreign_time> foreign;
  double interval_s = 0;          // between the two /proc/stat samples
  std::optional<bool> disturbed;  // nothing when it cannot be told
};

// The measures of a run from its probe and outcome. The foreign time is
// taken over the CPUs the run reported it was allowed (o.cpus_allowed) and
// the samples' interval, less the run's own CPU time: the cgroup usage's
// increase for the cgroup source, else the rusage's user + system time; it
// is nothing when the CPUs were not read back or a sample failed.
[[nodiscard]] run_measures measures_of(const run_probe& probe, const spawn_outcome& o);

// Whether a run was disturbed: its foreign_load above max by more than the
// figure's precision, two clock ticks per CPU over the interval (2 /
// (ticks_per_s x interval_s)), is true; below max by more than that, false;
// closer (a run too short to tell, under 0.2 s at 100 ticks per second
// with max 0.1), nothing.
[[nodiscard]] std::optional<bool> judge_disturbed(double foreign_load, double interval_s,
                                                  double max_foreign_load, long ticks_per_s);

// Fills the measure columns of a row (record/run_row.h: measure_columns);
// unknown figures stay blank.
void add_measure_fields(run_fields& f, const run_measures& m);

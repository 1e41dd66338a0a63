#pragma once

// What the cgroup counters say while one run runs: the highest pids.current
// seen, and the refusal and OOM-kill counts from before it.

#include <cstdint>
#include <optional>
#include <string>

#include "record/machine.h"

// Reads pids.current of the cgroup whose pids.max binds this process, and
// keeps the highest value seen.
struct pids_watch {
  std::string current_file;  // empty: no pids limit, nothing to watch
  std::optional<std::int64_t> peak;
  std::optional<std::int64_t> refusals_before;   // pids.events "max" before the run
  std::optional<std::int64_t> oom_kills_before;  // the memory cgroup's oom_kill before the run
  // Reads pids.current once and keeps it when it is the highest yet.
  void sample();
};

// Refreshes m's pids and memory limits and load average from the system,
// and starts a watch of the pids limit found, with the counters as they are
// before the run.
[[nodiscard]] pids_watch start_pids_watch(machine_record& m);

#pragma once

// The judgement of limits: which limit a run that needs so many threads or
// processes meets, and whether the machine is too busy for steady figures.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/machine.h"
#include "run/pids_watch.h"

// A limit that a run needing `tasks` more tasks (threads or processes) would
// meet, named the way a user reads it ("pids.max of this cgroup is 512, 510
// in use"); empty when none is near. `observed_peak` is the highest
// pids.current seen while the run ran, `refused` whether pids.events counted
// a refusal during it.
struct limit_check {
  std::int64_t tasks_needed = 0;
  std::optional<std::int64_t> observed_pids_peak;
  bool pids_refused = false;
  std::int64_t oom_kills = 0;  // processes the memory cgroup's OOM killer ended during the run
  std::int64_t user_tasks_before = 0;
  std::uint64_t thread_stack_bytes = 8u << 20;  // reserve of one thread
  std::int64_t threads_in_one_process = 0;      // threads the run puts in one process
};
[[nodiscard]] std::string name_reached_limit(const machine_record& m, const limit_check& c);

// Whether the machine is busy: 1-minute load above a quarter of the usable CPUs.
[[nodiscard]] bool machine_busy(const machine_record& m);

// Whether `cpus` CPUs are busy: other processes kept more than a quarter of
// them busy (busy_cpus, CPUs' worth, as sample_busy_cpus measures it).
[[nodiscard]] bool cpus_busy(double busy_cpus, std::size_t cpus);

// The limit a run that needed `tasks` threads or processes at once, `in_one`
// of them threads of one process, met: name_reached_limit of m with what
// `watch` saw during the run and what the counters (pids refusals, OOM
// kills, this user's tasks) say now. Empty when none; a watch that never
// started (default) checks the limits before any run.
[[nodiscard]] std::string limit_text(const machine_record& m, const pids_watch& watch,
                                     std::int64_t tasks, std::int64_t in_one);

// The deepest depth, from 0 up to max_depth, whose complete tree of
// `branch` threads and the program's main thread, all in one process, meets
// no limit of m (name_reached_limit before any run, with `user_tasks` of
// this user's tasks in use): the deepest tree the recorded limits allow. -1
// when even depth 0 meets one; nothing when none is met up to max_depth.
[[nodiscard]] std::optional<std::int64_t> deepest_tree_within(const machine_record& m,
                                                              std::int64_t branch,
                                                              std::int64_t user_tasks,
                                                              std::int64_t max_depth);

// The share of a limit's free room the default treefan trees may take: a
// scan on a shared machine leaves the other half to everyone else.
inline constexpr double default_tree_room_share = 0.5;

// The deepest tree within a share of the limits' free room, and the limit
// that set it.
struct tree_within_room {
  std::int64_t depth = -1;  // -1: not even depth 0
  // The limit whose room ends the trees, as in "RLIMIT_NPROC (4096, 300 in
  // use; half of the 3796 free is 1898 threads)".
  std::string limit;
};

// The deepest depth, from 0 up to max_depth, whose complete tree of `branch`
// threads and the program's main thread takes at most `share` of the free
// room of every limit of m that bounds threads (pids.max of the cgroup, with
// its current count; RLIMIT_NPROC, unless root, with `user_tasks` of this
// user's tasks in use; RLIMIT_AS over the threads' stack reserve;
// threads-max and pid_max, with the machine's tasks), and the limit whose
// room is the least; nothing when none bounds the tree up to max_depth.
[[nodiscard]] std::optional<tree_within_room> deepest_tree_within_room(const machine_record& m,
                                                                       std::int64_t branch,
                                                                       std::int64_t user_tasks,
                                                                       std::int64_t max_depth,
                                                                       double share);

// The status of a judged run in runs.csv: "ok" for a good run, "limit" for
// a failed one that met a named limit (`limit` not empty), else "failed".
[[nodiscard]] std::string_view run_status(bool good, std::string_view limit);

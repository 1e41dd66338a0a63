#pragma once

// Starting one run of a measured program: posix_spawn in a process group of
// its own, with a given environment, standard input from /dev/null and
// standard output and error into files, confined to a set of CPUs when
// asked; waiting for it with wait4 (its rusage kept), and stopping its whole
// group on a timeout or when the scan is interrupted.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_counters.h"

struct spawn_request {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // the whole environment, NAME=VALUE
  std::string cwd;                // working directory of the run
  std::string stdout_path;        // created or truncated
  std::string stderr_path;
  double timeout_s = 600;
  // The CPUs the run may use, inherited by its threads and children; empty:
  // those of the caller. posix_spawn has no affinity attribute, and setting
  // the child's affinity after the spawn would race with its exec, so the
  // calling thread's own affinity is set to these CPUs just before the spawn
  // and put back just after: the child inherits it when it is created,
  // before it runs a single instruction of the program.
  std::vector<int> cpus;
};

struct spawn_outcome {
  bool started = false;
  int spawn_error = 0;      // errno of a failed start
  bool exited = false;      // exit_status is valid
  int exit_status = -1;
  int term_signal = 0;      // signal that ended it, when it did not exit
  bool timed_out = false;   // stopped by the timeout
  bool interrupted = false; // stopped because should_stop() said so
  double wall_s = 0;        // from before_start to after_end (see spawn_and_wait), monotonic
  // wait4's rusage of the run's top process, with the descendants it waited
  // for; nothing when it never started or could not be collected.
  std::optional<rusage_counts> usage;
  // Cpus_allowed_list of /proc/PID/status of the run's top process, read
  // once just after the spawn returned (the program is running then, or has
  // ended but is not collected yet); "" when it could not be read.
  std::string cpus_allowed;
};

// Starts the run and waits for it. `before_start` (when set) is called on
// the calling thread just before the spawn, and `after_end` just after the
// run's top process was collected; wall_s spans both, so what they do counts
// in the harness's time of the run. While it runs, `poll_tick` (when set) is
// called about every 20 ms, and `should_stop` (when set) is asked whether to
// stop it; a stopped run's group gets SIGTERM, then SIGKILL after a grace
// period. After the program ends, any process left in its group is killed.
// Signals are delivered to the caller normally (a handler that only sets a
// flag makes the wait return promptly). A request for CPUs that the kernel
// refuses (EINVAL: none of them online) fails the start with that error.
[[nodiscard]] spawn_outcome spawn_and_wait(const spawn_request& request,
                                           const std::function<bool()>& should_stop,
                                           const std::function<void()>& poll_tick,
                                           const std::function<void()>& before_start = {},
                                           const std::function<void()>& after_end = {});

// The Cpus_allowed_list value of /proc/PID/status text ("0-3,8"), without
// its surrounding blanks; "" when the text has no such line.
[[nodiscard]] std::string cpus_allowed_of_status(std::string_view status_text);

// The current environment without the named variables, plus NAME=VALUE pairs.
[[nodiscard]] std::vector<std::string> environment_with(
    const std::vector<std::string>& remove,
    const std::vector<std::pair<std::string, std::string>>& set);

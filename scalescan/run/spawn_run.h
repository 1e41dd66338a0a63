#pragma once

// Starting one run of a measured program: fork and exec in a process group
// of its own, with a given environment, standard input from /dev/null and
// standard output and error into files, confined to a set of CPUs when
// asked, and killed by the kernel when scalescan dies (the parent-death
// signal), so that it never outlives the scan; waiting for it with wait4
// (its rusage kept), and stopping its whole group on a timeout or when the
// scan is interrupted.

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
  // those of the caller. The calling thread's own affinity is set to these
  // CPUs just before the fork and put back just after: the child inherits
  // it when it is created, before it runs a single instruction of the
  // program.
  std::vector<int> cpus;
  // Called (when set) on the calling thread with the child's pid, which is
  // also its process group, once the child exists and before it runs the
  // program: the program starts only when this returns, so that whatever
  // it records of the run names it before it can do anything.
  std::function<void(pid_t)> on_made;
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
  // just after the spawn returned and again once it has ended, before it is
  // collected, so that a wrapper that execs the program under a narrower
  // affinity (taskset) gives the program's own; "" when it could not be
  // read.
  std::string cpus_allowed;
};

// Starts the run and waits for it. The child leads a process group of its
// own and asks for SIGKILL when the thread that made it ends (the kernel's
// parent-death signal, PR_SET_PDEATHSIG), checking after the request that
// its parent is still the caller (a parent that died before it could ask
// is not noticed otherwise): a scan killed with SIGKILL takes its run's top
// process with it. Only async-signal-safe calls run between the fork and
// the exec; a failed exec is reported back through a pipe closed on exec. `before_start` (when set) is called on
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

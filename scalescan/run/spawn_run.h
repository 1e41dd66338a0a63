#pragma once

// Starting one run of a measured program: posix_spawn in a process group of
// its own, with a given environment, standard input from /dev/null and
// standard output and error into files; waiting for it, and stopping its
// whole group on a timeout or when the scan is interrupted.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct spawn_request {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // the whole environment, NAME=VALUE
  std::string cwd;                // working directory of the run
  std::string stdout_path;        // created or truncated
  std::string stderr_path;
  double timeout_s = 600;
};

struct spawn_outcome {
  bool started = false;
  int spawn_error = 0;      // errno of a failed start
  bool exited = false;      // exit_status is valid
  int exit_status = -1;
  int term_signal = 0;      // signal that ended it, when it did not exit
  bool timed_out = false;   // stopped by the timeout
  bool interrupted = false; // stopped because should_stop() said so
  double wall_s = 0;        // from the start to its collection, monotonic
};

// Starts the run and waits for it. While it runs, `poll_tick` (when set) is
// called about every 20 ms, and `should_stop` (when set) is asked whether to
// stop it; a stopped run's group gets SIGTERM, then SIGKILL after a grace
// period. After the program ends, any process left in its group is killed.
// Signals are delivered to the caller normally (a handler that only sets a
// flag makes the wait return promptly).
[[nodiscard]] spawn_outcome spawn_and_wait(const spawn_request& request,
                                           const std::function<bool()>& should_stop,
                                           const std::function<void()>& poll_tick);

// The current environment without the named variables, plus NAME=VALUE pairs.
[[nodiscard]] std::vector<std::string> environment_with(
    const std::vector<std::string>& remove,
    const std::vector<std::pair<std::string, std::string>>& set);

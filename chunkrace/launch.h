#pragma once

// The one launch-and-collect loop of the worker phase, over a launcher that
// says how a worker is started and awaited.

#include <cstdint>

#include "records.h"

// How the workers of one mode are started and awaited.
struct worker_launcher {
  // Starts the worker, whose record is planned and whose start_s is
  // stamped. Returns true when it runs; false, after reporting why on
  // standard error, when it could not be started.
  [[nodiscard]] virtual bool start(worker_state& worker) = 0;
  // Called once after the last start and before the first wait.
  virtual void all_started() {}
  // Waits until a started worker has ended; returns its exit code.
  [[nodiscard]] virtual int wait(worker_state& worker) = 0;

 protected:
  ~worker_launcher() = default;
};

// The words of a mode's worker lines.
struct launch_words {
  const char* kind;       // "thread" or "process", as in "Worker start (thread id=..."
  bool log_unstarted;     // whether a worker never started gets a "Worker complete" line
};

// Plans, logs, stamps and starts every worker in index order without waiting
// between starts, then waits for the started ones in index order, stamping
// end_s for every worker and recording its exit code (1 for a worker that
// could not be started).
void launch_and_collect(worker_launcher& launcher, const launch_words& words,
                        const run_settings& settings, worker_state* workers, std::int64_t count);

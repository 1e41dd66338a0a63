#pragma once

// The one launch-and-collect loop of the worker phase, over a launcher that
// says how a worker is started and awaited.

#include <concepts>
#include <cstdint>

#include "clock.h"
#include "event_log.h"
#include "records.h"
#include "workers.h"

// How the workers of one mode are started and awaited:
// - start(worker): starts the worker, whose record is planned and whose
//   start_s is stamped. True when it runs; false, after reporting why on
//   standard error, when it could not be started.
// - all_started(): called once after the last start, before the first wait.
// - wait(worker): waits until a started worker has ended; its exit code.
// A plain type, not a class hierarchy: the program stays free of run-time
// type information and of the C++ runtime library.
template <typename L>
concept worker_launcher = requires(L& launcher, worker_state& worker) {
  { launcher.start(worker) } -> std::same_as<bool>;
  { launcher.all_started() } -> std::same_as<void>;
  { launcher.wait(worker) } -> std::same_as<int>;
};

// The words of a mode's worker lines.
struct launch_words {
  const char* kind;    // "thread" or "process", as in "Worker start (thread id=..."
  bool log_unstarted;  // whether a worker never started gets a "Worker complete" line
};

// Plans, logs, stamps and starts every worker in index order without waiting
// between starts, then waits for the started ones in index order, stamping
// end_s for every worker and recording its exit code (1 for a worker that
// could not be started).
template <worker_launcher L>
void launch_and_collect(L& launcher, const launch_words& words, const run_settings& settings,
                        worker_state* workers, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    worker_state& w = workers[i];
    plan_worker(&w, i, settings);
    log_event("Worker start (%s id=%ld chunk_start=%ld chunk_size=%ld)", words.kind,
              static_cast<long>(i), static_cast<long>(w.chunk_start),
              static_cast<long>(w.chunk_size));
    w.start_s = now_wall();
    w.started = launcher.start(w);
    if (!w.started) w.exit_code = 1;
  }
  launcher.all_started();
  for (std::int64_t i = 0; i < count; ++i) {
    worker_state& w = workers[i];
    if (w.started) w.exit_code = launcher.wait(w);
    w.end_s = now_wall();
    if (w.started || words.log_unstarted) {
      log_event("Worker complete (%s id=%ld duration_s=%.6f exit_code=%d)", words.kind,
                static_cast<long>(i), w.end_s - w.start_s, w.exit_code);
    }
  }
}

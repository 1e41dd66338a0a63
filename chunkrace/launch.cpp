// The launch-and-collect loop.

#include "launch.h"

#include "clock.h"
#include "event_log.h"
#include "workers.h"

void launch_and_collect(worker_launcher& launcher, const launch_words& words,
                        const run_settings& settings, worker_state* workers, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    worker_state& w = workers[i];
    plan_worker(&w, i, settings);
    log_event("Worker start (%s id=%ld chunk_start=%ld chunk_size=%ld)", words.kind,
              static_cast<long>(i), static_cast<long>(w.chunk_start),
              static_cast<long>(w.chunk_size));
    // Taken before the start call, so the duration includes the cost of launching.
    w.start_s = now_wall();
    w.started = launcher.start(w);
    // A failed start does not end the loop; this code stands, because the second pass waits only
    // for started workers.
    if (!w.started) w.exit_code = 1;
  }
  // Runs once between the last start attempt and the first wait, even if starts failed.
  launcher.all_started();
  for (std::int64_t i = 0; i < count; ++i) {
    worker_state& w = workers[i];
    if (w.started) w.exit_code = launcher.wait(w);
    // Stamped in index order after wait returns, so a worker that finishes before an earlier one
    // can show a longer duration.
    w.end_s = now_wall();
    if (w.started || words.log_unstarted) {
      log_event("Worker complete (%s id=%ld duration_s=%.6f exit_code=%d)", words.kind,
                static_cast<long>(i), w.end_s - w.start_s, w.exit_code);
    }
  }
}

#pragma once

// The two runners of the worker phase: one thread per worker, or one forked
// child per worker. Both go through launch_and_collect (launch.h), write
// workers.csv and log their closing line.

#include <cstdint>

#include "records.h"

// Writes worker index's chunk into its digit file in tmp_dir. Returns 0, or
// -1 when the file cannot be named, opened, fully written or closed.
[[nodiscard]] int write_digit_file(const char* tmp_dir, std::int64_t index,
                                   std::int64_t chunk_start, std::int64_t chunk_size);

// Runs every worker of the table as a thread. Returns the run status: 0 once
// it has gone through all workers, whatever became of each; 1 when it cannot
// begin because its thread table cannot be allocated ("calloc threads" on
// standard error; nothing logged, no workers.csv).
[[nodiscard]] int run_threaded_benchmark(const run_settings& settings, const run_paths& paths,
                                         worker_state* workers, std::int64_t count);

// Runs every worker of the table as a forked child, listing each child in
// the pid file as soon as it exists. Children close lock_fd (the output
// directory's lock) at once. Returns the run status: 0 once it has gone
// through all workers; 1 when the pid file cannot be opened ("fopen
// pid_file"; no workers, no workers.csv).
[[nodiscard]] int run_process_benchmark(const run_settings& settings, const run_paths& paths,
                                        worker_state* workers, std::int64_t count, int lock_fd);

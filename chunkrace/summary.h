#pragma once

// The run summary's steps: measuring the run, joining the digit files,
// removing the scratch files, the results file and the closing line.

#include <cstddef>
#include <cstdint>

#include "records.h"

// The figures the run is measured from, read when the worker phase begins.
[[nodiscard]] phase_start read_phase_start();

// CPU seconds and wall time since start, the driver's memory figures, and
// the memory snapshot: the driver's own figures plus, in process mode, the
// memory file of every worker that had a child and left one with three
// numbers. final_output_bytes stays 0.
[[nodiscard]] run_metrics measure_run(const run_settings& settings, const run_paths& paths,
                                      const worker_state* workers, std::int64_t count,
                                      const phase_start& start);

// Joins the digit files into final_output in index order, between the
// "Aggregation start" and "Aggregation complete" lines. Returns 0, or 1 when
// final_output cannot be opened ("fopen final output") or fully written and
// closed, or a successful worker's file cannot be opened or read ("write
// final output").
[[nodiscard]] int join_digit_files(const run_paths& paths, const worker_state* workers,
                                   std::int64_t count);

// Removes the scratch directory and the pid file. Returns the size of
// final_output in bytes, 0 when it cannot be read.
[[nodiscard]] std::size_t remove_scratch(const run_paths& paths);

// Replaces every comma, double quote, carriage return and newline of a host
// name by '_', so that it stays one CSV field; an empty name becomes
// "unknown". host must hold at least 8 bytes.
void clean_host_name(char* host);

// Writes results.csv: the header and the row, with status as its exit_code.
// Returns 0, or -1 after reporting "fopen results_csv" or "write
// results_csv"; the run status does not depend on it.
[[nodiscard]] int write_results_file(const run_settings& settings, const run_paths& paths,
                                     std::int64_t count, const run_metrics& metrics, int status);

// The run's last event line, "Benchmark end (...)".
void log_closing_line(const run_settings& settings, const run_metrics& metrics);

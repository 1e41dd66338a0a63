#pragma once

// The run driver of chunkrace: the command line and environment settings,
// the output directory's paths, and the run as its named steps.

#include <cstdint>

#include "records.h"

// Runs one whole benchmark run; returns the process exit status, 0 or 1.
[[nodiscard]] int chunkrace_main(int argc, char** argv);

// Reads argv into settings->mode, settings->kind and settings->out_dir.
// Returns 0, or -1 for a usage error (nothing is printed here).
[[nodiscard]] int parse_command_line(int argc, char** argv, run_settings* settings);

// The variable's value as a positive base-10 number, saturating at the
// largest 64-bit value; the fallback when it is unset, empty, has no digits
// or is not positive.
[[nodiscard]] std::int64_t read_env_long(const char* name, std::int64_t fallback);

// Whether out_dir and every path the run derives from it with worker_count
// workers fit in path_capacity - 1 bytes; the memory files count only when
// memory_files is set (process mode). Returns 0, or -1 with errno set to
// ENOENT (empty) or ENAMETOOLONG.
[[nodiscard]] int check_out_dir(const char* out_dir, std::int64_t worker_count, bool memory_files);

// Fills run_id from the wall clock and derives the five paths from out_dir.
// Returns 0, or -1 (errno ENAMETOOLONG) when a path would not fit.
[[nodiscard]] int build_run_paths(const char* out_dir, run_paths* paths);

// Makes standard input, output and error refer to something: each one that
// is closed is opened on /dev/null, so that no file opened later can take
// its number. Returns 0, or -1 when /dev/null cannot be opened.
[[nodiscard]] int make_std_fds_safe();

// Sets the signal dispositions the run relies on, whatever it inherited:
// SIGPIPE and SIGXFSZ ignored (the writes then fail and are checked),
// SIGCHLD at its default (so that worker processes can be waited for).
void reset_signal_dispositions();

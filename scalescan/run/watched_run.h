#pragma once

// One run of a measured program as the scan starts, watches and records it,
// whatever the program: its directory, its start and end, and the fields of
// its row that every program's rows have.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "record/run_row.h"
#include "run/pids_watch.h"
#include "run/run_context.h"
#include "run/run_probe.h"
#include "run/spawn_run.h"
#include "run/verdict.h"

// Creates run_dir when missing, and removes the files an earlier run of the
// same name left there (results.csv, workers.csv, pi_digits.txt, stdout.txt,
// stderr.txt, command.txt), so that none of them is written or read as it
// was left (a FIFO there would block the writer of command.txt).
void prepare_run_dir(const std::filesystem::path& run_dir);

// Why a run failed as its process ended: could not start, timeout, killed
// by a signal, a non-zero exit status; "" when it exited with 0.
[[nodiscard]] std::string spawn_reason(const spawn_outcome& o);

// Bytes of a run's standard error that its message keeps.
inline constexpr std::size_t message_bytes = 200;

// The first line of text as a message cell of runs.csv: cut after at most
// message_bytes bytes between whole characters ("..." added), control
// characters (C0, DEL, C1) as spaces, and bytes that are not UTF-8 escaped
// (escape_invalid_utf8), so that the cell is one line of printable text.
[[nodiscard]] std::string first_line(const std::string& text);

// A run of the program under test as it went: how it ended, when it started,
// what the pids watch saw meanwhile and what the run probes measured.
struct watched_run {
  spawn_outcome outcome;
  std::string started_at;
  pids_watch watch;
  run_measures measures;
};

// Runs req (argv and env already set) in run_dir with its output in
// stdout.txt (unless req names another file) and stderr.txt there and the scan's timeout, on the CPUs the
// scan gives a run of `workers` workers (cpus_for_run), sampling the pids of
// the cgroup while it runs (ctx.machine's limits are refreshed first) and
// measuring it with ctx's run probes, opened just before the spawn and read
// just after the collection on this thread; a stop signal to the scan
// interrupts it.
[[nodiscard]] watched_run run_watched(run_context& ctx, spawn_request req,
                                      const std::filesystem::path& run_dir, std::int64_t workers);

// The run record as far as the process goes: its wall time, and whether a
// stop signal interrupted it; not yet judged.
[[nodiscard]] run_record started_record(const watched_run& w);

// The first run_stderr_head bytes of run_dir/stderr.txt (read_run_file);
// "" when it is missing, and v's fault too when it is there but refused
// ("stderr.txt is not a regular file") or unreadable.
[[nodiscard]] std::string stderr_head(const std::filesystem::path& run_dir, run_verdict& v);

// The fields every row of runs.csv has, whatever the program: the scan, the
// repeat, how the run ended and its message (the first line of its standard
// error, stderr_head, or what stopped it), and the measures of the
// run; v gets stderr_head's fault.
void add_run_fields(run_fields& f, const run_context& ctx, int repeat, std::size_t seq,
                    const std::filesystem::path& run_dir, const watched_run& w, run_verdict& v);

#pragma once

// One chunkrace run of a scan: started with the point's environment, then
// judged from the files it wrote (results.csv, workers.csv, pi_digits.txt).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/csv.h"
#include "plan/grid.h"
#include "record/run_row.h"
#include "run/run_context.h"
#include "run/verdict.h"

// The figures of results.csv that the derived columns of the row need.
struct results_figures {
  std::optional<double> wall_s;
  std::optional<double> pss_kb;                // agg_pss_kb
  std::optional<std::int64_t> output_bytes;    // final_output_bytes
};

// Reads run_dir/results.csv (read_run_file: a FIFO, a link or a file of more
// than run_file_limit is refused), which must hold one row: its columns go
// into f (host only when not blank, keeping the scan's), except mode,
// worker_count, pi_digits and chunk_size, which are point p's. v gets a
// fault for a missing, unreadable or refused file, a missing column, a
// value of the point's columns other than p's ("reported mode process, ran
// as thread", "reported worker_count 3, ran with 2") or an exit_code other
// than 0, the first of them in that order.
[[nodiscard]] results_figures read_results_csv(const std::filesystem::path& run_dir,
                                               const grid_point& p, run_fields& f,
                                               run_verdict& v);

// The slowest and fastest worker of a run: cells of work per second of the
// workers that exited with 0 and had work.
struct worker_rates {
  std::optional<double> min, max;
};

// The rates of the workers in a parsed workers.csv of a run of `workers`
// workers. v gets a fault for a missing column, a row count other than
// `workers`, or workers that exited other than with 0 (the first named).
[[nodiscard]] worker_rates worker_rates_of(const csv_table& t, std::int64_t workers,
                                           run_verdict& v);

// Reads run_dir/workers.csv (read_run_file, at most
// run_file_limit_for_workers) and returns its rates (worker_rates_of); v
// gets a fault when the file is missing, refused or unreadable.
[[nodiscard]] worker_rates read_workers_csv(const std::filesystem::path& run_dir,
                                            std::int64_t workers, run_verdict& v);

// Runs chunkrace for point p in run_dir (its command line in command.txt
// there) and judges it: the row of runs.csv with status, reason and, for a
// failure other than a timeout or differing digits, the limit it met. A
// warm-up run is not judged and leaves no digits; an interrupted run is only
// marked so. The first good digest of its plan is kept in ctx.digests.
[[nodiscard]] run_record run_chunkrace(run_context& ctx, const grid_point& p, int repeat,
                                       std::size_t seq, const std::filesystem::path& run_dir,
                                       bool warmup);

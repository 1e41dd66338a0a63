#pragma once

// The names of every file a run makes, in one place: the early length check
// and the path builders both read them, so a name changed here changes both.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records.h"

inline constexpr std::string_view tmp_dir_name = "worker_tmp";
inline constexpr std::string_view final_output_name = "pi_digits.txt";
inline constexpr std::string_view workers_csv_name = "workers.csv";
inline constexpr std::string_view results_csv_name = "results.csv";
inline constexpr std::string_view pid_file_name = "workers.pids";

// A worker's scratch files: "worker_" + index (at least six digits, zero
// padded) + suffix, inside the scratch directory.
enum class scratch_kind { digits, memory };
inline constexpr std::string_view scratch_prefix = "worker_";
inline constexpr int scratch_index_width = 6;

[[nodiscard]] constexpr std::string_view scratch_suffix(scratch_kind kind) {
  return kind == scratch_kind::digits ? ".txt" : ".stat";
}

// Decimal digits of a non-negative index as a scratch name writes it.
[[nodiscard]] constexpr std::size_t scratch_index_digits(std::int64_t index) {
  std::size_t digits = 1;
  for (std::int64_t rest = index; rest >= 10; rest /= 10) ++digits;
  return digits < scratch_index_width ? scratch_index_width : digits;
}

// Length of the longest path a run derives from an out_dir of out_dir_length
// bytes with worker_count workers: the last worker's memory file when the run
// makes memory files (process mode), its digit file otherwise, or one of the
// result files when that is longer.
[[nodiscard]] constexpr std::size_t longest_derived_path(std::size_t out_dir_length,
                                                         std::int64_t worker_count,
                                                         bool memory_files) {
  std::size_t longest = 0;
  for (std::string_view name : {tmp_dir_name, final_output_name, workers_csv_name,
                                results_csv_name, pid_file_name}) {
    if (name.size() > longest) longest = name.size();
  }
  const std::int64_t last_index = worker_count > 0 ? worker_count - 1 : 0;
  const std::string_view suffix = scratch_suffix(memory_files ? scratch_kind::memory
                                                              : scratch_kind::digits);
  const std::size_t scratch = tmp_dir_name.size() + 1 + scratch_prefix.size() +
                              scratch_index_digits(last_index) + suffix.size();
  if (scratch > longest) longest = scratch;
  return out_dir_length + 1 + longest;
}

// "<dir>/<name>" into dest. Returns 0, or -1 (errno ENAMETOOLONG, dest
// empty) when it would not fit in path_capacity - 1 bytes.
[[nodiscard]] int format_run_path(char (&dest)[path_capacity], const char* dir,
                                  std::string_view name);

// Worker index's scratch file of the given kind inside tmp_dir into dest.
// Returns 0, or -1 (errno ENAMETOOLONG, dest empty) when it would not fit.
[[nodiscard]] int format_worker_path(char (&dest)[path_capacity], const char* tmp_dir,
                                     std::int64_t index, scratch_kind kind);

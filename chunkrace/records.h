#pragma once

// The records of one chunkrace run, shared by its modules.
//
// The driver owns run_settings, run_paths, the worker table and run_metrics
// for the whole run. run_settings and run_paths are complete before the
// worker phase begins and never change afterwards, so workers read them
// without locks.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

static_assert(sizeof(long) == 8, "chunkrace assumes an LP64 platform");

inline constexpr std::size_t path_capacity = 4096;  // 4095 bytes of text + NUL
inline constexpr std::size_t max_path_text = path_capacity - 1;
inline constexpr std::size_t stamp_capacity = 64;   // timestamps and the run id
inline constexpr std::size_t name_capacity = 128;   // host and kernel names

inline constexpr const char* default_out_dir = "./pi_digits_run";
inline constexpr std::int64_t default_thread_count = 4;
inline constexpr std::int64_t default_process_count = 4;
inline constexpr std::int64_t default_pi_digits = 2000;
inline constexpr std::int64_t default_chunk_size = 500;

enum class run_mode { thread, process };

struct run_settings {
  const char* mode;     // exactly "thread" or "process"
  run_mode kind;        // the same, as a value to switch on
  const char* out_dir;  // used unchanged, not normalised
  std::int64_t thread_count;
  std::int64_t process_count;
  std::int64_t pi_digits;
  std::int64_t chunk_size;
};

struct run_paths {
  char run_id[stamp_capacity];
  char tmp_dir[path_capacity];
  char final_output[path_capacity];
  char workers_csv[path_capacity];
  char results_csv[path_capacity];
  char pid_file[path_capacity];
};

// One worker. It holds no path: its scratch files are named from its index
// (file_names.h) when they are needed.
struct worker_state {
  std::int64_t chunk_start;
  std::int64_t chunk_size;
  double start_s;  // monotonic seconds just before the launch
  double end_s;    // monotonic seconds when the worker was collected
  std::int32_t worker_id;
  std::int32_t exit_code;  // 0 success, 1 failure, or a child's exit status
  pid_t pid;               // process mode: the child, 0 when there is none
  bool started;            // a thread or child was started for it
};

// What the driver reads when the worker phase begins: the figures that the
// run's own figures are measured from.
struct phase_start {
  double wall_s;  // monotonic seconds
  double cpu_user_s;  // CPU seconds of the process and its waited-for children so far
  double cpu_sys_s;
};

// The measured figures of a run, named after the columns of results.csv.
struct run_metrics {
  double wall_s;
  double cpu_user_s;
  double cpu_sys_s;
  double cpu_total_s;
  double cpu_pct;
  std::int64_t max_rss_kb;
  std::int64_t max_vsz_kb;
  std::int64_t agg_rss_kb;
  std::int64_t agg_vsz_kb;
  std::int64_t agg_pss_kb;
  double mem_snapshot_s;
  std::size_t final_output_bytes;
};

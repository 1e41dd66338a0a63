#pragma once

// Shared records and entry points of the chunkrace benchmark.
//
// The driver owns run_settings, run_paths, the worker table and run_metrics
// for the whole run. run_settings and run_paths are complete before the
// worker phase begins and never change afterwards, so workers read them
// without locks.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

static_assert(sizeof(long) == 8, "chunkrace assumes an LP64 platform");

inline constexpr std::size_t path_capacity = 4096;  // 4095 bytes of text + NUL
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
  int out_dir_lock;  // descriptor holding the output directory's lock; a child closes it
};

struct worker_state {
  std::int32_t worker_id;
  std::int64_t chunk_start;
  std::int64_t chunk_size;
  double start_s;
  double end_s;
  std::int32_t exit_code;
  char out_path[path_capacity];
  char stat_path[path_capacity];
  pid_t pid;
};

struct run_metrics {
  double cpu_user_start_s;  // CPU seconds already used when the worker phase began
  double cpu_sys_start_s;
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
  int exit_code;
};

// ---- Driver, event log and output directory (driver.cpp) ----

// Runs one whole benchmark run; returns the process exit status, 0 or 1.
[[nodiscard]] int chunkrace_main(int argc, char** argv);

// Reads argv into settings->mode and settings->out_dir. Returns 0, or -1 for
// a usage error (nothing is printed here).
[[nodiscard]] int parse_command_line(int argc, char** argv, run_settings* settings);

// The variable's value as a positive base-10 number, saturating at the
// largest 64-bit value; the fallback when it is unset, empty, has no digits
// or is not positive.
[[nodiscard]] std::int64_t read_env_long(const char* name, std::int64_t fallback);

// Whether out_dir, its five derived paths and the scratch-file paths of
// worker indexes below worker_count all fit in path_capacity - 1 bytes; the
// memory files count only when memory_files is set (process mode).
// Returns 0, or -1 with errno set to ENOENT (empty) or ENAMETOOLONG.
[[nodiscard]] int check_out_dir(const char* out_dir, std::int64_t worker_count, bool memory_files);

// Fills run_id from the wall clock and derives the five paths from out_dir.
// Returns 0, or -1 (errno ENAMETOOLONG) when a path would not fit.
[[nodiscard]] int build_run_paths(const char* out_dir, run_paths* paths);

// The local wall-clock time as "%Y-%m-%dT%H:%M:%S%z" (empty if it cannot be
// formatted).
void format_local_stamp(char (&stamp)[stamp_capacity]);

// One event line "[timestamp] message\n" on standard output, written at once.
void log_event(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Creates path and its missing parents (mode 0755). Returns 0 when an entry
// of that name exists at the end ("/" is the root directory), -1 on failure
// with errno of the failing call; an empty or over-long path gives -1
// without a system call.
[[nodiscard]] int ensure_dir_recursive(const char* path);

// Makes standard input, output and error refer to something: each one that
// is closed is opened on /dev/null, so that no file opened later can take
// its number. Returns 0, or -1 when /dev/null cannot be opened.
[[nodiscard]] int make_std_fds_safe();

// Sets the signal dispositions the run relies on, whatever it inherited:
// SIGPIPE and SIGXFSZ ignored (the writes then fail and are checked),
// SIGCHLD at its default (so that worker processes can be waited for).
void reset_signal_dispositions();

// Takes an exclusive lock (flock, without waiting) on dir_fd, a descriptor
// of the output directory itself, so that no file is made for it. Returns 0,
// or -1 with errno EWOULDBLOCK when another run holds it, or the error of the
// call. The lock lasts while the descriptor is open in any process: a
// forked child must close its copy.
[[nodiscard]] int lock_dir(int dir_fd);

// Unlinks the entries directly inside the directory, then removes it, as far
// as it can. Never follows a symbolic link: a link at path is removed as a
// link. Reports nothing.
void remove_dir_tree(const char* path);

// Reads the next process id of a pid file: white space, an optional sign,
// then digits. Returns false at the end of the file or at the first text that
// is not such a number, or when the number does not fit an int.
[[nodiscard]] bool read_next_pid(std::FILE* in, int* value);

// Whether pid may be signalled as a leftover worker of ours: greater than 1,
// not this process, running the same executable file (device and inode of
// /proc/<pid>/exe and /proc/self/exe) and owned by the same user.
[[nodiscard]] bool is_leftover_worker(long pid);

// Stops the workers listed in an earlier run's pid file and removes the
// earlier run's scratch directory and result files. Cannot fail.
void cleanup_stale_run(const run_paths& paths);

// ---- Digit writer (digits.cpp) ----

// Writes pi's digits start .. start+count-1 (digit 0 is the 3; a negative
// start is taken as 0) to out as ASCII. Returns 0, or -1 when the cells
// cannot be allocated, the window lies beyond the writer's range, or a write
// to out failed or came up short. Neither flushes nor closes out.
[[nodiscard]] int write_pi_chunk(std::FILE* out, std::int64_t start, std::int64_t count);

// The largest window end write_pi_chunk accepts.
[[nodiscard]] std::int64_t pi_chunk_max_end();

// ---- Workers (workers.cpp) ----

// Fills worker i's id, chunk by the chunk plan, and scratch file paths
// (stat_path empty without a memory file). Returns -1 when a path would not
// fit, leaving the worker unlaunchable.
[[nodiscard]] int plan_worker(worker_state* worker, std::int64_t index, const run_settings& settings,
                              const char* tmp_dir, bool with_memory_file);

// Worker i's scratch file "<tmp_dir>/worker_<i, six digits or more><suffix>".
// Returns -1, leaving dest empty, when it would not fit.
[[nodiscard]] int format_worker_path(char (&dest)[path_capacity], const char* tmp_dir,
                                     std::int64_t index, const char* suffix);

// The first digit and size of worker i's chunk; saturating, never wrapping.
void chunk_plan(std::int64_t index, std::int64_t chunk_size, std::int64_t pi_digits,
                std::int64_t* chunk_start, std::int64_t* size);

// Writes the per-worker report; silently does nothing when it cannot be opened.
void write_workers_csv(const char* path, const worker_state* workers, std::int64_t count,
                       const char* mode_word);

// Run all workers as threads; sets metrics->exit_code (1 when it cannot begin).
void run_threaded_benchmark(const run_settings& settings, const run_paths& paths,
                            worker_state* workers, std::int64_t count, run_metrics* metrics);

// Run all workers as forked children; sets metrics->exit_code (1 when the pid
// file cannot be opened).
void run_process_benchmark(const run_settings& settings, const run_paths& paths,
                           worker_state* workers, std::int64_t count, run_metrics* metrics);

// ---- Probes and summary (report.cpp) ----

// VmRSS and VmSize of a status file, in kB; both 0 when absent. Returns 0
// when the file was read to its end, -1 when it could not be opened.
[[nodiscard]] int read_status_file_kb(const char* path, std::int64_t* rss_kb, std::int64_t* vsz_kb);
[[nodiscard]] int read_self_status_kb(std::int64_t* rss_kb, std::int64_t* vsz_kb);

// Sum of the Pss lines of an smaps file in kB; 0 when it cannot be opened.
[[nodiscard]] std::int64_t read_smaps_pss_kb(const char* path);
[[nodiscard]] std::int64_t read_self_pss_kb();

// User and system CPU seconds of this process and its waited-for children.
void read_cpu_seconds(double* user_s, double* sys_s);

// Replaces every comma, double quote, carriage return and newline of a host
// name by '_', so that it stays one CSV field; an empty name becomes
// "unknown". host must hold at least 8 bytes.
void clean_host_name(char* host);

// Writes "rss,vsz,pss\n" to path. Returns 0, or -1 when the file cannot be
// opened or fully written and closed.
[[nodiscard]] int write_memory_file(const char* path, std::int64_t rss_kb, std::int64_t vsz_kb,
                                    std::int64_t pss_kb);

// Parses a memory file's text; true only when all three numbers convert.
[[nodiscard]] bool parse_memory_text(const char* text, std::int64_t figures[3]);

// Reads a memory file; true only when it opens and all three numbers convert.
[[nodiscard]] bool read_memory_file(const char* path, std::int64_t figures[3]);

// Measures the run, joins the digit files, removes the scratch directory and
// the pid file, writes results.csv and logs the closing line. May set
// metrics->exit_code to 1, never back to 0.
void summarize_run(const run_settings& settings, const run_paths& paths,
                   const worker_state* workers, std::int64_t count, double phase_start_s,
                   run_metrics* metrics);

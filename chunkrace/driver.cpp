// The run driver of chunkrace.

#include "driver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "event_log.h"
#include "file_names.h"
#include "guards.h"
#include "out_dir.h"
#include "runners.h"
#include "summary.h"

namespace {

constexpr const char* usage_format = "Usage: %s --mode thread|process [--out-dir PATH]\n";

struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};
using worker_table = std::unique_ptr<worker_state[], free_deleter>;

[[nodiscard]] std::int64_t worker_count(const run_settings& settings) {
  return settings.kind == run_mode::thread ? settings.thread_count : settings.process_count;
}

// ---- The run's steps, in their order. Each returns its status: 0 to go
// on, 1 for a failure it has reported. ----

// The command line (the usage line on standard error when it is wrong) and
// the four environment settings; logs the start line.
int read_settings(int argc, char** argv, run_settings* settings) {
  const char* program = (argc > 0 && argv[0] != nullptr) ? argv[0] : "chunkrace";
  if (parse_command_line(argc, argv, settings) != 0) {
    std::fprintf(stderr, usage_format, program);
    return 1;
  }
  settings->thread_count = read_env_long("THREAD_COUNT", default_thread_count);
  settings->process_count = read_env_long("PROCESS_COUNT", default_process_count);
  settings->pi_digits = read_env_long("PI_DIGITS", default_pi_digits);
  settings->chunk_size = read_env_long("CHUNK_SIZE", default_chunk_size);
  log_event("Benchmark start (mode=%s)", settings->mode);
  return 0;
}

// The output directory: every derived path must fit, the directory is made
// and locked for this run, and the paths are derived.
int prepare_output_directory(const run_settings& settings, unique_fd* lock, run_paths* paths) {
  if (check_out_dir(settings.out_dir, worker_count(settings), settings.kind == run_mode::process) != 0 ||
      ensure_dir_recursive(settings.out_dir) != 0) {
    std::perror("mkdir out_dir");
    return 1;
  }
  if (lock_out_dir(settings.out_dir, lock) != 0) return 1;
  if (build_run_paths(settings.out_dir, paths) != 0) {  // cannot happen after the check
    std::perror("mkdir out_dir");
    return 1;
  }
  return 0;
}

// An earlier run's leftovers go, and a fresh scratch directory is made.
int clear_leftovers(const run_paths& paths) {
  cleanup_stale_run(paths);
  if (ensure_dir_recursive(paths.tmp_dir) != 0) {
    std::perror("mkdir tmp_dir");
    return 1;
  }
  return 0;
}

// The zero-filled worker table. On failure the scratch directory just made
// is removed again.
int allocate_workers(const run_paths& paths, std::int64_t count, worker_table* table) {
  table->reset(static_cast<worker_state*>(
      std::calloc(static_cast<std::size_t>(count), sizeof(worker_state))));
  if (*table != nullptr) return 0;
  std::perror("calloc workers");
  remove_dir_tree(paths.tmp_dir);
  return 1;
}

// The worker phase, by the runner of the mode.
int run_workers(const run_settings& settings, const run_paths& paths, worker_state* workers,
                std::int64_t count, int lock_fd) {
  if (settings.kind == run_mode::thread) {
    return run_threaded_benchmark(settings, paths, workers, count);
  }
  return run_process_benchmark(settings, paths, workers, count, lock_fd);
}

}  // namespace

// ---- Settings ----

int parse_command_line(int argc, char** argv, run_settings* settings) {
  using namespace std::string_view_literals;
  const char* mode = "thread";
  settings->out_dir = default_out_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--mode"sv && i + 1 < argc) {
      mode = argv[++i];
    } else if (arg.starts_with("--mode="sv)) {
      mode = argv[i] + "--mode="sv.size();
    } else if (arg == "--out-dir"sv && i + 1 < argc) {
      settings->out_dir = argv[++i];
    } else if (arg.starts_with("--out-dir="sv)) {
      settings->out_dir = argv[i] + "--out-dir="sv.size();
    } else {
      return -1;
    }
  }
  const std::string_view chosen = mode;
  if (chosen == "thread"sv) {
    settings->kind = run_mode::thread;
  } else if (chosen == "process"sv) {
    settings->kind = run_mode::process;
  } else {
    return -1;
  }
  settings->mode = mode;
  return 0;
}

std::int64_t read_env_long(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || text[0] == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);  // saturates at LONG_MAX
  if (end == text) return fallback;
  if (value <= 0) return fallback;
  return value;
}

int check_out_dir(const char* out_dir, std::int64_t worker_count, bool memory_files) {
  const std::size_t n = std::strlen(out_dir);
  if (n == 0) {
    errno = ENOENT;
    return -1;
  }
  if (n > max_path_text || longest_derived_path(n, worker_count, memory_files) > max_path_text) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int build_run_paths(const char* out_dir, run_paths* paths) {
  std::snprintf(paths->run_id, sizeof paths->run_id, "%ld", static_cast<long>(std::time(nullptr)));
  if (format_run_path(paths->tmp_dir, out_dir, tmp_dir_name) != 0) return -1;
  if (format_run_path(paths->final_output, out_dir, final_output_name) != 0) return -1;
  if (format_run_path(paths->workers_csv, out_dir, workers_csv_name) != 0) return -1;
  if (format_run_path(paths->results_csv, out_dir, results_csv_name) != 0) return -1;
  if (format_run_path(paths->pid_file, out_dir, pid_file_name) != 0) return -1;
  return 0;
}

// ---- Process state ----

int make_std_fds_safe() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open returns the lowest free descriptor, which is this one.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) return -1;
    if (null_fd != fd) {
      close(null_fd);
      return -1;
    }
  }
  return 0;
}

void reset_signal_dispositions() {
  // A closed pipe on standard output or standard error must not end the run:
  // the event lines are progress only, and the files and the exit status
  // still count.
  signal(SIGPIPE, SIG_IGN);
  // Under a file-size limit a write past it fails with EFBIG and is reported
  // like any other failed write, instead of the signal ending the run.
  signal(SIGXFSZ, SIG_IGN);
  // An ignored SIGCHLD inherited from the caller would make the kernel reap
  // the worker processes itself, and every waitpid fail.
  signal(SIGCHLD, SIG_DFL);
}

// ---- The run ----

int chunkrace_main(int argc, char** argv) {
  // Before anything else: no file the run opens may become standard input,
  // output or error, where log lines and error messages would land in it.
  if (make_std_fds_safe() != 0) return 1;
  reset_signal_dispositions();

  run_settings settings{};
  if (read_settings(argc, argv, &settings) != 0) return 1;
  unique_fd lock;  // held to the end of the process
  run_paths paths{};
  if (prepare_output_directory(settings, &lock, &paths) != 0) return 1;
  if (clear_leftovers(paths) != 0) return 1;
  const std::int64_t count = worker_count(settings);
  worker_table workers;
  if (allocate_workers(paths, count, &workers) != 0) return 1;

  const phase_start start = read_phase_start();
  int status = run_workers(settings, paths, workers.get(), count, lock.get());
  run_metrics metrics = measure_run(settings, paths, workers.get(), count, start);
  if (join_digit_files(paths, workers.get(), count) != 0) status = 1;
  metrics.final_output_bytes = remove_scratch(paths);
  (void)write_results_file(settings, paths, count, metrics, status);  // never changes the status
  log_closing_line(settings, metrics);
  return status;
}

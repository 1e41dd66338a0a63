// The run driver of chunkrace: command line and environment settings, the
// fixed run sequence and its exit status, the event log, and the preparation
// and clearing of the output directory.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "chunkrace.h"
#include "clock.h"

namespace {

constexpr const char* usage_format = "Usage: %s --mode thread|process [--out-dir PATH]\n";
constexpr std::size_t max_path_text = path_capacity - 1;
constexpr useconds_t cleanup_pause_us = 200000;

// Formats one derived path; returns -1 (errno ENAMETOOLONG) when it would not fit.
int format_path(char (&dest)[path_capacity], const char* dir, const char* name) {
  const int n = std::snprintf(dest, path_capacity, "%s/%s", dir, name);
  if (n < 0 || static_cast<std::size_t>(n) > max_path_text) {
    dest[0] = '\0';
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

// Sends sig to pid when it is a leftover worker of ours. A pidfd pins the
// process down first, so a process id that is reused between the check and
// the signal never receives it.
void signal_leftover(int pid, int sig) {
  const long pidfd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
  if (pidfd < 0) {
    if (errno == ENOSYS && is_leftover_worker(pid)) kill(pid, sig);
    return;
  }
  if (is_leftover_worker(pid)) {
    syscall(SYS_pidfd_send_signal, static_cast<int>(pidfd), sig, nullptr, 0u);
  }
  close(static_cast<int>(pidfd));
}

// One signal pass over the pid file. Returns false when it cannot be opened
// or is not a regular file: a FIFO or a device there is never read, so that
// the cleanup cannot block on it.
bool signal_listed_workers(const char* pid_file, int sig) {
  const int fd = open(pid_file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  std::FILE* in = fdopen(fd, "r");
  if (in == nullptr) {
    close(fd);
    return false;
  }
  int pid = 0;
  while (read_next_pid(in, &pid)) {
    if (pid > 1) signal_leftover(pid, sig);
  }
  std::fclose(in);
  return true;
}

bool same_file(const char* a, const char* b) {
  struct stat sa {}, sb {};
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// ---- Event log ----

void format_local_stamp(char (&stamp)[stamp_capacity]) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) stamp[0] = '\0';
}

void log_event(const char* format, ...) {
  char stamp[stamp_capacity];
  format_local_stamp(stamp);
  // The line is built on the stack and written with one write(2): in process
  // mode every page the driver writes after a fork has to be copied again,
  // and standard output's buffer and stream state were such pages, every line.
  // The messages are short; one longer than the buffer would be cut.
  char line[512];
  const int head = std::snprintf(line, sizeof line, "[%s] ", stamp);
  va_list args;
  va_start(args, format);
  const int text = std::vsnprintf(line + head, sizeof line - static_cast<std::size_t>(head), format, args);
  va_end(args);
  std::size_t size = static_cast<std::size_t>(head) + (text > 0 ? static_cast<std::size_t>(text) : 0);
  if (size > sizeof line - 1) size = sizeof line - 1;
  line[size++] = '\n';
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = write(STDOUT_FILENO, line + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;  // write errors are ignored: the run goes on
    done += static_cast<std::size_t>(put);
  }
}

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
  // The longest derived path is the scratch file of the highest worker
  // index: its memory file where the run makes one, its digit file otherwise.
  const long last_index = worker_count > 0 ? worker_count - 1 : 0;
  const int longest = std::snprintf(nullptr, 0, "%s/worker_tmp/worker_%06ld%s", out_dir,
                                    last_index, memory_files ? ".stat" : ".txt");
  if (n > max_path_text || longest < 0 || static_cast<std::size_t>(longest) > max_path_text) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int build_run_paths(const char* out_dir, run_paths* paths) {
  std::snprintf(paths->run_id, sizeof paths->run_id, "%ld", static_cast<long>(std::time(nullptr)));
  if (format_path(paths->tmp_dir, out_dir, "worker_tmp") != 0) return -1;
  if (format_path(paths->final_output, out_dir, "pi_digits.txt") != 0) return -1;
  if (format_path(paths->workers_csv, out_dir, "workers.csv") != 0) return -1;
  if (format_path(paths->results_csv, out_dir, "results.csv") != 0) return -1;
  if (format_path(paths->pid_file, out_dir, "workers.pids") != 0) return -1;
  return 0;
}

// ---- Output directory ----

int ensure_dir_recursive(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n == 0 || n > max_path_text) return -1;
  char work[path_capacity];
  std::memcpy(work, path, n + 1);
  std::size_t len = n;
  if (work[len - 1] == '/') work[--len] = '\0';
  for (std::size_t i = 1; i < len; ++i) {
    if (work[i] != '/') continue;
    work[i] = '\0';
    const int rc = mkdir(work, 0755);
    work[i] = '/';
    if (rc != 0 && errno != EEXIST) return -1;
  }
  if (len == 0) return 0;  // the path was "/": the root directory
  if (mkdir(work, 0755) == 0 || errno == EEXIST) return 0;
  return -1;
}

void remove_dir_tree(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A symbolic link where the directory should be is removed as a link;
    // what it points to is never touched.
    struct stat st {};
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
      unlink(path);
    } else {
      rmdir(path);  // without a descriptor to spare, an empty one still goes
    }
    return;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  const std::size_t dir_len = std::strlen(path);
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // An entry whose full path would not fit in a path buffer is left alone.
    if (dir_len + 1 + name.size() > max_path_text) continue;
    unlinkat(dirfd(dir), entry->d_name, 0);  // a subdirectory stays
  }
  closedir(dir);
  rmdir(path);
}

bool read_next_pid(std::FILE* in, int* value) {
  int c = std::fgetc(in);
  while (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') c = std::fgetc(in);
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = std::fgetc(in);
  }
  if (c < '0' || c > '9') return false;
  long long magnitude = 0;
  while (c >= '0' && c <= '9') {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > static_cast<long long>(INT_MAX) + 1) return false;
    c = std::fgetc(in);
  }
  if (c != EOF) std::ungetc(c, in);
  const long long signed_value = negative ? -magnitude : magnitude;
  if (signed_value > INT_MAX || signed_value < INT_MIN) return false;
  *value = static_cast<int>(signed_value);
  return true;
}

bool is_leftover_worker(long pid) {
  if (pid <= 1 || pid > INT_MAX || pid == static_cast<long>(getpid())) return false;
  char proc_dir[64];
  char proc_exe[64];
  std::snprintf(proc_dir, sizeof proc_dir, "/proc/%ld", pid);
  std::snprintf(proc_exe, sizeof proc_exe, "/proc/%ld/exe", pid);
  struct stat owner {};
  if (stat(proc_dir, &owner) != 0 || owner.st_uid != geteuid()) return false;
  return same_file(proc_exe, "/proc/self/exe");
}

void cleanup_stale_run(const run_paths& paths) {
  log_event("Cleanup start");
  if (signal_listed_workers(paths.pid_file, SIGTERM)) {
    usleep(cleanup_pause_us);
    signal_listed_workers(paths.pid_file, SIGKILL);
  }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  remove_dir_tree(paths.tmp_dir);
  unlink(paths.final_output);
  unlink(paths.workers_csv);
  unlink(paths.results_csv);
  unlink(paths.pid_file);
  log_event("Cleanup complete");
}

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

int lock_dir(int dir_fd) {
  int rc = 0;
  do {
    rc = flock(dir_fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// ---- Run sequence ----

int chunkrace_main(int argc, char** argv) {
  // Before anything else: no file the run opens may become standard input,
  // output or error, where log lines and error messages would land in it.
  if (make_std_fds_safe() != 0) return 1;
  reset_signal_dispositions();
  const char* program = (argc > 0 && argv[0] != nullptr) ? argv[0] : "chunkrace";
  run_settings settings{};
  if (parse_command_line(argc, argv, &settings) != 0) {
    std::fprintf(stderr, usage_format, program);
    return 1;
  }
  settings.thread_count = read_env_long("THREAD_COUNT", default_thread_count);
  settings.process_count = read_env_long("PROCESS_COUNT", default_process_count);
  settings.pi_digits = read_env_long("PI_DIGITS", default_pi_digits);
  settings.chunk_size = read_env_long("CHUNK_SIZE", default_chunk_size);

  log_event("Benchmark start (mode=%s)", settings.mode);
  const std::int64_t worker_count =
      settings.kind == run_mode::thread ? settings.thread_count : settings.process_count;
  if (check_out_dir(settings.out_dir, worker_count, settings.kind == run_mode::process) != 0 ||
      ensure_dir_recursive(settings.out_dir) != 0) {
    std::perror("mkdir out_dir");
    return 1;
  }

  run_paths paths{};
  // Held until the process ends, however it ends; never by a worker process.
  paths.out_dir_lock = open(settings.out_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (paths.out_dir_lock < 0) {  // a file of that name, say
    std::perror("mkdir out_dir");
    return 1;
  }
  if (lock_dir(paths.out_dir_lock) != 0) {
    if (errno == EWOULDBLOCK) {
      std::fprintf(stderr, "lock out_dir: %s is in use by another run\n", settings.out_dir);
    } else {
      std::perror("lock out_dir");
    }
    return 1;
  }
  if (build_run_paths(settings.out_dir, &paths) != 0) {  // cannot happen after the check
    std::perror("mkdir out_dir");
    return 1;
  }
  cleanup_stale_run(paths);
  if (ensure_dir_recursive(paths.tmp_dir) != 0) {
    std::perror("mkdir tmp_dir");
    return 1;
  }

  auto* workers = static_cast<worker_state*>(
      std::calloc(static_cast<std::size_t>(worker_count), sizeof(worker_state)));
  if (workers == nullptr) {
    std::perror("calloc workers");
    remove_dir_tree(paths.tmp_dir);
    return 1;
  }

  run_metrics metrics{};
  read_cpu_seconds(&metrics.cpu_user_start_s, &metrics.cpu_sys_start_s);
  const double phase_start_s = now_wall();
  if (settings.kind == run_mode::thread) {
    run_threaded_benchmark(settings, paths, workers, worker_count, &metrics);
  } else {
    run_process_benchmark(settings, paths, workers, worker_count, &metrics);
  }
  summarize_run(settings, paths, workers, worker_count, phase_start_s, &metrics);

  std::free(workers);
  return metrics.exit_code;
}

// The output directory of chunkrace: its creation, its lock, and the
// stale-run cleanup.

#include "out_dir.h"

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
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "event_log.h"

namespace {

constexpr useconds_t cleanup_pause_us = 200000;

// Sends sig to pid when it is a leftover worker of ours. A pidfd pins the
// process down first, so a process id that is reused between the check and
// the signal never receives it.
void signal_leftover(int pid, int sig) {
  const long opened = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
  if (opened < 0) {
    if (errno == ENOSYS && is_leftover_worker(pid)) kill(pid, sig);
    return;
  }
  const unique_fd pidfd(static_cast<int>(opened));
  if (is_leftover_worker(pid)) {
    syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0u);
  }
}

// One signal pass over the pid file. Returns false when it cannot be opened
// or is not a regular file: a FIFO or a device there is never read, so that
// the cleanup cannot block on it.
bool signal_listed_workers(const char* pid_file, int sig) {
  unique_fd fd(open(pid_file, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  unique_file in(fdopen(fd.get(), "r"));
  if (!in.valid()) return false;
  (void)fd.release();  // the stream owns it now
  int pid = 0;
  while (read_next_pid(in.get(), &pid)) {
    if (pid > 1) signal_leftover(pid, sig);
  }
  return true;
}

bool same_file(const char* a, const char* b) {
  struct stat sa {}, sb {};
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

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
  unique_fd fd(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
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
  DIR* dir = fdopendir(fd.get());
  if (dir == nullptr) return;
  (void)fd.release();  // the directory stream owns it now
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

int lock_dir(int dir_fd) {
  int rc = 0;
  do {
    rc = flock(dir_fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int lock_out_dir(const char* out_dir, unique_fd* lock) {
  // Held until the process ends, however it ends; never by a worker process.
  unique_fd dir(open(out_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {  // a file of that name, say
    std::perror("mkdir out_dir");
    return 1;
  }
  if (lock_dir(dir.get()) != 0) {
    if (errno == EWOULDBLOCK) {
      std::fprintf(stderr, "lock out_dir: %s is in use by another run\n", out_dir);
    } else {
      std::perror("lock out_dir");
    }
    return 1;
  }
  *lock = std::move(dir);
  return 0;
}

#include "run/spawn_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

double monotonic_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Owns the posix_spawn attribute and file-action objects.
struct spawn_setup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  bool attr_ok = false, actions_ok = false;
  spawn_setup() {
    attr_ok = posix_spawnattr_init(&attr) == 0;
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
  }
  ~spawn_setup() {
    if (attr_ok) posix_spawnattr_destroy(&attr);
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
  }
  spawn_setup(const spawn_setup&) = delete;
  spawn_setup& operator=(const spawn_setup&) = delete;
};

// Closes a descriptor when it goes away.
struct fd_guard {
  int fd = -1;
  explicit fd_guard(int f) : fd(f) {}
  ~fd_guard() {
    if (fd >= 0) close(fd);
  }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
};

// Whether the child has ended, without collecting it: while it is an
// uncollected zombie its pid, and so its group id, cannot be reused.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno != EINTR;  // ECHILD: nothing left to wait for
  return info.si_pid == pid;
}

// Waits up to `seconds` for the child to end, waking at least every 20 ms.
bool wait_for(pid_t pid, int pidfd, double seconds) {
  const double until = monotonic_s() + seconds;
  for (;;) {
    if (has_ended(pid)) return true;
    double left = until - monotonic_s();
    if (left <= 0) return false;
    int ms = static_cast<int>(std::min(left, 0.02) * 1000) + 1;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      (void)poll(&p, 1, ms);
    } else {
      timespec ts{0, ms * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
}

// Whether every process of the group is a zombie (or none is left), from
// /proc/PID/stat.
bool group_only_zombies(pid_t group) {
  DIR* d = opendir("/proc");
  if (!d) return true;
  bool only = true;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + e->d_name + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    const char* paren = std::strrchr(buf, ')');
    if (!paren) continue;
    char state = 0;
    long parent = 0, pgrp = 0;
    if (std::sscanf(paren + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') {
      only = false;
      break;
    }
  }
  closedir(d);
  return only;
}

// The calling thread confined to a set of CPUs for the life of the guard,
// then given back the affinity it had. A thread created meanwhile (the
// spawned child) keeps the confined one.
struct thread_affinity_guard {
  // Room for every CPU number a list may hold (plan/cpu_list.h allows up
  // to 65535): larger than any kernel's mask, as sched_getaffinity needs.
  static constexpr int mask_cpus = 65536;
  cpu_set_t* saved = nullptr;
  cpu_set_t* wanted = nullptr;
  std::size_t size = CPU_ALLOC_SIZE(mask_cpus);
  bool confined = false;
  int error = 0;  // errno of a refused confinement

  explicit thread_affinity_guard(const std::vector<int>& cpus) {
    if (cpus.empty()) return;
    saved = CPU_ALLOC(mask_cpus);
    wanted = CPU_ALLOC(mask_cpus);
    if (!saved || !wanted) {
      error = ENOMEM;
      return;
    }
    CPU_ZERO_S(size, saved);
    CPU_ZERO_S(size, wanted);
    for (int c : cpus)
      if (c >= 0 && c < mask_cpus) CPU_SET_S(static_cast<std::size_t>(c), size, wanted);
    if (sched_getaffinity(0, size, saved) != 0 || sched_setaffinity(0, size, wanted) != 0) {
      error = errno;
      return;
    }
    confined = true;
  }
  ~thread_affinity_guard() {
    if (confined) (void)sched_setaffinity(0, size, saved);
    if (saved) CPU_FREE(saved);
    if (wanted) CPU_FREE(wanted);
  }
  thread_affinity_guard(const thread_affinity_guard&) = delete;
  thread_affinity_guard& operator=(const thread_affinity_guard&) = delete;
};

// posix_spawn with the calling thread confined to `cpus` (when not empty)
// while it runs; its error, or that of the confinement.
int spawn_on_cpus(pid_t* pid, const char* path, const spawn_setup& setup, char* const* argv,
                  char* const* envp, const std::vector<int>& cpus) {
  thread_affinity_guard on(cpus);
  if (on.error != 0) return on.error;
  return posix_spawn(pid, path, &setup.actions, &setup.attr, argv, envp);
}

// Cpus_allowed_list of a process, "" when it cannot be read.
std::string read_cpus_allowed(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  fd_guard closer(fd);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return cpus_allowed_of_status(text);
}

}  // namespace

std::string cpus_allowed_of_status(std::string_view text) {
  constexpr std::string_view key = "Cpus_allowed_list:";
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    return std::string(line);
  }
  return "";
}

spawn_outcome spawn_and_wait(const spawn_request& req, const std::function<bool()>& should_stop,
                             const std::function<void()>& poll_tick,
                             const std::function<void()>& before_start,
                             const std::function<void()>& after_end) {
  spawn_outcome out;
  spawn_setup setup;
  if (!setup.attr_ok || !setup.actions_ok) {
    out.spawn_error = ENOMEM;
    return out;
  }
  sigset_t empty_set, default_set;
  sigemptyset(&empty_set);
  sigemptyset(&default_set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGXFSZ, SIGUSR1, SIGUSR2})
    sigaddset(&default_set, sig);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &empty_set);
  posix_spawnattr_setsigdefault(&setup.attr, &default_set);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, req.stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&setup.actions, 2, req.stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!req.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, req.cwd.c_str());

  std::vector<char*> argv, envp;
  for (const auto& a : req.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : req.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const double start = monotonic_s();
  if (before_start) before_start();
  int rc = spawn_on_cpus(&pid, argv[0], setup, argv.data(), envp.data(), req.cpus);
  if (rc != 0) {
    out.spawn_error = rc;
    if (after_end) after_end();
    return out;
  }
  out.started = true;
  out.cpus_allowed = read_cpus_allowed(pid);
  // The child is its own group leader; the group id is its pid.
  const pid_t group = pid;
  fd_guard pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

  for (;;) {
    if (wait_for(pid, pidfd.fd, 0.02)) break;
    if (poll_tick) poll_tick();
    const bool late = monotonic_s() - start > req.timeout_s;
    const bool stop = should_stop && should_stop();
    if (late || stop) {
      out.timed_out = late && !stop;
      out.interrupted = stop;
      if (stop) {
        kill(-group, SIGTERM);
        if (!wait_for(pid, pidfd.fd, 2.0)) kill(-group, SIGKILL);
      } else {
        kill(-group, SIGKILL);
      }
      break;
    }
  }
  // Whatever the leader left in its group (process-mode workers of a killed
  // driver) goes too; the leader is not collected yet, so the group id still
  // names this group only.
  kill(-group, SIGKILL);
  int status = 0;
  struct rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  if (status != -1) out.usage = counts_from_rusage(ru);
  if (after_end) after_end();
  out.wall_s = monotonic_s() - start;
  // The group outlives its reaped leader while any member is left, and its
  // id is not reused meanwhile; wait (a bounded while) until the kernel has
  // ended every member, killing again what a fork in flight may have added.
  // Members that an indifferent parent leaves as zombies end the wait too.
  for (const double until = monotonic_s() + 2.0; monotonic_s() < until;) {
    if (kill(-group, SIGKILL) != 0 && errno == ESRCH) break;
    if (group_only_zombies(group)) break;
    timespec ts{0, 5 * 1000000L};
    nanosleep(&ts, nullptr);
  }
  if (status != -1 && WIFEXITED(status)) {
    out.exited = true;
    out.exit_status = WEXITSTATUS(status);
  } else if (status != -1 && WIFSIGNALED(status)) {
    out.term_signal = WTERMSIG(status);
  }
  return out;
}

std::vector<std::string> environment_with(
    const std::vector<std::string>& remove,
    const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& r : remove) drop = drop || name == r;
    for (const auto& s : set) drop = drop || name == s.first;
    if (!drop) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

#include "run/spawn_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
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

// What the child of fork_run needs, made before the fork: after it only
// async-signal-safe calls may be made, so nothing is allocated there.
struct child_plan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* stdout_path = nullptr;
  const char* stderr_path = nullptr;
  const char* cwd = nullptr;  // nullptr: unchanged
  pid_t parent = 0;
  int release_fd = -1;  // read end: a byte (or EOF when the parent died) lets it go on
  int release_write_fd = -1;  // the parent's end, closed in the child so that EOF can come
  int report_fd = -1;   // write end, closed on exec: errno of a step that failed
};

// The signals whose handlers scalescan sets, at their default actions in
// the run.
constexpr int default_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                                   SIGCHLD, SIGXFSZ, SIGUSR1, SIGUSR2};

// The child's side, from fork to exec; never returns.
[[noreturn]] void run_child(const child_plan& c) {
  auto fail = [&](int error) {
    ssize_t ignored = write(c.report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
  };
  close(c.release_write_fd);
  setpgid(0, 0);
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The parent may have died before the request: then no signal comes.
  if (getppid() != c.parent) _exit(127);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig : default_signals) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0) fail(errno);
  const int out = open(c.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || dup2(out, 1) < 0) fail(errno);
  const int errfd = open(c.stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errfd < 0 || dup2(errfd, 2) < 0) fail(errno);
  for (int fd : {in, out, errfd})
    if (fd > 2) close(fd);
  if (c.cwd != nullptr && chdir(c.cwd) != 0) fail(errno);
  char go = 0;
  ssize_t n;
  while ((n = read(c.release_fd, &go, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1) _exit(127);  // the parent went away before letting it run
  execve(c.path, c.argv, c.envp);
  fail(errno);
  _exit(127);
}

// Makes the run's process with the calling thread confined to `cpus` (when
// not empty), lets on_made see its pid, then lets it exec the program.
// Returns 0 with *pid set once the program runs, else the error of the
// confinement, the fork or the child's failed step (the child collected).
int fork_run(pid_t* pid, child_plan c, const std::vector<int>& cpus,
             const std::function<void(pid_t)>& on_made) {
  int release[2], report[2];
  if (pipe2(release, O_CLOEXEC) != 0) return errno;
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    close(release[0]);
    close(release[1]);
    return e;
  }
  c.parent = getpid();
  c.release_fd = release[0];
  c.release_write_fd = release[1];
  c.report_fd = report[1];
  pid_t child = -1;
  int error = 0;
  {
    thread_affinity_guard on(cpus);
    if (on.error != 0) {
      error = on.error;
    } else {
      child = fork();
      if (child == 0) run_child(c);
      if (child < 0) error = errno;
    }
  }
  close(release[0]);
  close(report[1]);
  if (child < 0) {
    close(release[1]);
    close(report[0]);
    return error;
  }
  // Its own group from here on, whichever of the two calls comes first.
  setpgid(child, child);
  if (on_made) on_made(child);
  const char go = 1;
  ssize_t n;
  while ((n = write(release[1], &go, 1)) < 0 && errno == EINTR) {
  }
  close(release[1]);
  int child_error = 0;
  ssize_t got;
  while ((got = read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == 0 && n == 1) {
    *pid = child;
    return 0;
  }
  // A step before the exec failed, or the exec did: collect the child.
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return got > 0 && child_error != 0 ? child_error : ECHILD;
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
  std::vector<char*> argv, envp;
  for (const auto& a : req.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : req.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  child_plan plan;
  plan.path = argv[0];
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.stdout_path = req.stdout_path.c_str();
  plan.stderr_path = req.stderr_path.c_str();
  plan.cwd = req.cwd.empty() ? nullptr : req.cwd.c_str();

  pid_t pid = -1;
  const double start = monotonic_s();
  if (before_start) before_start();
  int rc = argv[0] == nullptr ? EINVAL : fork_run(&pid, plan, req.cpus, req.on_made);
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
  // The CPUs the program itself could use, read again now that its leader
  // has ended but is not collected: after every exec of a wrapper
  // (`taskset -c 0,1 chunkrace ...`), what the program ran with.
  if (has_ended(pid))
    if (std::string last = read_cpus_allowed(pid); !last.empty()) out.cpus_allowed = std::move(last);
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

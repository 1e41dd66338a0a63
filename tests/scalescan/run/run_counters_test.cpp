// Per-run counters on real runs: a helper program of known CPU work is
// forked and exec'd with the counters opened just before, waited for with
// wait4, and its counts compared with its rusage. Hardware counters are
// checked where the machine has them, and their refusal where it has not.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run/run_counters.h"
#include "run_program.h"

namespace {

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Burns `seconds` of the calling thread's CPU time.
void burn(double seconds) {
  double start = thread_cpu_s();
  volatile unsigned sink = 0;
  while (thread_cpu_s() - start < seconds)
    for (unsigned i = 0; i < 20000; ++i) sink = sink + i;
}

struct measured_run {
  bool exited = false;
  int exit_status = -1;
  rusage ru{};
  run_counter_values values;
};

// Opens the counters, calls before_fork, forks and execs argv, waits for the
// child with wait4 and reads the counters: the way a scan runs a program.
measured_run run_counted(const std::vector<std::string>& argv, const counter_request& request,
                         const std::function<void()>& before_fork = {}) {
  measured_run m;
  run_counters counters = open_run_counters(request);
  if (before_fork) before_fork();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return m;
  int status = 0;
  pid_t got;
  do {
    got = wait4(pid, &status, 0, &m.ru);
  } while (got < 0 && errno == EINTR);
  if (got == pid && WIFEXITED(status)) {
    m.exited = true;
    m.exit_status = WEXITSTATUS(status);
  }
  m.values = read_run_counters(counters);
  return m;
}

double cpu_of(const rusage& ru) {
  rusage_counts c = counts_from_rusage(ru);
  return c.user_s + c.system_s;
}

const std::string helper = COUNTERS_HELPER_BIN;

TEST(RunCounters, RusageFieldsKeepTheirNames) {
  rusage ru{};
  ru.ru_utime = {3, 250000};
  ru.ru_stime = {1, 500000};
  ru.ru_nvcsw = 11;
  ru.ru_nivcsw = 22;
  ru.ru_minflt = 33;
  ru.ru_majflt = 44;
  rusage_counts c = counts_from_rusage(ru);
  EXPECT_DOUBLE_EQ(c.user_s, 3.25);
  EXPECT_DOUBLE_EQ(c.system_s, 1.5);
  EXPECT_EQ(c.ctx_switches_voluntary, 11);
  EXPECT_EQ(c.ctx_switches_involuntary, 22);
  EXPECT_EQ(c.page_faults_minor, 33);
  EXPECT_EQ(c.page_faults_major, 44);
}

TEST(RunCounters, DescriptorGuardClosesAndMoves) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    perf_event_fd a(raw);
    perf_event_fd b(std::move(a));
    EXPECT_EQ(a.fd, -1);
    EXPECT_EQ(b.fd, raw);
    perf_event_fd c;
    c = std::move(b);
    EXPECT_EQ(b.fd, -1);
    EXPECT_EQ(fcntl(raw, F_GETFD), FD_CLOEXEC);  // still open in c
  }
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// Nothing opened: every value unknown, never 0.
TEST(RunCounters, UnopenedCountersAreUnknown) {
  run_counters none = open_run_counters({.software = false, .hardware = false});
  EXPECT_EQ(none.software_problem, "not requested");
  EXPECT_EQ(none.hardware_problem, "not requested");
  run_counter_values v = read_run_counters(none);
  EXPECT_FALSE(v.task_clock_s);
  EXPECT_FALSE(v.cpu_migrations);
  EXPECT_FALSE(v.cycles);
  EXPECT_FALSE(v.instructions);
  EXPECT_FALSE(v.cache_references);
  EXPECT_FALSE(v.cache_misses);
  EXPECT_FALSE(v.branch_misses);
  EXPECT_FALSE(v.ipc);
  EXPECT_FALSE(v.effective_ghz);
  EXPECT_FALSE(v.hardware_running_fraction);
  EXPECT_EQ(v.software_problem, "not requested");
}

// Either available with no reason, or the system's text and the paranoid
// setting read from the given file.
TEST(RunCounters, ProbeReasonsCarryTheSystemsTextAndParanoidSetting) {
  temp_dir dir;
  write_file(dir.path + "/paranoid", "4\n");
  counter_availability a = probe_run_counters(dir.path + "/paranoid");
  EXPECT_EQ(a.perf_event_paranoid, 4);
  for (const auto* set : {&a.software, &a.hardware}) {
    if (set->available) {
      EXPECT_EQ(set->reason, "");
    } else {
      EXPECT_EQ(set->reason.rfind("perf_event_open: ", 0), 0u) << set->reason;
      const std::string tail = "; perf_event_paranoid is 4";
      ASSERT_GT(set->reason.size(), tail.size());
      EXPECT_EQ(set->reason.substr(set->reason.size() - tail.size()), tail);
    }
  }
  counter_availability unreadable = probe_run_counters(dir.path + "/none");
  EXPECT_FALSE(unreadable.perf_event_paranoid);
  EXPECT_EQ(unreadable.hardware.reason.find("perf_event_paranoid"), std::string::npos);
  counter_availability real = probe_run_counters();
  EXPECT_TRUE(real.perf_event_paranoid);
}

// Where the kernel has no hardware PMU (this machine has none): the
// hardware set is refused with the system's text, a run's hardware values
// are unknown and the software ones still count.
TEST(RunCounters, WithoutAHardwarePmuHardwareValuesAreUnknown) {
  counter_availability a = probe_run_counters();
  if (a.hardware.available) GTEST_SKIP() << "this machine has hardware counters";
  EXPECT_EQ(a.hardware.reason.rfind("perf_event_open: ", 0), 0u) << a.hardware.reason;
  EXPECT_NE(a.hardware.reason.find("; perf_event_paranoid is " +
                                   std::to_string(a.perf_event_paranoid.value_or(-99))),
            std::string::npos)
      << a.hardware.reason;
  measured_run m = run_counted({helper, "1", "50"}, {});
  ASSERT_TRUE(m.exited);
  ASSERT_EQ(m.exit_status, 0);
  EXPECT_EQ(m.values.hardware_problem, a.hardware.reason);
  EXPECT_FALSE(m.values.cycles);
  EXPECT_FALSE(m.values.instructions);
  EXPECT_FALSE(m.values.cache_references);
  EXPECT_FALSE(m.values.cache_misses);
  EXPECT_FALSE(m.values.branch_misses);
  EXPECT_FALSE(m.values.ipc);
  EXPECT_FALSE(m.values.effective_ghz);
  EXPECT_FALSE(m.values.hardware_running_fraction);
  if (a.software.available) {
    EXPECT_TRUE(m.values.task_clock_s);
  }
}

TEST(RunCounters, HardwareCountsARunWhereThePmuAllows) {
  counter_availability a = probe_run_counters();
  if (!a.hardware.available) GTEST_SKIP() << "hardware counters: " << a.hardware.reason;
  measured_run m = run_counted({helper, "2", "200"}, {});
  ASSERT_TRUE(m.exited);
  ASSERT_EQ(m.exit_status, 0);
  ASSERT_TRUE(m.values.cycles) << m.values.hardware_problem;
  EXPECT_GT(*m.values.cycles, 0);
  ASSERT_TRUE(m.values.instructions) << m.values.hardware_problem;
  EXPECT_GT(*m.values.instructions, 0);
  ASSERT_TRUE(m.values.ipc);
  EXPECT_GT(*m.values.ipc, 0.0);
  EXPECT_LT(*m.values.ipc, 16.0);
  ASSERT_TRUE(m.values.hardware_running_fraction);
  EXPECT_GT(*m.values.hardware_running_fraction, 0.0);
  EXPECT_LE(*m.values.hardware_running_fraction, 1.0);
  if (!m.values.hardware_user_only) {
    ASSERT_TRUE(m.values.effective_ghz);
    EXPECT_GT(*m.values.effective_ghz, 0.05);
    EXPECT_LT(*m.values.effective_ghz, 10.0);
  }
}

// Three processes of two threads, 150 ms each: the task clock holds the
// threads and the processes forked by the run, as wait4's rusage does.
TEST(RunCounters, TaskClockHoldsTheWholeRunTree) {
  counter_availability a = probe_run_counters();
  if (!a.software.available) GTEST_SKIP() << "software counters: " << a.software.reason;
  measured_run m = run_counted({helper, "2", "150", "3"}, {.hardware = false});
  ASSERT_TRUE(m.exited);
  ASSERT_EQ(m.exit_status, 0);
  double rusage_cpu = cpu_of(m.ru);
  EXPECT_GE(rusage_cpu, 0.9 * 6 * 0.150);
  ASSERT_TRUE(m.values.task_clock_s) << m.values.software_problem;
  EXPECT_GE(*m.values.task_clock_s, 0.5 * rusage_cpu);
  EXPECT_LE(*m.values.task_clock_s, 2.0 * rusage_cpu);
  ASSERT_TRUE(m.values.cpu_migrations) << m.values.software_problem;
  EXPECT_GE(*m.values.cpu_migrations, 0);
  EXPECT_EQ(m.values.software_problem, "");
}

// CPU burnt by the caller between opening and the fork, on its own thread
// and on a thread it starts then, is not the run's.
TEST(RunCounters, TheCallersOwnWorkIsNotCounted) {
  counter_availability a = probe_run_counters();
  if (!a.software.available) GTEST_SKIP() << "software counters: " << a.software.reason;
  double own = 0;
  measured_run m = run_counted({helper, "1", "100"}, {.hardware = false}, [&] {
    double start = thread_cpu_s();
    std::thread other(burn, 0.3);
    burn(0.5);
    other.join();
    own = thread_cpu_s() - start + 0.3;
  });
  ASSERT_TRUE(m.exited);
  ASSERT_EQ(m.exit_status, 0);
  double rusage_cpu = cpu_of(m.ru);
  ASSERT_TRUE(m.values.task_clock_s);
  EXPECT_GE(*m.values.task_clock_s, 0.5 * rusage_cpu);
  EXPECT_LE(*m.values.task_clock_s, 2.0 * rusage_cpu);
  EXPECT_LT(*m.values.task_clock_s, 0.5 * own) << "own work " << own << " s";
}

// A child that never reaches exec never enables its counters: unknown, not 0.
TEST(RunCounters, ARunThatNeverExecsHasUnknownCounts) {
  measured_run m = run_counted({"/nonexistent/program"}, {});
  ASSERT_TRUE(m.exited);
  EXPECT_EQ(m.exit_status, 127);
  EXPECT_FALSE(m.values.task_clock_s);
  EXPECT_FALSE(m.values.cpu_migrations);
  EXPECT_FALSE(m.values.cycles);
  EXPECT_FALSE(m.values.ipc);
}

// The descriptors are close-on-exec: the run does not hold them.
TEST(RunCounters, TheRunDoesNotHoldTheDescriptors) {
  counter_availability a = probe_run_counters();
  if (!a.software.available) GTEST_SKIP() << "software counters: " << a.software.reason;
  run_counters c = open_run_counters();
  std::vector<int> fds;
  for (const perf_event_fd* f : {&c.task_clock, &c.cpu_migrations, &c.cycles, &c.instructions,
                                 &c.cache_references, &c.cache_misses, &c.branch_misses})
    if (f->fd >= 0) fds.push_back(f->fd);
  ASSERT_GE(fds.size(), 2u);
  std::string script = "n=0; for f in";
  for (int fd : fds) {
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << fd;
    script += ' ';
    script += std::to_string(fd);
  }
  script += "; do [ -e /proc/self/fd/$f ] && n=$((n+1)); done; exit $n";
  program_result r = run_program({"/bin/sh", "-c", script});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << "descriptors held by the run";
}

// The standby event is close-on-exec, never enabled (its count stays
// unknown), and runs counted while it is held count as before.
TEST(RunCounters, TheStandbyCountsNothing) {
  counter_availability a = probe_run_counters();
  if (!a.software.available) GTEST_SKIP() << "software counters: " << a.software.reason;
  counter_standby standby = open_counter_standby();
  ASSERT_EQ(standby.problem, "");
  ASSERT_GE(standby.migrations.fd, 0);
  EXPECT_EQ(fcntl(standby.migrations.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  measured_run m = run_counted({helper, "2", "100", "2"}, {.hardware = false});
  ASSERT_TRUE(m.exited);
  ASSERT_EQ(m.exit_status, 0);
  ASSERT_TRUE(m.values.task_clock_s);
  EXPECT_GE(*m.values.task_clock_s, 0.5 * cpu_of(m.ru));
  EXPECT_LE(*m.values.task_clock_s, 2.0 * cpu_of(m.ru));
  EXPECT_TRUE(m.values.cpu_migrations);
  run_counters held;
  held.cpu_migrations = std::move(standby.migrations);
  EXPECT_FALSE(read_run_counters(held).cpu_migrations);
}

// The minor faults that wait4 gives for a run match what
// getrusage(RUSAGE_CHILDREN) adds for it, and cover the pages it touched.
TEST(RunCounters, MinorFaultsOfARunMatchTheChildrensRusage) {
  rusage before{}, after{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &before), 0);
  measured_run m = run_counted({helper, "1", "10", "1", "64"}, {.hardware = false});
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &after), 0);
  ASSERT_TRUE(m.exited);
  ASSERT_EQ(m.exit_status, 0);
  rusage_counts run = counts_from_rusage(m.ru);
  const auto children = static_cast<double>(after.ru_minflt - before.ru_minflt);
  const auto pages = static_cast<double>((64L << 20) / sysconf(_SC_PAGESIZE));
  EXPECT_GE(static_cast<double>(run.page_faults_minor), 0.9 * pages);
  EXPECT_GE(static_cast<double>(run.page_faults_minor), 0.5 * children);
  EXPECT_LE(static_cast<double>(run.page_faults_minor), 2.0 * children);
  EXPECT_GE(run.page_faults_major, 0);
  EXPECT_GE(run.ctx_switches_voluntary + run.ctx_switches_involuntary, 1);
}

}  // namespace

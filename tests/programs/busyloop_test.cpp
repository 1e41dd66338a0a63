// Black-box tests of busyloop, the project's own CPU loop that scans of a
// user's program measure: its statuses and messages, that every split does
// the same units, the rate line of a fixed-time run, and that --serial keeps
// one CPU busy whatever the workers.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

const std::string busyloop_bin = BUSYLOOP_BIN;

program_result run_busyloop(const std::vector<std::string>& args, const temp_dir& dir) {
  std::vector<std::string> argv{busyloop_bin};
  argv.insert(argv.end(), args.begin(), args.end());
  program_options options;
  options.cwd = dir.path;
  options.timeout_s = 60.0;
  return run_program(argv, options);
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Fixed work: every split of the same units prints the same units and
// checksum as one thread doing them all, so a split that drops or repeats
// a unit shows.
struct split_case {
  std::vector<std::string> args;
  std::vector<std::string> same_as;  // the one-thread run of the same units
};

TEST(Busyloop, EverySplitDoesTheSameUnits) {
  const std::vector<split_case> cases = {
      {{"--threads", "4", "--work", "7"}, {"--work", "7"}},
      {{"--processes", "3", "--work", "7"}, {"--work", "7"}},
      {{"--processes", "9", "--work", "5"}, {"--work", "5"}},  // more workers than units
      {{"--threads=3", "--work=7"}, {"--work", "7"}},
      {{"--serial", "--threads", "5", "--work", "7"}, {"--work", "7"}},
      {{"--threads", "3", "--work-per-worker", "2"}, {"--work", "6"}},
      {{"--processes", "2", "--work-per-worker", "3"}, {"--work", "6"}},
      {{"--serial", "--processes", "3", "--work-per-worker", "2"}, {"--work", "6"}},
  };
  const temp_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const auto one = run_busyloop(c.same_as, dir);
    const auto split = run_busyloop(c.args, dir);
    ASSERT_TRUE(one.exited && split.exited);
    EXPECT_EQ(one.exit_status, 0);
    EXPECT_EQ(split.exit_status, 0);
    EXPECT_TRUE(std::regex_match(split.out, std::regex("units: [0-9]+ checksum: [0-9a-f]{16}\n")))
        << split.out;
    EXPECT_EQ(split.out, one.out);
    EXPECT_EQ(split.err, "");
  }
  // A different count of units gives a different checksum.
  EXPECT_NE(run_busyloop({"--work", "6"}, dir).out, run_busyloop({"--work", "7"}, dir).out);
}

// --fail-at N refuses N or more workers, of either kind, before any work.
struct fail_case {
  std::vector<std::string> args;
  int status;
  std::string err;
};

TEST(Busyloop, FailAtRefusesThatManyWorkersOrMore) {
  const std::vector<fail_case> cases = {
      {{"--fail-at", "8", "--threads", "8"}, 3, "busyloop: refusing 8 workers\n"},
      {{"--fail-at", "8", "--processes", "12"}, 3, "busyloop: refusing 12 workers\n"},
      {{"--fail-at", "1"}, 3, "busyloop: refusing 1 workers\n"},
      {{"--fail-at", "4", "--threads", "4", "--serial"}, 3, "busyloop: refusing 4 workers\n"},
      {{"--fail-at", "4", "--threads", "4", "--for", "1"}, 3, "busyloop: refusing 4 workers\n"},
      {{"--fail-at", "8", "--threads", "7", "--work", "1"}, 0, ""},
  };
  const temp_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const auto r = run_busyloop(c.args, dir);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");  // refused before any work
    } else {
      EXPECT_EQ(r.out.rfind("units: 1 checksum: ", 0), 0U) << r.out;
    }
  }
}

// A command line it cannot follow is refused with status 2 and its reason
// first, before any work.
TEST(Busyloop, RefusesWhatItCannotFollow) {
  const std::vector<std::vector<std::string>> cases = {
      {"--threads", "0"},
      {"--threads", "2", "--processes", "2"},
      {"--threads"},
      {"--threads=abc"},
      {"--threads", "3x"},
      {"--work", "1", "--work-per-worker", "1"},
      {"--for", "1", "--work", "3"},
      {"--for", "-1"},
      {"--for", "0"},
      {"--for", "nan"},
      {"--serial=1"},
      {"--bogus"},
  };
  const temp_dir dir;
  for (const auto& args : cases) {
    SCOPED_TRACE(joined(args));
    const auto r = run_busyloop(args, dir);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("busyloop: ", 0), 0U) << r.err;
    EXPECT_NE(r.err.find("\nusage: busyloop "), std::string::npos) << r.err;
  }
}

// A fixed-time run prints one rate line, a decimal number of units per
// second, whatever the split.
TEST(Busyloop, FixedTimeRunPrintsItsRate) {
  const std::vector<std::vector<std::string>> cases = {
      {"--for", "0.3"},
      {"--for", "0.3", "--threads", "3"},
      {"--for=0.3", "--processes", "2"},
      {"--for", "0.3", "--threads", "4", "--serial"},
  };
  const temp_dir dir;
  const std::regex line("rate: ([0-9]+\\.[0-9]+) ops/s\n");
  for (const auto& args : cases) {
    SCOPED_TRACE(joined(args));
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_busyloop(args, dir);
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, line)) << r.out;
    EXPECT_GT(std::stod(m[1].str()), 0.0);
    EXPECT_GE(wall_s, 0.3);  // it ran for the time asked
  }
}

// Busy and idle time of the CPUs this process may use, from /proc/stat, in
// clock ticks.
struct cpu_ticks {
  long long busy = 0;
  long long idle = 0;
};

cpu_ticks allowed_cpu_ticks() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::ifstream in("/proc/stat");
  cpu_ticks t;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int cpu = -1;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &set)) continue;
    t.busy += user + nice + system + irq + softirq + steal;
    t.idle += idle + iowait;
  }
  return t;
}

// One run of busyloop waited for with wait4: the CPUs it kept busy (its CPU
// time over wall time) and how many of the allowed CPUs others left free
// meanwhile (all of them less what others kept busy).
struct busy_run {
  bool ok = false;
  double busy_cpus = 0;
  double free_cpus = 0;
};

busy_run measure_busy(const std::vector<std::string>& args, const temp_dir& dir) {
  std::vector<std::string> argv{busyloop_bin};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const cpu_ticks before = allowed_cpu_ticks();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(126);
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  busy_run r;
  if (pid < 0) return r;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const cpu_ticks after = allowed_cpu_ticks();
  const auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  const double cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  const double tick = double(sysconf(_SC_CLK_TCK));
  const double all_s = double((after.busy - before.busy) + (after.idle - before.idle)) / tick;
  const double others_s = double(after.busy - before.busy) / tick - cpu_s;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && wall_s > 0;
  r.busy_cpus = cpu_s / wall_s;
  r.free_cpus = (all_s - std::max(0.0, others_s)) / wall_s;
  return r;
}

// --serial keeps one CPU busy whatever the workers it is given, while the
// same workers without it keep more busy where the machine has them free.
// The upper bound holds on any machine; the lower bounds only where others
// left the CPUs free, with a whole CPU to spare (the free CPUs are an
// average over the run, and a burst of other load at its start can keep a
// worker off a CPU that frees up later), and are skipped with the reason
// where they did not.
struct serial_case {
  std::vector<std::string> args;
  double at_most;        // busy CPUs, on any machine
  double at_least;       // busy CPUs where `free_needed` were free
  double free_needed;
};

TEST(Busyloop, SerialKeepsOneCpuBusy) {
  const std::vector<serial_case> cases = {
      {{"--serial", "--threads", "4", "--work", "40"}, 1.1, 0.8, 2.0},
      {{"--serial", "--processes", "4", "--work", "40"}, 1.1, 0.8, 2.0},
      {{"--serial", "--threads", "4", "--for", "0.4"}, 1.1, 0.8, 2.0},
      {{"--threads", "3", "--work", "60"}, 3.1, 2.0, 4.0},
      {{"--processes", "3", "--work", "60"}, 3.1, 2.0, 4.0},
  };
  const temp_dir dir;
  std::string unjudged;
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const busy_run r = measure_busy(c.args, dir);
    ASSERT_TRUE(r.ok);
    EXPECT_LE(r.busy_cpus, c.at_most);
    if (r.free_cpus >= c.free_needed) {
      EXPECT_GE(r.busy_cpus, c.at_least) << "with " << r.free_cpus << " CPUs free";
    } else {
      unjudged += "\n  " + joined(c.args) + ": others left " + std::to_string(r.free_cpus) +
                  " CPUs free, " + std::to_string(c.free_needed) + " needed";
    }
  }
  if (!unjudged.empty()) GTEST_SKIP() << "lower bounds not judged:" << unjudged;
}

}  // namespace

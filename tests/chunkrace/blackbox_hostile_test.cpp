// Black-box tests of chunkrace started the way ordinary callers start it when
// they are careless or the machine is busy: by a shell that used CPU and then
// execs it, twice at once into one directory, with standard descriptors
// closed, under descriptor and file-size limits, with SIGCHLD ignored, with a
// FIFO left where the pid file goes, with "/" as the output directory, and on
// a host whose name has CSV separators in it. Every case checks the files,
// the figures and the exit status.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "blackbox_common.h"

namespace {

using namespace blackbox;

const std::vector<std::string> three_files = {"pi_digits.txt", "results.csv", "workers.csv"};
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

// A plan whose last worker computes for about a second, long enough to be
// caught while it works: two workers of 5000 digits each.
const env_list slow_plan = {
    {"THREAD_COUNT", "2"}, {"PROCESS_COUNT", "2"}, {"CHUNK_SIZE", "5000"}, {"PI_DIGITS", "10000"}};

// argv that has /bin/sh run script with $0 set to the chunkrace program.
std::vector<std::string> shell_argv(const std::string& script) {
  return {"/bin/sh", "-c", script, chunkrace_path()};
}

// The state letter of /proc/<pid>/stat; 0 when the process is gone.
char proc_state(pid_t pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return 0;
  return text[paren + 2];
}

// Stops each process with SIGSTOP and waits until it is stopped (or has
// already ended and waits to be reaped).
void stop_all(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) ASSERT_EQ(kill(pid, SIGSTOP), 0) << pid;
  for (pid_t pid : pids) {
    EXPECT_TRUE(wait_until(
        [&] {
          const char s = proc_state(pid);
          return s == 't' || s == 'T' || s == 'Z';
        },
        10.0))
        << "process " << pid << " did not stop";
  }
}

void continue_all(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) EXPECT_EQ(kill(pid, SIGCONT), 0) << pid;
}

// Names and sizes of the entries of a directory and of its worker_tmp.
std::map<std::string, long long> snapshot(const std::string& out) {
  std::map<std::string, long long> entries;
  for (const auto& name : list_dir(out)) entries[name] = file_size(out + "/" + name);
  for (const auto& name : list_dir(out + "/worker_tmp")) {
    entries["worker_tmp/" + name] = file_size(out + "/worker_tmp/" + name);
  }
  return entries;
}

// The process ids listed in a pid file, once it holds `count` whole lines.
std::vector<pid_t> wait_for_pids(const std::string& pid_file, std::size_t count) {
  std::vector<pid_t> pids;
  (void)wait_until(
      [&] {
        const std::string text = read_file(pid_file);
        const auto lines = split_lines(text);
        if (lines.size() < count || text.empty() || text.back() != '\n') return false;
        pids.clear();
        for (const auto& line : lines) pids.push_back(static_cast<pid_t>(std::atol(line.c_str())));
        return true;
      },
      20.0);
  return pids;
}

// A started run of the slow plan in out, caught while its last worker
// computes and stopped there, with its children in process mode.
struct caught_run {
  started_program program;
  std::vector<pid_t> children;
};

class BlackboxHostile : public blackbox_test {
 protected:
  // Starts argv (a chunkrace run of the slow plan into cwd/out, possibly
  // through a shell that execs it) and stops it, and its children, once every
  // worker has created its digit file.
  caught_run start_and_catch(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::string& mode, const isolated_stdio& io = {}) {
    caught_run run;
    run.program = start_isolated(argv, chunkrace_options(cwd, slow_plan), io);
    reaper_.track(run.program);
    const std::string out = cwd + "/out";
    if (mode == "process") {
      run.children = wait_for_pids(out + "/workers.pids", 2);
      for (pid_t pid : run.children) reaper_.track(pid);
    }
    // Every worker has made its digit file, so every worker process is past
    // its first act, closing its copy of the directory's lock.
    EXPECT_TRUE(wait_until(
        [&] {
          return file_exists(out + "/worker_tmp/worker_000000.txt") &&
                 file_exists(out + "/worker_tmp/worker_000001.txt");
        },
        20.0))
        << "a worker never started";
    std::vector<pid_t> all = run.children;
    all.push_back(run.program.pid);
    stop_all(all);
    // The last worker is still at work: the run has not reached its summary.
    EXPECT_TRUE(file_exists(out + "/worker_tmp/worker_000001.txt"));
    EXPECT_FALSE(file_exists(out + "/pi_digits.txt"));
    return run;
  }

  static void resume(const caught_run& run) {
    std::vector<pid_t> all = run.children;
    all.push_back(run.program.pid);
    continue_all(all);
  }
};

// ---------------------------------------------------------------------------
// CPU figures

TEST_F(BlackboxHostile, CpuFiguresCoverOnlyTheRunAfterAnExecingShellUsedCpu) {
  // The shell counts, itself or in a subshell it waits for, and then execs
  // chunkrace: the program's process inherits that CPU time as its own or as
  // its waited-for children's. A slow build (a sanitizer's) makes the run's
  // own bound larger, so the count grows until the shell's part alone is
  // well above anything the run may report.
  const struct {
    const char* label;
    const char* mode;
    bool subshell;
  } cases[] = {
      {"the shell itself, thread mode", "thread", false},
      {"the shell itself, process mode", "process", false},
      {"a reaped subshell, thread mode", "thread", true},
      {"a reaped subshell, process mode", "process", true},
  };
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bool told = false;
    for (long count = 400000; count <= 6400000 && !told; count *= 4) {
      const std::string burn =
          "i=0; while [ $i -lt " + std::to_string(count) + " ]; do i=$((i+1)); done";
      const std::string head = c.subshell ? "(" + burn + "); " : burn + "; ";
      const std::string cwd = path("case" + std::to_string(n++));
      ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
      rusage before{};
      ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &before), 0);
      const program_result r = run_program(
          shell_argv(head + "exec \"$0\" --mode " + c.mode + " --out-dir out"), chunkrace_options(cwd));
      rusage after{};
      ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &after), 0);
      expect_plan_outcome(r, cwd + "/out", c.mode, 4, 2000, 500);

      const auto results = read_csv(cwd + "/out/results.csv");
      ASSERT_EQ(results.size(), 2u);
      ASSERT_EQ(results[1].size(), 20u);
      const double wall = std::stod(results[1][9]);
      const double user = std::stod(results[1][10]);
      const double sys = std::stod(results[1][11]);
      const double pct = std::stod(results[1][12]);
      ASSERT_GT(wall, 0.0);
      EXPECT_GE(user, 0.0);
      EXPECT_GE(sys, 0.0);
      // Within wall_s, the driver and its four workers can use at most five
      // processors' time (with a little for the clock readings around it).
      const double bound = wall * 5 + 0.05;
      EXPECT_LE(user + sys, bound) << "user " << user << " sys " << sys << " wall " << wall;
      EXPECT_NEAR(pct, std::round((user + sys) * 100.0 / wall * 100.0) / 100.0, 0.02);
      // The setup means something only when what the shell and the run used
      // together is well above anything the run may report.
      const double spent = seconds(after.ru_utime) - seconds(before.ru_utime) +
                           seconds(after.ru_stime) - seconds(before.ru_stime);
      told = spent > bound + 0.05;
    }
    EXPECT_TRUE(told) << "the shell never used enough CPU for this test to tell";
  }
}

// ---------------------------------------------------------------------------
// One run per output directory

// Each order of two runs into the same out_dir, in the same or the other mode.
struct mode_pairing {
  const char* first;
  const char* second;
};
constexpr mode_pairing mode_pairings[] = {
    {"thread", "thread"}, {"thread", "process"}, {"process", "thread"}, {"process", "process"}};

TEST_F(BlackboxHostile, SecondRunIntoADirectoryInUseChangesNothingAndExits1) {
  int n = 0;
  for (const auto& p : mode_pairings) {
    SCOPED_TRACE(std::string(p.first) + " run, then a " + p.second + " run");
    const std::string cwd = path("case" + std::to_string(n++));
    const std::string out = cwd + "/out";
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    const caught_run first =
        start_and_catch(chunkrace_argv({"--mode", p.first, "--out-dir", "out"}), cwd, p.first);
    const auto before = snapshot(out);

    const program_result second = run_chunkrace(cwd, {"--mode", p.second, "--out-dir", "out"}, slow_plan);
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.err, "lock out_dir: out is in use by another run\n");
    EXPECT_EQ(event_messages(second.out),
              std::vector<std::string>{std::string("Benchmark start (mode=") + p.second + ")"});
    EXPECT_EQ(snapshot(out), before);
    for (pid_t pid : first.children) {
      EXPECT_NE(proc_state(pid), 0) << "child " << pid << " is gone";
    }

    resume(first);
    started_program program = first.program;
    const program_result r = finish_program(program);
    // Untouched, the first run ends as if alone: every worker succeeded and
    // the digits are whole.
    expect_plan_outcome(r, out, p.first, 2, 10000, 5000);
    EXPECT_EQ(list_dir(out), three_files);
    // Its lock went with it.
    expect_plan_outcome(run_chunkrace(cwd, {"--mode", p.second, "--out-dir", "out"},
                                      {{"PI_DIGITS", "40"}, {"CHUNK_SIZE", "10"}}),
                        out, p.second, 4, 40, 10);
  }
}

TEST_F(BlackboxHostile, KilledDriverLeavesNoLockAndTheNextRunClearsItsLeftovers) {
  int n = 0;
  for (const auto& p : mode_pairings) {
    SCOPED_TRACE(std::string(p.first) + " run killed, then a " + p.second + " run");
    const std::string cwd = path("case" + std::to_string(n++));
    const std::string out = cwd + "/out";
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    // Caught while its last worker computes; its worker processes stay
    // stopped after the driver is gone, still holding whatever they inherited.
    const caught_run first =
        start_and_catch(chunkrace_argv({"--mode", p.first, "--out-dir", "out"}), cwd, p.first);
    ASSERT_EQ(kill(first.program.pid, SIGKILL), 0);
    started_program program = first.program;
    const program_result killed = finish_program(program);
    ASSERT_FALSE(killed.exited);
    EXPECT_EQ(killed.term_signal, SIGKILL);
    for (pid_t pid : first.children) EXPECT_NE(proc_state(pid), 0) << "child " << pid << " is gone";
    EXPECT_TRUE(is_dir(out + "/worker_tmp"));
    EXPECT_EQ(file_exists(out + "/workers.pids"), !first.children.empty());

    const program_result r = run_chunkrace(cwd, {"--mode", p.second, "--out-dir", "out"},
                                           {{"PI_DIGITS", "40"}, {"CHUNK_SIZE", "10"}});
    expect_plan_outcome(r, out, p.second, 4, 40, 10);
    EXPECT_EQ(list_dir(out), three_files);
    const auto messages = event_messages(r.out);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[1], "Cleanup start");
    EXPECT_EQ(messages[2], "Cleanup complete");
    // The killed run's worker processes were stopped by the cleanup.
    for (pid_t pid : first.children) {
      EXPECT_TRUE(wait_until([&] { const char s = proc_state(pid); return s == 0 || s == 'Z'; }, 5.0))
          << "child " << pid << " still runs";
    }
  }
}

TEST_F(BlackboxHostile, OutputDirectoryThatIsARegularFileIsRefusedAndLeftAlone) {
  const struct {
    const char* mode;
    const char* out_dir;
  } cases[] = {
      {"thread", "f"}, {"process", "f"}, {"thread", "f/"}, {"process", "f/"}, {"process", "f/sub"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " --out-dir " + c.out_dir);
    const std::string cwd = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    write_file(cwd + "/f", "operator's file\n");
    const program_result r = run_chunkrace(cwd, {"--mode", c.mode, "--out-dir", c.out_dir});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "mkdir out_dir: Not a directory\n");
    EXPECT_EQ(event_messages(r.out),
              std::vector<std::string>{std::string("Benchmark start (mode=") + c.mode + ")"});
    EXPECT_EQ(list_dir(cwd), std::vector<std::string>{"f"});
    EXPECT_EQ(read_file(cwd + "/f"), "operator's file\n");
  }
}

// ---------------------------------------------------------------------------
// Closed standard descriptors

TEST_F(BlackboxHostile, ClosedStandardDescriptorsNeverBecomeDataFiles) {
  const struct {
    const char* redirections;
    bool in_closed, out_closed, err_closed;
  } closings[] = {
      {"<&-", true, false, false},
      {">&-", false, true, false},
      {"2>&-", false, false, true},
      {"<&- >&- 2>&-", true, true, true},
  };
  int n = 0;
  for (const char* mode : {"thread", "process"}) {
    for (const auto& c : closings) {
      SCOPED_TRACE(std::string(mode) + " " + c.redirections);
      const std::string cwd = path("case" + std::to_string(n++));
      const std::string out = cwd + "/out";
      ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
      // A directory where results.csv goes, so that the run has an error to
      // report while its files are open.
      ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
      ASSERT_EQ(mkdir((out + "/results.csv").c_str(), 0755), 0);
      const caught_run run = start_and_catch(
          shell_argv(std::string("exec \"$0\" --mode ") + mode + " --out-dir out " + c.redirections),
          cwd, mode);

      // Every descriptor the caller closed is /dev/null in the driver and in
      // its children: no data file took its number.
      std::vector<pid_t> all = run.children;
      all.push_back(run.program.pid);
      const bool closed[3] = {c.in_closed, c.out_closed, c.err_closed};
      for (pid_t pid : all) {
        if (proc_state(pid) == 'Z') continue;
        for (int fd = 0; fd < 3; ++fd) {
          if (!closed[fd]) continue;
          char target[256] = {};
          const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
          const ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
          EXPECT_EQ(got > 0 ? std::string(target, static_cast<std::size_t>(got)) : "(closed)",
                    "/dev/null")
              << "descriptor " << fd << " of " << pid;
        }
      }
      if (!run.children.empty()) {
        // The pid file holds the children's ids and nothing else.
        std::string expected;
        for (pid_t pid : run.children) expected += std::to_string(pid) + "\n";
        EXPECT_EQ(read_file(out + "/workers.pids"), expected);
      }

      resume(run);
      started_program program = run.program;
      const program_result r = finish_program(program);
      ASSERT_TRUE(r.exited) << "ended by signal " << r.term_signal;
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.err, c.err_closed ? "" : "fopen results_csv: Is a directory\n");
      if (c.out_closed) {
        EXPECT_EQ(r.out, "");
      } else {
        EXPECT_EQ(event_messages(r.out).back().rfind("Benchmark end (mode=", 0), 0u);
      }
      EXPECT_EQ(read_file(out + "/pi_digits.txt"), ref_digits(0, 10000));
      const auto rows = read_csv(out + "/workers.csv");
      ASSERT_EQ(rows.size(), 3u);
      EXPECT_EQ(rows[0], (std::vector<std::string>{"worker_id", "mode", "chunk_start",
                                                   "chunk_size", "duration_s", "exit_code"}));
      for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 6u);
        EXPECT_EQ(rows[i][0], std::to_string(i - 1));
        EXPECT_EQ(rows[i][5], "0");
      }
      EXPECT_EQ(list_dir(out + "/results.csv"), std::vector<std::string>{});
      EXPECT_EQ(list_dir(out), three_files);
    }
  }
}

// ---------------------------------------------------------------------------
// Limits

TEST_F(BlackboxHostile, DescriptorLimitNeverYieldsASuccessfulShortDigitFile) {
  // From too few descriptors to open the output directory up to enough for
  // everything. Whatever fails, a run that ends 0 has joined every digit of
  // every worker that reports success.
  for (const char* mode : {"thread", "process"}) {
    bool join_refused = false;
    bool whole_run = false;
    // Below four the dynamic loader itself cannot open the C library.
    for (long limit = 4; limit <= 10; ++limit) {
      SCOPED_TRACE(std::string(mode) + ", descriptor limit " + std::to_string(limit));
      const std::string cwd = path(std::string(mode) + std::to_string(limit));
      ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
      program_options o = chunkrace_options(
          cwd, {{"THREAD_COUNT", "2"}, {"PROCESS_COUNT", "2"}, {"PI_DIGITS", "40"}, {"CHUNK_SIZE", "20"}});
      o.rlimit_nofile = limit;
      // The leak checker opens files of its own at exit, which the limit
      // refuses too; it is not what this test is about.
      o.set_env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
      const program_result r = run_program(chunkrace_argv({"--mode", mode, "--out-dir", "out"}), o);
      ASSERT_TRUE(r.exited) << "ended by signal " << r.term_signal;
      const std::string out = cwd + "/out";
      const auto messages = event_messages(r.out);
      const bool joined = std::count(messages.begin(), messages.end(), "Aggregation complete") == 1;
      std::vector<int> codes;
      for (const auto& w : worker_completes(messages, mode)) codes.push_back(w.exit_code);
      if (r.exit_status == 0) {
        EXPECT_TRUE(joined);
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(codes.size(), 2u);
        std::string expected;
        for (std::size_t i = 0; i < codes.size(); ++i) {
          if (codes[i] == 0) expected += ref_digits(static_cast<std::int64_t>(i) * 20, 20);
        }
        EXPECT_EQ(read_file(out + "/pi_digits.txt"), expected);
        if (codes == std::vector<int>{0, 0}) whole_run = true;
      } else {
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_FALSE(joined);
        // Every line an error of an open or a write; the first one decides.
        EXPECT_TRUE(full_match(r.err, "((mkdir out_dir|fopen pid_file|fopen final output|write final "
                                      "output|fopen results_csv): Too many open files\n)+"))
            << r.err;
        if (codes == std::vector<int>{0, 0} && r.err == "write final output: Too many open files\n") {
          join_refused = true;
        }
      }
      EXPECT_FALSE(file_exists(out + "/worker_tmp"));
    }
    // The limits above include one where both workers succeed but the join
    // cannot open their files, and one where everything succeeds. Worker
    // processes each have a descriptor table of their own, so there the first
    // case is certain; threads share one and may instead refuse each other.
    if (std::string(mode) == "process") {
      EXPECT_TRUE(join_refused) << mode;
    }
    EXPECT_TRUE(whole_run) << mode;
  }
}

TEST_F(BlackboxHostile, FileSizeLimitWithTheSignalAtItsDefaultFailsTheWrite) {
  for (const char* mode : {"thread", "process"}) {
    SCOPED_TRACE(mode);
    const std::string cwd = path(mode);
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    program_options o = chunkrace_options(cwd);
    o.rlimit_fsize_bytes = 1500;
    o.fsize_signal_default = true;
    const program_result r = run_piped(chunkrace_argv({"--mode", mode}), o);
    expect_end(r, mode, {1, "write final output: File too large\n", false});
    const std::string out = cwd + "/pi_digits_run";
    EXPECT_EQ(read_file(out + "/pi_digits.txt"), ref_digits(0, 1500));
    const auto results = read_csv(out + "/results.csv");
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(results[1].size(), 20u);
    EXPECT_EQ(results[1][8], "1");
    EXPECT_EQ(results[1][19], "1500");
    EXPECT_EQ(list_dir(out), three_files);
  }
}

// ---------------------------------------------------------------------------
// Inherited signal dispositions and odd entries

TEST_F(BlackboxHostile, IgnoredSigchldStillLetsEveryWorkerBeCollected) {
  for (const char* mode : {"process", "thread"}) {
    SCOPED_TRACE(mode);
    const std::string cwd = path(mode);
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    program_options o = chunkrace_options(cwd);
    o.ignore_sigchld = true;
    const program_result r = run_program(chunkrace_argv({"--mode", mode, "--out-dir", "out"}), o);
    expect_plan_outcome(r, cwd + "/out", mode, 4, 2000, 500);
    EXPECT_EQ(list_dir(cwd + "/out"), three_files);
  }
}

TEST_F(BlackboxHostile, FifoAtThePidFileIsPassedOverAndRemoved) {
  for (const char* mode : {"process", "thread"}) {
    SCOPED_TRACE(mode);
    const std::string cwd = path(mode);
    const std::string out = cwd + "/out";
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((out + "/workers.pids").c_str(), 0644), 0);
    program_options o = chunkrace_options(cwd, {{"PI_DIGITS", "40"}, {"CHUNK_SIZE", "10"}});
    o.timeout_s = 30;
    const program_result r = run_program(chunkrace_argv({"--mode", mode, "--out-dir", "out"}), o);
    ASSERT_FALSE(r.timed_out) << "blocked on the FIFO";
    expect_plan_outcome(r, out, mode, 4, 40, 10);
    EXPECT_EQ(list_dir(out), three_files);
  }
}

TEST_F(BlackboxHostile, RootDirectoryIsAnOutputDirectoryLikeAnyOther) {
  // Run where "/" cannot be written: as nobody when the test is root. The run
  // takes "/" as its directory, clears it and fails only at its scratch
  // directory, which it may not create there.
  program_options o = chunkrace_options("/");
  if (geteuid() == 0) {
    if (!reachable_by_everyone(chunkrace_path())) {
      GTEST_SKIP() << chunkrace_path() << " cannot be reached by uid " << nobody_uid;
    }
    o.run_as_uid = nobody_uid;
    o.run_as_gid = nobody_gid;
  } else if (access("/", W_OK) == 0) {
    GTEST_SKIP() << "this user may write to /";
  }
  for (const char* mode : {"thread", "process"}) {
    SCOPED_TRACE(mode);
    const program_result r = run_program(chunkrace_argv({"--mode", mode, "--out-dir", "/"}), o);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "mkdir tmp_dir: Permission denied\n");
    EXPECT_EQ(event_messages(r.out),
              (std::vector<std::string>{std::string("Benchmark start (mode=") + mode + ")",
                                        "Cleanup start", "Cleanup complete"}));
  }
}

TEST_F(BlackboxHostile, HostNameStaysOneField) {
  std::string why;
  if (!can_set_host_name(&why)) GTEST_SKIP() << why;
  const struct {
    const char* label;
    std::string host;
    const char* field;
  } cases[] = {
      {"comma", "rack,7", "rack_7"},
      {"double quotes", "\"db\"", "_db_"},
      {"newline", "two\nlines", "two_lines"},
      {"carriage return and newline", "a\r\nb", "a__b"},
      {"all at once", ",\",\n", "____"},
      {"empty", "", "unknown"},
      {"ordinary", "node-17.example", "node-17.example"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string cwd = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    program_options o = chunkrace_options(cwd, {{"PI_DIGITS", "40"}, {"CHUNK_SIZE", "10"}});
    o.host_name = c.host;
    const program_result r = run_program(chunkrace_argv({"--out-dir", "out"}), o);
    ASSERT_TRUE(r.exited);
    ASSERT_NE(r.exit_status, 125) << "the host name could not be set";
    expect_plan_outcome(r, cwd + "/out", "thread", 4, 40, 10);
    const std::string text = read_file(cwd + "/out/results.csv");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    const auto results = read_csv(cwd + "/out/results.csv");
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(results[1].size(), 20u);
    EXPECT_EQ(results[1][2], c.field);
  }
}

}  // namespace

// Black-box tests of chunkrace in process mode: the event lines, the pid file
// while the children run, children and drivers ended from outside, the
// stopping of an earlier run's leftover workers, and launch failures at the
// process limit.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "blackbox_common.h"

namespace {

using namespace blackbox;

// Comparisons with list_dir are for whole-vector equality, so order counts as well as content:
// names stand in ascending order, and one extra file, such as a pid file left behind, fails the
// check.
const std::vector<std::string> three_files = {"pi_digits.txt", "results.csv", "workers.csv"};
// The second identity for tests that need a process of another user. Switching to it takes root,
// so both tests that use it skip unless geteuid() is 0.
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

class BlackboxProcess : public blackbox_test {
 protected:
  // Starts chunkrace with options (tracked), returns the started program.
  started_program start(const std::vector<std::string>& args, const program_options& o) {
    // The program is handed to reaper_ before it is returned, so it is already registered when a
    // later ASSERT leaves the test body early.
    started_program s = start_program(chunkrace_argv(args), o);
    reaper_.track(s);
    return s;
  }

  // Waits until path holds `lines` complete lines of decimal numbers and
  // returns them.
  static std::vector<pid_t> wait_for_pid_lines(const std::string& path, std::size_t lines,
                                               double timeout_s = 20.0) {
    // Stays empty when the time runs out, because the vector is filled only after a full match.
    // Callers therefore check the size before they index it, and print the file's text when it is
    // wrong.
    std::vector<pid_t> pids;
    (void)wait_until(
        [&] {
          const std::string text = read_file(path);
          // For lines = 3 the pattern is \d+\n\d+\n\d+\n. A file caught between two writes, with
          // fewer lines or a last number still lacking its newline, does not match and is read
          // again on the next poll.
          std::string pattern;
          for (std::size_t i = 0; i < lines; ++i) pattern += R"(\d+\n)";
          if (!full_match(text, pattern)) return false;
          pids.clear();
          // The match above leaves nothing but digits on each line, so std::stol finds a number on
          // every one of them.
          for (const auto& l : split_lines(text)) pids.push_back(static_cast<pid_t>(std::stol(l)));
          return true;
        },
        timeout_s);
    return pids;
  }

  // A long thread-mode chunkrace run of this user, usable as a "leftover
  // worker": it runs the same program file. Runs until it is killed.
  started_program start_victim(const std::string& name, uid_t uid = static_cast<uid_t>(-1),
                               gid_t gid = static_cast<gid_t>(-1)) {
    // The victim works in a directory of its own, apart from the output directory of the run under
    // test, so the two runs do not clear or overwrite each other's files.
    const std::string cwd = path(name);
    std::filesystem::create_directories(cwd);
    // With a uid given, the victim runs as somebody other than the owner of this directory and
    // could not create its output there under the usual mode. The value -1 stands for no change of
    // user.
    if (uid != static_cast<uid_t>(-1)) chmod(cwd.c_str(), 0777);
    // One worker computing a single chunk of 30000 digits keeps the process busy long enough to
    // still be there when the run under test looks at the pid file.
    program_options o = chunkrace_options(
        cwd, {{"THREAD_COUNT", "1"}, {"PI_DIGITS", "30000"}, {"CHUNK_SIZE", "30000"}});
    o.run_as_uid = uid;
    o.run_as_gid = gid;
    o.timeout_s = 60;
    started_program s = start(std::vector<std::string>{}, o);
    // Until the new process has executed chunkrace, its pid still shows another program, and a
    // process of another program is not taken for a leftover worker. Returning earlier would make
    // the outcome depend on timing.
    const bool running =
        wait_until([&] { return proc_runs_file(s.pid, chunkrace_path()); }, 10.0);
    // EXPECT and not ASSERT, since ASSERT macros return without a value and cannot be used in a
    // function that returns one. A caller that depends on the victim has to check again.
    EXPECT_TRUE(running) << "the victim run did not start";
    return s;
  }
};

// ---------------------------------------------------------------------------

TEST_F(BlackboxProcess, DefaultRunLogsEventsAndAddsTheChildrensMemory) {
  const program_result r = run_chunkrace(dir(), {"--mode", "process"});
  ASSERT_TRUE(r.exited) << r.term_signal;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  // All start lines come before all complete lines, and both groups run in worker order, whatever
  // order the children end in. The entries are regular expressions, hence the escaped parentheses;
  // durations and percentages are checked for shape only.
  const std::vector<std::string> expected = {
      R"(Benchmark start \(mode=process\))",
      "Cleanup start",
      "Cleanup complete",
      R"(Process benchmark start \(workers=4\))",
      R"(Worker start \(process id=0 chunk_start=0 chunk_size=500\))",
      R"(Worker start \(process id=1 chunk_start=500 chunk_size=500\))",
      R"(Worker start \(process id=2 chunk_start=1000 chunk_size=500\))",
      R"(Worker start \(process id=3 chunk_start=1500 chunk_size=500\))",
      R"(Worker complete \(process id=0 duration_s=\d+\.\d{6} exit_code=0\))",
      R"(Worker complete \(process id=1 duration_s=\d+\.\d{6} exit_code=0\))",
      R"(Worker complete \(process id=2 duration_s=\d+\.\d{6} exit_code=0\))",
      R"(Worker complete \(process id=3 duration_s=\d+\.\d{6} exit_code=0\))",
      "Process benchmark complete",
      "Aggregation start",
      "Aggregation complete",
      R"(Benchmark end \(mode=process wall_s=\d+\.\d{6} cpu_pct=\d+\.\d{2} output_bytes=2000\))",
  };
  const auto events = parse_events(r.out);
  // Fatal, because the loop below indexes events by the length of expected.
  ASSERT_EQ(events.size(), expected.size()) << r.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(full_match(events[i].message, expected[i])) << "line " << i << ": " << events[i].message;
    EXPECT_TRUE(full_match(events[i].stamp, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+0000)"))
        << events[i].stamp;
  }

  // workers.pids and the scratch directory are gone.
  const std::string out = path("pi_digits_run");
  EXPECT_EQ(list_dir(out), three_files);
  expect_plan_outcome(r, out, "process", 4, 2000, 500);

  const auto results = read_csv(out + "/results.csv");
  ASSERT_EQ(results.size(), 2u);
  const auto& row = results[1];
  ASSERT_EQ(row.size(), 20u);
  // Columns 13 to 17 are the peak resident and virtual size, followed by the summed resident,
  // virtual and proportional size. A zero or an empty field fails, and so does a leading zero.
  for (std::size_t col = 13; col <= 17; ++col) {
    EXPECT_TRUE(full_match(row[col], R"([1-9]\d*)")) << "column " << col << " = " << row[col];
  }
  const long long max_rss = std::stoll(row[13]);
  const long long max_vsz = std::stoll(row[14]);
  const long long agg_rss = std::stoll(row[15]);
  const long long agg_vsz = std::stoll(row[16]);
  // Each child, a copy of the driver, adds its own resident and virtual size.
  EXPECT_GT(agg_rss, max_rss + 4 * 100) << "agg_rss_kb " << agg_rss << ", max_rss_kb " << max_rss;
  // With max_vsz at 10000 the sum has to exceed 10000 + 4 * 5000 = 30000, so the four children
  // together must add more than twice the driver's figure. A sum that left the children out would
  // stay near 10000.
  EXPECT_GT(agg_vsz, max_vsz + 4 * (max_vsz / 2))
      << "agg_vsz_kb " << agg_vsz << ", max_vsz_kb " << max_vsz;
  // Compares text with text: wall_s, cpu_pct and the size must appear in the log exactly as in the
  // csv row, down to the last decimal.
  EXPECT_EQ(events.back().message, "Benchmark end (mode=process wall_s=" + row[9] + " cpu_pct=" +
                                       row[12] + " output_bytes=" + row[19] + ")");
}

TEST_F(BlackboxProcess, ChunkPlansCoverTheirDigitsExactly) {
  // Chunk i starts at i * chunk_size and is cut at pi_digits. For {4, 1800, 500} the last one
  // holds 1500..1799, for {2, 1530, 765} the windows are 0..764 and 765..1529, and for {3, 64, 32}
  // the third worker starts at 64 and has nothing to do.
  const struct {
    std::int64_t workers;
    std::int64_t pi_digits;
    std::int64_t chunk_size;
  } cases[] = {
      {6, 2000, 500},   // empty children 4 and 5 still succeed
      {4, 1800, 500},
      {2, 1530, 765},   // window ending inside the run of nines
      {3, 64, 32},      // window ending before a carry
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("workers=" + std::to_string(c.workers) + " pi_digits=" +
                 std::to_string(c.pi_digits) + " chunk_size=" + std::to_string(c.chunk_size));
    // A fresh directory for each plan, so no file of an earlier plan can stand in for one that the
    // current run failed to write.
    const std::string cwd = path("plan" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    const program_result r =
        run_chunkrace(cwd, {"--mode", "process"},
                      {{"PROCESS_COUNT", std::to_string(c.workers)},
                       {"PI_DIGITS", std::to_string(c.pi_digits)},
                       {"CHUNK_SIZE", std::to_string(c.chunk_size)}});
    expect_plan_outcome(r, cwd + "/pi_digits_run", "process", c.workers, c.pi_digits, c.chunk_size);
  }
}

TEST_F(BlackboxProcess, PidFileListsTheRunningChildrenAndAChildKilledFromOutsideFails) {
  const std::string out = path("out");
  // Chunks of 4000 digits keep the children computing while the test polls the pid file, inspects
  // them and kills one. With tiny chunks they could be gone before the third line is seen.
  program_options o = chunkrace_options(
      dir(), {{"PROCESS_COUNT", "3"}, {"CHUNK_SIZE", "4000"}, {"PI_DIGITS", "12000"}});
  started_program driver = start({"--mode", "process", "--out-dir", "out"}, o);
  const std::vector<pid_t> pids = wait_for_pid_lines(out + "/workers.pids", 3);
  ASSERT_EQ(pids.size(), 3u) << "workers.pids: [" << read_file(out + "/workers.pids") << "]";
  // These are children of the driver, not of this test, so tracking the driver does not cover
  // them; each is registered by its own pid.
  for (pid_t pid : pids) reaper_.track(pid);
  EXPECT_EQ(std::set<pid_t>(pids.begin(), pids.end()).size(), 3u);
  for (pid_t pid : pids) {
    SCOPED_TRACE("pid " + std::to_string(pid));
    EXPECT_TRUE(process_alive(pid));
    // The pid in the file has to be the child itself, directly below the driver, and not some
    // process in between.
    EXPECT_EQ(proc_ppid(pid), driver.pid);
    EXPECT_TRUE(proc_runs_file(pid, chunkrace_path()));
  }
  // The third line is the third child launched: ending it fails worker 2.
  ASSERT_EQ(kill(pids[2], SIGKILL), 0);
  const program_result r = finish_program(driver);
  ASSERT_TRUE(r.exited) << r.term_signal;
  // A killed child counts as a failed worker, not as a failed run: the worker gets exit code 1 in
  // the log and in workers.csv, while the exit status and column 8 of results.csv stay 0.
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const auto completes = worker_completes(event_messages(r.out), "process");
  ASSERT_EQ(completes.size(), 3u) << r.out;
  EXPECT_EQ(completes[0].exit_code, 0);
  EXPECT_EQ(completes[1].exit_code, 0);
  EXPECT_EQ(completes[2].exit_code, 1);
  const auto rows = read_csv(out + "/workers.csv");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].back(), "0");
  EXPECT_EQ(rows[2].back(), "0");
  EXPECT_EQ(rows[3].back(), "1");
  const std::string digits = read_file(out + "/pi_digits.txt");
  // Workers 0 and 1 cover digits 0..7999, which must be exact. How much of 8000..11999 worker 2
  // had written when it was killed is open, so only the upper bound of 3 * 4000 is checked for the
  // total.
  EXPECT_EQ(digits.substr(0, 8000), ref_digits(0, 8000));
  EXPECT_LE(digits.size(), 12000u);
  EXPECT_EQ(list_dir(out), three_files);
  const auto results = read_csv(out + "/results.csv");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1][8], "0");
}

TEST_F(BlackboxProcess, PidFileNamesEachChildBeforeTheNextOneIsLaunched) {
  // Standard output is a one-page pipe that nobody reads, filled so far that
  // the driver blocks writing the "Worker start" line of worker 1: after it
  // has launched worker 0 and before it launches worker 1. Killed there, it
  // leaves a pid file naming worker 0, which the next run then stops.
  int fds[2];
  // Close-on-exec keeps stray copies of both ends out of the driver. The read end stays open in
  // this process, so the driver's write blocks on the full pipe and does not fail for want of a
  // reader.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // The kernel rounds the size up to whole pages and returns what it set. On a system with larger
  // pages the result is not 4096, the sums below would not hold, and the test is skipped.
  if (fcntl(fds[1], F_SETPIPE_SZ, 4096) != 4096) {
    close(fds[0]);
    close(fds[1]);
    GTEST_SKIP() << "cannot make a pipe of exactly one 4096-byte page";
  }
  // The stamp with its brackets and the blank takes 27 bytes and the newline one more, so "Cleanup
  // start" with its 13 characters needs 41. The date itself does not matter, only its fixed width.
  const auto line_bytes = [](const std::string& message) {
    return std::string("[2000-01-01T00:00:00+0000] ").size() + message.size() + 1;
  };
  const std::vector<std::string> first_lines = {
      "Benchmark start (mode=process)", "Cleanup start", "Cleanup complete",
      "Process benchmark start (workers=2)",
      "Worker start (process id=0 chunk_start=0 chunk_size=10000)"};
  // The five lines need 58 + 41 + 44 + 63 + 86 = 292 bytes, so room is 293 and the prefill comes
  // to 3803 bytes. Once the five are written, 4095 bytes are in use and one is left, while the
  // start line of worker 1 needs 90. A pipe write this short is not split, so nothing of that line
  // gets in.
  std::size_t room = 1;  // less than the next line needs
  for (const auto& m : first_lines) room += line_bytes(m);
  const std::string prefill = std::string(4096 - room - 1, '#') + "\n";
  ASSERT_EQ(write(fds[1], prefill.data(), prefill.size()), static_cast<ssize_t>(prefill.size()));

  const std::string out = path("pi_digits_run");
  program_options o = chunkrace_options(
      dir(), {{"PROCESS_COUNT", "2"}, {"CHUNK_SIZE", "10000"}, {"PI_DIGITS", "20000"}});
  // The write end is passed as the driver's standard output. The test's own copy is closed right
  // after, as only the driver and its child are meant to write from here on.
  started_program driver = start_isolated(chunkrace_argv({"--mode", "process"}), o, {false, false, fds[1]});
  close(fds[1]);
  reaper_.track(driver);
  const std::vector<pid_t> pids = wait_for_pid_lines(out + "/workers.pids", 1, 10.0);
  ASSERT_EQ(pids.size(), 1u) << "workers.pids: [" << read_file(out + "/workers.pids") << "]";
  const pid_t child = pids[0];
  reaper_.track(child);
  EXPECT_TRUE(process_alive(child));
  EXPECT_EQ(proc_ppid(child), driver.pid);
  // Gives the driver time to go wrong: if it launched worker 1 before writing that worker's start
  // line, a second pid would have appeared in the file by now.
  sleep_ms(200);
  EXPECT_EQ(read_file(out + "/workers.pids"), std::to_string(child) + "\n")
      << "worker 1 was launched although its start line could not be written";
  ASSERT_TRUE(process_alive(driver.pid));

  // SIGKILL cannot be caught, so the driver removes nothing and stops no child. That leaves the
  // pid file and the orphan this test needs.
  ASSERT_EQ(kill(driver.pid, SIGKILL), 0);
  const program_result killed = finish_program(driver);
  EXPECT_EQ(killed.term_signal, SIGKILL);
  // What the driver wrote into the pipe: exactly the five lines up to worker 0.
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  std::string piped;
  char buf[4096];
  // Worker 0 outlives the driver and may still hold the write end, so no end of file can be relied
  // on. In non-blocking mode read fails once the pipe is drained, which ends the loop where it
  // would otherwise hang.
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) piped.append(buf, static_cast<std::size_t>(got));
  close(fds[0]);
  ASSERT_EQ(piped.substr(0, prefill.size()), prefill);
  EXPECT_EQ(event_messages(piped.substr(prefill.size())), first_lines);
  ASSERT_TRUE(process_alive(child));
  // The orphan has to become a child of this process first, since the waitpid below can only
  // collect a child of its own.
  ASSERT_TRUE(wait_until([&] { return proc_ppid(child) == getpid(); }, 5.0));

  const program_result second = run_chunkrace(dir(), {"--mode", "process"});
  // Checked before the child is reaped, so an ended process that is still a zombie has to count as
  // not alive here.
  EXPECT_FALSE(process_alive(child)) << "worker 0 of the killed run still runs";
  int status = 0;
  ASSERT_TRUE(wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, 5.0));
  // The signal tells who ended the child and how: SIGTERM was enough, with no need for SIGKILL,
  // and the child did not simply finish its chunk.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  expect_plan_outcome(second, out, "process", 4, 2000, 500);
  EXPECT_EQ(list_dir(out), three_files);
}

TEST_F(BlackboxProcess, PidFileThatCannotBeOpenedStopsTheWorkerPhase) {
  const std::string out = path("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  // A directory under the pid file's name makes opening it for writing fail even for root, whom
  // file permissions would not stop. It also survives the cleanup, as the listing below confirms.
  ASSERT_EQ(mkdir((out + "/workers.pids").c_str(), 0755), 0);
  const program_result r = run_chunkrace(dir(), {"--mode", "process", "--out-dir", "out"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "fopen pid_file: Is a directory\n");
  const auto messages = event_messages(r.out);
  // No worker line appears and no "Process benchmark complete", yet aggregation still runs, on
  // nothing. That is why an empty pi_digits.txt and a results row exist while workers.csv does
  // not.
  const std::vector<std::string> expected = {
      R"(Benchmark start \(mode=process\))",
      "Cleanup start",
      "Cleanup complete",
      R"(Process benchmark start \(workers=4\))",
      "Aggregation start",
      "Aggregation complete",
      R"(Benchmark end \(mode=process wall_s=\d+\.\d{6} cpu_pct=\d+\.\d{2} output_bytes=0\))",
  };
  ASSERT_EQ(messages.size(), expected.size()) << r.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(full_match(messages[i], expected[i])) << messages[i];
  }
  EXPECT_EQ(list_dir(out), (std::vector<std::string>{"pi_digits.txt", "results.csv", "workers.pids"}));
  EXPECT_EQ(file_size(out + "/pi_digits.txt"), 0);
  const auto results = read_csv(out + "/results.csv");
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[1].size(), 20u);
  EXPECT_EQ(results[1][4], "process");
  // The row reports the four workers asked for, although none was launched; the failure shows in
  // exit_code 1 and 0 output bytes.
  EXPECT_EQ(results[1][5], "4");
  EXPECT_EQ(results[1][8], "1");
  EXPECT_EQ(results[1][19], "0");
}

TEST_F(BlackboxProcess, NextRunStopsTheChildrenOfADriverKilledMidRun) {
  const struct {
    const char* label;
    bool children_ignore_sigterm;
    int ending_signal;
  } cases[] = {
      {"children end on SIGTERM", false, SIGTERM},
      {"children ignore SIGTERM and get SIGKILL", true, SIGKILL},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string cwd = path("case" + std::to_string(n++));
    const std::string out = cwd + "/pi_digits_run";
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    program_options o = chunkrace_options(
        cwd, {{"PROCESS_COUNT", "2"}, {"CHUNK_SIZE", "10000"}, {"PI_DIGITS", "20000"}});
    // An ignored signal stays ignored across both exec and fork, so setting this for the driver is
    // enough to make its children ignore SIGTERM too.
    o.ignore_sigterm = c.children_ignore_sigterm;
    started_program first = start({"--mode", "process"}, o);
    const std::vector<pid_t> children = wait_for_pid_lines(out + "/workers.pids", 2);
    ASSERT_EQ(children.size(), 2u);
    for (pid_t pid : children) reaper_.track(pid);
    // Kept to show further down that the file is unchanged after the driver's death, so the next
    // run works from exactly these pids.
    const std::string pid_text = read_file(out + "/workers.pids");

    ASSERT_EQ(kill(first.pid, SIGKILL), 0);
    const program_result killed = finish_program(first);
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.term_signal, SIGKILL);

    // The children go on computing; the pid file and the scratch directory stay.
    for (pid_t pid : children) {
      SCOPED_TRACE("old child " + std::to_string(pid));
      ASSERT_TRUE(process_alive(pid));
      ASSERT_TRUE(proc_runs_file(pid, chunkrace_path()));
      // Guards the premise of each case. If the children did not really ignore SIGTERM, the second
      // case would say nothing about the step to SIGKILL.
      EXPECT_EQ(proc_ignores_signal(pid, SIGTERM), c.children_ignore_sigterm);
      EXPECT_TRUE(wait_until([&] { return proc_ppid(pid) == getpid(); }, 5.0))
          << "not reparented to the test";
    }
    EXPECT_EQ(read_file(out + "/workers.pids"), pid_text);
    EXPECT_TRUE(is_dir(out + "/worker_tmp"));

    // Same working directory, hence the same output directory and pid file. It runs with the
    // default settings, so its four workers and 2000 digits differ from the first run's two and
    // 20000, and old results could not pass for new ones.
    const program_result second = run_chunkrace(cwd, {"--mode", "process"});
    for (pid_t pid : children) {
      SCOPED_TRACE("old child " + std::to_string(pid));
      EXPECT_FALSE(process_alive(pid)) << "still running after the next run";
      // Reparented to this test, so its end can be read: which signal ended it.
      int status = 0;
      ASSERT_TRUE(wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5.0));
      EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), c.ending_signal);
      }
    }
    // Stopping the old children must not disturb the new run: its digits, tables and exit status
    // are those of a run in an empty directory.
    expect_plan_outcome(second, out, "process", 4, 2000, 500);
    EXPECT_EQ(list_dir(out), three_files);
    const auto messages = event_messages(second.out);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[1], "Cleanup start");
    EXPECT_EQ(messages[2], "Cleanup complete");
  }
}

TEST_F(BlackboxProcess, PidFileEntriesThatAreNotLeftoverWorkersAreLeftAlone) {
  const pid_t sleeper = spawn_sleeper(60);
  ASSERT_GT(sleeper, 0);
  reaper_.track(sleeper);
  ASSERT_TRUE(proc_runs_file(sleeper, "/bin/sleep"));
  // To kill(2), 0 means the caller's own process group and -N the group N, so passing such entries
  // on would hit far more than one process. They are skipped and reading goes on, whereas text, a
  // lone sign or a number above 2147483647 ends the reading, and a {V} behind it survives.
  const struct {
    const char* label;
    const char* pid_file;  // {S}: the sleeper, whose process group id is its pid; {V}: a victim
    bool victim_stopped;
  } cases[] = {
      {"an unrelated process of the same user", "{S}\n", false},
      {"zero, one and a negative group id", "0\n1\n-{S}\n", false},
      {"a leftover worker after entries that are passed over", "0\n1\n-{S}\n{S}\n{V}\n", true},
      {"white space and a plus sign", " \t\n+{V}\n", true},
      {"a number followed by a word", "{V}abc\n", true},
      {"a value beyond the int range ends the reading", "99999999999\n{V}\n", false},
      {"one past the largest int ends the reading", "2147483648 {V}\n", false},
      {"text ends the reading", "text\n{V}\n", false},
      {"a lone sign ends the reading", "-\n{V}\n", false},
      {"an empty pid file", "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string cwd = path("case" + std::to_string(n));
    const std::string out = cwd + "/out";
    std::filesystem::create_directories(out);
    std::string text = c.pid_file;
    started_program victim;
    // Decided before the placeholders are replaced, since afterwards the text no longer shows
    // whether a victim was asked for.
    const bool with_victim = text.find("{V}") != std::string::npos;
    if (with_victim) victim = start_victim("victim" + std::to_string(n));
    ++n;
    // Replaces one placeholder in each pass until none is left. With sleeper 812, "0\n1\n-{S}\n"
    // becomes "0\n1\n-812\n"; digits cannot form a new placeholder, so the loop ends.
    for (std::size_t at; (at = text.find("{S}")) != std::string::npos;) {
      text.replace(at, 3, std::to_string(sleeper));
    }
    for (std::size_t at; (at = text.find("{V}")) != std::string::npos;) {
      text.replace(at, 3, std::to_string(victim.pid));
    }
    write_file(out + "/workers.pids", text);

    // In a session of its own, so that a signal to "its group" stays there.
    started_program s = start_isolated(
        chunkrace_argv({"--out-dir", "out"}),
        chunkrace_options(cwd, {{"PI_DIGITS", "40"}, {"CHUNK_SIZE", "10"}}));
    reaper_.track(s);
    const program_result r = finish_program(s);
    ASSERT_TRUE(r.exited) << "chunkrace ended by signal " << r.term_signal;
    // The run is in thread mode, which shows that clearing an earlier run's pid file does not
    // depend on the mode of the new run. The file is gone afterwards in every case, whether its
    // entries were used or passed over.
    expect_plan_outcome(r, out, "thread", 4, 40, 10);
    EXPECT_EQ(list_dir(out), three_files);

    EXPECT_TRUE(process_alive(sleeper)) << "the unrelated sleep process was signalled";
    if (with_victim) {
      EXPECT_EQ(process_alive(victim.pid), !c.victim_stopped);
      // A victim that was rightly left alone still has a long computation ahead; killing it here
      // lets finish_program return soon.
      if (process_alive(victim.pid)) kill(victim.pid, SIGKILL);
      const program_result v = finish_program(victim);
      EXPECT_FALSE(v.exited);
      // SIGTERM can only stem from the run under test, SIGKILL from the line above. A victim that
      // had ended by itself would show up as exited.
      EXPECT_EQ(v.term_signal, c.victim_stopped ? SIGTERM : SIGKILL);
    }
  }
}

TEST_F(BlackboxProcess, ProcessOfTheSameProgramOwnedByAnotherUserIsLeftAlone) {
  // Root is needed to start the victim and also gives the test its meaning: as root, chunkrace
  // would be allowed to signal this process, so the victim survives only if chunkrace compares the
  // owner.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  if (!reachable_by_everyone(chunkrace_path())) {
    GTEST_SKIP() << chunkrace_path() << " cannot be reached by uid " << nobody_uid;
  }
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  if (!reachable_by_everyone(dir())) GTEST_SKIP() << dir() << " cannot be reached by other users";
  started_program victim = start_victim("victim", nobody_uid, nobody_gid);
  // start_victim merely records a failed start. Without this fatal check, a victim that is not
  // running chunkrace would be left alone for the wrong reason.
  ASSERT_TRUE(proc_runs_file(victim.pid, chunkrace_path()));
  const std::string out = path("out");
  std::filesystem::create_directories(out);
  write_file(out + "/workers.pids", std::to_string(victim.pid) + "\n");
  const program_result r = run_chunkrace(dir(), {"--out-dir", "out"},
                                         {{"PI_DIGITS", "40"}, {"CHUNK_SIZE", "10"}});
  expect_plan_outcome(r, out, "thread", 4, 40, 10);
  EXPECT_TRUE(process_alive(victim.pid)) << "a process of another user was signalled";
  kill(victim.pid, SIGKILL);
  (void)finish_program(victim);
}

TEST_F(BlackboxProcess, LaunchFailuresAtTheProcessLimitFailOnlyTheirWorkers) {
  // The kernel does not hold root to the process limit, so the run has to take place under an
  // ordinary uid.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run chunkrace as uid " << nobody_uid;
  if (!reachable_by_everyone(chunkrace_path())) {
    GTEST_SKIP() << chunkrace_path() << " cannot be reached by uid " << nobody_uid;
  }
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  if (!reachable_by_everyone(dir())) GTEST_SKIP() << dir() << " cannot be reached by other users";
  const struct {
    const char* mode;
    const char* error;
  } cases[] = {
      {"process", "fork: Resource temporarily unavailable"},
      {"thread", "pthread_create: Resource temporarily unavailable"},
  };
  const std::int64_t workers = 6;
  const std::int64_t chunk = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string cwd = path(std::string("limited_") + c.mode);
    ASSERT_EQ(mkdir(cwd.c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the umask, 0777 to 0755 under 022 for instance, and
    // chunkrace could then not create its output directory as the other user.
    ASSERT_EQ(chmod(cwd.c_str(), 0777), 0);
    program_options o = chunkrace_options(
        cwd, {{"PROCESS_COUNT", std::to_string(workers)}, {"THREAD_COUNT", std::to_string(workers)},
              {"PI_DIGITS", std::to_string(workers * chunk)}, {"CHUNK_SIZE", std::to_string(chunk)}});
    o.run_as_uid = nobody_uid;
    o.run_as_gid = nobody_gid;
    // Room for the driver and two more tasks of this user.
    o.rlimit_nproc = tasks_of_uid(nobody_uid) + 3;
    // The leak checker needs a thread of its own at exit, which the limit
    // may refuse too; it is not what this test is about.
    o.set_env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    const program_result r = run_program(chunkrace_argv({"--mode", c.mode}), o);
    ASSERT_TRUE(r.exited) << r.term_signal;
    EXPECT_EQ(r.exit_status, 0);

    const auto err_lines = split_lines(r.err);
    for (const auto& l : err_lines) EXPECT_EQ(l, c.error);
    // How many launches fail depends on timing, because a worker that ends frees a place for the
    // next. The test takes the count from the error lines, requires at least one, and checks
    // everything else against it.
    const std::size_t failed = err_lines.size();
    EXPECT_GE(failed, 1u) << "no launch failed";

    const auto messages = event_messages(r.out);
    const auto starts = worker_starts(messages, c.mode);
    const auto completes = worker_completes(messages, c.mode);
    // All six start lines are there even for launches that failed, so the line is written before
    // the launch is tried.
    EXPECT_EQ(starts.size(), static_cast<std::size_t>(workers));
    const std::string out = cwd + "/pi_digits_run";
    const auto rows = read_csv(out + "/workers.csv");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(workers) + 1);

    std::string expected_digits;
    std::size_t failed_rows = 0;
    for (std::int64_t i = 0; i < workers; ++i) {
      SCOPED_TRACE("worker " + std::to_string(i));
      const auto& row = rows[static_cast<std::size_t>(i) + 1];
      ASSERT_EQ(row.size(), 6u);
      EXPECT_TRUE(full_match(row[4], R"(\d+\.\d{6})")) << row[4];
      // An exit code of 0 in workers.csv is taken as proof of a launch; the only other value
      // accepted is 1.
      const bool launched = row[5] == "0";
      if (!launched) {
        EXPECT_EQ(row[5], "1");
        ++failed_rows;
      } else {
        // Only successful workers contribute, joined without a gap. If worker 2 alone fails, the
        // file holds digits 0..1999 followed directly by 3000..5999.
        expected_digits += ref_digits(i * chunk, chunk);
      }
      // Looked up by id and not by position, since in process mode the lines of failed workers are
      // missing and later ones move up.
      const auto it = std::find_if(completes.begin(), completes.end(),
                                   [&](const worker_line& w) { return w.id == i; });
      if (std::string(c.mode) == "process") {
        // A worker whose fork failed has no "Worker complete" line.
        EXPECT_EQ(it != completes.end(), launched);
      } else {
        ASSERT_NE(it, completes.end());
        EXPECT_EQ(it->exit_code, launched ? 0 : 1);
      }
    }
    // One error line for each failed row, so no failure goes unreported and none is reported
    // twice.
    EXPECT_EQ(failed_rows, failed);
    EXPECT_EQ(read_file(out + "/pi_digits.txt"), expected_digits);
    EXPECT_EQ(list_dir(out), three_files);
    const auto results = read_csv(out + "/results.csv");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1][8], "0");
  }
}

}  // namespace

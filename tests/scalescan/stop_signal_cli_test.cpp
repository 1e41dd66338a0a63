// `scalescan report` and `scalescan compare` take SIGTERM the way a scan
// does: the signal is noted, not fatal on the spot, and the command ends
// with status 128 + 15 and a line naming the signal. Each is signalled at a
// point it is sure to be at: report while its stand-in gnuplot runs (the
// stand-in signals its parent), compare while it is blocked writing a table
// larger than a pipe holds, once /proc shows its handler in place. A scan
// and a report signalled while a stand-in gnuplot hangs stop at once.

#include "base/shell_quote.h"
#include "run_program.h"
#include "scan_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string scalescan = SCALESCAN_BIN;

// Whether the process has a handler of its own for the signal (SigCgt).
bool catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (sig - 1)) & 1U;
  }
  return false;
}

// The lines of a text that name the signal, in a "scalescan: " line.
bool says_sigterm(const std::string& err) {
  for (const std::string& line : split_lines(err))
    if (line.rfind("scalescan: ", 0) == 0 && line.find("SIGTERM") != std::string::npos)
      return true;
  return false;
}

TEST(StopSignal, ReportTakesSigtermAsTheScanDoes) {
  temp_dir dir;
  fixture_scan scan;
  for (long w : {1, 2}) {
    for (const auto& r : spread_runs("thread", w, 1.0, 5, 0.05)) scan.runs.push_back(r);
  }
  write_fixture_scan(dir.path + "/a", scan);
  // The stand-in gnuplot: signals the report, starts a child, draws.
  const std::string gp = dir.path + "/fake-gnuplot";
  const std::string pid_list = shell_quote(dir.path + "/pids");
  write_file(gp, "#!/bin/sh\necho $$ >> " + pid_list + "\nsleep 300 &\necho $! >> " + pid_list +
                     "\nkill -TERM $PPID\n"
                     "echo '<svg></svg>' > \"$(basename \"$2\" .gp).svg\"\n");
  chmod(gp.c_str(), 0755);
  program_options o;
  o.cwd = dir.path;
  o.set_env = {{"GNUPLOT", gp}};
  o.timeout_s = 120;
  const program_result r = run_program({scalescan, "report", "a", "--out", "r"}, o);
  ASSERT_TRUE(r.exited) << "killed by signal " << r.term_signal;
  EXPECT_EQ(r.exit_status, 128 + SIGTERM) << r.err;
  EXPECT_TRUE(says_sigterm(r.err)) << r.err;
  std::istringstream pids(read_file(dir.path + "/pids"));
  int started = 0;
  for (pid_t pid = 0; pids >> pid; ++started) {
    // Killed with its group; gone once next scheduled.
    for (int i = 0; i < 1000 && process_alive(pid); ++i) usleep(10000);
    EXPECT_FALSE(process_alive(pid)) << "pid " << pid << " left running";
    if (process_alive(pid)) kill(pid, SIGKILL);
  }
  EXPECT_GE(started, 2);
}

// The pids a stand-in gnuplot wrote, once there are `count` of them.
std::vector<pid_t> wait_for_pids(const std::string& path, std::size_t count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 6000; ++i) {
    pids.clear();
    std::istringstream in(read_file(path));
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    if (pids.size() >= count) break;
    usleep(10000);
  }
  return pids;
}

// A stop signal while the charts are drawn, at the end of a scan or in
// `scalescan report`, stops at once: the hanging gnuplot and its child are
// killed, no report.html is left (an earlier one neither), the status is
// 128 + 15, and one line says what is complete and how to get the page,
// which its command then makes.
TEST(StopSignal, DuringTheChartsStopsAtOnce) {
  struct charts_case {
    const char* name;
    std::vector<std::string> args;  // after scalescan
    std::string out;                // where report.html would be
    bool earlier_page;              // a report.html is there before
    std::string says;
    std::vector<std::string> again;  // the command that makes the page after all
    std::string again_page;
  };
  const std::vector<charts_case> cases = {
      {"scan",
       {"chunkrace", "--chunkrace", CHUNKRACE_BIN, "--modes", "thread", "--workers", "1,2",
        "--digits", "100", "--repeat", "1", "--warmup", "0", "--progress", "never", "--out", "s"},
       "s",
       false,
       "scalescan: stopped by SIGTERM while drawing charts; runs.csv and summary.csv in s are "
       "complete but report.html is not written; make the charts and the page with: scalescan "
       "report s --out s/report\n",
       {"report", "s", "--out", "s/report"},
       "s/report/report.html"},
      {"report",
       {"report", "a", "--out", "r"},
       "r",
       false,
       "scalescan: stopped by SIGTERM while drawing charts; r has the merged summary.csv but no "
       "report.html; draw the charts and write the page again with the same scalescan report "
       "and --force\n",
       {"report", "a", "--out", "r", "--force"},
       "r/report.html"},
      {"report_over_an_earlier_one",
       {"report", "a", "--out", "r", "--force"},
       "r",
       true,
       "scalescan: stopped by SIGTERM while drawing charts; r has the merged summary.csv but no "
       "report.html; draw the charts and write the page again with the same scalescan report "
       "and --force\n",
       {"report", "a", "--out", "r", "--force"},
       "r/report.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    fixture_scan scan;
    for (long w : {1, 2})
      for (const auto& r : spread_runs("thread", w, 1.0, 5, 0.05)) scan.runs.push_back(r);
    write_fixture_scan(dir.path + "/a", scan);
    if (c.earlier_page) {
      ASSERT_EQ(mkdir((dir.path + "/" + c.out).c_str(), 0755), 0);
      write_file(dir.path + "/" + c.out + "/report.html", "<p>an earlier report</p>\n");
    }
    // The stand-in gnuplot hangs, with a child, until it is killed.
    const std::string gp = dir.path + "/hanging-gnuplot";
    const std::string pid_list = shell_quote(dir.path + "/pids");
    write_file(gp, "#!/bin/sh\necho $$ >> " + pid_list + "\nsleep 300 &\necho $! >> " + pid_list +
                       "\nwait\n");
    chmod(gp.c_str(), 0755);
    program_options o;
    o.cwd = dir.path;
    o.set_env = {{"GNUPLOT", gp}};
    o.timeout_s = 30;  // half the 60 s the charts may take: only a prompt stop ends in time
    std::vector<std::string> argv = {scalescan};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    started_program p = start_program(argv, o);
    const std::vector<pid_t> pids = wait_for_pids(dir.path + "/pids", 2);
    ASSERT_EQ(pids.size(), 2u) << "gnuplot never started";
    ASSERT_EQ(kill(p.pid, SIGTERM), 0);
    const program_result r = finish_program(p);
    ASSERT_TRUE(r.exited) << "killed by signal " << r.term_signal << (r.timed_out ? " (timed out)" : "");
    EXPECT_EQ(r.exit_status, 128 + SIGTERM) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("received; ending with status"), std::string::npos) << r.err;
    for (pid_t pid : pids) {
      for (int i = 0; i < 1000 && process_alive(pid); ++i) usleep(10000);
      EXPECT_FALSE(process_alive(pid)) << "pid " << pid << " left running";
      if (process_alive(pid)) kill(pid, SIGKILL);
    }
    EXPECT_FALSE(file_exists(dir.path + "/" + c.out + "/report.html"));
    EXPECT_FALSE(file_exists(dir.path + "/" + c.out + "/report.html.tmp"));
    EXPECT_TRUE(file_exists(dir.path + "/" + c.out + "/summary.csv"));
    // What the line says to do makes the page (without gnuplot here).
    program_options again;
    again.cwd = dir.path;
    again.set_env = {{"GNUPLOT", dir.path + "/no-such-gnuplot"}};
    std::vector<std::string> again_argv = {scalescan};
    again_argv.insert(again_argv.end(), c.again.begin(), c.again.end());
    const program_result made = run_program(again_argv, again);
    EXPECT_EQ(made.exit_status, 0) << made.err;
    EXPECT_NE(read_file(dir.path + "/" + c.again_page).find("<html"), std::string::npos);
  }
}

TEST(StopSignal, CompareTakesSigtermAsTheScanDoes) {
  temp_dir dir;
  // Enough points that the JSON does not fit in a pipe.
  fixture_scan base;
  fixture_scan fresh;
  fresh.scan_id = "20260102T000000Z-2";
  for (long w = 1; w <= 400; ++w) {
    for (const auto& r : spread_runs("thread", w, 1.0, 5, 0.05)) base.runs.push_back(r);
    for (const auto& r : spread_runs("thread", w, 1.2, 5, 0.05)) fresh.runs.push_back(r);
  }
  write_fixture_scan(dir.path + "/base", base);
  write_fixture_scan(dir.path + "/new", fresh);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string err_path = dir.path + "/err.txt";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    const std::string base_dir = dir.path + "/base";
    const std::string new_dir = dir.path + "/new";
    execl(scalescan.c_str(), scalescan.c_str(), "compare", "--json", "--resamples", "100",
          base_dir.c_str(), new_dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // It cannot finish before the pipe is read, so it is there to be seen.
  bool handled = false;
  for (int i = 0; i < 3000 && !(handled = catches(pid, SIGTERM)); ++i) usleep(10000);
  EXPECT_TRUE(handled) << "no SIGTERM handler seen";
  kill(pid, SIGTERM);
  std::string json;
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    json.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string err = read_file(err_path);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << err;
  EXPECT_TRUE(says_sigterm(err)) << err;
  EXPECT_GT(json.size(), 65536u);
}

}  // namespace

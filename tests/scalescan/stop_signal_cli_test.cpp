// `scalescan report` and `scalescan compare` take SIGTERM the way a scan
// does: the signal is noted, not fatal on the spot, and the command ends
// with status 128 + 15 and a line naming the signal. Each is signalled at a
// point it is sure to be at: report while its stand-in gnuplot runs (the
// stand-in signals its parent), compare while it is blocked writing a table
// larger than a pipe holds, once /proc shows its handler in place.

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
  write_file(gp, "#!/bin/sh\necho $$ >> " + dir.path + "/pids\nsleep 300 &\necho $! >> " +
                     dir.path + "/pids\nkill -TERM $PPID\n"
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

// Black-box tests of scalescan command: the built scalescan scanning small
// programs of the test's own (shell scripts are fine as the scanned
// program: scalescan itself never runs a shell), each in a fresh directory;
// the bytes the program got, the files, their rows and the exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "blackbox_common.h"
#include "tools.h"

namespace {

namespace fs = std::filesystem;

// The common options of a short scan into `out`: fixed repeats, no warm-up
// (unless `more` asks for some), no progress.
std::vector<std::string> command_scan(const std::string& out, const std::string& workers,
                                      int repeat, std::vector<std::string> more,
                                      const std::vector<std::string>& program) {
  std::vector<std::string> args = {"command", "--workers", workers, "--repeat",
                                   std::to_string(repeat), "--out", out, "--progress", "never"};
  if (std::find(more.begin(), more.end(), "--warmup") == more.end())
    more.insert(more.end(), {"--warmup", "0"});
  args.insert(args.end(), more.begin(), more.end());
  args.emplace_back("--");
  args.insert(args.end(), program.begin(), program.end());
  return args;
}

// The rows of runs.csv by their worker count, in file order.
std::map<std::string, std::vector<std::size_t>> rows_by_workers(const csv_file& runs) {
  std::map<std::string, std::vector<std::size_t>> rows;
  for (std::size_t r = 0; r < runs.table.rows.size(); ++r) rows[runs.at(r, "workers")].push_back(r);
  return rows;
}

std::string joined(const std::vector<std::string>& words, char sep) {
  std::string out;
  for (const std::string& w : words) out += w + sep;
  return out;
}

TEST(CommandScan, ArgumentsReachTheProgramAsBytes) {
  scan_dir d;
  // Writes every argument it gets, each ended by a NUL byte, into a file of
  // the test named after its first.
  const std::string prog =
      d.script("args.sh", "printf '%s\\0' \"$@\" > \"" + d.path("got-") + "$1\"\n");
  const std::vector<std::string> tricky = {
      "a;b", "$(touch " + d.path("pwned") + ")", "`touch " + d.path("pwned2") + "`", "*",
      "x | y", "'single' \"double\"", "two\nlines", "", "~", "$HOME", "-n{workers}x", "{{workers}}",
      "\\"};
  std::vector<std::string> program = {prog, "{workers}"};
  program.insert(program.end(), tricky.begin(), tricky.end());
  const program_result r = d.scan(command_scan("scan", "1,3", 1, {}, program));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const std::string w : {"1", "3"}) {
    std::vector<std::string> expected = {w};
    expected.insert(expected.end(), tricky.begin(), tricky.end());
    expected[11] = "-n" + w + "x";
    expected[12] = "{" + w + "}";
    EXPECT_EQ(read_file(d.path("got-" + w)), joined(expected, '\0')) << w;
  }
  EXPECT_FALSE(file_exists(d.path("pwned")));
  EXPECT_FALSE(file_exists(d.path("pwned2")));
  // Each run in a directory of its own under runs/, its command recorded.
  const csv_file runs = read_csv(d.path("scan/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 2u) << runs.error;
  for (std::size_t row = 0; row < 2; ++row) {
    EXPECT_EQ(runs.at(row, "program"), "command");
    EXPECT_EQ(runs.at(row, "label"), "args.sh");
    EXPECT_EQ(runs.at(row, "mode"), "args.sh");
    EXPECT_EQ(runs.at(row, "status"), "ok");
    EXPECT_EQ(runs.at(row, "worker_arg"), runs.at(row, "workers"));
    EXPECT_EQ(runs.at(row, "thread_arg"), "");
    EXPECT_EQ(runs.at(row, "work_units"), "1");
    EXPECT_TRUE(fs::is_directory(d.path("scan/" + runs.at(row, "run_dir"))));
  }
  for (const char* f : {"machine.json", "summary.csv", "summary.json", "summary.md",
                        "report.html"})
    EXPECT_TRUE(file_exists(d.path(std::string("scan/") + f))) << f;
}

TEST(CommandScan, EnvValueStdinClosedAndAFreshRunDirectory) {
  scan_dir d;
  // Its variables, what standard input gives, and what its directory held.
  const std::string prog = d.script(
      "env.sh",
      "echo \"jobs=$JOBS other=$OTHER arg=$1\"\n"
      "echo \"stdin=$(wc -c)\"\n"
      "echo \"files=$(ls | tr '\\n' ' ')\"\n"
      "touch leftover\n");
  const program_result r = d.scan(command_scan(
      "scan", "2,5", 2, {"--env", "JOBS", "--env", "OTHER", "--timeout", "20", "--warmup", "2"},
      {prog, "x"}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const csv_file runs = read_csv(d.path("scan/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 4u) << runs.error;
  for (std::size_t row = 0; row < 4; ++row) {
    const std::string w = runs.at(row, "workers");
    const std::string out = read_file(d.path("scan/" + runs.at(row, "run_dir") + "/stdout.txt"));
    EXPECT_EQ(out, "jobs=" + w + " other=" + w + " arg=x\nstdin=0\nfiles=command.txt stderr.txt "
                   "stdout.txt \n")
        << row;
    EXPECT_EQ(runs.at(row, "stdout_bytes"), std::to_string(out.size()));
  }
  // The warm-up runs share one directory, made afresh for each: the last
  // saw nothing the three before it left.
  const std::string warm = read_file(d.path("scan/runs/warmup/stdout.txt"));
  EXPECT_NE(warm.find("\nfiles=command.txt stderr.txt stdout.txt \n"), std::string::npos) << warm;
}

TEST(CommandScan, ThreadsAxisMultipliesTheWorkersAndNamesTheSeries) {
  scan_dir d;
  const std::string prog = d.script("axes.sh", "echo \"$1 $2 $N\"\n");
  const program_result r = d.scan(command_scan("scan", "1,2", 1,
                                               {"--threads", "1,3", "--env", "N", "--label", "tool"},
                                               {prog, "-p{workers}", "-t{threads}"}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const csv_file runs = read_csv(d.path("scan/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 4u) << runs.error;
  std::set<std::string> seen;
  for (std::size_t row = 0; row < 4; ++row) {
    const std::string p = runs.at(row, "worker_arg"), t = runs.at(row, "thread_arg");
    seen.insert(runs.at(row, "mode") + "|" + runs.at(row, "workers") + "|" + p + "|" + t);
    // The variable gets the value of {workers}.
    EXPECT_EQ(read_file(d.path("scan/" + runs.at(row, "run_dir") + "/stdout.txt")),
              "-p" + p + " -t" + t + " " + p + "\n");
    EXPECT_EQ(runs.at(row, "label"), "tool");
  }
  EXPECT_EQ(seen, (std::set<std::string>{"tool, 1 thread each|1|1|1", "tool, 1 thread each|2|2|1",
                                         "tool, 3 threads each|3|1|3",
                                         "tool, 3 threads each|6|2|3"}));
}

// Where two splits of the same total workers meet, the terminal and
// summary.md name the best split, as the page does.
TEST(CommandScan, BestSplitOfEachTotalIsSaid) {
  scan_dir d;
  const std::string prog = d.script("split.sh", "exit 0\n");
  const program_result r = d.scan(
      command_scan("scan", "1,2", 1, {"--threads", "1,2"}, {prog, "{workers}", "{threads}"}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string said = "best split: at 2 workers too few runs to compare the splits\n";
  EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
  EXPECT_NE(read_file(d.path("scan/summary.md")).find("- " + said), std::string::npos);
  // Totals that only one split reaches (1 and 4) have no such line.
  EXPECT_EQ(r.out.find("best split:"), r.out.rfind("best split:")) << r.out;
}

TEST(CommandScan, CpusConfineTheWholeTree) {
  const std::vector<int> cpus = allowed_cpus();
  if (cpus.size() < 2) GTEST_SKIP() << "one CPU allowed: a confinement to it cannot show";
  const std::string cpu = std::to_string(cpus.back());
  scan_dir d;
  // The CPUs of the program and of a child of a child of it.
  const std::string child = d.script("child.sh", "grep Cpus_allowed_list /proc/$$/status\n");
  const std::string prog = d.script(
      "cpus.sh", "grep Cpus_allowed_list /proc/$$/status\nsh -c '\"" + child + "\"; true'\n");
  const program_result r =
      d.scan(command_scan("scan", "1", 1, {"--cpus", cpu}, {prog, "{workers}"}));
  const csv_file runs = read_csv(d.path("scan/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 1u) << runs.error;
  const std::string dir = d.path("scan/" + runs.at(0, "run_dir"));
  ASSERT_EQ(r.exit_status, 0) << r.err << read_file(dir + "/stderr.txt");
  const std::string out = read_file(dir + "/stdout.txt");
  EXPECT_EQ(out, "Cpus_allowed_list:\t" + cpu + "\nCpus_allowed_list:\t" + cpu + "\n");
  EXPECT_EQ(runs.at(0, "cpus"), cpu);
}

TEST(CommandScan, AFailureAtEightWorkersIsRecordedAndTheScanGoesOn) {
  scan_dir d;
  const std::string prog = d.script(
      "fails.sh",
      "if [ \"$1\" -ge 8 ]; then\n"
      "  echo 'starting' >&2\n  echo \"cannot use $1 workers\" >&2\n  echo >&2\n  exit 3\n"
      "fi\n");
  const program_result r = d.scan(command_scan("scan", "1,2,8", 2, {}, {prog, "{workers}"}));
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const csv_file runs = read_csv(d.path("scan/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 6u) << runs.error;
  for (const auto& [w, rows] : rows_by_workers(runs)) {
    ASSERT_EQ(rows.size(), 2u) << w;
    for (std::size_t row : rows) {
      if (w == "8") {
        EXPECT_EQ(runs.at(row, "status"), "failed");
        EXPECT_EQ(runs.at(row, "reason"), "exit status 3");
        EXPECT_EQ(runs.at(row, "message"), "cannot use 8 workers");
        EXPECT_EQ(runs.at(row, "exit_status"), "3");
      } else {
        EXPECT_EQ(runs.at(row, "status"), "ok") << w;
        EXPECT_EQ(runs.at(row, "reason"), "") << w;
      }
    }
  }
  const csv_file summary = read_csv(d.path("scan/summary.csv"));
  ASSERT_EQ(summary.table.rows.size(), 3u) << summary.error;
  EXPECT_EQ(summary.at(2, "workers"), "8");
  EXPECT_EQ(summary.at(2, "good_runs"), "0");
  EXPECT_NE(summary.at(2, "failure_reasons").find("exit status 3"), std::string::npos);
  EXPECT_TRUE(file_exists(d.path("scan/report.html")));
  // Said once for the point, with the last lines of its standard error.
  const std::string warning =
      "scalescan: warning: the run command-w8-r1 failed: exit status 3; its standard error "
      "ends: starting | cannot use 8 workers (later failures of its point are counted in the "
      "summary)\n";
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("command-w8-r2 failed"), std::string::npos) << r.err;
  // The charts draw what has good runs: no tic at 8 past their range, so
  // gnuplot has nothing to say about them.
  if (find_tool("gnuplot")) {
    EXPECT_TRUE(file_exists(d.path("scan/wall_time.svg"))) << r.err;
    EXPECT_EQ(r.err.find("scalescan: chart "), std::string::npos) << r.err;
  }
}

TEST(CommandScan, PrepareAndCleanupAroundEachRunUntimed) {
  scan_dir d;
  // The program needs the prepared input in its directory.
  const std::string prog = d.script("needs.sh", "test -f input-$1 || exit 9\n");
  const program_result r = d.scan(command_scan(
      "scan", "1,2", 1,
      {"--prepare", "sh -c 'sleep 2; touch \"input-$1\"' prep {workers}", "--cleanup",
       "touch 'cleaned {workers}'"},
      {prog, "{workers}"}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const csv_file runs = read_csv(d.path("scan/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 2u) << runs.error;
  for (std::size_t row = 0; row < 2; ++row) {
    const std::string dir = d.path("scan/" + runs.at(row, "run_dir"));
    EXPECT_EQ(runs.at(row, "status"), "ok") << runs.at(row, "reason");
    EXPECT_TRUE(file_exists(dir + "/cleaned " + runs.at(row, "workers")));
    // The two seconds of the prepare are not the run's.
    EXPECT_LT(std::stod(runs.at(row, "wall_s")), 2.0);
  }
}

TEST(CommandScan, AFailingPrepareFailsTheRunWithoutRunningIt) {
  scan_dir d;
  const std::string prog = d.script("ran.sh", "touch " + d.path("ran") + "\n");
  const program_result r = d.scan(command_scan(
      "scan", "1", 2, {"--prepare", "sh -c 'echo no input here >&2; exit 4'"}, {prog, "{workers}"}));
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_FALSE(file_exists(d.path("ran")));
  const csv_file runs = read_csv(d.path("scan/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 2u) << runs.error;
  for (std::size_t row = 0; row < 2; ++row) {
    EXPECT_EQ(runs.at(row, "status"), "failed");
    EXPECT_EQ(runs.at(row, "reason"), "prepare failed: exit status 4 (no input here)");
    EXPECT_EQ(runs.at(row, "message"), "no input here");
  }
}

TEST(CommandScan, ATimeoutEndsTheRunAndItsChildren) {
  scan_dir d;
  // A child that outlives the program's own shell but not its group.
  const std::string prog =
      d.script("slow.sh", "(sleep 30; touch " + d.path("survived") + ") &\nsleep 30\n");
  const program_result r =
      d.scan(command_scan("scan", "1", 1, {"--timeout", "1"}, {prog, "{workers}"}));
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const csv_file runs = read_csv(d.path("scan/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 1u) << runs.error;
  EXPECT_EQ(runs.at(0, "status"), "failed");
  EXPECT_EQ(runs.at(0, "reason"), "timed out after 1 s");
  EXPECT_EQ(runs.at(0, "exit_status"), "");
  EXPECT_FALSE(file_exists(d.path("survived")));
}

TEST(CommandScan, RateReadFromStandardOutputOrTheRunFails) {
  scan_dir d;
  // 100 per worker, except at 2 workers, where it prints no rate.
  const std::string prog = d.script(
      "rate.sh",
      "if [ \"$1\" = 2 ]; then echo 'no figure'; exit 0; fi\n"
      "echo 'warming up: 1 ops/s'\n"
      "echo \"rate: $((100 * $1)).5 ops/s\"\necho done\n");
  const program_result r = d.scan(command_scan(
      "scan", "1,2,4", 2, {"--metric", "rate", "--rate-from", "([0-9.]+) ops/s"},
      {prog, "{workers}"}));
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const csv_file runs = read_csv(d.path("scan/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 6u) << runs.error;
  const std::map<std::string, std::string> rate = {{"1", "100.5"}, {"4", "400.5"}};
  for (const auto& [w, rows] : rows_by_workers(runs)) {
    for (std::size_t row : rows) {
      EXPECT_EQ(runs.at(row, "metric"), "rate");
      EXPECT_EQ(runs.at(row, "work_units"), "");
      if (w == "2") {
        EXPECT_EQ(runs.at(row, "status"), "failed");
        EXPECT_EQ(runs.at(row, "reason"), "no match of --rate-from in standard output");
        EXPECT_EQ(runs.at(row, "rate"), "");
      } else {
        EXPECT_EQ(runs.at(row, "status"), "ok") << w;
        EXPECT_EQ(runs.at(row, "rate"), rate.at(w)) << w;
      }
    }
  }
  const csv_file summary = read_csv(d.path("scan/summary.csv"));
  ASSERT_EQ(summary.table.rows.size(), 3u) << summary.error;
  EXPECT_EQ(summary.at(2, "rate_median"), "400.5");
}

TEST(CommandScan, OutputBoundedOrDiscarded) {
  scan_dir d;
  // Three MiB of one byte, a last line after it, and a line on stderr.
  const std::string prog =
      d.script("loud.sh", "head -c 3145728 /dev/zero | tr '\\0' x\necho; echo last\n"
                          "echo err >&2\n");
  const program_result r = d.scan(command_scan("keep", "1", 1, {}, {prog, "{workers}"}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const csv_file runs = read_csv(d.path("keep/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 1u) << runs.error;
  EXPECT_EQ(runs.at(0, "stdout_bytes"), std::to_string(3145728 + 6));
  const std::string kept = read_file(d.path("keep/" + runs.at(0, "run_dir") + "/stdout.txt"));
  const std::string mib(1 << 20, 'x');
  EXPECT_EQ(kept, mib + "\n[... " + std::to_string(1048576 + 6) + " bytes left out ...]\n" +
                      std::string((1 << 20) - 6, 'x') + "\nlast\n");
  const program_result q =
      d.scan(command_scan("discard", "1", 1, {"--output", "discard"}, {prog, "{workers}"}));
  ASSERT_EQ(q.exit_status, 0) << q.err;
  const csv_file gone = read_csv(d.path("discard/runs.csv"));
  ASSERT_EQ(gone.table.rows.size(), 1u) << gone.error;
  const std::string dir = d.path("discard/" + gone.at(0, "run_dir"));
  EXPECT_FALSE(file_exists(dir + "/stdout.txt"));
  EXPECT_EQ(read_file(dir + "/stderr.txt"), "err\n");
  EXPECT_EQ(gone.at(0, "stdout_bytes"), "");
}

TEST(CommandScan, ResumeContinuesTheSameCommandAndRefusesAnother) {
  scan_dir d;
  const std::string prog = d.script("ok.sh", "exit 0\n");
  const std::vector<std::string> scan = command_scan("scan", "1,2", 2, {}, {prog, "-j{workers}"});
  ASSERT_EQ(d.scan(scan).exit_status, 0);
  // As a scan stopped after two of its runs leaves it.
  const std::string runs_path = d.path("scan/runs.csv");
  const std::vector<std::string> lines = split_lines(read_file(runs_path));
  ASSERT_EQ(lines.size(), 5u);
  write_file(runs_path, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
  std::vector<std::string> resume = scan;
  resume.insert(resume.begin() + 1, "--resume");
  const program_result again = d.scan(resume);
  EXPECT_EQ(again.exit_status, 0) << again.err;
  const std::vector<std::string> after = split_lines(read_file(runs_path));
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[1], lines[1]);
  EXPECT_EQ(after[2], lines[2]);

  // Another argument: another grid.
  std::vector<std::string> other = resume;
  other.back() = "-t{workers}";
  const program_result changed = d.scan(other);
  EXPECT_EQ(changed.exit_status, 2);
  EXPECT_NE(changed.err.find("holds a scan of another grid (argv "), std::string::npos)
      << changed.err;
  // The same path, another program in it.
  write_file(prog, "#!/bin/sh\nexit 0\n# another build\n");
  const program_result rebuilt = d.scan(resume);
  EXPECT_EQ(rebuilt.exit_status, 2);
  EXPECT_NE(rebuilt.err.find("holds a scan of another grid (program_sha256 "), std::string::npos)
      << rebuilt.err;
  EXPECT_EQ(split_lines(read_file(runs_path)).size(), 5u);
}

TEST(CommandScan, DryRunRunsNothingAndNamesEachCommand) {
  scan_dir d;
  const std::string prog = d.script("touch.sh", "touch " + d.path("touched") + "\n");
  const program_result r = d.scan(command_scan(
      "scan", "1,4", 2, {"--dry-run", "--env", "N", "--prepare", "touch " + d.path("prepared")},
      {prog, "-j{workers}", "a b"}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(file_exists(d.path("touched")));
  EXPECT_FALSE(file_exists(d.path("prepared")));
  EXPECT_FALSE(fs::exists(d.path("scan")));
  EXPECT_NE(r.out.find("  touch.sh workers=4: N=4 " + prog + " -j4 'a b'\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("no estimate: the program's time is not known before it runs\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find("calibration"), std::string::npos) << r.err;
  // Nothing is known of the time, and no line pretends to bound it.
  EXPECT_EQ(r.out.find("estimated time"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("unknown"), std::string::npos) << r.out;
}

// The closing table gives the scan's own figure, wall time or the program's
// rate, with its interval, and the CPUs busy as summary.csv has them (the
// median over the runs of each one's CPU time over its wall time).
TEST(CommandScan, TheClosingTableGivesTheScansFigure) {
  struct row {
    const char* name;
    std::vector<std::string> more;
    const char* figure;  // the figure's column heading
    const char* other;   // a heading the table must not have
  };
  const std::vector<row> rows = {
      {"wall", {}, "wall_s 95% CI", "rate"},
      {"rate", {"--metric", "rate", "--rate-from", "rate: ([0-9.]+)"}, "rate 95% CI", "wall_s"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    scan_dir d;
    const std::string prog = d.script("spin.sh",
                                      "i=0; while [ $i -lt 20000 ]; do i=$((i + 1)); done\n"
                                      "echo \"rate: $((10 * $1))\"\n");
    const program_result r = d.scan(command_scan("scan", "1,2", 6, c.more, {prog, "{workers}"}));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> heading;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line) && line.rfind("series ", 0) != 0) {
    }
    ASSERT_EQ(line.rfind("series ", 0), 0u) << r.out;
    EXPECT_NE(line.find(c.figure), std::string::npos) << line;
    std::istringstream words(line);
    for (std::string w; words >> w;) heading.push_back(w);
    EXPECT_EQ(std::count(heading.begin(), heading.end(), std::string(c.other)), 0) << line;
    const csv_file summary = read_csv(d.path("scan/summary.csv"));
    ASSERT_EQ(summary.table.rows.size(), 2u) << summary.error;
    for (std::size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(std::getline(lines, line)) << r.out;
      // series, workers, good, figure, interval, busy CPUs (3 digits), ...
      std::vector<std::string> cells;
      std::istringstream in(line);
      for (std::string w; in >> w;) cells.push_back(w);
      ASSERT_GE(cells.size(), 6u) << line;
      const double busy = std::stod(summary.at(i, "busy_cpus_median"));
      EXPECT_NEAR(std::stod(cells[5]), busy, busy * 0.005)
          << line << " | busy_cpus_median " << summary.at(i, "busy_cpus_median");
    }
  }
}

TEST(CommandScan, AReportNamesTheScanByItsLabel) {
  scan_dir d;
  const std::string prog = d.script("quick.sh", "exit 0\n");
  ASSERT_EQ(d.scan(command_scan("scan", "1,2", 2, {"--label", "my build"}, {prog, "{workers}"}))
                .exit_status,
            0);
  const program_result r = d.scan({"report", "scan", "--out", "rep"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find(": my build on "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("command on"), std::string::npos) << r.out;
}

}  // namespace

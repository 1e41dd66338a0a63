// Black-box tests of an interrupted scan: SIGINT and SIGTERM stop the run in
// progress with its whole process group, keep every finished row and give
// 130 or 143; --resume then runs only what is missing. Also the protection
// of existing directories (--force) and of a scan in use.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "blackbox_common.h"

namespace {

namespace fs = std::filesystem;

// Waits until the scan has a run in progress with at least `processes`
// processes in the run's group; returns their pids.
std::vector<pid_t> wait_for_run(pid_t scan, std::size_t processes) {
  std::vector<pid_t> pids;
  wait_until(60, [&] {
    pids = descendants_by_group(scan);
    return pids.size() >= processes;
  });
  return pids;
}

struct signal_case {
  const char* name;
  int sig;
  int status;
  const char* word;
};

class Interrupted : public ::testing::TestWithParam<signal_case> {};

TEST_P(Interrupted, StopsTheRunsGroupAndKeepsTheRows) {
  scan_dir d;
  // Runs of a few seconds each, process mode: a driver and two workers.
  started_program p = d.start({"chunkrace", "--modes", "process", "--workers", "2", "--repeat",
                               "3", "--warmup", "0", "--digits", "12000", "--progress", "never",
                               "--out", "o"});
  const std::vector<pid_t> run = wait_for_run(p.pid, 3);
  ASSERT_GE(run.size(), 3u) << "no run with its workers appeared";
  ASSERT_EQ(kill(p.pid, GetParam().sig), 0);
  program_result r = finish_program(p);
  ASSERT_TRUE(r.exited) << "signal " << r.term_signal;
  EXPECT_EQ(r.exit_status, GetParam().status);
  EXPECT_NE(r.err.find(std::string("stopped by ") + GetParam().word +
                       " during process workers=2 repeat 1 (not recorded); 0 of 3 runs"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--resume --out o"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");  // no closing table for a scan that did not finish
  // No process of the stopped run is left, checked by pid.
  for (pid_t pid : run) EXPECT_FALSE(process_alive(pid)) << "pid " << pid << " left running";
  // The runs file holds its header and no partial row.
  csv_file runs = read_csv(d.path("o/runs.csv"));
  EXPECT_EQ(runs.error, "");
  EXPECT_EQ(runs.table.rows.size(), 0u);
  EXPECT_FALSE(fs::exists(d.path("o/summary.csv")));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(signal_case{"sigint", SIGINT, 130, "SIGINT"},
                                           signal_case{"sigterm", SIGTERM, 143, "SIGTERM"},
                                           signal_case{"sighup", SIGHUP, 129, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<signal_case>& p) {
                           return std::string(p.param.name);
                         });

// The rows of a runs file that do not depend on timing.
std::vector<std::vector<std::string>> stable_rows(const csv_file& runs) {
  std::vector<std::vector<std::string>> v;
  for (std::size_t i = 0; i < runs.table.rows.size(); ++i) {
    std::vector<std::string> row;
    for (const char* c : {"mode", "workers", "repeat", "seq", "plan_digits", "plan_chunk_size",
                          "status", "pi_digits", "chunk_size", "final_output_bytes",
                          "work_cells", "digits_sha256"})
      row.push_back(runs.at(i, c));
    v.push_back(row);
  }
  return v;
}

TEST(Resume, InterruptedThenResumedEqualsUninterrupted) {
  scan_dir d;
  const std::vector<std::string> grid = {"chunkrace", "--workers", "1,2",   "--repeat", "3",
                                         "--digits",  "3000",      "--seed", "21",      "--tag",
                                         "resume"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = grid;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  program_result whole = d.scan(with({"--out", "whole"}));
  ASSERT_EQ(whole.exit_status, 0) << whole.err;

  started_program p = d.start(with({"--out", "part"}));
  // Stop it once a few rows are in.
  ASSERT_TRUE(wait_until(120, [&] {
    return read_csv(d.path("part/runs.csv")).table.rows.size() >= 3;
  }));
  kill(p.pid, SIGINT);
  program_result stopped = finish_program(p);
  ASSERT_TRUE(stopped.exited);
  ASSERT_EQ(stopped.exit_status, 130) << stopped.err;
  const std::size_t kept = read_csv(d.path("part/runs.csv")).table.rows.size();
  ASSERT_GE(kept, 3u);
  ASSERT_LT(kept, 12u) << "the scan ended before it could be stopped";

  // Another grid in the same directory is refused and changes nothing.
  const std::string before = read_file(d.path("part/runs.csv"));
  program_result other = d.scan({"chunkrace", "--workers", "1,4", "--repeat", "3", "--digits",
                                 "3000", "--tag", "resume", "--resume", "--out", "part"});
  EXPECT_EQ(other.exit_status, 2);
  EXPECT_NE(other.err.find("holds a scan of another grid (workers [1,2] there, [1,4] here)"),
            std::string::npos)
      << other.err;
  EXPECT_EQ(read_file(d.path("part/runs.csv")), before);

  // A new scan without --resume does not overwrite it either.
  program_result fresh = d.scan(with({"--out", "part"}));
  EXPECT_EQ(fresh.exit_status, 2);
  EXPECT_NE(fresh.err.find("is not empty"), std::string::npos) << fresh.err;
  EXPECT_EQ(read_file(d.path("part/runs.csv")), before);

  program_result resumed = d.scan(with({"--resume", "--out", "part"}));
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  csv_file a = read_csv(d.path("whole/runs.csv")), b = read_csv(d.path("part/runs.csv"));
  ASSERT_EQ(b.table.rows.size(), 12u);
  EXPECT_EQ(stable_rows(a), stable_rows(b));
  // The rows kept are the rows the interrupted scan wrote, byte for byte.
  EXPECT_EQ(read_file(d.path("part/runs.csv")).substr(0, before.size()), before);
  for (std::size_t i = 0; i < b.table.rows.size(); ++i)
    EXPECT_EQ(b.at(i, "scan_id"), b.at(0, "scan_id"));
  csv_file summary = read_csv(d.path("part/summary.csv"));
  ASSERT_EQ(summary.table.rows.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(summary.at(i, "good_runs"), "3");
  // Resuming a finished scan runs nothing more.
  program_result again = d.scan(with({"--resume", "--out", "part"}));
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(read_csv(d.path("part/runs.csv")).table.rows.size(), 12u);
}

// A row cut short by a crash is dropped on resume and that run is done again.
TEST(Resume, TornLastRowIsRunAgain) {
  scan_dir d;
  const std::vector<std::string> args = {"chunkrace", "--modes", "thread", "--workers", "1,2",
                                         "--repeat", "1", "--warmup", "0", "--digits", "100",
                                         "--seed", "4", "--out", "o"};
  ASSERT_EQ(d.scan(args).exit_status, 0);
  const std::string text = read_file(d.path("o/runs.csv"));
  const std::size_t last = text.rfind('\n', text.size() - 2);
  write_file(d.path("o/runs.csv"), text.substr(0, last + 20));  // header, row 1, part of row 2
  std::vector<std::string> resume = args;
  resume.push_back("--resume");
  program_result r = d.scan(resume);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  csv_file runs = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(runs.error, "");
  ASSERT_EQ(runs.table.rows.size(), 2u);
  EXPECT_EQ(runs.at(0, "seq"), "1");
  EXPECT_EQ(runs.at(1, "seq"), "2");
}

// A runs file cut inside its header (or empty) is a scan that had recorded
// nothing: resume starts it from the first run.
TEST(Resume, TornHeaderStartsOver) {
  scan_dir d;
  const std::vector<std::string> args = {"chunkrace", "--modes", "thread", "--workers", "1",
                                         "--repeat", "2", "--warmup", "0", "--digits", "100",
                                         "--seed", "4", "--out", "o"};
  ASSERT_EQ(d.scan(args).exit_status, 0);
  const std::string text = read_file(d.path("o/runs.csv"));
  const std::string header = text.substr(0, text.find('\n') + 1);
  std::vector<std::string> resume = args;
  resume.push_back("--resume");
  for (std::size_t keep : {std::size_t{0}, std::size_t{7}, header.size() - 1, header.size()}) {
    write_file(d.path("o/runs.csv"), header.substr(0, keep));
    program_result r = d.scan(resume);
    ASSERT_EQ(r.exit_status, 0) << keep << ": " << r.err;
    csv_file runs = read_csv(d.path("o/runs.csv"));
    ASSERT_EQ(runs.error, "");
    EXPECT_EQ(runs.table.rows.size(), 2u) << keep;
    EXPECT_EQ(read_file(d.path("o/runs.csv")).substr(0, header.size()), header);
  }
}

// --force replaces the scan's own files and leaves the user's others alone.
TEST(Force, ReplacesOnlyTheScansFiles) {
  scan_dir d;
  const std::vector<std::string> args = {"chunkrace", "--modes", "thread", "--workers", "1",
                                         "--repeat", "1", "--warmup", "0", "--digits", "50",
                                         "--out", "o"};
  ASSERT_EQ(d.scan(args).exit_status, 0);
  write_file(d.path("o/notes.txt"), "mine\n");
  const std::string first_id = read_csv(d.path("o/runs.csv")).at(0, "scan_id");
  program_result refused = d.scan(args);
  EXPECT_EQ(refused.exit_status, 2);
  std::vector<std::string> force = args;
  force.push_back("--force");
  sleep(1);  // scan ids carry the second
  program_result r = d.scan(force);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(d.path("o/notes.txt")), "mine\n");
  csv_file runs = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 1u);
  EXPECT_NE(runs.at(0, "scan_id"), first_id);
}

// A second scalescan on a directory in use is refused at once.
TEST(Lock, OneScanPerDirectory) {
  scan_dir d;
  started_program p = d.start({"chunkrace", "--modes", "thread", "--workers", "1", "--repeat",
                               "2", "--warmup", "0", "--digits", "12000", "--out", "o"});
  ASSERT_FALSE(wait_for_run(p.pid, 1).empty());
  for (const char* flag : {"--resume", "--force"}) {
    program_result second = d.scan({"chunkrace", "--modes", "thread", "--workers", "1",
                                    "--repeat", "2", "--warmup", "0", "--digits", "12000", flag,
                                    "--out", "o"});
    EXPECT_EQ(second.exit_status, 2) << flag;
    EXPECT_NE(second.err.find("another scalescan is running a scan in this directory"),
              std::string::npos)
        << second.err;
  }
  kill(p.pid, SIGTERM);
  program_result first = finish_program(p);
  EXPECT_EQ(first.exit_status, 143);
}

}  // namespace

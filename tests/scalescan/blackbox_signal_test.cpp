// Black-box tests of an interrupted scan: SIGINT and SIGTERM stop the run in
// progress with its whole process group, keep every finished row and give
// 130 or 143; --resume then runs only what is missing. Also the protection
// of existing directories (--force) and of a scan in use.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/shell_quote.h"
#include "blackbox_common.h"
#include "plan/cpu_list.h"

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

// A stop signal during the calibration run before the scan stops that run
// with its group and the scan, before its directory is made.
TEST(Interrupted, DuringTheCalibrationRun) {
  scan_dir d;
  const std::string pid_file = d.path("calibration.pid");
  const std::string slow = d.script(
      "slow-calibration", "case \"$4\" in */scalescan-calibration-*)\n"
                          "  sleep 60 & echo $! > " + shell_quote(pid_file + ".tmp") + "; mv " +
                              shell_quote(pid_file + ".tmp") + " " + shell_quote(pid_file) +
                              "; wait;;\nesac\nexec " + shell_quote(chunkrace_bin) + " \"$@\"\n");
  started_program p = d.start({"chunkrace", "--chunkrace", slow, "--progress", "never", "--out",
                               "o"});
  ASSERT_TRUE(wait_until(60, [&] { return !read_file(pid_file).empty(); }));
  const pid_t sleeper = static_cast<pid_t>(std::stol(read_file(pid_file)));
  ASSERT_EQ(kill(p.pid, SIGINT), 0);
  program_result r = finish_program(p);
  ASSERT_TRUE(r.exited) << "signal " << r.term_signal;
  EXPECT_EQ(r.exit_status, 130);
  EXPECT_NE(r.err.find("scalescan: stopped by SIGINT before the first run; nothing was "
                       "recorded\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(d.path("o")));
  EXPECT_TRUE(wait_until(5, [&] { return !process_alive(sleeper); })) << "pid " << sleeper;
}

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

// A scan interrupted after its third row, as --resume finds it: the rows
// and the record of a whole scan cut back, kept so that each case starts
// from the same state.
struct cut_scan {
  std::string runs, machine;
};

cut_scan cut_after_rows(const scan_dir& d, const std::string& out, std::size_t rows) {
  const std::string text = read_file(d.path(out + "/runs.csv"));
  std::size_t end = 0;
  for (std::size_t i = 0; i <= rows; ++i) end = text.find('\n', end) + 1;
  cut_scan cut{text.substr(0, end), read_file(d.path(out + "/machine.json"))};
  write_file(d.path(out + "/runs.csv"), cut.runs);
  fs::remove(d.path(out + "/summary.csv"));
  return cut;
}

void restore(const scan_dir& d, const std::string& out, const cut_scan& cut) {
  write_file(d.path(out + "/runs.csv"), cut.runs);
  write_file(d.path(out + "/machine.json"), cut.machine);
}

const std::vector<std::string> resume_grid = {
    "chunkrace", "--modes", "thread,process", "--workers", "1,2", "--repeat", "2", "--warmup",
    "2",         "--digits", "100", "--seed", "7", "--tag", "t"};

// resume_grid with the value of each option in `changed` replaced (an
// option absent from it is added, one whose value is "" is left out).
std::vector<std::string> grid_with(const std::vector<std::pair<std::string, std::string>>& changed) {
  std::vector<std::string> args = {resume_grid[0]};
  std::set<std::string> done;
  for (std::size_t i = 1; i + 1 < resume_grid.size(); i += 2) {
    std::string value = resume_grid[i + 1];
    for (const auto& [option, v] : changed)
      if (option == resume_grid[i]) value = v, done.insert(option);
    if (value.empty()) continue;
    args.push_back(resume_grid[i]);
    args.push_back(value);
  }
  for (const auto& [option, v] : changed) {
    if (done.count(option) || v.empty()) continue;
    args.push_back(option);
    args.push_back(v);
  }
  return args;
}

// Every setting that decides the plan's runs, their seq numbers or their
// order must be the one the scan started with, the warm-up rounds among
// them (their shuffles draw on the generator of the recorded rounds);
// --resume with another is refused, naming it, and changes nothing. The
// settings that leave the plan alone may change, and the resumed scan ends
// with the rows of the uninterrupted one.
TEST(Resume, SettingsOfThePlanMustMatch) {
  scan_dir d;
  std::vector<std::string> whole_args = grid_with({});
  whole_args.insert(whole_args.end(), {"--out", "whole"});
  ASSERT_EQ(d.scan(whole_args).exit_status, 0);
  std::vector<std::string> part_args = grid_with({});
  part_args.insert(part_args.end(), {"--out", "o"});
  ASSERT_EQ(d.scan(part_args).exit_status, 0);
  const cut_scan cut = cut_after_rows(d, "o", 3);
  const auto whole_rows = stable_rows(read_csv(d.path("whole/runs.csv")));
  ASSERT_EQ(whole_rows.size(), 8u);
  fs::copy_file(chunkrace_bin, d.path("chunkrace-copy"));
  fs::permissions(d.path("chunkrace-copy"), fs::perms::owner_all);

  struct resume_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> changed;
    const char* difference;  // "" when the resume is to be accepted
  };
  const resume_case cases[] = {
      {"warmup", {{"--warmup", "1"}}, "warmup_rounds 2 there, 1 here"},
      {"no_warmup", {{"--warmup", "0"}}, "warmup_rounds 2 there, 0 here"},
      {"modes_order", {{"--modes", "process,thread"}},
       "modes [\"thread\",\"process\"] there, [\"process\",\"thread\"] here"},
      {"modes", {{"--modes", "thread"}}, "modes [\"thread\",\"process\"] there, [\"thread\"] here"},
      {"workers", {{"--workers", "1,4"}}, "workers [1,2] there, [1,4] here"},
      {"digits", {{"--digits", "120"}}, "digits 100 there, 120 here"},
      {"chunk_size", {{"--digits", ""}, {"--chunk-size", "50"}}, "chunk_size null there, 50 here"},
      {"repeat", {{"--repeat", "3"}}, "repeat 2 there, 3 here"},
      {"seed", {{"--seed", "8"}}, "seed 7 there, 8 here"},
      {"tag", {{"--tag", "u"}}, "tag \"t\" there, \"u\" here"},
      {"same", {}, ""},
      {"seed_from_the_record", {{"--seed", ""}}, ""},
      {"timeout", {{"--timeout", "100"}}, ""},
      {"progress", {{"--progress", "never"}}, ""},
      {"program_path", {{"--chunkrace", d.path("chunkrace-copy")}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restore(d, "o", cut);
    std::vector<std::string> args = grid_with(c.changed);
    args.insert(args.end(), {"--resume", "--out", "o"});
    const program_result r = d.scan(args);
    if (*c.difference != '\0') {
      EXPECT_EQ(r.exit_status, 2) << r.err;
      EXPECT_EQ(r.err, std::string("scalescan: o holds a scan of another grid (") + c.difference +
                           "); use another --out, or --force to replace it\n");
      EXPECT_EQ(read_file(d.path("o/runs.csv")), cut.runs);
      EXPECT_EQ(read_file(d.path("o/machine.json")), cut.machine);
    } else {
      ASSERT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.err.find("is not the binary the scan started with"), std::string::npos) << r.err;
      EXPECT_EQ(stable_rows(read_csv(d.path("o/runs.csv"))), whole_rows);
      const auto m = nlohmann::json::parse(read_file(d.path("o/machine.json")));
      EXPECT_EQ(m["grid"]["warmup_rounds"], 2);
      EXPECT_EQ(m["grid"]["seed"], 7);
    }
  }
}

// The calling thread confined to one CPU while the guard lives, so that a
// program started meanwhile inherits that affinity, as under taskset.
struct one_cpu_affinity {
  cpu_set_t saved{};
  bool confined = false;
  explicit one_cpu_affinity(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    confined = sched_getaffinity(0, sizeof saved, &saved) == 0 &&
               sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~one_cpu_affinity() {
    if (confined) sched_setaffinity(0, sizeof saved, &saved);
  }
  one_cpu_affinity(const one_cpu_affinity&) = delete;
  one_cpu_affinity& operator=(const one_cpu_affinity&) = delete;
};

// A resume is measured where the scan was: on another host, or with other
// CPUs in effect (by --cpus or by the affinity scalescan starts with), its
// rows would be pooled with those of the first place. It is refused naming
// both places and changes nothing; the same set written out is the same
// place.
TEST(Resume, HostAndCpusInEffectMustMatch) {
  const cpu_list_result mine = this_process_cpus();
  ASSERT_TRUE(mine.error.empty()) << mine.error;
  if (mine.cpus.size() < 2) GTEST_SKIP() << "one CPU: no other CPU set to resume on";
  const std::string all = format_cpu_list(mine.cpus);
  const std::string first = std::to_string(mine.cpus.front());
  scan_dir d;
  std::vector<std::string> part_args = grid_with({});
  part_args.insert(part_args.end(), {"--out", "o"});
  ASSERT_EQ(d.scan(part_args).exit_status, 0);
  const cut_scan cut = cut_after_rows(d, "o", 3);
  auto record = nlohmann::json::parse(cut.machine);
  ASSERT_EQ(record["grid"]["cpus"], all) << "the default set is recorded as the set in effect";
  ASSERT_TRUE(record["grid"]["host"].is_string());
  const std::string host = record["grid"]["host"];

  struct place_case {
    const char* name;
    std::vector<std::string> extra;
    bool one_cpu_affinity;
    std::optional<std::string> host_name;
    std::string error;  // "" when accepted
  };
  const std::string refused = "scalescan: o cannot be resumed here: ";
  const std::string advice = "; resume it where it ran, or start again with --force\n";
  const place_case cases[] = {
      {"cpus_option", {"--cpus", first}, false, std::nullopt,
       refused + "it ran on CPUs " + all + ", this resume would run on CPUs " + first + advice},
      {"affinity", {}, true, std::nullopt,
       refused + "it ran on CPUs " + all + ", this resume would run on CPUs " + first + advice},
      {"other_host", {}, false, std::string("elsewhere"),
       refused + "it ran on host \"" + host + "\", this is host \"elsewhere\"" + advice},
      {"same_set_written_out", {"--cpus", all}, false, std::nullopt, ""},
      {"same_place", {}, false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restore(d, "o", cut);
    std::vector<std::string> args = grid_with({});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"--resume", "--out", "o"});
    program_options o;
    o.host_name = c.host_name;
    program_result r;
    {
      std::optional<one_cpu_affinity> confine;
      if (c.one_cpu_affinity) confine.emplace(mine.cpus.front());
      r = d.scan(args, o);
    }
    if (c.host_name && r.exited && r.exit_status == 125) {
      std::cout << "[  SKIPPED ] " << c.name << ": no UTS namespace of its own here\n";
      continue;
    }
    if (!c.error.empty()) {
      EXPECT_EQ(r.exit_status, 2) << r.err;
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(read_file(d.path("o/runs.csv")), cut.runs);
      EXPECT_EQ(read_file(d.path("o/machine.json")), cut.machine);
    } else {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(read_csv(d.path("o/runs.csv")).table.rows.size(), 8u);
    }
  }
}

// A scan started by scalescan 1.0.0 recorded its warm-up rounds only in
// grid_detail: resuming it with the same --warmup goes on where it stopped,
// with another it is refused, and a record that holds them nowhere is
// refused rather than guessed at.
TEST(Resume, WarmupOfAnEarlierRecord) {
  scan_dir d;
  std::vector<std::string> whole_args = grid_with({});
  whole_args.insert(whole_args.end(), {"--out", "whole"});
  ASSERT_EQ(d.scan(whole_args).exit_status, 0);
  std::vector<std::string> part_args = grid_with({});
  part_args.insert(part_args.end(), {"--out", "o"});
  ASSERT_EQ(d.scan(part_args).exit_status, 0);
  cut_scan cut = cut_after_rows(d, "o", 3);
  auto m = nlohmann::json::parse(cut.machine);
  ASSERT_EQ(m["grid"]["warmup_rounds"], 2);
  m["grid"].erase("warmup_rounds");
  ASSERT_EQ(m["grid_detail"]["warmup_rounds"], 2);
  const std::string earlier = m.dump(2) + "\n";
  m["grid_detail"].erase("warmup_rounds");
  const std::string neither = m.dump(2) + "\n";

  struct earlier_case {
    const char* name;
    const std::string& machine;
    const char* warmup;
    const char* difference;  // "" when accepted
  };
  const earlier_case cases[] = {
      {"same_warmup", earlier, "2", ""},
      {"other_warmup", earlier, "1", "warmup_rounds 2 there, 1 here"},
      {"recorded_nowhere", neither, "2", "warmup_rounds is not recorded there"},
  };
  const auto whole_rows = stable_rows(read_csv(d.path("whole/runs.csv")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cut.machine = c.machine;
    restore(d, "o", cut);
    std::vector<std::string> args = grid_with({{"--warmup", c.warmup}});
    args.insert(args.end(), {"--resume", "--out", "o"});
    const program_result r = d.scan(args);
    if (*c.difference != '\0') {
      EXPECT_EQ(r.exit_status, 2) << r.err;
      EXPECT_NE(r.err.find(std::string("holds a scan of another grid (") + c.difference + ")"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(read_file(d.path("o/runs.csv")), cut.runs);
    } else {
      ASSERT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(stable_rows(read_csv(d.path("o/runs.csv"))), whole_rows);
      EXPECT_EQ(nlohmann::json::parse(read_file(d.path("o/machine.json")))["grid"]["warmup_rounds"],
                2);
    }
  }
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

// A scan killed with SIGKILL (no handler runs) takes its run's top process
// with it at once, by the kernel's parent-death signal; what the run left
// (process-mode workers, which the driver made) is ended, by pid, when the
// scan is resumed, before any run is measured, and the cut run is made again
// rather than meeting the run's lock.
TEST(Killed, TheRunDiesWithTheScanAndTheResumeEndsWhatIsLeft) {
  scan_dir d;
  const std::vector<std::string> args = {"chunkrace", "--modes", "process", "--workers", "2",
                                         "--repeat", "2", "--warmup", "0", "--digits", "12000",
                                         "--seed", "5", "--progress", "never", "--out", "o"};
  started_program p = d.start(args);
  const std::vector<pid_t> run = wait_for_run(p.pid, 3);
  ASSERT_GE(run.size(), 3u) << "no run with its workers appeared";
  const auto record = nlohmann::json::parse(read_file(d.path("o/active_run.json")));
  const pid_t driver = record["group"].get<pid_t>();
  EXPECT_NE(std::find(run.begin(), run.end(), driver), run.end());
  EXPECT_EQ(record["run_dir"], fs::canonical(d.path("o/runs/chunkrace-process-w2-r1")).string());
  ASSERT_EQ(kill(p.pid, SIGKILL), 0);
  program_result killed = finish_program(p);
  EXPECT_EQ(killed.term_signal, SIGKILL);
  EXPECT_TRUE(wait_until(5, [&] { return !process_alive(driver); }))
      << "the run's top process " << driver << " outlived its scan";

  std::vector<std::string> resume = args;
  resume.push_back("--resume");
  const program_result r = d.scan(resume);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (pid_t pid : run) EXPECT_FALSE(process_alive(pid)) << "pid " << pid << " left running";
  const csv_file rows = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(rows.table.rows.size(), 2u);
  for (std::size_t i = 0; i < rows.table.rows.size(); ++i) {
    EXPECT_EQ(rows.at(i, "status"), "ok") << rows.at(i, "message");
    EXPECT_EQ(rows.at(i, "message").find("in use"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(d.path("o/active_run.json")));
}

// A row that failed for a reason of scalescan's own (here the run
// directory locked, as a run an earlier scan left held it) is made again
// by the next --resume; a failure of the measured program itself is a
// result and stays, though the program would now succeed.
TEST(Resume, FailuresOfTheScansOwnAreMadeAgain) {
  scan_dir d;
  const std::string marker = d.path("fail-now");
  const std::string program = d.script(
      "chunkrace-or-fail", "case \"$4\" in */scalescan-calibration-*) ;; *)\n"
                           "  if [ -e " + shell_quote(marker) + " ]; then echo 'refused by itself' >&2; exit 3; fi;;\n"
                           "esac\nexec " + shell_quote(chunkrace_bin) + " \"$@\"\n");
  const std::vector<std::string> args = {"chunkrace", "--chunkrace", program, "--modes", "thread",
                                         "--workers", "1", "--repeat", "1", "--warmup", "0",
                                         "--digits", "100", "--seed", "4", "--progress", "never",
                                         "--out", "o"};
  std::vector<std::string> resume = args;
  resume.push_back("--resume");
  struct redo_case {
    const char* name;
    bool lock_run_dir;    // another holder of the run directory's lock
    bool program_fails;   // the program fails by itself
    const char* message;  // of the failed row
    bool redone;
  };
  const redo_case cases[] = {
      {"run_dir_locked", true, false, "is in use by another run", true},
      {"program_failed", false, true, "refused by itself", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> fresh = args;
    fresh.push_back("--force");
    ASSERT_EQ(d.scan(fresh).exit_status, 0);
    const std::string run_dir = d.path("o/runs/chunkrace-thread-w1-r1");
    ASSERT_TRUE(fs::is_directory(run_dir));
    write_file(d.path("o/runs.csv"), read_file(d.path("o/runs.csv")).substr(
                                         0, read_file(d.path("o/runs.csv")).find('\n') + 1));
    const int lock_fd = open(run_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock_fd, 0);
    if (c.lock_run_dir) {
      ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
    }
    if (c.program_fails) write_file(marker, "");
    const program_result failed = d.scan(resume);
    EXPECT_EQ(failed.exit_status, 1) << failed.err;
    csv_file rows = read_csv(d.path("o/runs.csv"));
    ASSERT_EQ(rows.table.rows.size(), 1u);
    EXPECT_EQ(rows.at(0, "status"), "failed");
    EXPECT_NE(rows.at(0, "message").find(c.message), std::string::npos) << rows.at(0, "message");
    close(lock_fd);
    fs::remove(marker);

    const program_result again = d.scan(resume);
    rows = read_csv(d.path("o/runs.csv"));
    ASSERT_EQ(rows.table.rows.size(), 1u);
    const auto m = nlohmann::json::parse(read_file(d.path("o/machine.json")));
    const auto& session = m["sessions"].back();
    if (c.redone) {
      EXPECT_EQ(again.exit_status, 0) << again.err;
      EXPECT_EQ(rows.at(0, "status"), "ok");
      ASSERT_TRUE(session["redone"].is_array()) << session.dump(2);
      ASSERT_EQ(session["redone"].size(), 1u);
      EXPECT_EQ(session["redone"][0]["seq"], "1");
      EXPECT_EQ(session["redone"][0]["why"], "the run directory was locked by another run");
    } else {
      EXPECT_EQ(again.exit_status, 1) << again.err;
      EXPECT_EQ(rows.at(0, "status"), "failed");
      EXPECT_NE(rows.at(0, "message").find(c.message), std::string::npos);
      EXPECT_FALSE(session.contains("redone")) << session.dump(2);
    }
  }
}

// A second scalescan on a directory in use is refused at once.
TEST(Lock, OneScanPerDirectory) {
  scan_dir d;
  started_program p = d.start({"chunkrace", "--modes", "thread", "--workers", "1", "--repeat",
                               "2", "--warmup", "0", "--digits", "12000", "--out", "o"});
  // A run of the scan itself, after its calibration run: the directory
  // is locked once its runs.csv is there.
  ASSERT_TRUE(wait_until(60, [&] { return fs::exists(d.path("o/runs.csv")); }));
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

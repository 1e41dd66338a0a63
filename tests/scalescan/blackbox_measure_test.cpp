// Black-box tests of what a scan measures around its runs, on real runs of
// the built chunkrace: the runs confined to --cpus (as they report it), the
// rusage and counters of every run, the foreign load while the test keeps
// the scan's CPUs busy with its own processes, and what machine.json says
// of the counters, the command line and the programs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "blackbox_common.h"
#include "base/csv.h"
#include "plan/cpu_list.h"
#include "record/run_row.h"
#include "run/run_counters.h"

extern char** environ;

namespace {

double number(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  EXPECT_TRUE(!text.empty() && *end == '\0') << "not a number: \"" << text << "\"";
  return v;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The values of a column over the rows whose `key` column is `value` (all
// rows with an empty key).
std::vector<double> column_values(const csv_file& t, const std::string& column,
                                  const std::string& key = "", const std::string& value = "") {
  std::vector<double> v;
  for (std::size_t i = 0; i < t.table.rows.size(); ++i)
    if (key.empty() || t.at(i, key) == value) v.push_back(number(t.at(i, column)));
  return v;
}

// The first two CPUs this test may use, as a list ("0-1"), and each alone;
// nothing on a machine that gives it fewer.
struct two_cpus {
  int first = 0, second = 0;
  std::string list;
};
std::optional<two_cpus> first_two_cpus() {
  const cpu_list_result mine = this_process_cpus();
  if (mine.cpus.size() < 2) return std::nullopt;
  return two_cpus{mine.cpus[0], mine.cpus[1], format_cpu_list({mine.cpus[0], mine.cpus[1]})};
}

std::vector<std::string> quiet_scan(std::vector<std::string> args) {
  for (const char* a : {"--warmup", "0", "--progress", "never", "--seed", "1"}) args.emplace_back(a);
  return args;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Processes of the test that spin on given CPUs until the guard goes; they
// are ended by their own pids.
struct busy_loops {
  std::vector<pid_t> pids;
  void start(int cpu, int count) {
    const pid_t parent = getpid();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        // Gone with the test even if it is killed before it can end them.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(1);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      ASSERT_GT(pid, 0) << "fork failed";
      pids.push_back(pid);
    }
  }
  void stop() {
    for (pid_t pid : pids) {
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pids.clear();
  }
  ~busy_loops() { stop(); }
};

// Runs the built chunkrace once the way a scan does and returns its rusage
// from wait4: what the test itself measures of the program.
std::optional<rusage> chunkrace_rusage(const std::string& out_dir, const std::string& mode,
                                       int workers, int digits) {
  std::vector<std::string> env_text = {
      "THREAD_COUNT=" + std::to_string(workers), "PROCESS_COUNT=" + std::to_string(workers),
      "PI_DIGITS=" + std::to_string(digits), "CHUNK_SIZE=" + std::to_string(digits),
      "PATH=/usr/bin:/bin"};
  std::vector<std::string> args = {chunkrace_bin, "--mode", mode, "--out-dir", out_dir};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0)
    if (errno != EINTR) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return ru;
}

// Every run of a scan under --cpus reports those CPUs itself, and more
// workers on the same two CPUs preempt each other: the involuntary context
// switches of a run rise with its workers, in both modes (process mode's
// come from the workers its driver waited for).
TEST(MeasuredRuns, CpusConfineEveryRunAndWorkersPreemptEachOther) {
  const auto cpus = first_two_cpus();
  if (!cpus) GTEST_SKIP() << "fewer than two CPUs";
  scan_dir d;
  const others_watch watch{{cpus->first, cpus->second}};
  const program_result r = d.scan(quiet_scan({"chunkrace", "--workers", "1,8", "--digits", "2000",
                                              "--repeat", "3", "--cpus", cpus->list, "--out",
                                              "out"}));
  const double others = watch.others_cpus();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const csv_file runs = read_csv(d.path("out/runs.csv"));
  ASSERT_EQ(runs.error, "");
  ASSERT_EQ(runs.table.rows.size(), 12u);
  for (std::size_t i = 0; i < runs.table.rows.size(); ++i) {
    EXPECT_EQ(runs.at(i, "cpus"), cpus->list) << "row " << i;
    EXPECT_GT(number(runs.at(i, "page_faults_minor")), 0) << "row " << i;
    EXPECT_GE(number(runs.at(i, "ctx_switches_voluntary")), 0) << "row " << i;
    EXPECT_GE(number(runs.at(i, "page_faults_major")), 0) << "row " << i;
  }
  // Eight workers on two CPUs preempt each other; one does not, unless
  // other jobs on those CPUs preempt it as often, which leaves nothing to
  // judge (the runs are too short for their own foreign load to tell).
  if (others <= 0.25) {
    for (const char* mode : {"thread", "process"}) {
      std::map<std::string, std::vector<double>> by_workers;
      for (std::size_t i = 0; i < runs.table.rows.size(); ++i)
        if (runs.at(i, "mode") == mode)
          by_workers[runs.at(i, "workers")].push_back(number(runs.at(i, "ctx_switches_involuntary")));
      EXPECT_GT(median(by_workers["8"]), median(by_workers["1"])) << mode;
    }
  } else {
    std::cout << "[ NOTE     ] other jobs kept " << others << " of CPUs " << cpus->list
              << " busy: the workers' preemption of each other is not judged\n";
  }
  const nlohmann::json m = nlohmann::json::parse(read_file(d.path("out/machine.json")));
  EXPECT_EQ(m["grid"]["cpus"], cpus->list);
  EXPECT_EQ(m["grid"]["placement"], "none");
  EXPECT_EQ(m["sessions"][0]["cpus"], cpus->list);
  EXPECT_EQ(m["sessions"][0]["cpus_option"], true);
  EXPECT_LE(m["grid_detail"]["usable_cpus"].get<double>(), 2.0);
  const csv_file summary = read_csv(d.path("out/summary.csv"));
  ASSERT_EQ(summary.error, "");
  for (std::size_t i = 0; i < summary.table.rows.size(); ++i)
    EXPECT_EQ(number(summary.at(i, "usable_cpus")), m["grid_detail"]["usable_cpus"].get<double>());

  // Another set of CPUs is another place: a resume with it is refused,
  // naming both.
  const program_result other = d.scan(quiet_scan({"chunkrace", "--workers", "1,8", "--digits",
                                                  "2000", "--repeat", "3", "--cpus",
                                                  std::to_string(cpus->first), "--out", "out",
                                                  "--resume"}));
  EXPECT_EQ(other.exit_status, 2) << other.err;
  EXPECT_NE(other.err.find("out cannot be resumed here: it ran on CPUs " + cpus->list +
                           ", this resume would run on CPUs " + std::to_string(cpus->first)),
            std::string::npos)
      << other.err;
}

// --placement gives a run of W workers W of the allowed CPUs, and a point
// of more workers than CPUs all of them, which a note says once.
TEST(MeasuredRuns, PlacementGivesEachRunAsManyCpusAsWorkers) {
  const auto cpus = first_two_cpus();
  if (!cpus) GTEST_SKIP() << "fewer than two CPUs";
  scan_dir d;
  const program_result r = d.scan(quiet_scan({"chunkrace", "--modes", "thread", "--workers",
                                              "1,2,3", "--digits", "100", "--repeat", "2",
                                              "--cpus", cpus->list, "--placement", "compact",
                                              "--out", "out"}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const csv_file runs = read_csv(d.path("out/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 6u) << runs.error;
  const std::string one_a = std::to_string(cpus->first), one_b = std::to_string(cpus->second);
  for (std::size_t i = 0; i < runs.table.rows.size(); ++i) {
    const std::string w = runs.at(i, "workers"), got = runs.at(i, "cpus");
    if (w == "1")
      EXPECT_TRUE(got == one_a || got == one_b) << "one worker on " << got;
    else
      EXPECT_EQ(got, cpus->list) << w << " workers";
  }
  EXPECT_EQ(occurrences(r.err, "scalescan: note: --placement compact: points of more than 2 "
                               "workers run on all 2 allowed CPUs (" +
                                   cpus->list + "), unplaced\n"),
            1u)
      << r.err;
  const nlohmann::json m = nlohmann::json::parse(read_file(d.path("out/machine.json")));
  EXPECT_EQ(m["grid"]["placement"], "compact");
}

// The default worker range follows --cpus: on more CPUs it reaches further.
TEST(MeasuredRuns, DefaultWorkersFollowTheCpus) {
  const cpu_list_result mine = this_process_cpus();
  if (mine.cpus.size() < 4) GTEST_SKIP() << "fewer than four CPUs";
  auto widest = [&](const std::vector<int>& cpus) {
    scan_dir d;
    const program_result r = d.scan(quiet_scan({"chunkrace", "--modes", "thread", "--digits",
                                                "20", "--repeat", "1", "--cpus",
                                                format_cpu_list(cpus), "--out", "out"}));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const nlohmann::json m = nlohmann::json::parse(read_file(d.path("out/machine.json")));
    return m["grid"]["workers"].back().get<long>();
  };
  EXPECT_LT(widest({mine.cpus[0], mine.cpus[1]}),
            widest({mine.cpus[0], mine.cpus[1], mine.cpus[2], mine.cpus[3]}));
}

// Processes of the test's own that keep the scan's two CPUs busy show as a
// high foreign load, disturbed runs and the busy-machine warning naming
// the measured use; the same scan without them measures less.
TEST(MeasuredRuns, ForeignLoadShowsTheTestsOwnBusyLoops) {
  const auto cpus = first_two_cpus();
  if (!cpus) GTEST_SKIP() << "fewer than two CPUs";
  const std::vector<std::string> scan = {"chunkrace", "--modes",  "thread", "--workers",
                                         "1",         "--digits", "3000",   "--repeat",
                                         "3",         "--cpus",   cpus->list};
  scan_dir d;
  busy_loops loops;
  loops.start(cpus->first, 4);
  loops.start(cpus->second, 4);
  std::vector<std::string> busy_args = scan;
  for (const char* a : {"--out", "busy"}) busy_args.emplace_back(a);
  const program_result busy = d.scan(quiet_scan(busy_args));
  loops.stop();
  std::vector<std::string> quiet_args = scan;
  for (const char* a : {"--out", "quiet"}) quiet_args.emplace_back(a);
  const program_result quiet = d.scan(quiet_scan(quiet_args));
  ASSERT_EQ(busy.exit_status, 0) << busy.err;
  ASSERT_EQ(quiet.exit_status, 0) << quiet.err;

  const csv_file busy_runs = read_csv(d.path("busy/runs.csv"));
  const csv_file quiet_runs = read_csv(d.path("quiet/runs.csv"));
  ASSERT_EQ(busy_runs.table.rows.size(), 3u) << busy_runs.error;
  ASSERT_EQ(quiet_runs.table.rows.size(), 3u) << quiet_runs.error;
  // One worker uses at most one of the two CPUs the loops keep busy.
  const double busy_load = median(column_values(busy_runs, "foreign_load"));
  EXPECT_GE(busy_load, 0.4);
  EXPECT_LT(median(column_values(quiet_runs, "foreign_load")), busy_load);
  std::size_t disturbed = 0;
  for (std::size_t i = 0; i < busy_runs.table.rows.size(); ++i) {
    EXPECT_GT(number(busy_runs.at(i, "foreign_cpu_s")), 0) << "row " << i;
    if (busy_runs.at(i, "disturbed") == "1") ++disturbed;
  }
  EXPECT_GE(disturbed, 1u);
  const csv_file summary = read_csv(d.path("busy/summary.csv"));
  ASSERT_EQ(summary.table.rows.size(), 1u) << summary.error;
  EXPECT_EQ(summary.at(0, "disturbed_runs"), std::to_string(disturbed));
  // Measured before the first run, on the two CPUs.
  EXPECT_NE(busy.err.find("scalescan: warning: other processes kept "), std::string::npos)
      << busy.err;
  EXPECT_NE(busy.err.find(" of 2 CPUs busy; figures may be unsteady\n"), std::string::npos)
      << busy.err;
  const nlohmann::json m = nlohmann::json::parse(read_file(d.path("busy/machine.json")));
  const nlohmann::json& before = m["sessions"][0]["busy_before_runs"];
  EXPECT_EQ(before["cpus"], cpus->list);
  EXPECT_GT(before["busy_cpus"].get<double>(), 0.5);
  EXPECT_TRUE(m["sessions"][0]["machine"]["load_average"].is_object());
  EXPECT_EQ(m["foreign_load"]["max_foreign_load"], 0.1);
}

// The minor page faults of a one-worker process-mode run as the scan
// records them agree with what the test's own wait4 measures of the same
// program, within a factor of 2.
TEST(MeasuredRuns, MinorFaultsAgreeWithTheTestsOwnRusage) {
  scan_dir d;
  const program_result r = d.scan(quiet_scan({"chunkrace", "--modes", "process", "--workers",
                                              "1", "--digits", "2000", "--repeat", "3",
                                              "--out", "out"}));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const csv_file runs = read_csv(d.path("out/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 3u) << runs.error;
  const double scanned = median(column_values(runs, "page_faults_minor"));
  std::vector<double> own;
  for (int i = 0; i < 3; ++i) {
    const auto ru = chunkrace_rusage(d.path("own" + std::to_string(i)), "process", 1, 2000);
    ASSERT_TRUE(ru) << "the test's own chunkrace run failed";
    own.push_back(static_cast<double>(ru->ru_minflt));
  }
  const double mine = median(own);
  ASSERT_GT(mine, 0);
  EXPECT_LE(scanned, 2 * mine) << scanned << " recorded, " << mine << " measured";
  EXPECT_GE(scanned, mine / 2) << scanned << " recorded, " << mine << " measured";
}

// machine.json says which counter sets the runs had and, for one that was
// not available, why in the system's words, as the kernel answers this
// test too; the rows leave that set's columns empty and the scan says so
// once. It also records the command line as typed, read back by a shell
// into the same words, and the digest and build of scalescan itself.
TEST(MeasuredRuns, RecordSaysWhichCountersTheRunsHadAndWhatRan) {
  const counter_availability here = probe_run_counters();
  scan_dir d;
  const std::vector<std::string> args = quiet_scan({"chunkrace", "--modes", "thread",
                                                    "--workers", "1,2", "--digits", "200",
                                                    "--repeat", "2", "--tag", "it's a test",
                                                    "--out", "out"});
  const program_result r = d.scan(args);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const nlohmann::json m = nlohmann::json::parse(read_file(d.path("out/machine.json")));
  const csv_file runs = read_csv(d.path("out/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 4u) << runs.error;
  struct counter_set {
    const char* name;
    const counter_set_availability& here;
    std::vector<const char*> columns;
  };
  const counter_set sets[] = {
      {"software", here.software, {"cpu_migrations", "task_clock_s"}},
      {"hardware", here.hardware,
       {"cycles", "instructions", "cache_references", "cache_misses", "branch_misses", "ipc"}},
  };
  for (const counter_set& set : sets) {
    const nlohmann::json& rec = m["counters"][set.name];
    EXPECT_EQ(rec["available"], set.here.available) << set.name;
    EXPECT_EQ(m["sessions"][0]["counters"], m["counters"]);
    const std::string note = "scalescan: note: ";
    if (set.here.available) {
      EXPECT_TRUE(rec["reason"].is_null()) << set.name;
      for (std::size_t i = 0; i < runs.table.rows.size(); ++i)
        for (const char* c : set.columns)
          EXPECT_NE(runs.at(i, c), "") << set.name << " " << c << " row " << i;
    } else {
      EXPECT_EQ(rec["reason"], set.here.reason) << set.name;
      EXPECT_EQ(rec["reason"].get<std::string>().rfind("perf_event_open: ", 0), 0u) << rec;
      for (std::size_t i = 0; i < runs.table.rows.size(); ++i)
        for (const char* c : set.columns)
          EXPECT_EQ(runs.at(i, c), "") << set.name << " " << c << " row " << i;
      EXPECT_EQ(occurrences(r.err, "counters are not available here ("), 1u) << r.err;
      EXPECT_NE(r.err.find(set.here.reason), std::string::npos) << r.err;
    }
  }
  if (!here.hardware.available || !here.software.available) {
    for (std::size_t i = 0; i < runs.table.rows.size(); ++i)
      EXPECT_EQ(runs.at(i, "effective_ghz"), "") << "row " << i;
  }

  // The command line, as a shell reads it back.
  const std::string line = m["sessions"][0]["command_line"].get<std::string>();
  const program_result words =
      run_program({"/bin/sh", "-c", "set -- " + line + "; printf '%s\\n' \"$@\""});
  std::vector<std::string> expected = {scalescan_bin};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(nonempty_lines(words.out), expected) << line;

  const nlohmann::json& self = m["programs"]["scalescan"];
  EXPECT_EQ(self["sha256"], system_sha256(read_file(scalescan_bin)));
  EXPECT_NE(self["build_type"].get<std::string>(), "");
  EXPECT_EQ(m["programs"]["chunkrace"]["sha256"], system_sha256(read_file(chunkrace_bin)));
  EXPECT_GT(m["before"]["memory_total_kb"].get<long>(), 0);
  EXPECT_TRUE(m["before"]["cpu_clock"].contains("boost"));
}

// A scan an earlier scalescan left is refused on --resume with the reason,
// not taken for another grid or a foreign file: a runs.csv in the layout of
// each earlier release names the columns it lacks, and a record of an
// earlier layout says so.
TEST(MeasuredRuns, AnEarlierScansFilesAreNotResumed) {
  scan_dir d;
  const std::vector<std::string> args = quiet_scan({"chunkrace", "--modes", "thread",
                                                    "--workers", "1", "--digits", "50",
                                                    "--repeat", "2", "--out", "out"});
  ASSERT_EQ(d.scan(args).exit_status, 0);
  const csv_file runs = read_csv(d.path("out/runs.csv"));
  ASSERT_EQ(runs.error, "");
  const std::string whole_runs = read_file(d.path("out/runs.csv"));
  const std::string whole_record = read_file(d.path("out/machine.json"));
  // runs.csv with only the columns of a layout, as that release wrote it.
  auto in_layout = [&](const csv_record& layout) {
    std::vector<std::size_t> keep;
    for (const auto& c : layout) keep.push_back(*csv_column(runs.table.header, c));
    auto cut = [&](const csv_record& row) {
      csv_record out;
      for (std::size_t i : keep) out.push_back(row[i]);
      return csv_line(out);
    };
    std::string text = cut(runs.table.header);
    for (const csv_record& row : runs.table.rows) text += cut(row);
    return text;
  };
  const auto& layouts = earlier_run_columns(program_kind::chunkrace);
  ASSERT_EQ(layouts.size(), 3u);
  std::string first_lacks = "slurm_job_id, slurm_node, slurm_task";
  for (const auto& c : measure_columns()) first_lacks += ", " + c;
  first_lacks += " and schema_version";
  const std::string advice =
      "; resume it with the scalescan that started it, or start again with --force\n";
  struct earlier_case {
    const char* name;
    std::string runs;
    int record_version;
    std::string error;
  };
  const earlier_case cases[] = {
      {"first_release", in_layout(layouts[0]), 2,
       "scalescan: out/runs.csv was written by an earlier scalescan, without the columns " +
           first_lacks + advice},
      {"before_the_measures", in_layout(layouts[1]), 2,
       "scalescan: out/runs.csv was written by an earlier scalescan, without the columns "
       "from ctx_switches_voluntary to schema_version" + advice},
      {"before_the_schema_column", in_layout(layouts[2]), 2,
       "scalescan: out/runs.csv was written by an earlier scalescan, without the column "
       "schema_version" + advice},
      {"record_of_layout_1", whole_runs, 1,
       "scalescan: out was written by an earlier scalescan (layout 1; this one writes 2)" +
           advice},
  };
  std::vector<std::string> resume = args;
  resume.emplace_back("--resume");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(d.path("out/runs.csv"), c.runs);
    nlohmann::json m = nlohmann::json::parse(whole_record);
    m["schema_version"] = c.record_version;
    write_file(d.path("out/machine.json"), m.dump(2));
    const program_result r = d.scan(resume);
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(read_file(d.path("out/runs.csv")), c.runs);
  }
}

// A --cpus list that does not read, is empty or names a CPU this process
// may not use is refused before anything runs, in one line that names
// --cpus and the CPUs allowed.
TEST(MeasuredRuns, BadCpusListsAreRefusedNamingTheAllowedCpus) {
  const std::vector<int> mine = this_process_cpus().cpus;
  ASSERT_FALSE(mine.empty());
  const std::string allowed = format_cpu_list(mine);
  const std::string outside = std::to_string(mine.back() + 1);
  for (const std::string& list : {std::string("x"), std::string(), std::string("3-1"),
                                  std::string("0,,1"), std::string("0-70000"), std::string("1-"),
                                  outside, "0," + outside}) {
    scan_dir d;
    const program_result r = d.scan({"chunkrace", "--cpus", list, "--out", "out"});
    EXPECT_EQ(r.exit_status, 2) << list;
    EXPECT_EQ(nonempty_lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("scalescan: --cpus", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(allowed), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(d.path("out"))) << list;
  }
}

}  // namespace

// Black-box tests of whole scans: the built scalescan driving the built
// chunkrace and treefan, or stand-ins that fail in known ways, in a fresh
// directory; the files, their columns and rows, and the exit status.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/shell_quote.h"
#include "blackbox_common.h"
#include "record/run_row.h"

namespace {

namespace fs = std::filesystem;

double number(const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  EXPECT_TRUE(!text.empty() && *end == '\0') << "not a number: \"" << text << "\"";
  return v;
}

// A uid for a scan run under a process limit as root: no account's, and no
// other process's while this test runs (2^30 plus the test's own pid), so
// that another suite or another copy of this test running at the same time
// never counts against the limit.
uid_t uid_of_its_own() { return static_cast<uid_t>((1u << 30) + static_cast<unsigned>(getpid())); }

// The options that run a scan as root's stand-in for another user: copies of
// scalescan and `program` in the test's bin/ (which that user can enter
// wherever the build tree is), run as a uid of the test's own under a limit
// of `nproc` tasks, in the scan directory, with it as TMPDIR (the
// calibration run's directory must be one the user can write).
program_options as_another_user(const scan_dir& d, const std::string& program, long nproc) {
  fs::create_directory(d.path("bin"));
  for (const std::string& p : {scalescan_bin, program}) {
    const fs::path copy = fs::path(d.path("bin")) / fs::path(p).filename();
    fs::copy_file(p, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  fs::permissions(d.dir.path, fs::perms::all);
  program_options options;
  options.rlimit_nproc = nproc;
  options.cwd = d.dir.path;
  options.timeout_s = 240;
  options.run_as_uid = uid_of_its_own();
  options.run_as_gid = options.run_as_uid;
  options.set_env.emplace_back("TMPDIR", d.dir.path);
#if defined(__SANITIZE_ADDRESS__)
  options.set_env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
#endif
  return options;
}

// (mode, workers, repeat) of every row.
std::vector<std::tuple<std::string, std::string, std::string>> points_of(const csv_file& runs) {
  std::vector<std::tuple<std::string, std::string, std::string>> v;
  for (std::size_t i = 0; i < runs.table.rows.size(); ++i)
    v.emplace_back(runs.at(i, "mode"), runs.at(i, "workers"), runs.at(i, "repeat"));
  return v;
}

const std::vector<std::string> small_scan = {
    "chunkrace", "--workers", "1,2",     "--repeat", "2",    "--warmup", "1",
    "--digits",  "300",       "--seed",  "5",        "--tag", "ci run",  "--out", "out"};

TEST(ChunkraceScan, FilesColumnsAndRows) {
  scan_dir d;
  program_result r = d.scan(small_scan);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;

  // runs.csv: one row per recorded run, modes x workers x repeat; the
  // warm-up round is not among them.
  csv_file runs = read_csv(d.path("out/runs.csv"));
  ASSERT_EQ(runs.error, "");
  ASSERT_EQ(runs.table.rows.size(), 2u * 2u * 2u);
  std::set<std::tuple<std::string, std::string, std::string>> distinct;
  for (const auto& p : points_of(runs)) distinct.insert(p);
  EXPECT_EQ(distinct.size(), 8u);
  for (const auto& [mode, workers, repeat] : distinct) {
    EXPECT_TRUE(mode == "thread" || mode == "process") << mode;
    EXPECT_TRUE(workers == "1" || workers == "2") << workers;
    EXPECT_TRUE(repeat == "1" || repeat == "2") << repeat;
  }
  // Every column of chunkrace's own results.csv is carried over.
  const std::string one_run = d.path("out/runs/chunkrace-thread-w2-r1");
  auto results = read_csv(one_run + "/results.csv");
  ASSERT_EQ(results.error, "");
  for (const auto& column : results.table.header) EXPECT_TRUE(runs.has_column(column)) << column;
  for (const char* column : {"scan_id", "tag", "host", "program", "mode", "workers", "repeat",
                             "status", "reason", "work_cells", "work_rate", "worker_rate_min",
                             "worker_rate_max", "pss_per_worker_kb", "digits_sha256"})
    EXPECT_TRUE(runs.has_column(column)) << column;

  // Round-robin: the whole first round before the second, numbered in order.
  for (std::size_t i = 0; i < runs.table.rows.size(); ++i) {
    EXPECT_EQ(runs.at(i, "seq"), std::to_string(i + 1));
    EXPECT_EQ(runs.at(i, "repeat"), i < 4 ? "1" : "2");
    EXPECT_EQ(runs.at(i, "status"), "ok") << runs.at(i, "reason");
    EXPECT_EQ(runs.at(i, "reason"), "");
    EXPECT_EQ(runs.at(i, "tag"), "ci run");
    EXPECT_EQ(runs.at(i, "program"), "chunkrace");
    EXPECT_EQ(runs.at(i, "scan_id"), runs.at(0, "scan_id"));
    EXPECT_EQ(runs.at(i, "exit_code"), "0");
    EXPECT_EQ(runs.at(i, "pi_digits"), "300");
    EXPECT_EQ(runs.at(i, "worker_count"), runs.at(i, "workers"));
    EXPECT_EQ(runs.at(i, "final_output_bytes"), "300");
    // Work from the chunk plan: 10/3 x end^2 per worker.
    const bool two = runs.at(i, "workers") == "2";
    EXPECT_EQ(runs.at(i, "plan_chunk_size"), two ? "150" : "300");
    const double work = two ? 10.0 / 3 * (150.0 * 150 + 300.0 * 300) : 10.0 / 3 * 300 * 300;
    EXPECT_EQ(runs.at(i, "work_cells"), two ? "375000" : "300000");
    const double wall = number(runs.at(i, "wall_s"));
    ASSERT_GT(wall, 0);
    EXPECT_NEAR(number(runs.at(i, "work_rate")), work / wall, 0.05 + 1e-6 * work / wall);
    EXPECT_LE(number(runs.at(i, "worker_rate_min")), number(runs.at(i, "worker_rate_max")));
    EXPECT_NEAR(number(runs.at(i, "pss_per_worker_kb")),
                number(runs.at(i, "agg_pss_kb")) / (two ? 2 : 1), 0.05);
    // The digits themselves are not kept, only their digest, which is that of
    // pi's first 300 digits.
    EXPECT_EQ(runs.at(i, "digits_sha256"), system_sha256(reference_digits(300)));
  }
  for (const auto& e : fs::recursive_directory_iterator(d.path("out/runs")))
    EXPECT_NE(e.path().filename(), "pi_digits.txt") << e.path();
  EXPECT_TRUE(fs::is_directory(d.path("out/runs/warmup")));

  // summary.csv: one row per point with its good runs.
  csv_file summary = read_csv(d.path("out/summary.csv"));
  ASSERT_EQ(summary.error, "");
  ASSERT_EQ(summary.table.rows.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(summary.at(i, "good_runs"), "2");
    EXPECT_EQ(summary.at(i, "failed_runs"), "0");
    const double lo = number(summary.at(i, "wall_s_min"));
    const double hi = number(summary.at(i, "wall_s_max"));
    const double med = number(summary.at(i, "wall_s_median"));
    EXPECT_LE(lo, med);
    EXPECT_LE(med, hi);
    EXPECT_NEAR(med, (lo + hi) / 2, 2e-6);  // two runs: the median is their mean
    // Two runs are too few for a 95% interval.
    EXPECT_EQ(summary.at(i, "wall_s_ci_low"), "");
    if (summary.at(i, "workers") == "1") {
      EXPECT_EQ(summary.at(i, "efficiency"), "1.000");
    }
  }
  EXPECT_NE(r.err.find("no 95% confidence interval"), std::string::npos) << r.err;

  // machine.json: the grid, the seed, the machine before and after.
  nlohmann::json m = nlohmann::json::parse(read_file(d.path("out/machine.json")));
  EXPECT_EQ(m["schema_version"], 2);
  EXPECT_EQ(m["grid"]["seed"], 5);
  EXPECT_EQ(m["grid"]["workers"], (std::vector<int>{1, 2}));
  EXPECT_EQ(m["grid"]["modes"], (std::vector<std::string>{"thread", "process"}));
  EXPECT_EQ(m["grid"]["repeat"], 2);
  EXPECT_EQ(m["grid"]["digits"], 300);
  EXPECT_EQ(m["scan_id"], runs.at(0, "scan_id"));
  for (const char* when : {"before", "after"}) {
    ASSERT_TRUE(m[when].is_object()) << when;
    EXPECT_GE(m[when]["cpus_online"].get<int>(), 1);
    EXPECT_GE(m[when]["cpus_usable"].get<int>(), 1);
    for (const char* key : {"host", "kernel", "cpu_model", "smt", "numa_nodes", "load_average"})
      EXPECT_TRUE(m[when].contains(key)) << key;
    const auto& limits = m[when]["limits"];
    for (const char* key : {"cpu_max", "cpuset", "pids", "memory"})
      EXPECT_TRUE(limits["cgroup"].contains(key)) << key;
    EXPECT_TRUE(limits["kernel"].contains("threads_max"));
    EXPECT_TRUE(limits["kernel"].contains("pid_max"));
    for (const char* key : {"RLIMIT_NPROC", "RLIMIT_AS", "RLIMIT_STACK", "RLIMIT_NOFILE"})
      EXPECT_TRUE(limits["rlimit"].contains(key)) << key;
  }
  for (const char* program : {"scalescan", "chunkrace", "treefan"})
    EXPECT_TRUE(m["programs"][program].contains("version")) << program;

  // Standard output holds only the closing table: a header and one line per
  // point, a verdict per mode (each followed by why its scaling stops, where
  // it does: on a busy machine it may), threads against processes, and the
  // page.
  const auto scaling = nlohmann::json::parse(read_file(d.path("out/scaling.json")));
  ASSERT_EQ(scaling["scans"].size(), 1u);
  EXPECT_EQ(scaling["scans"].begin().value()["label"], "ci run");
  const auto& modes = scaling["scans"].begin().value()["modes"];
  std::vector<std::string> sentences;
  for (const char* mode : {"thread", "process"}) {
    const std::string verdict = modes[mode]["verdict"];
    EXPECT_EQ(verdict.rfind(std::string(mode) + (mode[0] == 't' ? "s" : "es") + ": scaling ", 0),
              0u)
        << verdict;
    // Two runs a point: no interval, and a verdict that says it is provisional.
    EXPECT_NE(verdict.find("; provisional: 2 runs per point: too few to judge."), std::string::npos)
        << verdict;
    sentences.push_back(verdict);
    if (modes[mode]["why"].is_string()) sentences.push_back(modes[mode]["why"]);
  }
  const auto table = nonempty_lines(r.out);
  ASSERT_EQ(table.size(), 5 + sentences.size() + 2) << r.out;
  EXPECT_EQ(table[0].rfind("mode", 0), 0u) << table[0];
  EXPECT_EQ(std::vector<std::string>(table.begin() + 5,
                                     table.begin() + 5 + static_cast<long>(sentences.size())),
            sentences);
  // Two runs a point are too few to compare the modes.
  EXPECT_EQ(table[5 + sentences.size()], "threads vs processes (median wall time): 1 and 2 "
                                         "workers: too few runs to compare.");
  EXPECT_EQ(table.back(), "report: out/report.html");
}

// The seed fixes the order of the runs; another seed gives another order.
TEST(ChunkraceScan, SeedFixesTheOrder) {
  scan_dir d;
  auto order = [&](const std::string& seed, const std::string& out) {
    program_result r =
        d.scan({"chunkrace", "--workers", "1..8", "--repeat", "2", "--warmup", "0", "--digits",
                "40", "--modes", "thread", "--seed", seed, "--out", out});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return points_of(read_csv(d.path(out + "/runs.csv")));
  };
  auto a = order("99", "a"), b = order("99", "b"), c = order("100", "c");
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Each round visits all four points once.
  for (const auto& rows : {a, c}) {
    std::set<std::string> first, second;
    for (std::size_t i = 0; i < 4; ++i) first.insert(std::get<1>(rows[i]));
    for (std::size_t i = 4; i < 8; ++i) second.insert(std::get<1>(rows[i]));
    EXPECT_EQ(first, (std::set<std::string>{"1", "2", "4", "8"}));
    EXPECT_EQ(second, first);
  }
}

// A weak-scaling scan: every worker gets --chunk-size digits.
TEST(ChunkraceScan, ChunkSizeGivesWeakScaling) {
  scan_dir d;
  program_result r = d.scan({"chunkrace", "--workers", "1,3", "--chunk-size", "50", "--repeat",
                             "1", "--warmup", "0", "--modes", "process", "--out", "o"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  csv_file runs = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const bool three = runs.at(i, "workers") == "3";
    EXPECT_EQ(runs.at(i, "pi_digits"), three ? "150" : "50");
    EXPECT_EQ(runs.at(i, "chunk_size"), "50");
    EXPECT_EQ(runs.at(i, "digits_sha256"), system_sha256(reference_digits(three ? 150 : 50)));
  }
}

// Stand-ins for chunkrace that fail one grid point in a known way while the
// real program does the rest.
struct failure_case {
  const char* name;
  const char* body;     // shell script; REAL is the real chunkrace
  const char* reason;   // the recorded reason
  const char* message;  // a piece of the recorded message ("" for none)
};

class FailedRun : public ::testing::TestWithParam<failure_case> {};

// A stand-in body: the real chunkrace, then field N of the row of
// results.csv made VALUE in the failing run.
#define BAD_RESULTS_FIELD(N, VALUE)                                                      \
  "REAL \"$@\"; rc=$?\n"                                                                \
  "if [ \"$2\" = thread ] && [ \"$THREAD_COUNT\" = 2 ]; then\n"                          \
  "  awk -F, -v OFS=, 'NR==2{$" N "=\"" VALUE "\"}1' \"$4/results.csv\" > \"$4/r.tmp\"\n"   \
  "  mv \"$4/r.tmp\" \"$4/results.csv\"\nfi\nexit $rc\n"

// A stand-in body: the real chunkrace, then in the failing run its file
// NAME replaced by what MAKE makes of the name (mkfifo NAME, ...). A copy
// of results.csv is kept beside the run directory for a link to point at.
#define LEFT_IN_PLACE_OF(NAME, MAKE)                                       \
  "REAL \"$@\"; rc=$?\n"                                                  \
  "if [ \"$2\" = thread ] && [ \"$THREAD_COUNT\" = 2 ]; then\n"            \
  "  cd \"$4\" && cp results.csv ../results.copy && rm -f " NAME "\n"       \
  "  " MAKE " " NAME "\nfi\nexit $rc\n"

TEST_P(FailedRun, IsRecordedWithItsReasonAndTheScanGoesOn) {
  scan_dir d;
  std::string body = GetParam().body;
  for (std::size_t at; (at = body.find("REAL")) != std::string::npos;)
    body.replace(at, 4, shell_quote(chunkrace_bin));
  const std::string fake = d.script("fake-chunkrace", body);
  program_result r = d.scan({"chunkrace", "--chunkrace", fake, "--workers", "1,2", "--repeat",
                             "2", "--warmup", "0", "--digits", "200", "--seed", "3", "--out",
                             "o"});
  ASSERT_TRUE(r.exited) << "stopped after its timeout: " << r.timed_out;
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("scalescan: 8 runs, 2 failed; report: o/report.html\n"), std::string::npos) << r.err;
  csv_file runs = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(runs.error, "");
  ASSERT_EQ(runs.table.rows.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const bool bad = runs.at(i, "mode") == "thread" && runs.at(i, "workers") == "2";
    EXPECT_EQ(runs.at(i, "status"), bad ? "failed" : "ok") << i;
    if (bad) {
      EXPECT_EQ(runs.at(i, "reason"), GetParam().reason);
      EXPECT_NE(runs.at(i, "message").find(GetParam().message), std::string::npos)
          << runs.at(i, "message");
    }
  }
  csv_file summary = read_csv(d.path("o/summary.csv"));
  ASSERT_EQ(summary.table.rows.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const bool bad = summary.at(i, "mode") == "thread" && summary.at(i, "workers") == "2";
    EXPECT_EQ(summary.at(i, "good_runs"), bad ? "0" : "2");
    EXPECT_EQ(summary.at(i, "failed_runs"), bad ? "2" : "0");
    if (bad) {
      EXPECT_NE(summary.at(i, "failure_reasons").find(GetParam().reason), std::string::npos);
      EXPECT_EQ(summary.at(i, "wall_s_median"), "");  // failed runs enter no statistic
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FailedRun,
    ::testing::Values(
        failure_case{"exit_status",
                     "if [ \"$2\" = thread ] && [ \"$THREAD_COUNT\" = 2 ]; then\n"
                     "  echo 'mmap: out of luck' >&2; exit 1\nfi\nexec REAL \"$@\"\n",
                     "exit status 1", "mmap: out of luck"},
        failure_case{"worker_exit_code",
                     "REAL \"$@\"; rc=$?\n"
                     "if [ \"$2\" = thread ] && [ \"$THREAD_COUNT\" = 2 ]; then\n"
                     "  sed -i '3s/,0$/,1/' \"$4/workers.csv\"\nfi\nexit $rc\n",
                     "worker 1 exit_code 1", ""},
        failure_case{"killed",
                     "if [ \"$2\" = thread ] && [ \"$THREAD_COUNT\" = 2 ]; then kill -9 $$; fi\n"
                     "exec REAL \"$@\"\n",
                     "killed by signal 9", ""},
        failure_case{"no_results",
                     "REAL \"$@\"; rc=$?\n"
                     "if [ \"$2\" = thread ] && [ \"$THREAD_COUNT\" = 2 ]; then\n"
                     "  rm \"$4/results.csv\"\nfi\nexit $rc\n",
                     "missing results.csv", ""},
        failure_case{"short_digits",
                     "REAL \"$@\"; rc=$?\n"
                     "if [ \"$2\" = thread ] && [ \"$THREAD_COUNT\" = 2 ]; then\n"
                     "  truncate -s 150 \"$4/pi_digits.txt\"\nfi\nexit $rc\n",
                     "pi_digits.txt has 150 bytes, 200 expected", ""},
        // A results.csv that names another point than the one run: the row
        // stays the point's, and the run fails.
        failure_case{"reported_mode", BAD_RESULTS_FIELD("5", "process"),
                     "reported mode process, ran as thread", ""},
        failure_case{"reported_worker_count", BAD_RESULTS_FIELD("6", "3"),
                     "reported worker_count 3, ran with 2", ""},
        failure_case{"reported_pi_digits", BAD_RESULTS_FIELD("7", "100"),
                     "reported pi_digits 100, ran with 200", ""},
        failure_case{"reported_chunk_size", BAD_RESULTS_FIELD("8", "50"),
                     "reported chunk_size 50, ran with 100", ""},
        failure_case{"reported_no_mode", BAD_RESULTS_FIELD("5", ""),
                     "reported no mode, ran as thread", ""},
        // What is left where a result file should be is read without
        // blocking and only when it is a regular file of at most 64 MiB.
        failure_case{"fifo_results", LEFT_IN_PLACE_OF("results.csv", "mkfifo"),
                     "results.csv is not a regular file", ""},
        failure_case{"fifo_workers", LEFT_IN_PLACE_OF("workers.csv", "mkfifo"),
                     "workers.csv is not a regular file", ""},
        failure_case{"fifo_digits", LEFT_IN_PLACE_OF("pi_digits.txt", "mkfifo"),
                     "pi_digits.txt is not a regular file", ""},
        failure_case{"fifo_stderr", LEFT_IN_PLACE_OF("stderr.txt", "mkfifo"),
                     "stderr.txt is not a regular file", ""},
        failure_case{"link_results", LEFT_IN_PLACE_OF("results.csv", "ln -s ../results.copy"),
                     "results.csv is not a regular file", ""},
        failure_case{"directory_workers", LEFT_IN_PLACE_OF("workers.csv", "mkdir"),
                     "workers.csv is not a regular file", ""},
        failure_case{"large_results", LEFT_IN_PLACE_OF("results.csv", "truncate -s 65M"),
                     "results.csv is larger than 64 MiB", ""},
        failure_case{"large_digits", LEFT_IN_PLACE_OF("pi_digits.txt", "truncate -s 65M"),
                     "pi_digits.txt is larger than 64 MiB", ""}),
    [](const ::testing::TestParamInfo<failure_case>& p) { return std::string(p.param.name); });

// A program whose digits are wrong in one run (digit 100 of pi, a 9, made a
// 0): that run is marked failed with "digits differ", the others of the same
// chunk plan stay good, whichever run it was.
class Digits : public ::testing::TestWithParam<int> {};

TEST_P(Digits, DifferentDigitsAreCaught) {
  scan_dir d;
  const int wrong = GetParam();
  const std::string counter = d.path("calls");
  // Call 1 is the calibration run before the scan; the recorded runs follow.
  const std::string fake = d.script(
      "fake-chunkrace",
      "n=$(cat " + shell_quote(counter) + " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " +
          shell_quote(counter) + "\n" + shell_quote(chunkrace_bin) +
          " \"$@\"; rc=$?\n"
          "if [ $n = " + std::to_string(wrong + 1) + " ]; then\n"
          "  printf 0 | dd of=\"$4/pi_digits.txt\" bs=1 seek=100 conv=notrunc 2>/dev/null\n"
          "fi\nexit $rc\n");
  program_result r = d.scan({"chunkrace", "--chunkrace", fake, "--modes", "thread", "--workers",
                             "2", "--repeat", "3", "--warmup", "0", "--digits", "200", "--out",
                             "o"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  csv_file runs = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 3u);
  const std::string right = system_sha256(reference_digits(200));
  for (std::size_t i = 0; i < 3; ++i) {
    if (static_cast<int>(i) + 1 == wrong) {
      EXPECT_EQ(runs.at(i, "status"), "failed");
      EXPECT_EQ(runs.at(i, "reason"), "digits differ");
      EXPECT_NE(runs.at(i, "digits_sha256"), right);
    } else {
      EXPECT_EQ(runs.at(i, "status"), "ok") << i << ": " << runs.at(i, "reason");
      EXPECT_EQ(runs.at(i, "digits_sha256"), right);
    }
  }
  csv_file summary = read_csv(d.path("o/summary.csv"));
  EXPECT_EQ(summary.at(0, "good_runs"), "2");
}

INSTANTIATE_TEST_SUITE_P(WrongRun, Digits, ::testing::Values(1, 2, 3));

// A run that takes longer than --timeout is stopped with its whole process
// group and recorded as a timeout.
TEST(Timeout, StopsTheRunAndItsGroup) {
  scan_dir d;
  const std::string pids = d.path("pids");
  const std::string fake = d.script(
      "slow-chunkrace", "sleep 60 & echo $! >> " + shell_quote(pids) + "\necho $$ >> " +
                            shell_quote(pids) + "\nwait\n");
  program_result r = d.scan({"chunkrace", "--chunkrace", fake, "--modes", "process", "--workers",
                             "1", "--repeat", "1", "--warmup", "0", "--timeout", "0.5", "--out",
                             "o"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  csv_file runs = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 1u);
  EXPECT_EQ(runs.at(0, "reason"), "timeout");
  EXPECT_NE(runs.at(0, "message").find("0.5 s"), std::string::npos) << runs.at(0, "message");
  // Two of the calibration run before the scan, stopped by the same
  // timeout, and two of the recorded run.
  auto lines = nonempty_lines(read_file(pids));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(r.err.find("no time estimate: the calibration run (one thread, 2000 digits) failed: "
                       "timeout"),
            std::string::npos)
      << r.err;
  for (const auto& l : lines) {
    const pid_t pid = static_cast<pid_t>(std::stol(l));
    EXPECT_TRUE(wait_until(5, [&] { return !process_alive(pid); })) << "pid " << pid << " left";
  }
}

// Where TMPDIR gives the calibration run no directory, the scan goes on
// without an estimate and the note says why, in words (no empty brackets
// where the run's description would be).
TEST(Timeout, CalibrationWithoutADirectorySaysWhy) {
  scan_dir d;
  program_options options;
  options.set_env.emplace_back("TMPDIR", d.path("no/such/directory"));
  program_result r = d.scan({"chunkrace", "--modes", "thread", "--workers", "1", "--digits", "50",
                             "--repeat", "1", "--warmup", "0", "--out", "o"},
                            options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("scalescan: note: no time estimate: the calibration run failed: no "
                       "directory for it under TMPDIR\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("()"), std::string::npos) << r.err;
}

struct progress_case {
  const char* name;
  const char* when;
  bool shown;
};

class Progress : public ::testing::TestWithParam<progress_case> {};

// Progress lines go to standard error (here not a terminal, so "auto" shows
// none): the point, the repeat, runs done of all, and from the second run on
// an estimate of the time left. Standard output keeps only the table.
TEST_P(Progress, OnStandardErrorOnlyWhenAsked) {
  scan_dir d;
  program_result r = d.scan({"chunkrace", "--modes", "thread", "--workers", "1", "--repeat", "2",
                             "--warmup", "1", "--digits", "60", "--progress", GetParam().when,
                             "--out", "o"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> progress;
  for (const auto& line : split_lines(r.err))
    if (!line.empty() && line[0] == '[') progress.push_back(line);
  if (!GetParam().shown) {
    EXPECT_TRUE(progress.empty()) << r.err;
  } else {
    ASSERT_EQ(progress.size(), 3u) << r.err;
    EXPECT_EQ(progress[0], "[0/3] thread workers=1 warm-up");
    EXPECT_EQ(progress[1].rfind("[1/3] thread workers=1 repeat 1, about ", 0), 0u) << progress[1];
    EXPECT_EQ(progress[2].rfind("[2/3] thread workers=1 repeat 2, about ", 0), 0u) << progress[2];
    EXPECT_EQ(progress[2].substr(progress[2].size() - 5), " left");
  }
  // The table (a header and the point), the verdict and the page's line.
  const auto out = nonempty_lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[0].rfind("mode ", 0), 0u) << out[0];
  EXPECT_EQ(out[2].rfind("threads: scaling holds to 1 worker (1 CPU's worth at 1)", 0), 0u)
      << out[2];
  EXPECT_EQ(out[3], "report: o/report.html");
}

INSTANTIATE_TEST_SUITE_P(Modes, Progress,
                         ::testing::Values(progress_case{"always", "always", true},
                                           progress_case{"never", "never", false},
                                           progress_case{"auto", "auto", false}),
                         [](const ::testing::TestParamInfo<progress_case>& p) {
                           return std::string(p.param.name);
                         });

// On a terminal (a pseudo-terminal from util-linux's script) "auto" shows
// the progress, each line replacing the previous one, and clears it before
// the closing table; "never" shows none there either.
TEST(Progress, OnATerminalByDefault) {
  const std::string script_bin = "/usr/bin/script";
  if (access(script_bin.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << script_bin << " to make a terminal";
  scan_dir d;
  auto on_tty = [&](const std::string& when, const std::string& out) {
    const std::string command = scalescan_bin +
                                " chunkrace --modes thread --workers 1 --repeat 2 --warmup 0"
                                " --digits 60 --progress " + when + " --out " + out;
    program_options o;
    o.cwd = d.dir.path;
    // script's terminal has no width when the test's own input is not a
    // terminal, and scalescan then takes COLUMNS: a wide one of the test's
    // own, not whatever the shell that ran the suite left there.
    o.set_env = {{"COLUMNS", "200"}};
    return run_program({script_bin, "-qec", command, "/dev/null"}, o);
  };
  program_result shown = on_tty("auto", "a");
  ASSERT_TRUE(shown.exited);
  EXPECT_EQ(shown.exit_status, 0) << shown.out;
  EXPECT_NE(shown.out.find("\r\033[K[0/2] thread workers=1 repeat 1"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("\r\033[K[1/2] thread workers=1 repeat 2, about "),
            std::string::npos)
      << shown.out;
  // The last progress line is cleared, and the table comes after that.
  const std::size_t cleared = shown.out.rfind("\r\033[K");
  ASSERT_NE(cleared, std::string::npos) << shown.out;
  EXPECT_NE(shown.out.substr(cleared + 4, 1), "[") << "the last progress line stays: " << shown.out;
  EXPECT_LT(cleared, shown.out.find("mode ")) << "cleared before the table";
  program_result hidden = on_tty("never", "n");
  ASSERT_TRUE(hidden.exited);
  EXPECT_EQ(hidden.exit_status, 0) << hidden.out;
  EXPECT_EQ(hidden.out.find("\033[K"), std::string::npos) << hidden.out;
  EXPECT_NE(hidden.out.find("mode "), std::string::npos) << hidden.out;
}

TEST(TreefanScan, CountsAndEstimates) {
  scan_dir d;
  program_result r = d.scan({"treefan", "--branch", "2,3", "--depths", "1..4", "--repeat", "2",
                             "--warmup", "0", "--tag", "t", "--out", "tf"});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  csv_file runs = read_csv(d.path("tf/runs.csv"));
  ASSERT_EQ(runs.error, "");
  ASSERT_EQ(runs.table.rows.size(), 2u * 3u * 2u);
  // Threads of a complete tree, root included.
  const std::map<std::pair<std::string, std::string>, std::string> estimate = {
      {{"2", "1"}, "3"},  {{"2", "2"}, "7"},  {{"2", "4"}, "31"},
      {{"3", "1"}, "4"},  {{"3", "2"}, "13"}, {{"3", "4"}, "121"}};
  for (std::size_t i = 0; i < runs.table.rows.size(); ++i) {
    auto key = std::make_pair(runs.at(i, "branch"), runs.at(i, "depth"));
    ASSERT_TRUE(estimate.count(key)) << key.first << "/" << key.second;
    EXPECT_EQ(runs.at(i, "estimated"), estimate.at(key));
    EXPECT_EQ(runs.at(i, "created"), estimate.at(key));
    EXPECT_EQ(runs.at(i, "status"), "ok") << runs.at(i, "reason");
    EXPECT_EQ(runs.at(i, "hold_s"), "1");  // the default hold
    EXPECT_EQ(runs.at(i, "tag"), "t");
    EXPECT_GT(number(runs.at(i, "wall_s")), 0);
  }
  csv_file summary = read_csv(d.path("tf/summary.csv"));
  ASSERT_EQ(summary.table.rows.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(summary.at(i, "good_runs"), "2");
  // The table (a header and six points) and the page's line: treefan
  // scans have no verdicts.
  const auto out = nonempty_lines(r.out);
  ASSERT_EQ(out.size(), 8u) << r.out;
  EXPECT_EQ(out[0].rfind("branch ", 0), 0u) << out[0];
  EXPECT_EQ(out[7], "report: tf/report.html");
}

// A treefan whose tree falls short of its estimate fails the run; a report
// that cannot be read fails it too.
TEST(TreefanScan, CountBelowEstimateAndUnreadableReport) {
  scan_dir d;
  const std::string fake = d.script(
      "short-treefan",
      "echo \"Treefan scaling: branch=$2, max_depth=$4, hold_seconds=$6\"\n"
      "if [ \"$4\" = 3 ]; then echo 'Result: none'; exit 0; fi\n"
      "echo 'Estimated full-tree threads (including root): 7'\necho\necho 'Result:'\n"
      "echo '  total_created_threads: 5'\necho '  wall_time: 0.001000s'\n"
      "echo '  estimated_full_tree: 7'\n"
      "echo 'pthread_create failed at depth 1 (branch 0): Resource temporarily unavailable' >&2\n");
  program_result r = d.scan({"treefan", "--treefan", fake, "--branch", "2", "--depths", "2,3",
                             "--repeat", "1", "--warmup", "0", "--out", "tf"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  csv_file runs = read_csv(d.path("tf/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(runs.at(i, "status"), "failed");
    if (runs.at(i, "depth") == "2") {
      EXPECT_EQ(runs.at(i, "reason"), "count below estimate");
      EXPECT_EQ(runs.at(i, "created"), "5");
      EXPECT_NE(runs.at(i, "message").find("5 of 7 threads"), std::string::npos);
    } else {
      EXPECT_EQ(runs.at(i, "reason"), "report unreadable");
    }
  }
}

// Stand-ins for treefan that spoil the depth-2 run in a known way while the
// real program does the rest: a report of another tree, or a FIFO left
// where the report or the error output should be.
class TreefanFailedRun : public ::testing::TestWithParam<failure_case> {};

TEST_P(TreefanFailedRun, IsRecordedWithItsReason) {
  scan_dir d;
  std::string body = GetParam().body;
  for (std::size_t at; (at = body.find("REAL")) != std::string::npos;)
    body.replace(at, 4, shell_quote(treefan_bin));
  const std::string fake = d.script("fake-treefan", body);
  program_result r = d.scan({"treefan", "--treefan", fake, "--branch", "2", "--depths", "1,2",
                             "--hold", "0", "--repeat", "2", "--warmup", "0", "--out", "tf"});
  ASSERT_TRUE(r.exited) << "stopped after its timeout: " << r.timed_out;
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("scalescan: 4 runs, 2 failed; report: tf/report.html\n"), std::string::npos) << r.err;
  csv_file runs = read_csv(d.path("tf/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 4u) << runs.error;
  for (std::size_t i = 0; i < 4; ++i) {
    const bool bad = runs.at(i, "depth") == "2";
    EXPECT_EQ(runs.at(i, "branch"), "2");
    EXPECT_EQ(runs.at(i, "hold_s"), "0");
    EXPECT_EQ(runs.at(i, "status"), bad ? "failed" : "ok") << i << ": " << runs.at(i, "reason");
    if (bad) {
      EXPECT_EQ(runs.at(i, "reason"), GetParam().reason);
    }
  }
}

#define TREEFAN_DEPTH2(THEN) \
  "if [ \"$4\" != 2 ]; then exec REAL \"$@\"; fi\n" THEN

INSTANTIATE_TEST_SUITE_P(
    Ways, TreefanFailedRun,
    ::testing::Values(
        failure_case{"reported_branch", TREEFAN_DEPTH2("REAL \"$@\" | sed 's/branch=2,/branch=3,/'\n"),
                     "reported branch 3, ran with 2", ""},
        failure_case{"reported_depth",
                     TREEFAN_DEPTH2("REAL \"$@\" | sed 's/max_depth=2,/max_depth=5,/'\n"),
                     "reported max_depth 5, ran with 2", ""},
        failure_case{"reported_hold",
                     TREEFAN_DEPTH2("REAL \"$@\" | sed 's/hold_seconds=0$/hold_seconds=30/'\n"),
                     "reported hold_seconds 30, ran with 0", ""},
        failure_case{"no_banner", TREEFAN_DEPTH2("REAL \"$@\" | sed '/^Treefan scaling/d'\n"),
                     "report unreadable", ""},
        failure_case{"fifo_stdout",
                     TREEFAN_DEPTH2("REAL \"$@\"; rc=$?; rm -f stdout.txt; mkfifo stdout.txt; exit $rc\n"),
                     "stdout.txt is not a regular file", ""},
        failure_case{"fifo_stderr",
                     TREEFAN_DEPTH2("REAL \"$@\"; rc=$?; rm -f stderr.txt; mkfifo stderr.txt; exit $rc\n"),
                     "stderr.txt is not a regular file", ""}),
    [](const ::testing::TestParamInfo<failure_case>& p) { return std::string(p.param.name); });

// A run directory used again (the warm-up runs share one) is cleared of
// what the last run left, FIFOs included, before the next run writes its
// command line or is judged.
TEST(ChunkraceScan, LeftoversOfAReusedRunDirectory) {
  scan_dir d;
  const std::string fake = d.script(
      "fake-chunkrace",
      shell_quote(chunkrace_bin) + " \"$@\"; rc=$?\n"
      "case \"$4\" in */warmup)\n"
      "  cd \"$4\" && for f in command.txt results.csv workers.csv pi_digits.txt stdout.txt "
      "stderr.txt; do rm -f $f; mkfifo $f; done;;\nesac\nexit $rc\n");
  program_result r = d.scan({"chunkrace", "--chunkrace", fake, "--modes", "thread", "--workers",
                             "1,2", "--repeat", "1", "--warmup", "2", "--digits", "100", "--out",
                             "o"});
  ASSERT_TRUE(r.exited) << "stopped after its timeout: " << r.timed_out;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  csv_file runs = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 2u) << runs.error;
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(runs.at(i, "status"), "ok") << runs.at(i, "reason");
}

// Under a low process limit the wide point fails and the limit is named in
// its row, in the summary and in a warning before the first run. The limit
// binds only a user of the scan's own, so that nothing else counts against
// it: the scan runs as a uid of its own, which needs root.
TEST(Limits, ProcessLimitIsNamed) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the process limit counts every process of this user (the other tests "
                    "running beside this one among them), which the test cannot pin down "
                    "without running the scan as a user of its own (root)";
  scan_dir d;
  const program_options options = as_another_user(d, chunkrace_bin, 6);
  const std::string scalescan = d.path("bin/scalescan");
  program_result r =
      run_program({scalescan, "chunkrace", "--modes", "process", "--workers", "1,16", "--repeat",
                   "1", "--warmup", "0", "--digits", "64", "--out", "o"},
                  options);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("warning: process workers=16 needs 17 threads or processes at once: "
                       "RLIMIT_NPROC is 6"),
            std::string::npos)
      << r.err;
  csv_file runs = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 2u) << runs.error;
  for (std::size_t i = 0; i < 2; ++i) {
    if (runs.at(i, "workers") == "1") {
      EXPECT_EQ(runs.at(i, "status"), "ok") << runs.at(i, "reason");
      EXPECT_EQ(runs.at(i, "limit"), "");
    } else {
      EXPECT_EQ(runs.at(i, "status"), "failed");
      EXPECT_EQ(runs.at(i, "limit").rfind("RLIMIT_NPROC is 6, ", 0), 0u) << runs.at(i, "limit");
    }
  }
  csv_file summary = read_csv(d.path("o/summary.csv"));
  ASSERT_EQ(summary.table.rows.size(), 2u);
  EXPECT_EQ(summary.at(1, "limit").rfind("RLIMIT_NPROC is 6, ", 0), 0u) << summary.at(1, "limit");
  EXPECT_NE(r.out.find("RLIMIT_NPROC is 6"), std::string::npos) << r.out;
}


// A dry run writes the grid, the runs and the expected time, and creates
// nothing: no scan directory, and nothing left of its calibration run.
struct dry_run_case {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> head;  // the first lines of standard output
  std::vector<std::pair<std::string, std::string>> rows;  // each point and its size
  const char* runs;               // how the estimate counts the runs
  const char* calibration;        // the start of the calibration line
};

class DryRun : public ::testing::TestWithParam<dry_run_case> {};

TEST_P(DryRun, DescribesTheScanAndCreatesNothing) {
  scan_dir d;
  const dry_run_case& c = GetParam();
  fs::create_directory(d.path("tmp"));
  program_options o;
  o.set_env = {{"TMPDIR", d.path("tmp")}};
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--dry-run", "--out", "o"});
  program_result r = d.scan(args, o);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(fs::exists(d.path("o")));
  EXPECT_TRUE(fs::is_empty(d.path("tmp"))) << "the calibration run left its directory";
  const auto lines = split_lines(r.out);
  ASSERT_GE(lines.size(), c.head.size() + 1 + c.rows.size() + 3) << r.out;
  for (std::size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(lines[i], c.head[i]);
  const std::size_t table = c.head.size();
  EXPECT_EQ(lines[table].rfind("point ", 0), 0u) << lines[table];
  // Each point's row: its label, then its size (the columns line up).
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const std::string& row = lines[table + 1 + i];
    const auto& [label, size] = c.rows[i];
    EXPECT_EQ(row.rfind(label + " ", 0), 0u) << row;
    std::istringstream cells(row.substr(label.size()));
    std::string first;
    cells >> first;
    EXPECT_EQ(first, size) << row;
  }
  const std::string& time = lines[table + 2 + c.rows.size()];
  EXPECT_EQ(time.rfind("estimated time: about ", 0), 0u) << time;
  EXPECT_EQ(time.substr(time.size() - std::string(c.runs).size()), c.runs) << time;
  const std::string& calibration = lines[table + 3 + c.rows.size()];
  EXPECT_EQ(calibration.rfind(c.calibration, 0), 0u) << calibration;
  EXPECT_NE(calibration.find(" s per run besides its work"), std::string::npos) << calibration;

  // The scan itself says the same estimate before it starts, in one line.
  args.erase(args.end() - 3);  // --dry-run
  program_result real = d.scan(args, o);
  ASSERT_EQ(real.exit_status, 0) << real.err;
  std::size_t said = 0;
  for (const auto& line : split_lines(real.err)) {
    if (line.rfind("scalescan: estimated time: about ", 0) != 0) continue;
    ++said;
    EXPECT_EQ(line.substr(line.size() - std::string(c.runs).size()), c.runs) << line;
  }
  EXPECT_EQ(said, 1u) << real.err;
  EXPECT_TRUE(fs::is_empty(d.path("tmp")));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DryRun,
    ::testing::Values(
        dry_run_case{"chunkrace",
                     {"chunkrace", "--modes", "thread", "--workers", "1..6", "--repeat", "3",
                      "--warmup", "2", "--digits", "300"},
                     {"dry run of scalescan chunkrace: nothing is run and o is not created",
                      "grid: modes thread; workers 1, 2, 4, 6; 300 digits per run (strong "
                      "scaling)",
                      "4 points; 12 recorded runs (3 per point) and 8 warm-up runs (2 rounds)",
                      ""},
                     // Work of the chunk plans: 10/3 x the sum of their ends squared.
                     {{"thread workers=1", "300000"},
                      {"thread workers=2", "375000"},
                      {"thread workers=4", "562500"},
                      {"thread workers=6", "758333"}},
                     " for 12 runs and 8 warm-up runs",
                     "calibration run (one thread, 2000 digits): "},
        dry_run_case{"treefan",
                     {"treefan", "--depths", "1,3", "--hold", "0", "--repeat", "2"},
                     {"dry run of scalescan treefan: nothing is run and o is not created",
                      "grid: branches 2; depths 1, 3; leaves hold 0 s",
                      "2 points; 4 recorded runs (2 per point) and 2 warm-up runs (1 round)", ""},
                     {{"branch=2 depth=1", "3"}, {"branch=2 depth=3", "15"}},
                     " for 4 runs and 2 warm-up runs",
                     "calibration run (a tree of "}),
    [](const ::testing::TestParamInfo<dry_run_case>& p) { return std::string(p.param.name); });

// A stand-in chunkrace whose calibration run reports 1000 s for 2000 digits
// (13333 cell updates per second) and that is the real one for the runs of
// the scan: the expected times follow from the work model alone.
std::string slow_calibration(const scan_dir& d) {
  return d.script(
      "slow-calibration",
      "case \"$4\" in\n"
      "  */scalescan-calibration-*)\n"
      "    mkdir -p \"$4\"\n"
      "    echo run_id,timestamp,host,kernel,mode,worker_count,pi_digits,chunk_size,exit_code,"
      "wall_s,cpu_user_s,cpu_sys_s,cpu_pct,max_rss_kb,max_vsz_kb,agg_rss_kb,agg_vsz_kb,"
      "agg_pss_kb,mem_snapshot_s,final_output_bytes > \"$4/results.csv\"\n"
      "    echo 1,t,h,k,thread,1,2000,2000,0,1000,0,0,0,0,0,0,0,0,0,2000 >> \"$4/results.csv\"\n"
      "    exit 0 ;;\n"
      "esac\n"
      "exec " + shell_quote(chunkrace_bin) + " \"$@\"\n");
}

// Points expected to run past --timeout are named before the scan; a scan
// whose every point would is refused with one line and status 2, before
// anything is created.
struct past_timeout_case {
  const char* name;
  std::vector<std::string> args;  // with @slow for the stand-in
  int status;
  const char* line;  // the start of the warning, or the refusal whole
  bool scanned;      // whether the scan directory was made
};

class PastTimeout : public ::testing::TestWithParam<past_timeout_case> {};

TEST_P(PastTimeout, WarnedOrRefusedBeforeTheScan) {
  scan_dir d;
  const past_timeout_case& c = GetParam();
  const std::string slow = slow_calibration(d);
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(a == "@slow" ? slow : a);
  args.insert(args.end(), {"--out", "o"});
  program_result r = d.scan(args);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, c.status) << r.err;
  const auto lines = split_lines(r.err);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.rfind(c.line, 0) == 0; }),
            1)
      << r.err;
  EXPECT_EQ(fs::exists(d.path("o")), c.scanned);
  if (c.status == 2) {
    EXPECT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PastTimeout,
    ::testing::Values(
        // 64 workers of 20 digits: the last chunk ends at 1280, 10/3 x 1280^2
        // cell updates, 410 s at the calibrated rate at least (more on fewer
        // than 64 CPUs); one worker 0.1 s. The runs themselves are short: a
        // warning is an estimate.
        past_timeout_case{"some_points_warned",
                          {"chunkrace", "--chunkrace", "@slow", "--modes", "thread", "--workers",
                           "1,64", "--chunk-size", "20", "--timeout", "100", "--repeat", "1",
                           "--warmup", "0"},
                          0,
                          "scalescan: warning: 1 of 2 grid points are expected to run past the "
                          "100 s timeout, so their runs will fail with timeout: thread "
                          "workers=64 (at least ",
                          true},
        past_timeout_case{"dry_run_warned",
                          {"chunkrace", "--chunkrace", "@slow", "--modes", "thread", "--workers",
                           "1,64", "--chunk-size", "20", "--timeout", "100", "--dry-run"},
                          0,
                          "scalescan: warning: 1 of 2 grid points are expected to run past the "
                          "100 s timeout, so their runs will fail with timeout: thread "
                          "workers=64 (at least ",
                          false},
        // One worker of 4000 digits: 10/3 x 4000^2 cell updates, 4000 s on
        // any number of CPUs.
        past_timeout_case{"every_point_refused",
                          {"chunkrace", "--chunkrace", "@slow", "--workers", "1", "--digits",
                           "4000", "--timeout", "100"},
                          2,
                          "scalescan: every grid point is expected to run past the 100 s timeout "
                          "(the shortest, thread workers=1, at least 1 h 7 min per run); "
                          "choose fewer --digits (or --chunk-size) or a longer --timeout",
                          false},
        past_timeout_case{"dry_run_refused",
                          {"chunkrace", "--chunkrace", "@slow", "--workers", "1", "--digits",
                           "4000", "--timeout", "100", "--dry-run"},
                          2,
                          "scalescan: every grid point is expected to run past the 100 s timeout "
                          "(the shortest, thread workers=1, at least 1 h 7 min per run); "
                          "choose fewer --digits (or --chunk-size) or a longer --timeout",
                          false},
        // A hold longer than the timeout: every treefan run would end in it.
        past_timeout_case{"treefan_hold_refused",
                          {"treefan", "--depths", "1,2", "--hold", "700"},
                          2,
                          "scalescan: every grid point is expected to run past the 600 s timeout "
                          "(the shortest, branch=2 depth=1, at least 11 min 40 s per run); "
                          "choose fewer --depths, a shorter --hold or a longer --timeout",
                          false}),
    [](const ::testing::TestParamInfo<past_timeout_case>& p) { return std::string(p.param.name); });

// Under a real process limit, the default depths of a treefan scan end one
// past the deepest tree the limit allows; that point's first run stops at
// the limit the warning named, is recorded as "limit", its other repeats as
// "skipped" without running, and the scan ends with 0: the limit is its
// result. A resumed scan keeps the skipped rows. As root the limit binds
// only another user, so the scan runs as a uid of its own.
TEST(Limits, TreefanStopsAtTheExpectedLimit) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the scan as a user of its own";
  scan_dir d;
  // 40 tasks: the tree of depth 4 (31 threads, the main thread and the
  // scan itself) fits, depth 5 (63 threads) does not.
  const program_options options = as_another_user(d, treefan_bin, 40);
  // Reaching the limit is asked for: by default the depths stay within half
  // of its free room.
  const std::vector<std::string> scan = {d.path("bin/scalescan"), "treefan", "--to-limit",
                                         "--repeat", "3", "--seed", "7", "--progress", "never",
                                         "--out", "o"};
  program_result r = run_program(scan, options);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: branch=2 depth=5 needs 64 threads or processes at once: "
                       "RLIMIT_NPROC is 40"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("scalescan: 9 runs, 0 failed, 1 stopped at a limit, 2 skipped; report: o/report.html\n"),
            std::string::npos)
      << r.err;

  csv_file runs = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 9u) << runs.error;
  std::map<std::string, std::vector<std::string>> statuses;  // by depth, in repeat order
  std::set<std::string> seqs;
  for (std::size_t i = 0; i < runs.table.rows.size(); ++i) {
    seqs.insert(runs.at(i, "seq"));
    statuses[runs.at(i, "depth")].push_back(runs.at(i, "repeat") + ":" + runs.at(i, "status"));
    if (runs.at(i, "depth") != "5") continue;
    EXPECT_EQ(runs.at(i, "limit").rfind("RLIMIT_NPROC is 40, ", 0), 0u) << runs.at(i, "limit");
    if (runs.at(i, "status") == "skipped") {
      EXPECT_EQ(runs.at(i, "reason"), "limit met in repeat 1");
      EXPECT_EQ(runs.at(i, "created"), "");
      EXPECT_EQ(runs.at(i, "run_dir"), "");
    } else {
      EXPECT_EQ(runs.at(i, "reason"), "count below estimate");
      EXPECT_LT(number(runs.at(i, "created")), 63);
      EXPECT_GT(number(runs.at(i, "created")), 0);
    }
  }
  EXPECT_EQ(seqs.size(), 9u);
  for (auto& [depth, list] : statuses) std::sort(list.begin(), list.end());
  EXPECT_EQ(statuses["2"], (std::vector<std::string>{"1:ok", "2:ok", "3:ok"}));
  EXPECT_EQ(statuses["4"], (std::vector<std::string>{"1:ok", "2:ok", "3:ok"}));
  EXPECT_EQ(statuses["5"], (std::vector<std::string>{"1:limit", "2:skipped", "3:skipped"}));
  EXPECT_FALSE(fs::exists(d.path("o/runs/treefan-b2-d5-r2")));
  EXPECT_FALSE(fs::exists(d.path("o/runs/treefan-b2-d5-r3")));

  // The summary keeps the most threads created, the limit run's.
  csv_file summary = read_csv(d.path("o/summary.csv"));
  ASSERT_EQ(summary.table.rows.size(), 3u);
  EXPECT_EQ(summary.table.header.back(), "created_peak");
  std::string limit_created;
  for (std::size_t i = 0; i < runs.table.rows.size(); ++i)
    if (runs.at(i, "status") == "limit") limit_created = runs.at(i, "created");
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string depth = summary.at(i, "depth");
    EXPECT_EQ(summary.at(i, "created_peak"),
              depth == "2" ? "7" : depth == "4" ? "31" : limit_created)
        << depth;
  }
  // ... and the threads-created chart draws it as a line of its own.
  EXPECT_NE(read_file(d.path("o/plots/threads_created.dat")).find("# most created, branch 2"),
            std::string::npos);

  // Resumed after its last two rows are lost, the scan makes those two
  // runs again and neither runs nor repeats the skipped ones.
  std::string text = read_file(d.path("o/runs.csv"));
  std::size_t cut = text.size() - 1;
  for (int i = 0; i < 2; ++i) cut = text.rfind('\n', cut - 1);
  const csv_file kept = [&] {
    write_file(d.path("o/runs.csv"), text.substr(0, cut + 1));
    return read_csv(d.path("o/runs.csv"));
  }();
  ASSERT_EQ(kept.table.rows.size(), 7u);
  std::vector<std::string> resumed_scan = scan;
  resumed_scan.push_back("--resume");
  program_result again = run_program(resumed_scan, options);
  ASSERT_TRUE(again.exited);
  EXPECT_EQ(again.exit_status, 0) << again.err;
  csv_file after = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(after.table.rows.size(), 9u);
  std::set<std::string> seqs_after;
  std::size_t at_limit = 0, skipped = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    seqs_after.insert(after.at(i, "seq"));
    if (after.at(i, "status") == "limit") ++at_limit;
    if (after.at(i, "status") == "skipped") ++skipped;
  }
  EXPECT_EQ(seqs_after, seqs);
  EXPECT_EQ(at_limit, 1u);
  EXPECT_EQ(skipped, 2u);
  EXPECT_FALSE(fs::exists(d.path("o/runs/treefan-b2-d5-r2")));
}

// By default a treefan scan stays within half the free room of the limits,
// so that on a shared machine other users' forks still succeed, and says
// which limit set its deepest point; reaching the limit is asked for with
// --to-limit, which the dry run and the page say.
TEST(Limits, TreefanDefaultDepthsStayWithinHalfTheRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the scan as a user of its own";
  scan_dir d;
  // 40 tasks: within half the free room a tree of depth 3 (15 threads and
  // the main one) fits, depth 4 (32) does not; depth 4 fits below the limit.
  const program_options options = as_another_user(d, treefan_bin, 40);
  const std::string room =
      "depths: branch 2 to depth 3, the deepest tree within half the free room of RLIMIT_NPROC "
      "(40, ";
  struct depth_case {
    const char* name;
    std::vector<std::string> extra;
    std::string grid;
    std::vector<std::string> lines;  // of the dry run, each found at a line's start
  };
  const depth_case cases[] = {
      {"default", {}, "grid: branches 2; depths 2, 3; leaves hold 1 s",
       {room, "depths: --to-limit scans to the deepest tree the limits allow and one past it"}},
      {"to_limit", {"--to-limit"}, "grid: branches 2; depths 2, 4, 5; leaves hold 1 s",
       {"depths: branch 2 to depth 5, one past the deepest tree the limits allow (--to-limit)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> dry = {d.path("bin/scalescan"), "treefan", "--dry-run", "--out", "o"};
    dry.insert(dry.end(), c.extra.begin(), c.extra.end());
    const program_result r = run_program(dry, options);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::string> out = split_lines(r.out);
    ASSERT_GE(out.size(), 2u) << r.out;
    EXPECT_EQ(out[1], c.grid) << r.out;
    for (const std::string& want : c.lines)
      EXPECT_TRUE(std::any_of(out.begin(), out.end(),
                              [&](const std::string& l) { return l.rfind(want, 0) == 0; }))
          << want << "\n" << r.out;
  }
  // The scan itself: no run meets a limit, and the record and page say why
  // the depths end where they do.
  const program_result r = run_program({d.path("bin/scalescan"), "treefan", "--repeat", "1",
                                        "--warmup", "0", "--hold", "0", "--progress", "never",
                                        "-q", "--out", "o"},
                                       options);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const csv_file runs = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 2u) << runs.error;
  for (std::size_t i = 0; i < runs.table.rows.size(); ++i) {
    EXPECT_EQ(runs.at(i, "status"), "ok") << runs.at(i, "reason");
    EXPECT_EQ(runs.at(i, "limit"), "");
  }
  const auto m = nlohmann::json::parse(read_file(d.path("o/machine.json")));
  EXPECT_EQ(m["grid_detail"]["to_limit"], false);
  ASSERT_EQ(m["grid_detail"]["depths_bound"].size(), 1u);
  EXPECT_EQ(m["grid_detail"]["depths_bound"][0].get<std::string>().rfind(room.substr(8), 0), 0u);
  EXPECT_NE(read_file(d.path("o/report.html"))
                .find("Depths stayed within half the free room of the limits"),
            std::string::npos);
}

// runs.csv is the scan: `report` makes the table, the figures and the page
// from it, so that rows failed or deleted by hand count as they are, a
// runs.csv no release wrote (without wall_s) is refused, and the scans of
// every earlier release go on one page with this one's, the page saying
// which figures each could not have.
TEST(ReportOfRuns, TheRunsAreTheSourceAndEveryEarlierLayoutReads) {
  scan_dir d;
  ASSERT_EQ(d.scan({"chunkrace", "--modes", "thread", "--workers", "1,2", "--repeat", "3",
                    "--warmup", "0", "--digits", "300", "--seed", "3", "--tag", "now", "-q",
                    "--progress", "never", "--out", "now"})
                .exit_status,
            0);
  const csv_file runs = read_csv(d.path("now/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 6u);
  const std::string record = read_file(d.path("now/machine.json"));
  // A copy of the scan as another scan: its runs.csv made by `make_runs`,
  // its record of layout `version`, its summary.csv the one of the scan.
  int copies = 0;
  auto copy = [&](const std::function<std::string()>& make_runs, int version) {
    const std::string dir = "copy" + std::to_string(++copies);
    fs::create_directories(d.path(dir));
    write_file(d.path(dir + "/runs.csv"), make_runs());
    fs::copy_file(d.path("now/summary.csv"), d.path(dir + "/summary.csv"));
    nlohmann::json m = nlohmann::json::parse(record);
    m["scan_id"] = "20260101T00000" + std::to_string(copies) + "Z-1";
    m["schema_version"] = version;
    if (version < 2) {
      m["grid"]["cpus"] = nullptr;
      m["grid"].erase("host");
    }
    write_file(d.path(dir + "/machine.json"), m.dump(2));
    return dir;
  };
  // The rows in `layout`, of scan id `id`, `edit` applied to each.
  auto rows_in = [&](const csv_record& layout, const std::string& id,
                     const std::function<void(std::size_t, csv_record&)>& edit) {
    std::string text = csv_line(layout);
    for (std::size_t i = 0; i < runs.table.rows.size(); ++i) {
      csv_record row;
      for (const auto& c : layout)
        row.push_back(c == "scan_id" ? id : runs.at(i, c));
      if (edit) edit(i, row);
      if (!row.empty()) text += csv_line(row);
    }
    return text;
  };
  auto id_of = [&](int n) { return "20260101T00000" + std::to_string(n) + "Z-1"; };
  const auto& layouts = earlier_run_columns(program_kind::chunkrace);
  const csv_record& now = run_columns(program_kind::chunkrace);
  const std::size_t status = *csv_column(now, "status");
  // The first point's rows, in the order the scan made them.
  std::vector<std::size_t> first_point;
  for (std::size_t i = 0; i < runs.table.rows.size(); ++i)
    if (runs.at(i, "workers") == "1") first_point.push_back(i);
  ASSERT_EQ(first_point.size(), 3u);

  struct report_case {
    const char* name;
    std::function<std::string()> runs;
    int version;
    int status;
    std::string good;   // of the first point in the report's summary.csv
    std::string error;  // the one line of a refusal
    bool earlier_note;  // the page says what the scan could not have
  };
  const report_case cases[] = {
      {"first_release", [&] { return rows_in(layouts[0], id_of(1), {}); }, 1, 0, "3", "", true},
      {"before_the_measures", [&] { return rows_in(layouts[1], id_of(2), {}); }, 1, 0, "3", "",
       true},
      {"before_the_schema_column", [&] { return rows_in(layouts[2], id_of(3), {}); }, 1, 0, "3",
       "", true},
      {"failed_by_hand",
       [&] {
         return rows_in(now, id_of(4), [&](std::size_t i, csv_record& row) {
           if (i == first_point[0]) row[status] = "failed";
         });
       },
       2, 0, "2", "", false},
      {"deleted_by_hand",
       [&] {
         return rows_in(now, id_of(5), [&](std::size_t i, csv_record& row) {
           if (i == first_point[1]) row.clear();
         });
       },
       2, 0, "2", "", false},
      {"without_wall_s",
       [&] {
         csv_record layout = now;
         layout.erase(std::find(layout.begin(), layout.end(), "wall_s"));
         return rows_in(layout, id_of(6), {});
       },
       2, 2, "", "runs.csv: not a runs file of a chunkrace scan (no wall_s column)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = copy(c.runs, c.version);
    const std::string out = "report-" + dir;
    const program_result r = d.scan({"report", "now", dir, "--out", out});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.err, "scalescan: " + dir + "/" + c.error + "\n");
      EXPECT_FALSE(fs::exists(d.path(out)));
      continue;
    }
    const csv_file summary = read_csv(d.path(out + "/summary.csv"));
    std::string good;
    for (std::size_t i = 0; i < summary.table.rows.size(); ++i)
      if (summary.at(i, "scan_id") == id_of(copies) && summary.at(i, "workers") == "1")
        good = summary.at(i, "good_runs");
    EXPECT_EQ(good, c.good) << read_file(d.path(out + "/summary.csv"));
    const std::string page = read_file(d.path(out + "/report.html"));
    EXPECT_EQ(page.find("its runs.csv was written by an earlier scalescan") != std::string::npos,
              c.earlier_note);
    // The report of that scan alone: an earlier one names no cause as absent.
    const program_result alone = d.scan({"report", dir, "--out", out + "-alone"});
    EXPECT_EQ(alone.exit_status, 0) << alone.err;
    const std::string md = read_file(d.path(out + "-alone/summary.md"));
    if (c.version < 2 && c.name != std::string("before_the_schema_column")) {
      EXPECT_EQ(md.find("no measured cause"), std::string::npos) << md;
    }
  }
}

}  // namespace

// chunkrace under real limits and faults: thread creation refused, thousands
// of workers, and worker files changed between the worker phase and the
// summary.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitized = true;
#else
constexpr bool thread_sanitized = false;
#endif

const std::string& reference() {
  static const std::string digits = read_file(std::string(TEST_DATA_DIR) + "/pi_reference.txt");
  return digits;
}

struct worker_row {
  long id, start, size;
  double duration;
  int exit_code;
};

std::vector<worker_row> read_workers_csv(const std::string& path) {
  std::vector<worker_row> rows;
  const auto lines = split_lines(read_file(path));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto f = split_csv(lines[i]);
    if (f.size() != 6) return {};
    rows.push_back({std::stol(f[0]), std::stol(f[2]), std::stol(f[3]), std::stod(f[4]),
                    std::stoi(f[5])});
  }
  return rows;
}

// The digits that the successful workers of a run must have joined.
std::string expected_digits(const std::vector<worker_row>& rows) {
  std::string joined;
  for (const auto& r : rows) {
    if (r.exit_code == 0 && r.size > 0) {
      joined += reference().substr(static_cast<std::size_t>(r.start), static_cast<std::size_t>(r.size));
    }
  }
  return joined;
}

std::size_t count_lines_equal(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (const auto& l : split_lines(text)) n += l == line ? 1 : 0;
  return n;
}

std::string results_field(const std::string& out_dir, std::size_t column) {
  const auto lines = split_lines(read_file(out_dir + "/results.csv"));
  if (lines.size() != 2) return "";
  const auto fields = split_csv(lines[1]);
  return column < fields.size() ? fields[column] : "";
}

// Makes the test process the reaper of orphaned descendants, so that a
// worker left behind by a run shows up as a child of the test.
void become_subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Process ids of this process's children still present (orphans included).
std::vector<pid_t> own_children() {
  std::vector<pid_t> found;
  const std::string me = std::to_string(getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& line : split_lines(read_file(entry.path().string() + "/status"))) {
      if (line.rfind("PPid:", 0) == 0 && line.substr(line.find_first_not_of(" \t", 5)) == me) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
      }
    }
  }
  return found;
}

void end_all_children() {
  for (pid_t pid : own_children()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Tasks (threads included) that uid owns right now.
long tasks_of_uid(uid_t uid) {
  long n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    bool owned = false;
    long threads = 0;
    for (const auto& line : split_lines(read_file(entry.path().string() + "/status"))) {
      if (line.rfind("Uid:", 0) == 0) owned = std::stol(line.substr(4)) == static_cast<long>(uid);
      if (line.rfind("Threads:", 0) == 0) threads = std::stol(line.substr(8));
    }
    if (owned) n += threads;
  }
  return n;
}

// Options that let at most `extra` more tasks start than the program itself:
// an address-space limit that leaves room for a few thread stacks where no
// sanitizer reserves its shadow memory, a task limit for an unprivileged
// user otherwise. Returns false with a reason when neither can be set up.
bool limit_new_tasks(program_options* o, temp_dir& dir, int extra, std::string* why) {
  if (!sanitized) {
    // Each thread's stack is the size of the stack limit: 8 MiB here,
    // whatever limit (or none) the test itself was started with.
    o->rlimit_stack_bytes = 8L << 20;
    o->rlimit_as_bytes = (24L + 8L * extra) << 20;
    return true;
  }
  uid_t uid = getuid();
  if (uid == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
      *why = "no unprivileged user to run as";
      return false;
    }
    uid = nobody->pw_uid;
    o->run_as_uid = nobody->pw_uid;
    o->run_as_gid = nobody->pw_gid;
    chmod(dir.path.c_str(), 0777);
    if (access(CHUNKRACE_BIN, R_OK | X_OK) != 0) {
      *why = "binary not reachable";
      return false;
    }
  }
  // The sanitizer runtime may add a background thread of its own, and the
  // leak checker needs one at exit, which the limit could refuse.
  o->rlimit_nproc = tasks_of_uid(uid) + 2 + extra;
  o->set_env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  return true;
}

TEST(ThreadCreationRefused, FailedWorkersAreReportedAndTheRunCompletes) {
  temp_dir dir;
  program_options o;
  o.cwd = dir.path;
  o.set_env = {{"THREAD_COUNT", "12"}, {"PI_DIGITS", "1200"}, {"CHUNK_SIZE", "100"}, {"TZ", "UTC"}};
  std::string why;
  if (!limit_new_tasks(&o, dir, 2, &why)) GTEST_SKIP() << why;
  const auto r = run_program({CHUNKRACE_BIN, "--out-dir", "out"}, o);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;

  const auto rows = read_workers_csv(dir.path + "/out/workers.csv");
  ASSERT_EQ(rows.size(), 12u);
  std::size_t failed = 0;
  for (const auto& row : rows) failed += row.exit_code == 1 ? 1 : 0;
  const std::size_t refusals = count_lines_equal(r.err, "pthread_create: Resource temporarily unavailable");
  EXPECT_GT(refusals, 0u) << "the limit refused no thread; stderr: " << r.err;
  EXPECT_LT(refusals, 12u);
  EXPECT_EQ(refusals, failed);
  EXPECT_EQ(split_lines(r.err).size(), refusals) << r.err;
  // Every worker is still reported, started or not.
  std::size_t complete = 0;
  for (const auto& line : split_lines(r.out)) {
    complete += line.find("] Worker complete (thread id=") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(complete, 12u);
  EXPECT_EQ(read_file(dir.path + "/out/pi_digits.txt"), expected_digits(rows));
  EXPECT_EQ(results_field(dir.path + "/out", 8), "0");
  EXPECT_FALSE(file_exists(dir.path + "/out/worker_tmp"));
}

TEST(ThreadTableRefused, CallocThreadsIsReportedAndTheSummaryStillRuns) {
  // An address-space limit just above what the worker table needs, so that
  // the table is granted and the thread table after it is not. The limit is
  // found by raising it in steps smaller than any thread table could be (a
  // handle per worker takes 8 bytes at the least, a step here is 2 bytes per
  // worker), starting below the need: the first limit at which the table is
  // granted leaves less room than a thread table takes.
  if (sanitized) GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit allows";
  constexpr long workers = 50000;
  constexpr long step = 2 * workers;
  temp_dir dir;
  // What the program maps before its table: its own size at the end of a
  // one-worker run, in kB.
  program_options probe;
  probe.cwd = dir.path;
  probe.set_env = {{"PROCESS_COUNT", "1"}, {"PI_DIGITS", "1"}, {"CHUNK_SIZE", "1"}, {"TZ", "UTC"}};
  const auto sized = run_program({CHUNKRACE_BIN, "--mode", "process", "--out-dir", "probe"}, probe);
  ASSERT_TRUE(sized.exited && sized.exit_status == 0) << sized.err;
  const long base_kb = std::stol(results_field(dir.path + "/probe", 14));
  ASSERT_GT(base_kb, 0);

  program_options o;
  o.cwd = dir.path;
  o.set_env = {{"THREAD_COUNT", std::to_string(workers)}, {"PI_DIGITS", "1"}, {"CHUNK_SIZE", "1"},
               {"TZ", "UTC"}};
  program_result r;
  long limit = base_kb * 1024 / 2;  // well below: the table alone needs more than this
  bool found = false;
  for (int attempt = 0; attempt < 400 && !found; ++attempt, limit += step) {
    o.rlimit_as_bytes = limit;
    r = run_program({CHUNKRACE_BIN, "--mode", "thread", "--out-dir", "out"}, o);
    const auto lines = split_lines(r.err);
    if (!lines.empty() && lines[0] == "calloc threads: Cannot allocate memory") {
      found = true;
      break;
    }
    // Below the table's need: the table is refused, or the program cannot
    // even be loaded. Anything else means the thread table was granted.
    const bool below = r.err == "calloc workers: Cannot allocate memory\n" ||
                       r.out.find("Cleanup complete") == std::string::npos;
    ASSERT_TRUE(below) << "limit " << limit << " granted both tables; stderr: " << r.err.substr(0, 300);
  }
  ASSERT_TRUE(found) << "no limit refused the thread table alone";
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "calloc threads: Cannot allocate memory\n");
  // No worker was started or planned, and no report written; the summary
  // still ran: an empty digit file, the results row with status 1, and no
  // scratch directory left.
  std::vector<std::string> messages;
  for (const auto& line : split_lines(r.out)) messages.push_back(line.substr(line.find("] ") + 2));
  EXPECT_EQ(messages, (std::vector<std::string>{"Benchmark start (mode=thread)", "Cleanup start",
                                                "Cleanup complete", "Aggregation start",
                                                "Aggregation complete",
                                                messages.empty() ? "" : messages.back()}));
  EXPECT_EQ(messages.back().rfind("Benchmark end (mode=thread wall_s=", 0), 0u) << messages.back();
  EXPECT_FALSE(file_exists(dir.path + "/out/workers.csv"));
  EXPECT_EQ(read_file(dir.path + "/out/pi_digits.txt"), "");
  EXPECT_EQ(results_field(dir.path + "/out", 5), std::to_string(workers));
  EXPECT_EQ(results_field(dir.path + "/out", 8), "1");
  EXPECT_FALSE(file_exists(dir.path + "/out/worker_tmp"));
}

struct scale_case {
  const char* mode;
  const char* count_variable;
  int workers;
};

void PrintTo(const scale_case& c, std::ostream* os) { *os << c.workers << " " << c.mode << " workers"; }

class ScaleTest : public ::testing::TestWithParam<scale_case> {};

TEST_P(ScaleTest, ThousandsOfEmptyWorkersLeaveNothingBehind) {
  const scale_case c = GetParam();
  if (thread_sanitized && std::string(c.mode) == "thread") {
    GTEST_SKIP() << "the thread sanitizer cannot track this many live threads at once";
  }
  become_subreaper();
  temp_dir dir;
  program_options o;
  o.cwd = dir.path;
  o.timeout_s = 600;
  o.set_env = {{c.count_variable, std::to_string(c.workers)}, {"PI_DIGITS", "1"}, {"CHUNK_SIZE", "1"}};
  const auto r = run_program({CHUNKRACE_BIN, "--mode", c.mode, "--out-dir", "out"}, o);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.err, "");
  const auto rows = read_workers_csv(dir.path + "/out/workers.csv");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.workers));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].id, static_cast<long>(i));
    ASSERT_EQ(rows[i].exit_code, 0) << "worker " << i;
    ASSERT_EQ(rows[i].size, i == 0 ? 1 : 0);
    ASSERT_GE(rows[i].duration, 0.0);
  }
  EXPECT_EQ(read_file(dir.path + "/out/pi_digits.txt"), "3");
  EXPECT_FALSE(file_exists(dir.path + "/out/worker_tmp"));
  EXPECT_FALSE(file_exists(dir.path + "/out/workers.pids"));
  EXPECT_EQ(results_field(dir.path + "/out", 5), std::to_string(c.workers));
  // No worker outlived the run: none was left to be reparented to us.
  const auto left = own_children();
  EXPECT_TRUE(left.empty()) << left.size() << " processes left behind";
  end_all_children();
}

INSTANTIATE_TEST_SUITE_P(Workers, ScaleTest,
                         ::testing::Values(scale_case{"thread", "THREAD_COUNT", 10000},
                                           scale_case{"process", "PROCESS_COUNT", 2000}),
                         [](const auto& test_info) { return std::string(test_info.param.mode); });

// Worker files changed after the workers ended and before the summary reads
// them. Worker 0 computes a long chunk; worker 1 is empty and ends at once,
// so its files can be replaced while the driver still waits for worker 0.
struct tamper_case {
  const char* name;
  const char* memory_file;  // nullptr: removed
  bool counted;
};

void PrintTo(const tamper_case& c, std::ostream* os) { *os << c.name; }

class TamperTest : public ::testing::TestWithParam<tamper_case> {};

TEST_P(TamperTest, MemoryFileCountsOnlyWithThreeNumbers) {
  const tamper_case c = GetParam();
  become_subreaper();
  temp_dir dir;
  const std::string out = dir.path + "/out";
  program_options o;
  o.cwd = dir.path;
  o.set_env = {{"PROCESS_COUNT", "2"}, {"PI_DIGITS", "9000"}, {"CHUNK_SIZE", "9000"}};
  started_program p = start_program({CHUNKRACE_BIN, "--mode", "process", "--out-dir", "out"}, o);
  ASSERT_GT(p.pid, 0);

  // Wait until both children are listed and worker 1 has ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::string> pids;
  const std::string stat1 = out + "/worker_tmp/worker_000001.stat";
  while (std::chrono::steady_clock::now() < deadline) {
    pids = split_lines(read_file(out + "/workers.pids"));
    if (pids.size() == 2 && file_exists(stat1) && !process_alive(std::stoi(pids[1]))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(pids.size(), 2u);
  ASSERT_FALSE(process_alive(std::stoi(pids[1])));
  if (c.memory_file == nullptr) {
    std::remove(stat1.c_str());
  } else {
    write_file(stat1, c.memory_file);
  }
  std::remove((out + "/worker_tmp/worker_000001.txt").c_str());
  // The change only means something while the driver is still waiting.
  EXPECT_TRUE(process_alive(std::stoi(pids[0]))) << "worker 0 ended before the files were changed";

  const auto r = finish_program(p);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const long agg_rss = std::stol(results_field(out, 15));
  const long agg_vsz = std::stol(results_field(out, 16));
  const long agg_pss = std::stol(results_field(out, 17));
  // The marker figures (10^15 kB and up) dwarf any real process, even one
  // with a sanitizer's shadow mappings.
  constexpr long marker = 1000000000000000L;
  if (c.counted) {
    EXPECT_GE(agg_rss, marker);
    EXPECT_GE(agg_vsz, 2 * marker);
    EXPECT_GE(agg_pss, 3 * marker);
  } else {
    EXPECT_LT(agg_rss, marker);
    EXPECT_LT(agg_vsz, marker);
    EXPECT_LT(agg_pss, marker);
    EXPECT_GT(agg_rss, 0);
  }
  // A missing empty digit file leaves the joined digits whole.
  EXPECT_EQ(read_file(out + "/pi_digits.txt"), reference().substr(0, 9000));
  end_all_children();
}

INSTANTIATE_TEST_SUITE_P(
    MemoryFiles, TamperTest,
    ::testing::Values(tamper_case{"ThreeNumbers", "1000000000000000,2000000000000000,3000000000000000\n", true},
                      // Figures so large that the sums must hold at the 64-bit limit.
                      tamper_case{"LargestNumbers",
                                  "9223372036854775807,9223372036854775807,9223372036854775807\n", true},
                      tamper_case{"TwoNumbers", "1000000000000000,2000000000000000\n", false},
                      tamper_case{"NumberThenText", "1000000000000000;2000000000000000;3000000000000000\n", false},
                      tamper_case{"Empty", "", false},
                      tamper_case{"Removed", nullptr, false}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace

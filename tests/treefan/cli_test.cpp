// Black-box tests: run the built treefan and check its output and status.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run_program.h"

namespace {

const std::string treefan_bin = TREEFAN_BIN;

// Root is exempt from the process limit, so as root the limit tests run the
// program under another uid: "nobody" where other processes of that user
// cannot change the outcome, otherwise a reserved uid that no account uses,
// one per test, so that tests running at the same time do not share a count.
constexpr uid_t nobody_uid = 65534;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif
#if defined(__SANITIZE_ADDRESS__)
constexpr bool leak_checked_build = true;
#else
constexpr bool leak_checked_build = false;
#endif

program_result run_treefan(const std::vector<std::string>& args, program_options options = {}) {
  std::vector<std::string> argv{treefan_bin};
  argv.insert(argv.end(), args.begin(), args.end());
  options.timeout_s = 60.0;
  return run_program(argv, options);
}

std::string banner(int branch, int max_depth, int hold_seconds) {
  return "Treefan scaling: branch=" + std::to_string(branch) +
         ", max_depth=" + std::to_string(max_depth) +
         ", hold_seconds=" + std::to_string(hold_seconds) + "\n";
}

std::string estimate_line(const std::string& estimate) {
  return "Estimated full-tree threads (including root): " + estimate + "\n";
}

std::string usage_text() {
  return "Usage: " + treefan_bin + " [-b branch] [-d max_depth] [-s hold_seconds]\n" +
         "Defaults: branch=2, max_depth=6, hold_seconds=30\n";
}

// The pieces of a complete run's standard output.
struct report {
  bool well_formed = false;
  std::string head;  // banner and estimate line
  long total_created = -1;
  double wall_s = -1;
  std::string estimate;
};

// Removes prefix from the front of text; false when text does not start with it.
bool take(std::string_view* text, std::string_view prefix) {
  if (text->substr(0, prefix.size()) != prefix) return false;
  text->remove_prefix(prefix.size());
  return true;
}

// Removes a run of decimal digits from the front of text into *value; false
// when there is none.
bool take_number(std::string_view* text, long* value) {
  std::size_t n = 0;
  while (n < text->size() && (*text)[n] >= '0' && (*text)[n] <= '9') ++n;
  if (n == 0 || n > 18) return false;
  *value = std::stol(std::string(text->substr(0, n)));
  text->remove_prefix(n);
  return true;
}

// Splits a run's standard output into its parts, requiring the exact shape:
// banner, estimate line, an empty line, "Result:", and the three report lines.
report parse_report(const std::string& out) {
  report r;
  const std::vector<std::string> lines = split_lines(out);
  if (lines.size() != 7 || out.back() != '\n') return r;
  std::string_view banner_line = lines[0], estimate = lines[1], count = lines[4],
                   wall = lines[5], final_estimate = lines[6];
  long whole = 0, micro = 0;
  const bool ok = take(&banner_line, "Treefan scaling: ") &&
                  take(&estimate, "Estimated full-tree threads (including root): ") &&
                  lines[2].empty() && lines[3] == "Result:" &&
                  take(&count, "  total_created_threads: ") &&
                  take_number(&count, &r.total_created) && count.empty() &&
                  take(&wall, "  wall_time: ") && take_number(&wall, &whole) &&
                  take(&wall, ".") && wall.size() == 7 && take_number(&wall, &micro) &&
                  wall == "s" && take(&final_estimate, "  estimated_full_tree: ");
  if (!ok) return r;
  r.well_formed = true;
  r.head = lines[0] + "\n" + lines[1] + "\n";
  r.wall_s = static_cast<double>(whole) + static_cast<double>(micro) / 1e6;
  r.estimate = final_estimate;
  return r;
}

// The parts of a failure line "pthread_create failed at depth D (branch I): TEXT".
struct create_failure {
  long depth = -1;
  long child = -1;
  std::string text;
};

bool parse_create_failure(std::string_view line, create_failure* f) {
  if (!take(&line, "pthread_create failed at depth ") || !take_number(&line, &f->depth) ||
      !take(&line, " (branch ") || !take_number(&line, &f->child) || !take(&line, "): ") ||
      line.empty())
    return false;
  f->text = line;
  return true;
}

// Names a parameterised test after its case.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param_info) {
  return param_info.param.name;
}

// ---------------------------------------------------------------------------
// Runs that build a complete tree: banner, estimate and report, status 0.

struct run_case {
  const char* name;
  std::vector<std::string> args;
  int branch, max_depth, hold_seconds;  // as the banner shows them
  const char* threads;                  // estimate, and the count of a complete tree
};

// Shows the case by its name in test listings.
void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class CompleteTree : public ::testing::TestWithParam<run_case> {};

TEST_P(CompleteTree, PrintsBannerEstimateAndFullCount) {
  const run_case& c = GetParam();
  const program_result r = run_treefan(c.args);
  ASSERT_TRUE(r.exited) << "signal " << r.term_signal << (r.timed_out ? " (timed out)" : "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const report rep = parse_report(r.out);
  ASSERT_TRUE(rep.well_formed) << r.out;
  EXPECT_EQ(rep.head, banner(c.branch, c.max_depth, c.hold_seconds) + estimate_line(c.threads));
  EXPECT_EQ(std::to_string(rep.total_created), c.threads);
  EXPECT_EQ(rep.estimate, c.threads);
  // The leaves hold for hold_seconds inside the measured time.
  EXPECT_GE(rep.wall_s, c.hold_seconds);
}

const run_case complete_tree_cases[] = {
    {"default_shape", {"-s", "0"}, 2, 6, 0, "127"},
    {"chain", {"-b", "1", "-d", "6", "-s", "0"}, 1, 6, 0, "7"},
    {"three_way", {"-b", "3", "-d", "4", "-s", "0"}, 3, 4, 0, "121"},
    {"root_only", {"-d", "0", "-s", "0"}, 2, 0, 0, "1"},
    {"root_only_wide", {"-b", "9", "-d", "0", "-s", "0"}, 9, 0, 0, "1"},
    {"leaves_hold", {"-b", "2", "-d", "2", "-s", "1"}, 2, 2, 1, "7"},
    {"branch_zero_is_chain", {"-b", "0", "-d", "3", "-s", "0"}, 1, 3, 0, "4"},
    {"branch_negative_is_chain", {"-b", "-5", "-d", "3", "-s", "0"}, 1, 3, 0, "4"},
    {"depth_negative_is_zero", {"-d", "-3", "-s", "0"}, 2, 0, 0, "1"},
    {"hold_negative_is_zero", {"-d", "1", "-s", "-1"}, 2, 1, 0, "3"},
    {"branch_without_digits", {"-b", "abc", "-d", "2", "-s", "0"}, 1, 2, 0, "3"},
    {"depth_without_digits", {"-d", "xyz", "-s", "0"}, 2, 0, 0, "1"},
    {"hold_without_digits", {"-d", "1", "-s", "soon"}, 2, 1, 0, "3"},
    {"trailing_text", {"-b", "3x", "-d", "2levels", "-s", "0s"}, 3, 2, 0, "13"},
    {"blanks_and_sign", {"-b", " +3", "-d", "2", "-s", "0"}, 3, 2, 0, "13"},
    {"joined_values", {"-b3", "-d2", "-s0"}, 3, 2, 0, "13"},
    {"values_wrap_to_32_bits", {"-b", "4294967298", "-d", "4294967298", "-s", "4294967296"},
     2, 2, 0, "7"},
    {"depth_wraps_negative", {"-d", "2147483648", "-s", "0"}, 2, 0, 0, "1"},
    {"branch_wraps_to_one", {"-b", "-4294967295", "-d", "2", "-s", "0"}, 1, 2, 0, "3"},
    {"depth_beyond_long", {"-d", "99999999999999999999", "-s", "0"}, 2, 0, 0, "1"},
    {"repeated_options", {"-b", "5", "-d", "9", "-s", "7", "-b", "1", "-d", "2", "-s", "0"},
     1, 2, 0, "3"},
    {"operands_ignored", {"-d", "2", "-s", "0", "extra", "-", "words"}, 2, 2, 0, "7"},
};

INSTANTIATE_TEST_SUITE_P(Options, CompleteTree, ::testing::ValuesIn(complete_tree_cases),
                         case_name<run_case>);

// ---------------------------------------------------------------------------
// Usage: -h, unknown options and missing values.

struct usage_case {
  const char* name;
  std::vector<std::string> args;
  char diagnosed;  // option the parser complains about, or 0 for none
};

// Shows the case by its name in test listings.
void PrintTo(const usage_case& c, std::ostream* os) { *os << c.name; }

class Usage : public ::testing::TestWithParam<usage_case> {};

TEST_P(Usage, PrintsUsageOnStandardErrorWithStatusOne) {
  const usage_case& c = GetParam();
  const program_result r = run_treefan(c.args);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  if (c.diagnosed == 0) {
    EXPECT_EQ(r.err, usage_text());
    return;
  }
  // The parser's own one-line diagnostic, naming the program and the option,
  // comes ahead of the usage.
  const std::size_t newline = r.err.find('\n');
  ASSERT_NE(newline, std::string::npos) << r.err;
  std::string diagnostic = r.err.substr(0, newline);
  EXPECT_EQ(r.err.substr(newline + 1), usage_text());
  EXPECT_EQ(diagnostic.rfind(treefan_bin + ": ", 0), 0U) << diagnostic;
  if (!diagnostic.empty() && diagnostic.back() == '\'') diagnostic.pop_back();
  ASSERT_FALSE(diagnostic.empty());
  EXPECT_EQ(diagnostic.back(), c.diagnosed) << diagnostic;
}

const usage_case usage_cases[] = {
    {"help", {"-h"}, 0},
    {"help_after_values", {"-b", "3", "-d", "1", "-h"}, 0},
    {"help_before_values", {"-h", "-s", "0"}, 0},
    {"unknown_option", {"-x"}, 'x'},
    {"unknown_among_values", {"-b", "2", "-q", "-d", "1", "-s", "0"}, 'q'},
    {"branch_without_value", {"-s", "0", "-b"}, 'b'},
    {"depth_without_value", {"-d"}, 'd'},
    {"hold_without_value", {"-d", "0", "-s"}, 's'},
};

INSTANTIATE_TEST_SUITE_P(Options, Usage, ::testing::ValuesIn(usage_cases),
                         case_name<usage_case>);

// ---------------------------------------------------------------------------
// Thread limits.

// Whether a user other than the file's owner may execute path (every
// directory on the way searchable, the file executable by others).
bool executable_by_others(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (stat(path.substr(0, slash).c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      return false;
  }
  return true;
}

// Options under which the program's user may hold at most process_limit
// processes and threads, or an empty reason why this machine cannot do it.
// As root the program runs as uid (with the same gid); any other user is
// limited directly.
std::string limit_processes(long process_limit, uid_t uid, program_options* options) {
  options->rlimit_nproc = process_limit;
  if (geteuid() != 0) return "";
  if (!executable_by_others(treefan_bin))
    return "running as root, and " + treefan_bin + " cannot be executed by other users";
  options->run_as_uid = uid;
  options->run_as_gid = static_cast<gid_t>(uid);
  return "";
}

struct root_failure_case {
  const char* name;
  std::vector<std::string> args;
  int branch, max_depth, hold_seconds;
  const char* estimate;
};

// Shows the case by its name in test listings.
void PrintTo(const root_failure_case& c, std::ostream* os) { *os << c.name; }

class RootThreadRefused : public ::testing::TestWithParam<root_failure_case> {};

// With a process limit of 1 the process itself uses up the limit, so the
// root thread cannot be created: the banner and estimate are printed, then
// the failure message, status 2, no report.
TEST_P(RootThreadRefused, ReportsFailureWithStatusTwo) {
  const root_failure_case& c = GetParam();
  program_options options;
  const std::string reason = limit_processes(1, nobody_uid, &options);
  if (!reason.empty()) GTEST_SKIP() << reason;
  // The leak checker runs at exit in a thread of its own, which this limit
  // refuses as well; every other test still checks for leaks.
  if (leak_checked_build) options.set_env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  const program_result r = run_treefan(c.args, options);
  ASSERT_TRUE(r.exited);
  ASSERT_TRUE(r.exit_status != 126 && r.exit_status != 127)
      << "the program could not be started under the limit";
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, banner(c.branch, c.max_depth, c.hold_seconds) + estimate_line(c.estimate));
  EXPECT_EQ(r.err, std::string("Failed to create root thread: ") + std::strerror(EAGAIN) + "\n");
}

const root_failure_case root_failure_cases[] = {
    // No options at all: the default 30 s hold never starts.
    {"defaults", {}, 2, 6, 30, "127"},
    // max_depth + 1 is 2^31, outside the 32-bit range: a chain of that
    // length has 2147483648 threads; a wider tree is too large for a double.
    {"longest_chain", {"-b", "1", "-d", "2147483647"}, 1, 2147483647, 30, "2147483648"},
    {"deepest_binary_tree", {"-b", "2", "-d", "2147483647", "-s", "0"}, 2, 2147483647, 0, "inf"},
};

INSTANTIATE_TEST_SUITE_P(Limits, RootThreadRefused, ::testing::ValuesIn(root_failure_cases),
                         case_name<root_failure_case>);

// Trees in which a single thread creates all children, so that the one
// failure is known in advance from the count.
enum class creators { many, chain, root_only };

struct limit_case {
  const char* name;
  bool address_space;  // limit the address space; otherwise the process count
  uid_t own_uid;       // for the process count as root
  std::vector<std::string> args;
  int branch, max_depth;
  const char* estimate;
  creators shape;
};

// Shows the case by its name in test listings.
void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name; }

class NearThreadLimit : public ::testing::TestWithParam<limit_case> {};

// The tree needs more threads than the limit allows while the leaves hold:
// one failure line per thread whose creation of a child failed, a count
// below the estimate, status 0.
TEST_P(NearThreadLimit, ReportsFailuresAndTheThreadsReallyCreated) {
  const limit_case& c = GetParam();
  program_options options;
  if (c.address_space) {
    if (sanitized_build)
      GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit allows";
    // Room for a few dozen 8 MiB thread stacks, far fewer than the tree
    // needs; the stack limit sets their size, whatever the test's own is.
    options.rlimit_stack_bytes = 8L << 20;
    options.rlimit_as_bytes = 256L << 20;
  } else {
    if (geteuid() != 0)
      GTEST_SKIP() << "the process limit counts every process of this user, which the test "
                      "cannot pin down without running the program as a user of its own (root)";
    const std::string reason = limit_processes(48, c.own_uid, &options);
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
  const program_result r = run_treefan(c.args, options);
  ASSERT_TRUE(r.exited) << "signal " << r.term_signal << (r.timed_out ? " (timed out)" : "");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const report rep = parse_report(r.out);
  ASSERT_TRUE(rep.well_formed) << r.out;
  EXPECT_EQ(rep.estimate, c.estimate);
  EXPECT_GE(rep.total_created, 1);
  EXPECT_LT(static_cast<double>(rep.total_created), std::strtod(c.estimate, nullptr));

  long create_failures = 0;
  create_failure last;
  const std::vector<std::string> lines = split_lines(r.err);
  for (const std::string& line : lines) {
    create_failure f;
    if (parse_create_failure(line, &f)) {
      ++create_failures;
      EXPECT_LT(f.depth, c.max_depth) << line;  // only inner threads create children
      EXPECT_LT(f.child, c.branch) << line;
      EXPECT_EQ(f.text, std::strerror(EAGAIN)) << line;
      last = f;
      continue;
    }
    std::string_view rest = line;
    EXPECT_TRUE(take(&rest, "calloc: ") && !rest.empty()) << "unexpected line: " << line;
  }
  EXPECT_GE(create_failures, 1) << r.err;
  // Only threads that exist create children, and each stops at its first failure.
  EXPECT_LE(static_cast<long>(lines.size()), rep.total_created);
  if (c.shape == creators::many) return;
  // Only one thread fails, and the count says where: a chain breaks below its
  // deepest thread (child 0 of depth count - 1); a one-level tree's root fails
  // at child count - 1.
  ASSERT_EQ(lines.size(), 1U) << r.err;
  ASSERT_EQ(create_failures, 1) << r.err;
  const long depth = c.shape == creators::chain ? rep.total_created - 1 : 0;
  const long child = c.shape == creators::chain ? 0 : rep.total_created - 1;
  EXPECT_EQ(last.depth, depth) << lines[0];
  EXPECT_EQ(last.child, child) << lines[0];
}

const limit_case limit_cases[] = {
    {"address_space_binary_tree", true, 0, {"-b", "2", "-d", "6", "-s", "1"}, 2, 6, "127",
     creators::many},
    {"address_space_endless_chain", true, 0, {"-b", "1", "-d", "2147483647", "-s", "0"}, 1,
     2147483647, "2147483648", creators::chain},
    {"process_count_binary_tree", false, 65101, {"-b", "2", "-d", "6", "-s", "1"}, 2, 6, "127",
     creators::many},
    {"process_count_endless_chain", false, 65102, {"-b", "1", "-d", "2147483647", "-s", "0"},
     1, 2147483647, "2147483648", creators::chain},
    {"process_count_one_level", false, 65103, {"-b", "100", "-d", "1", "-s", "1"}, 100, 1,
     "101", creators::root_only},
};

INSTANTIATE_TEST_SUITE_P(Limits, NearThreadLimit, ::testing::ValuesIn(limit_cases),
                         case_name<limit_case>);

// ---------------------------------------------------------------------------
// The whole tree exists at once while the leaves hold.

// Highest "Threads:" figure of the program's process while it runs.
long peak_threads(const std::vector<std::string>& args, program_result* result) {
  std::vector<std::string> argv{treefan_bin};
  argv.insert(argv.end(), args.begin(), args.end());
  program_options options;
  options.timeout_s = 60.0;
  started_program started = start_program(argv, options);
  long peak = 0;
  const std::string status_path = "/proc/" + std::to_string(started.pid) + "/status";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (process_alive(started.pid) && std::chrono::steady_clock::now() < deadline) {
    const std::string status = read_file(status_path);
    const std::size_t at = status.find("\nThreads:");
    if (at != std::string::npos) {
      const long threads = std::strtol(status.c_str() + at + 9, nullptr, 10);
      if (threads > peak) peak = threads;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  *result = finish_program(started);
  return peak;
}

TEST(Hold, WholeTreeAndMainThreadExistAtOnce) {
  // A one-thread tree shows how many threads the process has besides the
  // tree and the main thread (none, unless a sanitizer runtime adds its own).
  program_result r;
  const long single = peak_threads({"-d", "0", "-s", "1"}, &r);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0);
  ASSERT_GE(single, 2) << "the root and the main thread were never seen together";
  const long runtime_threads = single - 2;
  if (!sanitized_build) {
    EXPECT_EQ(runtime_threads, 0);
  }

  const long peak = peak_threads({"-b", "2", "-d", "6", "-s", "2"}, &r);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  const report rep = parse_report(r.out);
  ASSERT_TRUE(rep.well_formed) << r.out;
  EXPECT_EQ(rep.total_created, 127);
  EXPECT_EQ(peak - runtime_threads, 128);
}

}  // namespace

namespace {

// A report that cannot be written is a failure of its own, whatever the tree
// did: into a full device the writes fail with ENOSPC, into a pipe nobody
// reads with EPIPE (the signal, left at its default here, must not end it).
TEST(ReportNotWritten, StatusThreeWithTheErrorOnStandardError) {
  const struct {
    const char* label;
    stdout_target out;
    const char* error;
  } cases[] = {
      {"/dev/full", stdout_target::dev_full, "write report: No space left on device\n"},
      {"closed pipe", stdout_target::closed_pipe, "write report: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    program_options o;
    o.out = c.out;
    const program_result r = run_treefan({"-b", "2", "-d", "2", "-s", "0"}, o);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.term_signal;
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.err, c.error);
  }
}

}  // namespace

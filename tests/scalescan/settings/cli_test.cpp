// The command line read into settings: the defaults a fixed machine gives
// (worker counts on a fixed number of CPUs, depths under fixed limits), the
// options that change them, and a bare scalescan.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "settings/cli.h"

namespace {

// What one parse left behind: the outcome and the text of both streams, so that a test can check
// messages as well as settings without starting a process.
struct parsed {
  cli_outcome cli;
  std::string out, err;
};

// Runs the parser in-process with "scalescan" as argv[0]. The pointers in argv borrow from args,
// which outlives the call.
parsed parse(const std::vector<std::string>& args, const grid_defaults& defaults) {
  std::vector<const char*> argv = {"scalescan"};
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  // A default search will do here, because the tests give the scanned program by its full path, as
  // in --chunkrace /bin/true.
  const program_search nowhere;
  parsed p;
  p.cli = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err, defaults,
                             nowhere);
  p.out = out.str();
  p.err = err.str();
  return p;
}

// Fixes only the CPU count. The two depth functions keep their defaults, which for treefan means
// that nothing is known of the limits.
grid_defaults on_cpus(double cpus) {
  grid_defaults d;
  d.usable_cpus = cpus;
  return d;
}

// The deepest trees of a machine whose limits allow depth 13 with branch 2
// and depth 9 with branch 3 (pid_max 32768 with a few hundred tasks in use).
grid_defaults with_limits() {
  grid_defaults d;
  // Two different answers matter here: -1, for branch 1000, says that not even the root fits,
  // while nullopt, for a branch not listed, says that no limit is known.
  d.deepest_tree = [](std::int64_t branch) -> std::optional<std::int64_t> {
    const std::map<std::int64_t, std::int64_t> deepest = {{2, 13}, {3, 9}, {1000, -1}};
    const auto it = deepest.find(branch);
    if (it == deepest.end()) return std::nullopt;
    return it->second;
  };
  // Within half the free room: depth 12 with branch 2, 8 with branch 3.
  d.deepest_tree_within_room =
      [](std::int64_t branch) -> std::optional<std::pair<std::int64_t, std::string>> {
    // The depth comes paired with the name of the limit that set it. The parser shows that text in
    // depths_bound, so a change here must be made in the expected strings of the treefan test too.
    const std::map<std::int64_t, std::int64_t> deepest = {{2, 12}, {3, 8}, {1000, -1}};
    const auto it = deepest.find(branch);
    if (it == deepest.end()) return std::nullopt;
    return std::make_pair(it->second, std::string("pid_max (32768, 400 in use)"));
  };
  return d;
}

// The default list doubles from 1, takes in the CPU count itself and ends at twice that count: on
// 15 CPUs the doubling gives 1, 2, 4, 8 and 16, to which 15 and 30 are added. A range given by
// hand doubles too and keeps its own end, but 15 is not put into it, as the second half shows with
// 1..30.
TEST(Defaults, ChunkraceOnFifteenCpus) {
  const parsed p = parse({"chunkrace", "--chunkrace", "/bin/true"}, on_cpus(15));
  ASSERT_TRUE(p.cli.run) << p.err;
  const scan_settings& s = p.cli.settings;
  EXPECT_EQ(s.workers, (std::vector<std::int64_t>{1, 2, 4, 8, 15, 16, 30}));
  EXPECT_TRUE(s.workers_default);
  // Runs until precise: 6 first, then rounds while wider than ±2%, to 30.
  EXPECT_FALSE(s.repeat_fixed);
  EXPECT_EQ(s.repeat, 6);
  EXPECT_EQ(s.precision_pct, 2);
  EXPECT_EQ(s.max_repeat, 30);
  EXPECT_FALSE(s.max_time_s.has_value());
  EXPECT_EQ(s.warmup, 1);
  EXPECT_EQ(s.digits, 4000);
  EXPECT_FALSE(s.dry_run);
  // A range given ends at its end.
  const parsed given = parse({"chunkrace", "--chunkrace", "/bin/true", "--workers", "1..30",
                              "--repeat", "3"},
                             on_cpus(15));
  ASSERT_TRUE(given.cli.run) << given.err;
  EXPECT_EQ(given.cli.settings.workers, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 30}));
  EXPECT_FALSE(given.cli.settings.workers_default);
  EXPECT_EQ(given.cli.settings.repeat, 3);
}

// By default the depths stay within half the limits' free room, saying
// which limit ended them; --to-limit goes to the deepest tree the limits
// allow and one past it.
TEST(Defaults, TreefanDepthsStayWithinHalfTheRoomOrGoToTheLimit) {
  // The limit's name and its figures come from with_limits; the words before them are the parser's
  // own. The text for --to-limit names no limit.
  const std::string room = ", the deepest tree within half the free room of pid_max (32768, 400 in use)";
  const std::string past = ", one past the deepest tree the limits allow (--to-limit)";
  // All branches share one list of depths, and caps holds just the branches that must stop before
  // its end. With --to-limit, branch 2 goes to 13 + 1 = 14 and branch 3 to 9 + 1 = 10, so the list
  // has 9, 10, 13 and 14 after the doubling series, and branch 3 is capped at 10. Branch 2 reaches
  // the end of the list and needs no cap.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::int64_t> depths;
    std::map<std::int64_t, std::int64_t> caps;
    bool depths_default;
    std::vector<std::string> bound;
  } cases[] = {
      {"one branch", {}, {2, 4, 8, 12}, {}, true, {"branch 2 to depth 12" + room}},
      {"two branches share one list, each to its own deepest",
       {"--branch", "2,3"},
       {2, 4, 8, 12},
       {{3, 8}},
       true,
       {"branch 2 to depth 12" + room, "branch 3 to depth 8" + room}},
      {"to the limit", {"--to-limit"}, {2, 4, 8, 13, 14}, {}, true, {"branch 2 to depth 14" + past}},
      {"two branches to the limit",
       {"--branch", "2,3", "--to-limit"},
       {2, 4, 8, 9, 10, 13, 14},
       {{3, 10}},
       true,
       {"branch 2 to depth 14" + past, "branch 3 to depth 10" + past}},
      {"no limit bounds it", {"--branch", "5"}, {2, 4, 8, 16}, {}, true, {}},
      {"no limit bounds it, to the limit", {"--branch", "5", "--to-limit"}, {2, 4, 8, 16}, {}, true, {}},
      {"not even the root fits", {"--branch", "1000"}, {0}, {}, true, {"branch 1000 to depth 0" + room}},
      {"given depths", {"--branch", "2,3", "--depths", "1..6"}, {1, 2, 4, 6}, {}, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"treefan", "--treefan", "/bin/true"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const parsed p = parse(args, with_limits());
    // A refused command line leaves no settings worth comparing, so the test stops here, with the
    // case and the parser's message shown.
    ASSERT_TRUE(p.cli.run) << c.name << ": " << p.err;
    EXPECT_EQ(p.cli.settings.depths, c.depths) << c.name;
    EXPECT_EQ(p.cli.settings.max_depth_of_branch, c.caps) << c.name;
    EXPECT_EQ(p.cli.settings.depths_default, c.depths_default) << c.name;
    EXPECT_EQ(p.cli.settings.depths_bound, c.bound) << c.name;
    // The hold time is checked in every case because no choice of branches or depths may change
    // its default.
    EXPECT_EQ(p.cli.settings.hold_s, 1) << c.name;
  }
  // Without anything known of the limits, the doubling series to 16.
  const parsed unknown = parse({"treefan", "--treefan", "/bin/true"}, on_cpus(4));
  ASSERT_TRUE(unknown.cli.run) << unknown.err;
  EXPECT_EQ(unknown.cli.settings.depths, (std::vector<std::int64_t>{2, 4, 8, 16}));
  // Reaching the limit is a choice of default depths: given ones exclude it.
  const parsed both = parse({"treefan", "--treefan", "/bin/true", "--to-limit", "--depths", "3"},
                            with_limits());
  EXPECT_FALSE(both.cli.run);
  EXPECT_EQ(both.cli.status, 2);
}

TEST(DryRun, IsAFlagOfBothScansAndExcludesResume) {
  for (const char* program : {"chunkrace", "treefan"}) {
    // The option that gives the program's path is named after the subcommand, so one loop serves
    // both: chunkrace takes --chunkrace, treefan takes --treefan.
    const std::string path_option = std::string("--") + program;
    const parsed p = parse({program, path_option, "/bin/true", "--dry-run"}, on_cpus(2));
    ASSERT_TRUE(p.cli.run) << p.err;
    EXPECT_TRUE(p.cli.settings.dry_run);
    const parsed both =
        parse({program, path_option, "/bin/true", "--dry-run", "--resume"}, on_cpus(2));
    EXPECT_FALSE(both.cli.run);
    EXPECT_EQ(both.cli.status, 2);
    EXPECT_EQ(both.err, "scalescan: --dry-run describes a new scan; it excludes --resume\n");
  }
}

// --mode-threshold: a percentage read as a fraction, 5 by default; what is
// not a percentage from 0 to below 100 is refused with status 2.
TEST(ModeThreshold, APercentageOrRefused) {
  // The threshold is compared just for rows that run; in a refused row its 0 is a filler.
  struct row {
    std::vector<std::string> extra;
    bool run;
    double threshold;
  };
  // Both ends of the range are covered: 0 is accepted and 100 refused. A percent sign is refused
  // as well, so the value must be a bare number.
  const row rows[] = {{{}, true, 0.05},
                      {{"--mode-threshold", "2.5"}, true, 0.025},
                      {{"--mode-threshold", "0"}, true, 0},
                      {{"--mode-threshold", "100"}, false, 0},
                      {{"--mode-threshold", "-1"}, false, 0},
                      {{"--mode-threshold", "5%"}, false, 0},
                      {{"--mode-threshold", "nan"}, false, 0}};
  for (const row& r : rows) {
    std::vector<std::string> args = {"chunkrace", "--chunkrace", "/bin/true"};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    const parsed p = parse(args, on_cpus(2));
    // Names the row by its last argument, the value under test, in any failure below.
    SCOPED_TRACE(r.extra.empty() ? "default" : r.extra.back());
    ASSERT_EQ(p.cli.run, r.run) << p.err;
    if (r.run) {
      // Compared with a tolerance, since dividing a percentage by 100 need not give the same last
      // bit as the literal.
      EXPECT_DOUBLE_EQ(p.cli.settings.mode_threshold, r.threshold);
    } else {
      EXPECT_EQ(p.cli.status, 2);
      // rfind from position 0 can match only at the start, so this is a prefix test. The message
      // goes on with the refused value, which differs from row to row.
      EXPECT_EQ(p.err.rfind("scalescan: --mode-threshold must be a percentage from 0 to below 100, "
                            "not \"",
                            0),
                0u)
          << p.err;
    }
  }
}

// How many runs: a fixed --repeat, or the rounds until precise and their
// bounds, each checked; --repeat excludes the options of the rounds.
TEST(Repeats, FixedOrUntilPrecise) {
  // An empty error marks a row that must run, and just then are the fields after it read. In
  // refused rows they are fillers.
  struct row {
    std::vector<std::string> extra;
    const char* error;  // the start of the message; "" when it runs
    bool fixed;
    int repeat;
    double precision_pct;
    int max_repeat;
    std::optional<double> max_time_s;
  };
  // The accepted rows change one thing at a time and keep the other defaults: --repeat 10 sets
  // fixed but leaves the precision at 2 and the bound at 30. Durations come out in seconds, so
  // 15min is 900 and 1.5h is 5400; a bare 90 already means seconds. --max-repeat 6 is the smallest
  // bound accepted, as the first round alone makes 6 runs, and 5 is refused.
  const row rows[] = {
      {{}, "", false, 6, 2, 30, std::nullopt},
      {{"--repeat", "10"}, "", true, 10, 2, 30, std::nullopt},
      {{"--precision", "0.5", "--max-repeat", "50"}, "", false, 6, 0.5, 50, std::nullopt},
      {{"--max-repeat", "6"}, "", false, 6, 2, 6, std::nullopt},
      {{"--max-time", "90"}, "", false, 6, 2, 30, 90.0},
      {{"--max-time", "90s"}, "", false, 6, 2, 30, 90.0},
      {{"--max-time", "15min"}, "", false, 6, 2, 30, 900.0},
      {{"--max-time", "1.5h"}, "", false, 6, 2, 30, 5400.0},
      {{"--max-time", "0"}, "--max-time must be a positive duration", false, 0, 0, 0, {}},
      {{"--max-time", "5d"}, "--max-time must be a positive duration", false, 0, 0, 0, {}},
      {{"--max-time", ""}, "--max-time must be a positive duration", false, 0, 0, 0, {}},
      {{"--max-time", "inf"}, "--max-time must be a positive duration", false, 0, 0, 0, {}},
      {{"--precision", "0"}, "--precision must be a percentage above 0", false, 0, 0, 0, {}},
      {{"--precision", "100"}, "--precision must be a percentage above 0", false, 0, 0, 0, {}},
      {{"--precision", "2%"}, "--precision must be a percentage above 0", false, 0, 0, 0, {}},
      {{"--precision", "nan"}, "--precision must be a percentage above 0", false, 0, 0, 0, {}},
      {{"--max-repeat", "5"}, "--max-repeat must be at least 6", false, 0, 0, 0, {}},
      {{"--max-repeat", "x"}, "--max-repeat must be a positive count", false, 0, 0, 0, {}},
      {{"--repeat", ""}, "--repeat must be a positive count", false, 0, 0, 0, {}},
      {{"--repeat", "3", "--precision", "1"},
       "--repeat gives a fixed count of runs; it excludes --precision", false, 0, 0, 0, {}},
      {{"--max-time", "1h", "--repeat", "3"},
       "--repeat gives a fixed count of runs; it excludes --max-time", false, 0, 0, 0, {}},
      {{"--repeat", "3", "--max-repeat", "9"},
       "--repeat gives a fixed count of runs; it excludes --max-repeat", false, 0, 0, 0, {}}};
  for (const row& r : rows) {
    // Each row is tried with both subcommands, so an option that one of them lacks or reads
    // differently fails here.
    for (const char* program : {"chunkrace", "treefan"}) {
      std::vector<std::string> args = {program, std::string("--") + program, "/bin/true"};
      args.insert(args.end(), r.extra.begin(), r.extra.end());
      const parsed p = parse(args, on_cpus(2));
      std::string trace = program;
      for (const auto& a : r.extra) trace += " " + a;
      SCOPED_TRACE(trace);
      // This must stop the test on a mismatch: the branch below relies on the outcome being the
      // expected one when it picks what to compare.
      ASSERT_EQ(p.cli.run, std::string(r.error).empty()) << p.err;
      if (!p.cli.run) {
        EXPECT_EQ(p.cli.status, 2);
        EXPECT_EQ(p.err.rfind(std::string("scalescan: ") + r.error, 0), 0u) << p.err;
        continue;
      }
      const scan_settings& s = p.cli.settings;
      EXPECT_EQ(s.repeat_fixed, r.fixed);
      EXPECT_EQ(s.repeat, r.repeat);
      EXPECT_DOUBLE_EQ(s.precision_pct, r.precision_pct);
      EXPECT_EQ(s.max_repeat, r.max_repeat);
      // Compares the optionals themselves, so that no time limit, which is nullopt, is told apart
      // from a limit of 0.
      EXPECT_EQ(s.max_time_s, r.max_time_s);
    }
  }
}

// Without arguments: every subcommand, one line each, and status 2.
TEST(BareScalescan, NamesEverySubcommand) {
  // With no arguments argv holds just the program name. The whole text is compared, so a new
  // subcommand or a reworded line must be entered here as well. It belongs on the error stream,
  // and standard output must stay empty.
  const parsed p = parse({}, on_cpus(2));
  EXPECT_FALSE(p.cli.run);
  EXPECT_EQ(p.cli.status, 2);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err,
            "scalescan: a subcommand is required (scalescan SUBCOMMAND --help shows its "
            "options):\n"
            "  scalescan chunkrace  scan chunkrace over modes and worker counts\n"
            "  scalescan treefan    scan treefan over branching factors and depths\n"
            "  scalescan command    scan any program over worker counts: scalescan command -- "
            "PROGRAM ARGS\n"
            "  scalescan report     merge finished scans into one page, charts and "
            "summary.csv\n"
            "  scalescan compare    compare two scans point by point (exit 1 when one is "
            "worse)\n");
}

}  // namespace

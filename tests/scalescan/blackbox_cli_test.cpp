// Black-box tests of scalescan's command line: help and version, and bad
// input refused with one line and status 2 before anything runs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blackbox_common.h"

namespace {

namespace fs = std::filesystem;

struct help_case {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> shows;  // pieces the text must hold
};

class Help : public ::testing::TestWithParam<help_case> {};

TEST_P(Help, GoesToStandardOutputWithStatusZero) {
  scan_dir d;
  const help_case& c = GetParam();
  program_result r = d.scan(c.args);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  for (const auto& piece : c.shows) EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
  EXPECT_TRUE(fs::is_empty(d.dir.path)) << "help must not start a scan";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Help,
    ::testing::Values(
        help_case{"program", {"--help"}, {"Usage:", "chunkrace", "treefan"}},
        help_case{"program_short", {"-h"}, {"Usage:"}},
        help_case{"chunkrace",
                  {"chunkrace", "--help"},
                  {"--modes", "--workers", "--digits", "--chunk-size", "--repeat", "--warmup",
                   "--out", "--tag", "--seed", "--chunkrace", "--timeout", "--progress",
                   "--resume", "--force", "--dry-run", "(default 10)"}},
        help_case{"treefan",
                  {"treefan", "--help"},
                  {"--branch", "--depths", "--hold", "--repeat", "--out", "--tag", "--treefan",
                   "--dry-run"}},
        help_case{"version", {"--version"}, {"scalescan 1."}}),
    [](const ::testing::TestParamInfo<help_case>& p) { return std::string(p.param.name); });

// Each option's value is named by its kind in the help: N for a number,
// LIST for a list, and so on; TEXT only for free text.
struct value_name_case {
  const char* subcommand;
  const char* option;
  const char* shown;  // the option and its value name, as the help line starts
};

class ValueNames : public ::testing::TestWithParam<value_name_case> {};

TEST_P(ValueNames, ShowTheKindOfValue) {
  scan_dir d;
  const value_name_case& c = GetParam();
  program_result r = d.scan({c.subcommand, "--help"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  bool found = false;
  for (const auto& line : split_lines(r.out)) {
    if (line.rfind(std::string("  ") + c.option + " ", 0) != 0) continue;
    found = true;
    EXPECT_EQ(line.rfind(std::string("  ") + c.shown, 0), 0u) << line;
  }
  EXPECT_TRUE(found) << c.option << " is not in the help:\n" << r.out;
  // Free text is the only TEXT there is.
  for (const auto& line : split_lines(r.out)) {
    if (line.find(" TEXT") != std::string::npos) {
      EXPECT_EQ(line.rfind("  --tag TEXT", 0), 0u) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ValueNames,
    ::testing::Values(value_name_case{"chunkrace", "--repeat", "--repeat N "},
                      value_name_case{"chunkrace", "--warmup", "--warmup N "},
                      value_name_case{"chunkrace", "--digits", "--digits N "},
                      value_name_case{"chunkrace", "--chunk-size", "--chunk-size N "},
                      value_name_case{"chunkrace", "--seed", "--seed N "},
                      value_name_case{"chunkrace", "--timeout", "--timeout N "},
                      value_name_case{"chunkrace", "--workers", "--workers LIST "},
                      value_name_case{"chunkrace", "--modes", "--modes LIST "},
                      value_name_case{"chunkrace", "--out", "--out DIR "},
                      value_name_case{"chunkrace", "--chunkrace", "--chunkrace PATH "},
                      value_name_case{"chunkrace", "--progress", "--progress WHEN:{auto,always,never}"},
                      value_name_case{"treefan", "--hold", "--hold N "},
                      value_name_case{"treefan", "--repeat", "--repeat N "},
                      value_name_case{"treefan", "--depths", "--depths LIST "},
                      value_name_case{"treefan", "--branch", "--branch LIST "},
                      value_name_case{"treefan", "--treefan", "--treefan PATH "}),
    [](const ::testing::TestParamInfo<value_name_case>& p) {
      std::string name = std::string(p.param.subcommand) + p.param.option;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// A bare scalescan names every subcommand, one line each, with status 2
// and nothing created.
TEST(BareScalescan, NamesEverySubcommandOneLineEach) {
  scan_dir d;
  program_result r = d.scan({});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  const auto lines = split_lines(r.err);
  ASSERT_EQ(lines.size(), 5u) << r.err;
  EXPECT_EQ(lines[0].rfind("scalescan: a subcommand is required", 0), 0u) << lines[0];
  const char* subcommands[] = {"chunkrace", "treefan", "report", "compare"};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string head = std::string("  scalescan ") + subcommands[i] + " ";
    EXPECT_EQ(lines[i + 1].rfind(head, 0), 0u) << lines[i + 1];
    EXPECT_GT(lines[i + 1].size(), head.size() + 10) << "no description: " << lines[i + 1];
  }
  EXPECT_TRUE(fs::is_empty(d.dir.path));
  // A subcommand it does not know names the four too.
  program_result unknown = d.scan({"fio"});
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_NE(unknown.err.find("use chunkrace, treefan, report or compare"), std::string::npos)
      << unknown.err;
}

struct bad_case {
  const char* name;
  std::vector<std::string> args;
  const char* names;  // a piece of the one-line error
};

class BadInput : public ::testing::TestWithParam<bad_case> {};

TEST_P(BadInput, OneLineAndStatusTwoBeforeAnythingRuns) {
  scan_dir d;
  write_file(d.path("plain.txt"), "not a program\n");
  fs::create_directory(d.path("adir"));
  const bad_case& c = GetParam();
  std::vector<std::string> args;
  for (std::string a : c.args) {
    if (a == "@plain") a = d.path("plain.txt");
    if (a == "@dir") a = d.path("adir");
    args.push_back(a);
  }
  program_result r = d.scan(args);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  auto lines = split_lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(lines[0].rfind("scalescan: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(c.names), std::string::npos) << lines[0];
  // Nothing was created: no scan directory, no run.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(d.dir.path))
    entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"adir", "plain.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        bad_case{"unknown_subcommand", {"fio"}, "fio"},
        bad_case{"unknown_option", {"chunkrace", "--bogus"}, "--bogus"},
        bad_case{"stray_argument", {"chunkrace", "extra"}, "extra"},
        bad_case{"option_without_value", {"chunkrace", "--workers"}, "--workers"},
        bad_case{"empty_workers", {"chunkrace", "--workers", ""}, "--workers: empty list"},
        bad_case{"empty_item", {"chunkrace", "--workers", "1,,4"}, "empty item"},
        bad_case{"trailing_comma", {"chunkrace", "--workers", "1,2,"}, "empty item"},
        bad_case{"zero_workers", {"chunkrace", "--workers", "0"}, "positive"},
        bad_case{"negative_workers", {"chunkrace", "--workers", "-2"}, "positive"},
        bad_case{"backwards_range", {"chunkrace", "--workers", "8..2"}, "ends below its start"},
        bad_case{"words", {"chunkrace", "--workers", "many"}, "not a count"},
        bad_case{"twice", {"chunkrace", "--workers", "2,1..4"}, "listed twice"},
        bad_case{"unknown_mode", {"chunkrace", "--modes", "thread,fiber"}, "fiber"},
        bad_case{"empty_modes", {"chunkrace", "--modes", ""}, "--modes"},
        bad_case{"mode_twice", {"chunkrace", "--modes", "thread,thread"}, "twice"},
        bad_case{"zero_repeat", {"chunkrace", "--repeat", "0"}, "--repeat"},
        bad_case{"negative_repeat", {"chunkrace", "--repeat", "-1"}, "--repeat"},
        bad_case{"fraction_repeat", {"chunkrace", "--repeat", "2.5"}, "--repeat"},
        bad_case{"negative_warmup", {"chunkrace", "--warmup", "-1"}, "--warmup"},
        bad_case{"zero_digits", {"chunkrace", "--digits", "0"}, "--digits"},
        bad_case{"huge_digits", {"chunkrace", "--digits", "99999999999"}, "--digits"},
        bad_case{"zero_chunk", {"chunkrace", "--chunk-size", "0"}, "--chunk-size"},
        bad_case{"digits_and_chunk", {"chunkrace", "--digits", "100", "--chunk-size", "10"},
                 "--digits"},
        bad_case{"chunk_past_the_end",
                 {"chunkrace", "--workers", "64", "--chunk-size", "1000000"},
                 "--chunk-size"},
        bad_case{"bad_seed", {"chunkrace", "--seed", "-5"}, "--seed"},
        bad_case{"zero_timeout", {"chunkrace", "--timeout", "0"}, "--timeout"},
        bad_case{"nan_timeout", {"chunkrace", "--timeout", "nan"}, "--timeout"},
        bad_case{"bad_progress", {"chunkrace", "--progress", "sometimes"}, "--progress"},
        bad_case{"tag_with_newline", {"chunkrace", "--tag", "a\nb"}, "--tag"},
        bad_case{"empty_out", {"chunkrace", "--out", ""}, "--out"},
        bad_case{"resume_and_force", {"chunkrace", "--resume", "--force"}, "exclude"},
        bad_case{"dry_run_and_resume", {"chunkrace", "--dry-run", "--resume"}, "excludes --resume"},
        bad_case{"missing_program", {"chunkrace", "--chunkrace", "/nonexistent/chunkrace"},
                 "no such file"},
        bad_case{"program_not_executable", {"chunkrace", "--chunkrace", "@plain"},
                 "not executable"},
        bad_case{"program_is_a_directory", {"chunkrace", "--chunkrace", "@dir"},
                 "not a regular file"},
        bad_case{"treefan_zero_branch", {"treefan", "--branch", "0"}, "--branch"},
        bad_case{"treefan_empty_depths", {"treefan", "--depths", ""}, "--depths"},
        bad_case{"treefan_negative_hold", {"treefan", "--hold", "-1"}, "--hold"},
        bad_case{"treefan_option_of_chunkrace", {"treefan", "--workers", "2"}, "--workers"},
        bad_case{"treefan_not_executable", {"treefan", "--treefan", "@plain"}, "not executable"},
        bad_case{"resume_nothing", {"chunkrace", "--resume", "--out", "adir"},
                 "nothing to resume"},
        bad_case{"out_is_a_file", {"chunkrace", "--out", "plain.txt"}, "not a directory"}),
    [](const ::testing::TestParamInfo<bad_case>& p) { return std::string(p.param.name); });

// The measured program is looked for beside scalescan, then on PATH; with
// neither, the error says how to name it.
TEST(ProgramSearch, BesideTheExecutableThenPath) {
  scan_dir d;
  fs::create_directory(d.path("alone"));
  const std::string copy = d.path("alone/scalescan");
  fs::copy_file(scalescan_bin, copy);
  chmod(copy.c_str(), 0755);
  program_options none;
  none.set_env = {{"PATH", d.path("alone")}};
  program_result r = run_program({copy, "chunkrace", "--out", d.path("o")}, none);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("no chunkrace beside scalescan or on PATH"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--chunkrace"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(d.path("o")));

  // The built one beside the built scalescan is found without --chunkrace.
  program_result ok = d.scan({"chunkrace", "--modes", "thread", "--workers", "1", "--repeat",
                              "1", "--warmup", "0", "--digits", "50", "--out", "o"});
  ASSERT_TRUE(ok.exited);
  EXPECT_EQ(ok.exit_status, 0) << ok.err;
  const std::string machine = read_file(d.path("o/machine.json"));
  EXPECT_NE(machine.find(fs::canonical(chunkrace_bin).string()), std::string::npos);
}

}  // namespace

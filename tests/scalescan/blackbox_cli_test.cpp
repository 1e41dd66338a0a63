// Black-box tests of scalescan's command line: help and version, bad input
// refused with one line and status 2 before anything runs, and the
// conventions of its output: a new directory for every scan without --out
// with scalescan_out/latest at the newest, --quiet, and colour only on a
// terminal and never with NO_COLOR.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/shell_quote.h"
#include "blackbox_common.h"
#include "terminal_run.h"

namespace {

namespace fs = std::filesystem;

// One row of the help table. Its name becomes the last part of the gtest name, so it has to be
// unique in the suite and hold only letters, digits and underscores, as program_short does.
struct help_case {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> shows;  // pieces the text must hold
};

class Help : public ::testing::TestWithParam<help_case> {};

// Each row gets a fresh directory, so an entry found in it afterwards can only come from scalescan
// having started to work. The check of exited comes first and stops the test, because an exit
// status says nothing about a program that did not exit.
TEST_P(Help, GoesToStandardOutputWithStatusZero) {
  scan_dir d;
  const help_case& c = GetParam();
  program_result r = d.scan(c.args);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  // Each piece is looked for by itself anywhere in the text, so the order of the options and the
  // layout around them may change freely. A piece such as "(default 10)" also pins a default
  // value.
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
                   "--resume", "--force", "--dry-run", "--precision", "--max-repeat",
                   "--max-time", "(default 30)"}},
        help_case{"treefan",
                  {"treefan", "--help"},
                  {"--branch", "--depths", "--hold", "--repeat", "--out", "--tag", "--treefan",
                   "--dry-run"}},
        help_case{"version", {"--version"}, {"scalescan 1."}}),
    [](const ::testing::TestParamInfo<help_case>& p) { return std::string(p.param.name); });

// Each option's value is named by its kind in the help: N for a number,
// LIST for a list, and so on; TEXT only for free text.
struct value_name_case {
  // Subcommand and option together make the name of the test, so a pair may be listed only once;
  // --repeat is there twice because the subcommands differ.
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
  // Without this flag an option missing from the help would pass unnoticed: every line would be
  // skipped and no expectation would run.
  bool found = false;
  for (const auto& line : split_lines(r.out)) {
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    // The space after the option keeps one option from matching a longer one that begins with the
    // same letters, and the two leading spaces leave out mentions inside descriptions.
    if (line.rfind(std::string("  ") + c.option + " ", 0) != 0) continue;
    found = true;
    // Most of the expected pieces end in a space, so "--repeat N " accepts N alone and refuses a
    // longer word such as NUMBER.
    EXPECT_EQ(line.rfind(std::string("  ") + c.shown, 0), 0u) << line;
  }
  EXPECT_TRUE(found) << c.option << " is not in the help:\n" << r.out;
  // Free text is the only TEXT there is.
  for (const auto& line : split_lines(r.out)) {
    // This covers the whole help of the subcommand, not just the option of this row, so a new
    // option that shows TEXT fails every row of its subcommand unless it is --tag.
    if (line.find(" TEXT") != std::string::npos) {
      EXPECT_EQ(line.rfind("  --tag TEXT", 0), 0u) << line;
    }
  }
}

// A new option with a typed value needs a row here for its value name to be checked; the loop over
// TEXT catches only those left with that word.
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
      // gtest allows no dashes in a test name, so each one becomes an underscore: chunkrace with
      // --chunk-size gives chunkrace__chunk_size.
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
  ASSERT_EQ(lines.size(), 6u) << r.err;
  EXPECT_EQ(lines[0].rfind("scalescan: a subcommand is required", 0), 0u) << lines[0];
  const char* subcommands[] = {"chunkrace", "treefan", "command", "report", "compare"};
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string head = std::string("  scalescan ") + subcommands[i] + " ";
    EXPECT_EQ(lines[i + 1].rfind(head, 0), 0u) << lines[i + 1];
    EXPECT_GT(lines[i + 1].size(), head.size() + 10) << "no description: " << lines[i + 1];
  }
  EXPECT_TRUE(fs::is_empty(d.dir.path));
  // A subcommand it does not know names the five too.
  program_result unknown = d.scan({"fio"});
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_NE(unknown.err.find("use chunkrace, treefan, command, report or compare"),
            std::string::npos)
      << unknown.err;
}

// One row of bad input. The piece in names should be specific to the fault, as a row would
// otherwise pass on an error raised for another reason.
struct bad_case {
  const char* name;
  std::vector<std::string> args;
  const char* names;  // a piece of the one-line error
};

class BadInput : public ::testing::TestWithParam<bad_case> {};

TEST_P(BadInput, OneLineAndStatusTwoBeforeAnythingRuns) {
  scan_dir d;
  // These two entries serve the rows that need an existing file or directory. They are made before
  // scalescan runs, and the list at the end of the test must name exactly them, so another entry
  // made here has to be added there.
  write_file(d.path("plain.txt"), "not a program\n");
  fs::create_directory(d.path("adir"));
  const bad_case& c = GetParam();
  std::vector<std::string> args;
  // The directory's path is known only once the test runs, so rows write "@plain" and "@dir" for
  // full paths into it. The argument is taken by value because it may be replaced. Rows that say
  // plain.txt or adir outright work too, since scalescan runs in that directory.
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
  // A directory is listed in no fixed order, so the names are sorted before they are compared with
  // the sorted list expected.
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
        bad_case{"out_is_a_file", {"chunkrace", "--out", "plain.txt"}, "not a directory"},
        bad_case{"force_without_out", {"chunkrace", "--force"}, "--force needs --out"},
        bad_case{"resume_without_out_or_latest", {"chunkrace", "--resume"},
                 "scalescan_out/latest links to: no such link"},
        bad_case{"treefan_resume_without_out_or_latest", {"treefan", "--resume"},
                 "scalescan_out/latest links to: no such link"},
        bad_case{"quiet_and_progress_always", {"chunkrace", "-q", "--progress", "always"},
                 "--quiet and --progress always"},
        // An unknown option is named first, with the nearest one there is.
        bad_case{"option_typo", {"chunkrace", "--wokers", "4"},
                 "scalescan: unknown option --wokers (did you mean --workers?)"},
        bad_case{"option_typo_after_others", {"chunkrace", "--workers", "1", "--reapeat", "3"},
                 "scalescan: unknown option --reapeat (did you mean --repeat?)"},
        bad_case{"option_typo_with_value", {"chunkrace", "--wokers=4"},
                 "scalescan: unknown option --wokers (did you mean --workers?)"},
        bad_case{"option_cut_short", {"chunkrace", "--work", "4"},
                 "scalescan: unknown option --work (did you mean --workers?)"},
        bad_case{"treefan_option_typo", {"treefan", "--dpeths", "2"},
                 "scalescan: unknown option --dpeths (did you mean --depths?)"},
        bad_case{"option_near_nothing", {"chunkrace", "--zzzzzz"}, "scalescan: unknown option --zzzzzz"},
        bad_case{"stray_word_after_options", {"chunkrace", "--workers", "1", "4"},
                 "scalescan: unexpected argument \"4\""},
        // Outside text in a message is escaped: the message stays one line.
        bad_case{"cpus_with_newline", {"chunkrace", "--cpus", "0\n1"}, "--cpus 0\\x0a1"},
        bad_case{"workers_with_newline", {"chunkrace", "--workers", "1\n2"},
                 "--workers: \"1\\x0a2\" is not a count"},
        bad_case{"modes_with_newline", {"chunkrace", "--modes", "thread\nx"},
                 "--modes: \"thread\\x0ax\" is not thread or process"},
        bad_case{"resume_out_with_newline", {"chunkrace", "--resume", "--out", "a\nb"},
                 "a\\x0ab"},
        bad_case{"out_file_with_newline", {"chunkrace", "--out", "plain.txt/\nx"},
                 "plain.txt/\\x0ax"},
        bad_case{"mode_and_its_plural", {"chunkrace", "--modes", "thread,threads"},
                 "--modes: thread is listed twice"},
        // A dry run ends as the scan would where the directory cannot be made.
        bad_case{"dry_run_out_in_proc", {"chunkrace", "--dry-run", "--workers", "1", "--digits",
                                         "10", "--out", "/proc/scalescan-x"},
                 "scalescan: cannot create --out /proc/scalescan-x: "},
        bad_case{"dry_run_out_under_a_file", {"chunkrace", "--dry-run", "--workers", "1",
                                              "--digits", "10", "--out", "plain.txt/sub"},
                 "cannot create --out plain.txt/sub: Not a directory"},
        bad_case{"dry_run_out_is_a_file", {"chunkrace", "--dry-run", "--workers", "1",
                                           "--digits", "10", "--out", "plain.txt"},
                 "scalescan: --out plain.txt exists and is not a directory"}),
    [](const ::testing::TestParamInfo<bad_case>& p) { return std::string(p.param.name); });

// --modes takes the words every verdict prints, "threads" and
// "processes", as the modes they name; the dry run shows the grid.
TEST(Modes, TheVerdictsWordsAreTheModes) {
  const struct {
    const char* given;
    const char* grid;
  } cases[] = {
      {"threads", "grid: modes thread; "},
      {"processes", "grid: modes process; "},
      {"processes,threads", "grid: modes process, thread; "},
      {"thread,processes", "grid: modes thread, process; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    scan_dir d;
    const program_result r = d.scan({"chunkrace", "--dry-run", "--modes", c.given, "--workers",
                                     "1", "--digits", "10", "--out", "o"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find(c.grid), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(d.path("o")));
  }
}

// The help lists each choice of an option once (CLI11 shows the set it
// checks; the description does not repeat it).
TEST(Help, EachChoiceListedOnce) {
  scan_dir d;
  for (const char* sub : {"chunkrace", "treefan"}) {
    SCOPED_TRACE(sub);
    const program_result r = d.scan({sub, "--help"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    for (const char* word : {"always", "never", "compact", "spread"}) {
      std::size_t n = 0;
      for (std::size_t at = r.out.find(word); at != std::string::npos;
           at = r.out.find(word, at + 1))
        ++n;
      EXPECT_EQ(n, 1u) << word << "\n" << r.out;
    }
  }
}

// The measured program is looked for beside scalescan, then on PATH; with
// neither, the error says how to name it.
TEST(ProgramSearch, BesideTheExecutableThenPath) {
  scan_dir d;
  fs::create_directory(d.path("alone"));
  // The copy sits in a directory of its own, with no chunkrace beside it.
  const std::string copy = d.path("alone/scalescan");
  fs::copy_file(scalescan_bin, copy);
  chmod(copy.c_str(), 0755);
  program_options none;
  // PATH holds only the directory of the copy, so the second place searched has no chunkrace
  // either, whatever is installed on the machine.
  none.set_env = {{"PATH", d.path("alone")}};
  // run_program is called directly because scan() would start the built scalescan, which has a
  // chunkrace beside it.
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
  // Finding the path in machine.json shows which program was used, not just that one was found.
  // The expected path is made canonical, with links resolved, so the file has to hold the resolved
  // form.
  EXPECT_NE(machine.find(fs::canonical(chunkrace_bin).string()), std::string::npos);
}

// The smallest real scan: one thread run of 50 digits.
const std::vector<std::string> tiny = {"chunkrace", "--modes",  "thread", "--workers", "1",
                                       "--repeat",  "1",        "--warmup", "0",        "--digits",
                                       "50",        "--progress", "never"};

// The extra arguments go after the common ones, into a copy, so tiny stays the same for the other
// scans.
std::vector<std::string> tiny_with(std::vector<std::string> more) {
  std::vector<std::string> args = tiny;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The scan directory the last line of a scan names, under scalescan_out/;
// "" when the last line is not "scalescan: N runs, F failed; report:
// scalescan_out/ID/report.html".
std::string reported_id(const std::string& err) {
  // The line is matched from left to right, with `at` as the place reached, and any mismatch gives
  // "". The caller asserts that the result is not empty, so a changed wording of the last line
  // shows up there.
  const auto lines = nonempty_lines(err);
  if (lines.empty()) return "";
  const std::string& l = lines.back();
  // Digits from `at`, at least one; the place after them, or npos.
  auto digits = [&](std::size_t at) {
    // When the digits run to the end of the line, the search itself gives npos, the same as for no
    // digits at all. Both count as a mismatch, since more text has to follow each number.
    const std::size_t end = l.find_first_not_of("0123456789", at);
    return end == at ? std::string::npos : end;
  };
  // For "scalescan: 1 runs, 0 failed; report: scalescan_out/ID/report.html" `at` starts at 11, is
  // 12 after the first number, 19 after " runs, ", 20 after the second number and 51 where ID
  // begins.
  std::size_t at = std::string_view("scalescan: ").size();
  if (l.rfind("scalescan: ", 0) != 0 || (at = digits(at)) == std::string::npos) return "";
  const std::string_view runs = " runs, ", failed = " failed; report: scalescan_out/";
  if (l.compare(at, runs.size(), runs) != 0) return "";
  if ((at = digits(at + runs.size())) == std::string::npos) return "";
  if (l.compare(at, failed.size(), failed) != 0) return "";
  at += failed.size();
  const std::string_view page = "/report.html";
  // The length is compared first: on a line shorter than the page name the unsigned subtraction
  // would wrap round. It also makes sure that the page name begins no earlier than `at`, so the
  // length given to substr below cannot wrap either.
  if (l.size() < at + page.size() || l.compare(l.size() - page.size(), page.size(), page) != 0)
    return "";
  const std::string id = l.substr(at, l.size() - page.size() - at);
  // ID: [0-9TZ]+-[0-9]+
  const std::size_t dash = id.find('-');
  // There must be a dash with at least one character on each side of it.
  if (dash == 0 || dash == std::string::npos || dash + 1 == id.size()) return "";
  // The first character outside the set has to be the dash itself, and after it only digits may
  // follow. "12T3Z-7" passes with the dash at 5; "1T-2-3" fails on its second dash, and a slash
  // fails as well, so the ID is a single directory name.
  if (id.find_first_not_of("0123456789TZ") != dash ||
      id.find_first_not_of("0123456789", dash + 1) != std::string::npos)
    return "";
  return id;
}

// Without --out every scan gets a directory of its own, named by its scan id,
// and scalescan_out/latest, a relative link, names the newest; --resume
// without --out continues that one and says so.
TEST(DefaultOut, EveryScanANewDirectoryAndLatestTheNewest) {
  scan_dir d;
  const program_result first = d.scan(tiny);
  ASSERT_TRUE(first.exited);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  const std::string one = reported_id(first.err);
  ASSERT_NE(one, "") << first.err;
  // The text is kept now so that it can be compared after the second scan, which must not touch
  // the first one's results.
  const std::string runs_one = read_file(d.path("scalescan_out/" + one + "/runs.csv"));
  EXPECT_TRUE(file_exists(d.path("scalescan_out/" + one + "/report.html")));
  EXPECT_EQ(read_csv(d.path("scalescan_out/" + one + "/runs.csv")).at(0, "scan_id"), one);
  // read_symlink gives the target as it is stored, without resolving it, so this holds only for a
  // link to the bare ID and not for one with a longer or absolute path.
  EXPECT_EQ(fs::read_symlink(d.path("scalescan_out/latest")), one);

  const program_result second = d.scan(tiny);
  ASSERT_TRUE(second.exited);
  ASSERT_EQ(second.exit_status, 0) << second.err;
  const std::string two = reported_id(second.err);
  ASSERT_NE(two, "") << second.err;
  EXPECT_NE(two, one);
  EXPECT_TRUE(file_exists(d.path("scalescan_out/" + two + "/report.html")));
  EXPECT_EQ(fs::read_symlink(d.path("scalescan_out/latest")), two);
  // The first scan is as it was, and nothing but the two scans and the link is there.
  EXPECT_EQ(read_file(d.path("scalescan_out/" + one + "/runs.csv")), runs_one);
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(d.path("scalescan_out")))
    entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  // The list expected is in sorted order, so the test also needs the first ID to sort before the
  // second. "latest" comes last because an ID starts with a digit, T or Z, and those sort before
  // small letters.
  EXPECT_EQ(entries, (std::vector<std::string>{one, two, "latest"}));

  const program_result resumed = d.scan(tiny_with({"--resume"}));
  ASSERT_TRUE(resumed.exited);
  EXPECT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_EQ(nonempty_lines(resumed.err).front(),
            "scalescan: resuming the last scan, scalescan_out/" + two);
  EXPECT_EQ(reported_id(resumed.err), two);
  // The only run of that scan was already done, so resuming it must leave one row and not add a
  // second.
  EXPECT_EQ(read_csv(d.path("scalescan_out/" + two + "/runs.csv")).table.rows.size(), 1u);

  // An explicit --out keeps its rules: a second scan into it is refused.
  ASSERT_EQ(d.scan(tiny_with({"--out", "mine"})).exit_status, 0);
  const program_result again = d.scan(tiny_with({"--out", "mine"}));
  EXPECT_EQ(again.exit_status, 2);
  EXPECT_NE(again.err.find("--out mine is not empty"), std::string::npos) << again.err;
  // The scan into mine succeeded, yet the link still names the second default scan: only scans
  // without --out move it.
  EXPECT_EQ(fs::read_symlink(d.path("scalescan_out/latest")), two);
}

// The conventions of the output streams, with a stand-in chunkrace that
// fails the two-worker runs so that the closing table has verdicts to mark.
struct stream_case {
  const char* name;
  bool terminal;                 // standard output and error a terminal, else files
  std::vector<std::string> env;  // NAME=VALUE
  std::vector<std::string> args;
  bool colour;  // the table's verdicts in colour (else no colour code at all)
  bool quiet;   // no table, progress or note: warnings, the charts' lines and the last line
};

class OutputStreams : public ::testing::TestWithParam<stream_case> {};

TEST_P(OutputStreams, ColourOnlyOnATerminalAndQuietLeavesTheLastLine) {
  const stream_case& c = GetParam();
  scan_dir d;
  const std::string fake = d.script(
      "fake-chunkrace", "[ \"$THREAD_COUNT\" = 2 ] && { echo broken >&2; exit 3; }\nexec " +
                            shell_quote(chunkrace_bin) + " \"$@\"\n");
  std::vector<std::string> args = {"chunkrace", "--modes", "thread", "--workers", "1,2",
                                   "--repeat", "1", "--warmup", "0", "--digits", "50",
                                   "--chunkrace", fake, "--out", "o"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<std::pair<std::string, std::string>> env = {{"NO_COLOR", ""}};
  for (const auto& e : c.env) env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
  std::string out, err;
  int status = -1;
  if (c.terminal) {
    std::vector<std::string> argv = {scalescan_bin};
    argv.insert(argv.end(), args.begin(), args.end());
    terminal_options o;
    o.cwd = d.dir.path;
    o.set_env = env;
    const terminal_result r = run_on_terminal(argv, o);
    ASSERT_TRUE(r.exited) << r.shown;
    status = r.exit_status;
    for (char ch : r.shown)
      if (ch != '\r') err += ch;  // the terminal's CR LF as LF
  } else {
    program_options o;
    o.set_env = env;
    const program_result r = d.scan(args, o);
    ASSERT_TRUE(r.exited) << r.err;
    status = r.exit_status;
    out = r.out;
    err = r.err;
  }
  EXPECT_EQ(status, 1) << err;  // the two-worker run failed
  const std::string shown = out + err;
  const bool codes =
      shown.find("\033[3") != std::string::npos || shown.find("\033[0m") != std::string::npos;
  if (!c.colour && !(c.quiet && c.terminal)) {
    EXPECT_FALSE(codes) << shown;
  }
  if (c.colour) {
    EXPECT_NE(shown.find("\033[31m0/1\033[0m"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\033[33mexit status 3\033[0m"), std::string::npos) << shown;
  }
  if (!c.terminal) {
    EXPECT_EQ(shown.find('\033'), std::string::npos) << "an escape in a file";
  }
  const auto lines = nonempty_lines(shown);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "scalescan: 2 runs, 1 failed; report: o/report.html");
  bool table = false, note = false;
  for (const auto& l : lines) {
    if (l.rfind("mode ", 0) == 0) table = true;
    if (l.rfind("scalescan: note: ", 0) == 0) note = true;
  }
  EXPECT_EQ(table, !c.quiet) << shown;
  EXPECT_EQ(note, !c.quiet) << shown;  // one repeat: the note on intervals
  // A warning (a busy machine, when it is) has its word in colour exactly
  // where colour goes: on a terminal, without a NO_COLOR that holds something.
  bool no_color = false;
  for (const auto& e : c.env) no_color = no_color || (e.rfind("NO_COLOR=", 0) == 0 && e.size() > 9);
  const bool colour_on = c.terminal && !no_color;
  for (const auto& l : lines) {
    EXPECT_NE(l.rfind(colour_on ? "scalescan: warning: " : "scalescan: \033[33mwarning", 0), 0u)
        << l;
  }
  if (c.quiet) {
    // Colour, on a terminal, only in the word "warning".
    auto warning = [](const std::string& l) {
      return l.rfind("scalescan: \033[33mwarning\033[0m: ", 0) == 0 ||
             l.rfind("scalescan: warning: ", 0) == 0;
    };
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      EXPECT_TRUE(warning(lines[i]) ||
                  (lines[i].rfind("scalescan: chart ", 0) == 0 &&
                   lines[i].find('\033') == std::string::npos))
          << lines[i];
    EXPECT_EQ(shown.find("\r\033[K"), std::string::npos) << "progress with --quiet";
  }
}

// The row terminal_quiet is the only one on a terminal without --progress never, so there --quiet
// alone has to keep progress away. It expects no coloured verdicts because it has no table.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputStreams,
    ::testing::Values(
        stream_case{"files", false, {}, {}, false, false},
        stream_case{"files_NO_COLOR", false, {"NO_COLOR=1"}, {}, false, false},
        stream_case{"files_quiet", false, {}, {"-q"}, false, true},
        stream_case{"terminal", true, {}, {"--progress", "never"}, true, false},
        stream_case{"terminal_NO_COLOR_empty", true, {"NO_COLOR="}, {"--progress", "never"}, true,
                    false},
        stream_case{"terminal_NO_COLOR", true, {"NO_COLOR=1"}, {"--progress", "never"}, false,
                    false},
        stream_case{"terminal_NO_COLOR_any_word", true, {"NO_COLOR=no"}, {"--progress", "never"},
                    false, false},
        stream_case{"terminal_quiet", true, {}, {"--quiet"}, false, true}),
    [](const ::testing::TestParamInfo<stream_case>& p) { return std::string(p.param.name); });

}  // namespace

// The parts of a command run that are plain functions: the placeholders
// replaced in the program's arguments, the rate read from its output, the
// last line of its standard error, its output files cut to their ends and
// the reason of a failed run.

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/command_run.h"
#include "run/spawn_run.h"

namespace {

TEST(Placeholders, ReplacedInsideWordsAndNothingElse) {
  struct replace_case {
    std::string word;
    std::int64_t workers, threads;
    std::string replaced;
  };
  // A placeholder needs its exact lower-case name and both braces, so {worker}, {Workers}, {
  // workers } and the unclosed {workers stay as they are. In {{workers}} with 8 workers just the
  // inner part is replaced, which leaves {8}. Shell characters pass through unchanged.
  const std::vector<replace_case> cases = {
      {"{workers}", 4, 0, "4"},
      {"-T{workers}", 16, 0, "-T16"},
      {"--jobs={workers}", 2, 0, "--jobs=2"},
      {"{workers}x{threads}", 3, 5, "3x5"},
      {"{workers}{workers}", 7, 0, "77"},
      {"{{workers}}", 8, 0, "{8}"},
      {"{worker}", 8, 0, "{worker}"},
      {"{Workers}", 8, 0, "{Workers}"},
      {"{ workers }", 8, 0, "{ workers }"},
      {"{workers", 8, 0, "{workers"},
      {"$(echo {workers}); *", 2, 0, "$(echo 2); *"},
      {"", 2, 0, ""},
      {"{threads}", 2, 12, "12"},
      {"{workers}", 1000000, 0, "1000000"},
  };
  for (const replace_case& c : cases)
    EXPECT_EQ(replace_placeholders(c.word, c.workers, c.threads), c.replaced) << c.word;
}

TEST(Placeholders, ThePointsArgvKeepsTheProgramAsGiven) {
  grid_point p;
  p.workers = 2;
  p.threads = 3;
  // The first word names the program and keeps its placeholder, while the later words are
  // replaced. The last word holds a blank and a semicolon and must stay one argument.
  EXPECT_EQ(point_argv({"/opt/{workers}/prog", "-n{workers}", "-t{threads}", "a b;c"}, p),
            (std::vector<std::string>{"/opt/{workers}/prog", "-n2", "-t3", "a b;c"}));
  // The commands around the run name their own program with placeholders too.
  EXPECT_EQ(point_commands({{"touch", "in{workers}"}, {"x{threads}"}}, p),
            (std::vector<std::vector<std::string>>{{"touch", "in2"}, {"x3"}}));
  // Workers times threads: 2 * 3 = 6. With threads at 0 the factor drops out and the 2 workers
  // remain, not a product of 0.
  EXPECT_EQ(command_point_workers(p), 6);
  p.threads = 0;
  EXPECT_EQ(command_point_workers(p), 2);
}

TEST(StandardError, TheLastNonEmptyLine) {
  // Lines of nothing but blanks and tabs count as empty and are skipped from the end. The 300
  // letters are cut to 200 with three dots added, and a byte that is not UTF-8 is written out as
  // an escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"one\n", "one"},
      {"one\ntwo", "two"},
      {"one\ntwo\n\n  \n\t\n", "two"},
      {"first\r\nlast\r\n", "last "},  // the carriage return shown as a space
      {"\n\n", ""},
      {"a\tb\n", "a b"},
      {std::string(300, 'x') + "\n", std::string(200, 'x') + "..."},
      {"bad \xff byte\n", "bad \\xff byte"},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(last_line(text), line) << text;
  // The empty line takes no place among the three, so b, c and d are kept in their order and a
  // falls out.
  EXPECT_EQ(last_lines("a\n\nb\nc\nd\n", 3), "b | c | d");
  EXPECT_EQ(last_lines("only\n", 3), "only");
}

TEST(Rate, TheLastMatchOfTheOneGroup) {
  struct rate_case {
    std::string text, pattern;
    std::optional<double> rate;
    std::string problem;
  };
  const std::string none = "no match of --rate-from in standard output";
  const std::string bad = "rate is not a positive number";
  // A reading fails in two ways: no line matches, or the group of the last match is not, as a
  // whole, a finite number above zero, as with 1.2.3, inf or an empty group. Within one line the
  // last match wins too.
  const std::vector<rate_case> cases = {
      {"rate: 12.5 ops/s\n", "rate: ([0-9.]+) ops/s", 12.5, ""},
      {"rate: 1 ops/s\nrate: 2 ops/s\nrate: 3 ops/s\n", "rate: ([0-9.]+)", 3, ""},
      {"rate: 1 rate: 2\nother\n", "rate: ([0-9.]+)", 2, ""},
      {"rate: 7\nno figure here\n", "rate: ([0-9.]+)", 7, ""},
      {"1.5e6 items/s", "(\\S+) items/s", 1.5e6, ""},
      {"nothing\n", "rate: ([0-9.]+)", std::nullopt, none},
      {"", "rate: ([0-9.]+)", std::nullopt, none},
      {"rate: 0\n", "rate: ([0-9.]+)", std::nullopt, bad},
      {"rate: -3\n", "rate: (-?[0-9.]+)", std::nullopt, bad},
      {"rate: 1.2.3\n", "rate: ([0-9.]+)", std::nullopt, bad},
      {"rate: inf\n", "rate: (\\w+)", std::nullopt, bad},
      {"rate: \n", "rate: ([0-9.]*)", std::nullopt, bad},
      // The last line with a match wins over a later line without one.
      {"rate: 5\nrate: none\n", "rate: ([0-9]+)", 5, ""},
      // A match does not span lines.
      {"rate:\n9\n", "rate:\\s*([0-9]+)", std::nullopt, none},
  };
  for (const rate_case& c : cases) {
    const rate_reading r = read_rate(c.text, c.pattern);
    // The optionals are compared whole, so a row with a problem must also carry no rate. The
    // expected figures have exact binary forms and need no tolerance.
    EXPECT_EQ(r.rate, c.rate) << c.text;
    EXPECT_EQ(r.problem, c.problem) << c.text;
  }
  // A very long line is matched on its end only, and quickly.
  const std::string long_line = std::string(1 << 20, 'x') + " rate: 42\n";
  EXPECT_EQ(read_rate(long_line, "rate: ([0-9]+)").rate, 42);
}

class OutputFile : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("command_run_test_" + std::to_string(getpid()));
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(OutputFile, KeepsItsFirstAndLastBytesWithAMarker) {
  const auto path = dir_ / "out.txt";
  std::string text;
  // The letters repeat every 26 bytes, so the first ten are a to j and the last ten m to v, and a
  // mix-up of the two ends would show.
  for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
  // The unnamed stream is closed at the end of the statement, so the bytes are in the file before
  // it is cut.
  std::ofstream(path, std::ios::binary) << text;
  // The result is the size before the cut. Of 100 bytes 10 stay at each end, which leaves the 80
  // named in the marker.
  EXPECT_EQ(bound_output_file(path, 10), 100u);
  EXPECT_EQ(read(path), text.substr(0, 10) + "\n[... 80 bytes left out ...]\n" + text.substr(90));
  // Twice the kept bytes or fewer: left as it is.
  std::ofstream(path, std::ios::binary) << text.substr(0, 20);
  EXPECT_EQ(bound_output_file(path, 10), 20u);
  EXPECT_EQ(read(path), text.substr(0, 20));
  EXPECT_EQ(bound_output_file(dir_ / "missing.txt", 10), std::nullopt);
  // A link is not followed, and its target not cut.
  std::ofstream(dir_ / "target", std::ios::binary) << text;
  std::filesystem::create_symlink(dir_ / "target", dir_ / "link");
  EXPECT_EQ(bound_output_file(dir_ / "link", 10), std::nullopt);
  EXPECT_EQ(read(dir_ / "target"), text);
}

TEST(Reason, OfEachWayARunEnds) {
  spawn_outcome ok;
  ok.started = ok.exited = true;
  ok.exit_status = 0;
  EXPECT_EQ(command_reason(ok, 60), "");
  spawn_outcome status = ok;
  status.exit_status = 3;
  EXPECT_EQ(command_reason(status, 60), "exit status 3");
  spawn_outcome killed;
  killed.started = true;
  killed.term_signal = SIGSEGV;
  EXPECT_EQ(command_reason(killed, 60), "killed by signal " + std::to_string(SIGSEGV) + " (SIGSEGV)");
  // The time limit takes precedence over the signal: this copy also has a SIGKILL, yet the reason
  // gives the limit passed in.
  spawn_outcome late = killed;
  late.term_signal = SIGKILL;
  late.timed_out = true;
  EXPECT_EQ(command_reason(late, 2.5), "timed out after 2.5 s");
  spawn_outcome never;
  // spawn_error holds an errno value, whose system text ends the reason.
  never.spawn_error = ENOENT;
  EXPECT_EQ(command_reason(never, 60), "could not start: No such file or directory");
}

}  // namespace

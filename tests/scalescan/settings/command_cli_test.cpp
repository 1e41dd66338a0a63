// scalescan command on the command line: the program and its arguments
// after --, the options of its own, every refusal in one line with status
// 2, and the word lists of --prepare and --cleanup split without a shell.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/cli.h"
#include "settings/word_list.h"

namespace {

// The outcome and the captured text of both streams. Being in an unnamed namespace, the type can
// share its name with one in another test source without a clash.
struct parsed {
  cli_outcome cli;
  std::string out, err;
};

// The CPU count and the search path are both fixed, so the results do not hang on the PATH or the
// CPUs of the machine that runs the tests. A test that is about the search itself passes its own
// path_env.
parsed parse(const std::vector<std::string>& args, const std::string& path_env = "/bin:/usr/bin") {
  std::vector<const char*> argv = {"scalescan"};
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  grid_defaults defaults;
  defaults.usable_cpus = 4;
  program_search search;
  search.path_env = path_env;
  parsed p;
  p.cli = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err, defaults,
                             search);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(WordList, SplitAsAShellWouldWithoutRunningOne) {
  struct split_case {
    std::string text;
    std::vector<std::string> words;
  };
  // The texts carry C++ escapes on top of the quoting under test. Empty quotes make a word of
  // their own when they stand alone, but vanish inside one: a''b is ab. Between single quotes a
  // backslash is plain text. Between double quotes it is dropped before a quote, a dollar sign or
  // another backslash and kept before a letter such as b. A backslash before a line end disappears
  // together with it, joining the two lines.
  const std::vector<split_case> cases = {
      {"make clean", {"make", "clean"}},
      {"  make \t clean\n", {"make", "clean"}},
      {"", {}},
      {"   ", {}},
      {"rm -f 'a file' \"b file\"", {"rm", "-f", "a file", "b file"}},
      {"echo ''", {"echo", ""}},
      {"echo \"\" x", {"echo", "", "x"}},
      {"a''b", {"ab"}},
      {"it'\"'s", {"it\"s"}},
      {"a\\ b c", {"a b", "c"}},
      {"a\\\\b", {"a\\b"}},
      {"'a\\b'", {"a\\b"}},
      {"\"a\\b\"", {"a\\b"}},
      {"\"a\\\"b\" \"\\$HOME\" \"\\\\\"", {"a\"b", "$HOME", "\\"}},
      {"line\\\ncontinued", {"linecontinued"}},
      // Nothing is expanded or interpreted: a shell would.
      {"echo $HOME ~ * ?", {"echo", "$HOME", "~", "*", "?"}},
      {"a;b | c && d > e", {"a;b", "|", "c", "&&", "d", ">", "e"}},
      {"$(touch x) `touch y`", {"$(touch", "x)", "`touch", "y`"}},
      {"\"$(touch x)\"", {"$(touch x)"}},
      {"-j{workers}", {"-j{workers}"}},
      {"'multi\nline'", {"multi\nline"}},
  };
  for (const split_case& c : cases) {
    const word_list w = split_word_list(c.text);
    EXPECT_EQ(w.error, "") << c.text;
    EXPECT_EQ(w.words, c.words) << c.text;
  }
}

TEST(WordList, RefusesUnbalancedQuotesAndALoneBackslash) {
  // In the third text the backslash escapes the second quote, so the first is still open at the
  // end. In '''  the first two quotes pair up and the third opens a new string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"echo 'open", "a single quote is not closed"},
      {"echo \"open", "a double quote is not closed"},
      {"echo \"a\\\"", "a double quote is not closed"},
      {"echo x\\", "ends with a lone backslash"},
      {"'''", "a single quote is not closed"},
  };
  for (const auto& [text, error] : cases) {
    const word_list w = split_word_list(text);
    EXPECT_EQ(w.error, error) << text;
    // A failed split hands back no words, not even those read before the fault, so half a command
    // cannot be taken for a whole one.
    EXPECT_TRUE(w.words.empty()) << text;
  }
}

// The program's own arguments hold a --repeat 9 and a second --, to show that the parser stops
// reading options at the first --: repeat must come out as 3, from before it.
TEST(CommandLine, ProgramAfterDashesFoundOnPathAndItsOptions) {
  const parsed p =
      parse({"command", "--workers", "1,2,4", "--env", "OMP_NUM_THREADS", "--prepare",
             "rm -f 'out file'", "--prepare", "touch in", "--cleanup", "rm -f in", "--label",
             "my sh", "--output", "discard", "--scaling", "weak", "--repeat", "3", "--", "sh",
             "-c", "x=$1; echo {workers} --repeat 9", "--", "-T{workers}"});
  ASSERT_TRUE(p.cli.run) << p.err;
  const scan_settings& s = p.cli.settings;
  EXPECT_EQ(s.program, program_kind::command);
  ASSERT_FALSE(s.command_argv.empty());
  // Either directory will do, since where sh is found first depends on the machine.
  EXPECT_TRUE(s.command_argv.front() == "/bin/sh" || s.command_argv.front() == "/usr/bin/sh")
      << s.command_argv.front();
  EXPECT_EQ(s.program_path, s.command_argv.front());
  // Everything after the first -- is the program's, options and -- alike.
  EXPECT_EQ(std::vector<std::string>(s.command_argv.begin() + 1, s.command_argv.end()),
            (std::vector<std::string>{"-c", "x=$1; echo {workers} --repeat 9", "--",
                                      "-T{workers}"}));
  EXPECT_EQ(s.workers, (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(s.repeat, 3);
  EXPECT_EQ(s.env_names, (std::vector<std::string>{"OMP_NUM_THREADS"}));
  // Each command's program found on PATH as the scanned one is.
  const auto found = [](std::vector<std::vector<std::string>> commands) {
    for (auto& words : commands) words.front() = std::filesystem::path(words.front()).filename();
    return commands;
  };
  // Each --prepare adds one command, kept in the order given, and the quoted 'out file' stays a
  // single word.
  EXPECT_EQ(found(s.prepare), (std::vector<std::vector<std::string>>{{"rm", "-f", "out file"},
                                                                     {"touch", "in"}}));
  EXPECT_EQ(found(s.cleanup), (std::vector<std::vector<std::string>>{{"rm", "-f", "in"}}));
  for (const auto& words : s.prepare) EXPECT_EQ(words.front()[0], '/') << words.front();
  EXPECT_EQ(s.label, "my sh");
  EXPECT_EQ(s.output, "discard");
  EXPECT_EQ(s.scaling, "weak");
  EXPECT_EQ(s.metric, "wall");
  EXPECT_TRUE(s.threads.empty());
}

// Without --label the label is the file name of the program, so /bin/sh gives sh.
TEST(CommandLine, DefaultsLabelThreadsAndRate) {
  const parsed p = parse({"command", "--threads", "1,2", "--metric", "rate", "--rate-from",
                          "([0-9.]+) ops/s", "--", "/bin/sh", "-c", "{workers} {threads}"});
  ASSERT_TRUE(p.cli.run) << p.err;
  const scan_settings& s = p.cli.settings;
  EXPECT_EQ(s.label, "sh");
  EXPECT_EQ(s.threads, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(s.workers, (std::vector<std::int64_t>{1, 2, 4, 8}));  // up to twice the 4 CPUs
  EXPECT_EQ(s.metric, "rate");
  EXPECT_EQ(s.rate_from, "([0-9.]+) ops/s");
  EXPECT_EQ(s.scaling, "strong");
  EXPECT_EQ(s.output, "keep");
}

TEST(CommandLine, ARelativeProgramIsMadeAbsolute) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("command_cli_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path was = std::filesystem::current_path();
  // The working directory belongs to the whole process, so all four parses are made between this
  // line and the change back.
  std::filesystem::current_path(dir);
  { std::ofstream(dir / "prog") << "#!/bin/sh\n"; }
  // A file made by ofstream has no execute permission. prog gets it here, and plain is left
  // without it for the refusal further down.
  chmod((dir / "prog").c_str(), 0755);
  { std::ofstream(dir / "plain") << "data\n"; }
  const parsed rel = parse({"command", "--", "./prog", "{workers}"});
  // A bare name is looked for on PATH only, never in the working directory.
  const parsed bare = parse({"command", "--", "prog", "{workers}"});
  const parsed plain = parse({"command", "--", "./plain", "{workers}"});
  // The colon at the end of this path leaves an empty entry after it, which is what lets prog be
  // found this time.
  const parsed in_path_cwd = parse({"command", "--", "prog", "{workers}"}, "/nonexistent:");
  // The directory is restored and removed before the first assertion, because a failing ASSERT
  // returns at once and would leave later tests in the wrong place.
  std::filesystem::current_path(was);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(rel.cli.run) << rel.err;
  // The program was given as ./prog, and the path kept is absolute with the ./ gone.
  EXPECT_EQ(rel.cli.settings.program_path, (dir / "prog").string());
  EXPECT_FALSE(bare.cli.run);
  EXPECT_EQ(bare.err, "scalescan: the program prog is not found on PATH (nor executable there)\n");
  EXPECT_EQ(plain.err, "scalescan: the program ./plain: not executable\n");
  // An empty entry of PATH is the working directory, as execvp takes it.
  ASSERT_TRUE(in_path_cwd.cli.run) << in_path_cwd.err;
  EXPECT_EQ(in_path_cwd.cli.settings.program_path, (dir / "prog").string());
}

// Each err holds the bare message. The loop adds the program's name in front and the line end
// behind and compares the whole, so a second line or any extra text fails too.
TEST(CommandLine, RefusalsAreOneLineWithStatus2) {
  struct refusal {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string sh = "/bin/sh";
  // Some lines break more than one rule, and the message then shows which is reported:
  // /bin/{workers} names no file and has no argument for the count either, and it is the missing
  // file that is told. The pattern with (?:ops) has one capturing group, as the other does not
  // capture, so it passes the group check and reaches the refusal of --scaling. The --env lines
  // can do without {workers}, since a variable would carry the count.
  const std::vector<refusal> cases = {
      {{"command"},
       "no program to scan: name it after --, as in scalescan command --workers 1,2,4 -- "
       "PROGRAM -j{workers}"},
      {{"command", "--workers", "1,2", "--"},
       "no program to scan: name it after --, as in scalescan command --workers 1,2,4 -- "
       "PROGRAM -j{workers}"},
      {{"command", "--", sh, "-c", "true"},
       "the worker count reaches the program nowhere: put {workers} in an argument (as "
       "-j{workers}) or name a variable with --env NAME"},
      // The program's own path is no argument of it.
      {{"command", "--", "/bin/{workers}"},
       "the program /bin/{workers}: no such file"},
      {{"command", "--threads", "1,2", "--", sh, "{workers}"},
       "--threads needs {threads} in an argument of the program, where the thread count goes"},
      {{"command", "--", sh, "{workers}", "{threads}"},
       "{threads} is in an argument, but no --threads gives its counts"},
      {{"command", "--prepare", "touch {threads}", "--", sh, "{workers}"},
       "{threads} is in an argument, but no --threads gives its counts"},
      {{"command", "--metric", "rate", "--", sh, "{workers}"},
       "--metric rate needs --rate-from REGEX, whose one group captures the rate in standard "
       "output"},
      {{"command", "--rate-from", "(\\d+)", "--", sh, "{workers}"},
       "--rate-from reads the rate of --metric rate; give --metric rate too"},
      {{"command", "--metric", "rate", "--rate-from", "\\d+ ops", "--", sh, "{workers}"},
       "--rate-from must have exactly one capture group, the number, not 0"},
      {{"command", "--metric", "rate", "--rate-from", "(\\d+)/(\\d+)", "--", sh, "{workers}"},
       "--rate-from must have exactly one capture group, the number, not 2"},
      {{"command", "--metric", "rate", "--rate-from", "(\\d+) (?:ops)", "--scaling", "weak",
        "--", sh, "{workers}"},
       "a rate is compared with the one-worker rate times the CPUs: --scaling does not apply "
       "to --metric rate"},
      {{"command", "--", "no-such-program-of-this-test", "{workers}"},
       "the program no-such-program-of-this-test is not found on PATH (nor executable there)"},
      {{"command", "--", "/", "{workers}"}, "the program /: not a regular file"},
      {{"command", "--", "", "{workers}"}, "the program to scan is an empty word"},
      {{"command", "--env", "1X", "--", sh}, "--env \"1X\" is not a variable name (letters, "
                                             "digits and _, not starting with a digit)"},
      {{"command", "--env", "A=B", "--", sh}, "--env \"A=B\" is not a variable name (letters, "
                                              "digits and _, not starting with a digit)"},
      {{"command", "--env", "N", "--env", "N", "--", sh}, "--env N is given twice"},
      {{"command", "--scaling", "linear", "--", sh, "{workers}"},
       "--scaling must be strong or weak, not \"linear\""},
      {{"command", "--metric", "cpu", "--", sh, "{workers}"},
       "--metric must be wall or rate, not \"cpu\""},
      {{"command", "--output", "drop", "--", sh, "{workers}"},
       "--output must be keep or discard, not \"drop\""},
      {{"command", "--prepare", "make 'clean", "--", sh, "{workers}"},
       "--prepare \"make 'clean\": a single quote is not closed"},
      {{"command", "--cleanup", "  ", "--", sh, "{workers}"}, "--cleanup: an empty command"},
      {{"command", "--cleanup", "no-such-tool-of-this-test x", "--", sh, "{workers}"},
       "--cleanup: the program no-such-tool-of-this-test is not found on PATH (nor executable "
       "there)"},
      {{"command", "--label", "", "--", sh, "{workers}"},
       "--label must be one non-empty line of printable text, without control characters, "
       "bidirectional overrides or line and paragraph separators"},
      {{"command", "--label", "a\nb", "--", sh, "{workers}"},
       "--label must be one non-empty line of printable text, without control characters, "
       "bidirectional overrides or line and paragraph separators"},
      {{"command", "--label", "\xff", "--", sh, "{workers}"}, "--label is not valid UTF-8"},
      {{"command", "--workers", "0", "--", sh, "{workers}"},
       "--workers: \"0\" is not a positive count"},
      {{"command", "prog", "--", sh, "{workers}"},
       "the program comes after --, its arguments with it: \"prog\" is before --"},
      {{"command", "--modes", "thread", "--", sh, "{workers}"},
       "unknown option --modes"},
  };
  // Expectations, not assertions, so that one wrong message does not hide the cases after it;
  // shown puts the command line into each failure.
  for (const refusal& c : cases) {
    const parsed p = parse(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_FALSE(p.cli.run) << shown;
    EXPECT_EQ(p.cli.status, 2) << shown;
    EXPECT_EQ(p.err, "scalescan: " + c.err + "\n") << shown;
  }
}

TEST(CommandLine, RegexThatDoesNotCompileIsRefused) {
  const parsed p = parse({"command", "--metric", "rate", "--rate-from", "([0-9", "--",
                          "/bin/sh", "{workers}"});
  EXPECT_FALSE(p.cli.run);
  EXPECT_EQ(p.cli.status, 2);
  // Just the start is compared, because the reason that follows is worded by the regular
  // expression library. The count of line ends then holds the message to one line.
  EXPECT_EQ(p.err.rfind("scalescan: --rate-from \"([0-9\" is not a regular expression: ", 0), 0u)
      << p.err;
  EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1);
}

// The same program and arguments are refused above when nothing carries the worker count; --env
// alone makes them valid, with no {workers} in any argument.
TEST(CommandLine, EnvAloneCarriesTheWorkerCount) {
  const parsed p = parse({"command", "--env", "OMP_NUM_THREADS", "--", "/bin/sh", "-c", "true"});
  ASSERT_TRUE(p.cli.run) << p.err;
  EXPECT_EQ(p.cli.settings.env_names, (std::vector<std::string>{"OMP_NUM_THREADS"}));
}

}  // namespace

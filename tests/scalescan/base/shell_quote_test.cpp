// Command lines quoted for a shell: each word as the table says, and the
// whole line read back by the system's /bin/sh into the same words.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/shell_quote.h"
#include "run_program.h"

namespace {

TEST(ShellQuote, WordsThatNeedQuotesGetThem) {
  struct quote_case {
    std::string word, quoted;
  };
  const quote_case cases[] = {
      {"chunkrace", "chunkrace"},
      {"--workers=1..8,12", "--workers=1..8,12"},
      {"/usr/bin/scalescan", "/usr/bin/scalescan"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"*", "'*'"},
      {"~/scan", "'~/scan'"},
      {"a\nb", "'a\nb'"},
      {"`x`;|&<>()!#\"\\", "'`x`;|&<>()!#\"\\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.word), c.quoted) << c.word;
}

TEST(ShellQuote, TheShellReadsTheLineBackIntoTheSameWords) {
  // The first word holds an "=", which unquoted would make it an assignment.
  const std::vector<std::string> words = {
      "./a=b/scalescan", "chunkrace", "--tag", "it's \"quoted\" $HOME `date` *", "",
      "--out",           "dir with\nnewline", "%1"};
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  const std::string line = shell_command_line(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line.rfind("'./a=b/scalescan' chunkrace --tag ", 0), 0u) << line;
  // printf prints every word the shell made of the line, each ended by a NUL.
  const program_result r =
      run_program({"/bin/sh", "-c", "set -- " + line + "; printf '%s\\0' \"$@\""});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> back;
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t nul = r.out.find('\0', at);
    back.push_back(r.out.substr(at, nul - at));
    at = nul + 1;
  }
  EXPECT_EQ(back, words);
}

}  // namespace

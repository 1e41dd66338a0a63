#pragma once

// Runs a built program with a pseudo-terminal of the kernel's as its
// standard input, output and error (and controlling terminal), the way a
// person at a terminal runs it, and collects everything it showed there.

#include <string>
#include <utility>
#include <vector>

struct terminal_options {
  std::string cwd;                                           // empty: inherit
  std::vector<std::pair<std::string, std::string>> set_env;  // NAME, value
  std::vector<std::string> unset_env;                        // NAMEs removed
  unsigned short columns = 200;                              // the window's width
  double timeout_s = 240.0;  // the program is killed by its pid after this
};

struct terminal_result {
  bool exited = false;  // ended normally (exit_status valid)
  int exit_status = -1;
  bool timed_out = false;
  // What the terminal received from standard output and error together, as
  // the terminal's line discipline passed it (a line ends in CR LF).
  std::string shown;
};

// Starts argv[0] with argv on a new terminal in a session of its own, reads
// the terminal until the program and everything holding the terminal have
// closed it, and waits for the program.
[[nodiscard]] terminal_result run_on_terminal(const std::vector<std::string>& argv,
                                              const terminal_options& options = {});

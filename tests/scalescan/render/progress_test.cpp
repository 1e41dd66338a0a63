// The progress line on a terminal: its width from the terminal, from
// COLUMNS or the default, the line cut to fit it, and a real terminal
// (tmux, 20 columns) showing only the last of several long lines.

#include "render/progress.h"

#include "base/text_fit.h"
#include "run_program.h"
#include "tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sets or removes COLUMNS for one test.
struct columns_env {
  // Empty when COLUMNS was not set at construction. That differs from a COLUMNS set to "": the
  // destructor removes the variable in the first case and puts the empty value back in the second.
  std::optional<std::string> saved;
  explicit columns_env(const std::optional<std::string>& value) {
    // Copied into a string at once, since the pointer from getenv may not survive the setenv or
    // unsetenv below.
    if (const char* v = std::getenv("COLUMNS")) saved = v;
    if (value) {
      setenv("COLUMNS", value->c_str(), 1);
    } else {
      unsetenv("COLUMNS");
    }
  }
  // Runs also when a failed ASSERT leaves the test early, so the COLUMNS of one case does not
  // reach the next.
  ~columns_env() {
    if (saved) {
      setenv("COLUMNS", saved->c_str(), 1);
    } else {
      unsetenv("COLUMNS");
    }
  }
  columns_env(const columns_env&) = delete;
  columns_env& operator=(const columns_env&) = delete;
};

// A pseudo-terminal pair of the kernel's, its window `cols` wide (0: no
// width set), closed with the guard.
struct pty_pair {
  int master = -1;
  int slave = -1;
  // A failed step returns early and leaves slave at -1, which the test checks before it uses the
  // pair. O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  explicit pty_pair(unsigned short cols) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    const char* name = ptsname(master);
    if (name == nullptr) return;
    slave = open(name, O_RDWR | O_NOCTTY);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = cols;
    // Both ends share one window size, so a size set on the master is what a query on the slave
    // reads.
    ioctl(master, TIOCSWINSZ, &ws);
  }
  ~pty_pair() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  // A copy would close the same descriptor numbers twice, the second time perhaps after they were
  // given out again.
  pty_pair(const pty_pair&) = delete;
  pty_pair& operator=(const pty_pair&) = delete;
};

enum class fd_kind { pty, pipe };

// A width from the terminal wins over COLUMNS (133 against 50), but a terminal reporting 0 columns
// counts as having no answer. COLUMNS must be a positive number and nothing else: "12x", " 40" and
// a value too big for 64 bits are all expected to give 80.
TEST(ProgressWidth, FromTheTerminalElseColumnsElseEighty) {
  const struct {
    const char* name;
    fd_kind kind;
    unsigned short pty_cols;
    std::optional<std::string> columns;
    std::size_t expected;
  } cases[] = {
      {"terminal", fd_kind::pty, 20, std::nullopt, 20},
      {"terminal before COLUMNS", fd_kind::pty, 133, "50", 133},
      {"terminal without a width", fd_kind::pty, 0, "50", 50},
      {"terminal without a width or COLUMNS", fd_kind::pty, 0, std::nullopt, 80},
      {"pipe, COLUMNS", fd_kind::pipe, 0, "50", 50},
      {"pipe", fd_kind::pipe, 0, std::nullopt, 80},
      {"COLUMNS not a number", fd_kind::pipe, 0, "abc", 80},
      {"COLUMNS zero", fd_kind::pipe, 0, "0", 80},
      {"COLUMNS negative", fd_kind::pipe, 0, "-5", 80},
      {"COLUMNS with a tail", fd_kind::pipe, 0, "12x", 80},
      {"COLUMNS with a space", fd_kind::pipe, 0, " 40", 80},
      {"COLUMNS empty", fd_kind::pipe, 0, "", 80},
      {"COLUMNS huge", fd_kind::pipe, 0, "99999999999999999999", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    columns_env env(c.columns);
    if (c.kind == fd_kind::pty) {
      pty_pair pty(c.pty_cols);
      ASSERT_GE(pty.slave, 0) << "no pseudo-terminal";
      EXPECT_EQ(terminal_columns(pty.slave), c.expected);
    } else {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      // A pipe has no window size to report, so the answer must come from COLUMNS or the default.
      EXPECT_EQ(terminal_columns(fds[1]), c.expected);
      close(fds[0]);
      close(fds[1]);
    }
  }
}

// The estimate is cut to two units at most: 80.4 s reads 1m20s, and 3725 s reads 1h02m with its 5
// s dropped. Zero is still an estimate and is shown, while NaN, negative and infinite values leave
// the text as if there were none. Repeat 0 stands for the warm-up.
TEST(ProgressLine, TheEstimateOfTheTimeLeftWhenThereIsOne) {
  const struct {
    const char* name;
    int repeat;
    std::optional<double> left;
    std::string expected;
  } cases[] = {
      {"no estimate yet", 2, std::nullopt, "[12/60] thread workers=4 repeat 2"},
      {"minutes", 2, 80.4, "[12/60] thread workers=4 repeat 2, about 1m20s left"},
      {"a warm-up", 0, 5.0, "[12/60] thread workers=4 warm-up, about 5s left"},
      {"nothing left", 1, 0.0, "[12/60] thread workers=4 repeat 1, about 0s left"},
      {"hours", 1, 3725.0, "[12/60] thread workers=4 repeat 1, about 1h02m left"},
      {"not a number", 1, NAN, "[12/60] thread workers=4 repeat 1"},
      {"negative", 1, -3.0, "[12/60] thread workers=4 repeat 1"},
      {"infinite", 1, INFINITY, "[12/60] thread workers=4 repeat 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(progress_line(12, 60, "thread workers=4", c.repeat, c.left), c.expected) << c.name;
}

// The limit is one column less than the width. The 51-column line is whole at 52, but at 51 it
// keeps 49 characters plus the ellipsis, 50 in all. With wide characters at width 10, the prefix
// takes 6, one character 2 and the ellipsis 1, making 9; a second character would make 11.
TEST(ProgressWidth, LineFitsOneRowCutByCharactersWithAnEllipsis) {
  const std::string dots = "\xe2\x80\xa6";
  const std::string e = "\xc3\xa9";          // é
  const std::string w = "\xe6\x97\xa5";      // 日, two columns
  const std::string line = "[12/60] thread workers=4 repeat 2, about 1m20s left";  // 51
  const struct {
    const char* name;
    std::string line;
    std::size_t columns;
    std::string expected;
  } cases[] = {
      {"fits in 80", line, 80, line},
      {"one column to spare", line, 52, line},
      {"the last column stays free", line, 51, line.substr(0, 49) + dots},
      {"20 columns", line, 20, "[12/60] thread wor" + dots},
      {"two columns", line, 2, dots},
      {"one column", line, 1, dots},
      {"no width", line, 0, dots},
      {"two-byte characters count once", "[1/2] " + e + e + e + e + e + e, 10,
       "[1/2] " + e + e + dots},
      {"wide characters count twice", "[1/2] " + w + w + w + w, 10, "[1/2] " + w + dots},
      {"ill-formed bytes", "[1/2] caf\xe9", 80, "[1/2] caf\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fitted = fit_progress_line(c.line, c.columns);
    EXPECT_EQ(fitted, c.expected);
    // At width 0 or 1 the ellipsis alone already takes one column, so the strict bound cannot hold
    // there.
    if (c.columns >= 2) {
      EXPECT_LT(text_width(fitted), c.columns);
    }
  }
}

// One tmux server on a socket of its own, its pid known, ended by that pid.
struct tmux_server {
  std::string tmux;
  std::string socket;
  pid_t pid = -1;
  // The -S socket sends each command to this same server and -f /dev/null keeps a user's
  // configuration out. TMUX is unset so that a test started inside a tmux session is not tied to
  // that session.
  [[nodiscard]] program_result run(std::vector<std::string> args) const {
    args.insert(args.begin(), {tmux, "-S", socket, "-f", "/dev/null"});
    program_options o;
    o.unset_env = {"TMUX"};
    o.timeout_s = 30;
    return run_program(args, o);
  }
  // The check for a positive pid matters: kill with -1 would signal every process the user may
  // signal.
  ~tmux_server() {
    if (pid > 0 && process_alive(pid)) kill(pid, SIGTERM);
  }
};

TEST(ProgressTerminal, EachUpdateReplacesTheLastOnANarrowTerminal) {
  const auto tmux = find_tool("tmux");
  if (!tmux) GTEST_SKIP() << "tmux not found (Debian: tmux)";
  temp_dir dir;
  // Declared after dir, so it is destroyed first and the server is told to stop before the
  // directory of its socket goes.
  tmux_server server{*tmux, dir.path + "/tmux.sock"};
  const std::string ready = dir.path + "/ready";
  const std::string go = dir.path + "/go";
  const std::vector<std::string> lines = {
      "[1/60] thread workers=4 repeat 1, about 1m20s left",
      "[2/60] process workers=16 repeat 1, about 1m10s left",
      "[3/60] thread workers=\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e repeat 2, about 1m05s left",
  };
  std::vector<std::string> args = {"new-session", "-d", "-x", "20", "-y", "6", "-s", "probe",
                                   PROGRESS_PROBE_BIN, ready, go};
  args.insert(args.end(), lines.begin(), lines.end());
  const program_result started = server.run(args);
  ASSERT_EQ(started.exit_status, 0) << started.err;
  const program_result pid = server.run({"display-message", "-p", "#{pid}"});
  // stol stops at the newline after the number. If the query fails, pid stays -1, and the wait at
  // the end and the destructor's signal are both skipped.
  if (pid.exit_status == 0) server.pid = static_cast<pid_t>(std::stol(pid.out));
  // Waits up to 30 s (3000 times 10 ms). The probe creates this file after its last update, so an
  // earlier capture could show an older line.
  for (int i = 0; i < 3000 && !file_exists(ready); ++i) usleep(10000);
  ASSERT_TRUE(file_exists(ready)) << "the probe did not show its lines";
  const program_result screen = server.run({"capture-pane", "-p", "-t", "probe"});
  // Written after the capture, because the probe ends on it and its screen goes with the session,
  // and before the check of the capture, so that the probe is released even if that failed.
  write_file(go, "");
  ASSERT_EQ(screen.exit_status, 0) << screen.err;
  std::vector<std::string> rows = split_lines(screen.out);
  // In a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased and compares equal to "".
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  ASSERT_FALSE(rows.empty()) << screen.out;
  // The last line, fitted to 19 columns, on the first row; nothing of the
  // earlier ones anywhere.
  EXPECT_EQ(rows[0], fit_progress_line(lines.back(), 20)) << screen.out;
  // The same row spelled out, 18 characters and the ellipsis, so that the check does not rest on
  // fit_progress_line alone.
  EXPECT_EQ(rows[0], "[3/60] thread work\xe2\x80\xa6") << screen.out;
  // Uncut, the first line's 50 characters would wrap over three rows of 20, and a later update
  // could leave parts of it on screen.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], "") << screen.out;
  // The probe ends on GO, and the server with its last session.
  for (int i = 0; i < 1000 && server.pid > 0 && process_alive(server.pid); ++i) usleep(10000);
  EXPECT_FALSE(server.pid > 0 && process_alive(server.pid));
}

}  // namespace

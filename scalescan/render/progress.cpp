/*
 * Builds the text that reports a scan's progress and writes it to descriptor 2. progress_show runs
 * the line through printable, then on a terminal asks for the width, cuts the line to it and
 * redraws the row in place. The formatting functions keep no state, so the caller passes the tty
 * flag to each show and clear.
 */
#include "render/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/printable.h"
#include "base/text_fit.h"

bool progress_enabled(progress_mode mode, bool stderr_is_tty) {
  switch (mode) {
    case progress_mode::always: return true;
    case progress_mode::never: return false;
    case progress_mode::automatic: return stderr_is_tty;
  }
  return false;
}

std::string format_duration(double seconds) {
  // Written as a negated comparison so that NaN, like a negative value, becomes 0.
  if (!(seconds >= 0)) seconds = 0;
  // Rounding comes before the unit is chosen: 59.6 becomes 60 and prints as "1m00s", not "60s".
  auto s = static_cast<long long>(std::llround(seconds));
  char buf[64];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%llds", s);
  } else if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%lldm%02llds", s / 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lldh%02lldm", s / 3600, (s % 3600) / 60);
  }
  return buf;
}

std::string progress_line(std::size_t done, std::size_t total, const std::string& point,
                          int repeat, std::optional<double> seconds_left) {
  std::string line(1, '[');
  line += std::to_string(done);
  line += '/';
  line += std::to_string(total);
  line += "] ";
  line += point;
  if (repeat > 0) {
    line += " repeat ";
    line += std::to_string(repeat);
  } else {
    line += " warm-up";
  }
  if (seconds_left && std::isfinite(*seconds_left) && *seconds_left >= 0)
    line += ", about " + format_duration(*seconds_left) + " left";
  return line;
}

std::size_t terminal_columns(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char* env = std::getenv("COLUMNS")) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(env, &end, 10);
    // The first-digit test is needed because strtoull itself accepts leading blanks and a sign,
    // and would wrap "-1" to a huge value.
    if (*env >= '0' && *env <= '9' && end != env && *end == '\0' && errno == 0 && n > 0 &&
        n <= 100000)
      return static_cast<std::size_t>(n);
  }
  return 80;
}

std::string fit_progress_line(std::string_view line, std::size_t columns) {
  // Raising columns to 2 before subtracting keeps 0 from wrapping round.
  return shorten_end(line, std::max<std::size_t>(columns, 2) - 1);
}

void progress_show(const std::string& line, bool tty) {
  const std::string shown = printable(line);
  // The control sequence is added after printable and fitting, so it is neither altered nor
  // counted as width.
  std::string text = tty ? "\r\033[K" + fit_progress_line(shown, terminal_columns(2)) : shown + "\n";
  (void)!write(2, text.data(), text.size());
}

void progress_clear(bool tty) {
  if (tty) (void)!write(2, "\r\033[K", 4);
}

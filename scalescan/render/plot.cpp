#include "render/plot.h"

#include "base/printable.h"
#include "base/regular_file.h"
#include "base/text_fit.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>

bool doubling_series(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  if (values.size() < 3 || !(values.front() > 0)) return false;
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] != 2 * values[i - 1]) return false;
  }
  return true;
}

namespace {

constexpr std::string_view word_joiner = "\u2060";

}  // namespace

std::string chart_text(std::string_view text, std::size_t max_width) {
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8_char c = next_utf8(text, i);
    if (c.code < 0x20 || (c.code >= 0x7f && c.code <= 0x9f)) {
      clean += ' ';
    } else if (c.code == 0xfffd || c.code == 0xfffe || c.code == 0xffff) {
      append_utf8(clean, 0xfffd);
    } else {
      clean.append(text.substr(i, c.bytes));
    }
    i += c.bytes;
  }
  const std::string fitted = shorten_middle(clean, max_width);
  std::string out;
  out.reserve(fitted.size());
  for (std::size_t i = 0; i < fitted.size(); ++i) {
    const char ch = fitted[i];
    // "]]>" may not stand in XML text; gnuplot takes "&#x" for the start of
    // a character reference and leaves its "&" as it is.
    if (ch == '>' && out.size() >= 2 && out.compare(out.size() - 2, 2, "]]") == 0)
      out += word_joiner;
    out += ch;
    if (ch == '&' && fitted.compare(i + 1, 2, "#x") == 0) out += word_joiner;
  }
  return out;
}

std::string gnuplot_quote(std::string_view text) {
  std::string clean;
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    clean += (u < 0x20 || u == 0x7f) ? ' ' : ch;
  }
  // gnuplot reads a doubled quote inside a single-quoted string as one
  // quote, but not at the start of the string nor next to another quote.
  if (clean.empty() || (clean.front() != '\'' && clean.find("''") == std::string::npos)) {
    std::string out = "'";
    for (char ch : clean) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out + '\'';
  }
  // Then the text is joined from pieces: runs of quotes as double-quoted
  // strings (which hold nothing else, so that no backslash escape or
  // backquoted command can be in them), the rest single-quoted.
  std::string out;
  for (std::size_t i = 0; i < clean.size();) {
    const bool quotes = clean[i] == '\'';
    std::size_t j = i;
    while (j < clean.size() && (clean[j] == '\'') == quotes) ++j;
    if (!out.empty()) out += '.';
    const char delimiter = quotes ? '"' : '\'';
    out += delimiter;
    out.append(clean, i, j - i);
    out += delimiter;
    i = j;
  }
  return out;
}

namespace {

constexpr std::array<const char*, 8> palette{"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                             "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
constexpr const char* mark_colour = "#555555";

std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

bool has_bar(series_style style) {
  return style == series_style::whiskers || style == series_style::bars;
}

bool point_usable(const chart_point& p, series_style style) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  if (has_bar(style)) return std::isfinite(p.y_low) && std::isfinite(p.y_high);
  return true;
}

// A tick's label: a whole number as one ("16", never "2^4" or "1.6e+01"),
// anything else with up to 6 significant digits.
std::string tic_label(double v) {
  char buf[40];
  if (std::abs(v) < 1e15 && v == std::round(v)) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.6g", v);
  }
  return buf;
}

// Ticks as gnuplot's list of labels and positions: ("1" 1, "2" 2).
std::string tic_list(const std::vector<double>& tics) {
  std::string out = "(";
  for (double t : tics) {
    if (!std::isfinite(t)) continue;
    if (out.size() > 1) out += ", ";
    out += gnuplot_quote(tic_label(t)) + ' ' + number(t);
  }
  return out + ')';
}

// A width or size for the script, to three significant digits.
std::string style_number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

// What a series sets beyond its line style: its dash type, point type and
// weight, where they differ from the style's own.
std::string series_look(const chart_series& s) {
  std::string out;
  if (s.dash > 0) out += " dt " + std::to_string(s.dash);
  if (s.marker > 0) out += " pt " + std::to_string(s.marker);
  if (s.weight != 1 && std::isfinite(s.weight) && s.weight > 0)
    out += " lw " + style_number(2 * s.weight) + " ps " + style_number(0.7 * s.weight);
  return out;
}

bool series_drawable(const chart_series& s) {
  return std::any_of(s.points.begin(), s.points.end(),
                     [&](const chart_point& p) { return point_usable(p, s.style); });
}

// The smallest and largest x (axis 'x') or y (with the bars' ends) of the
// points drawn; nothing when none is drawn.
std::optional<std::pair<double, double>> drawn_extent(const chart& c, bool x_axis) {
  std::optional<std::pair<double, double>> e;
  auto take = [&](double v) {
    if (!std::isfinite(v)) return;
    if (!e) e = std::pair{v, v};
    e->first = std::min(e->first, v);
    e->second = std::max(e->second, v);
  };
  for (const chart_series& s : c.series)
    for (const chart_point& p : s.points) {
      if (!point_usable(p, s.style)) continue;
      if (x_axis) {
        take(p.x);
      } else {
        take(p.y);
        if (has_bar(s.style)) {
          take(p.y_low);
          take(p.y_high);
        }
      }
    }
  return e;
}

// The range of an axis whose drawn values are all `v`, which gnuplot would
// call empty and widen with a warning: half of v to twice it on a log axis
// (v above 0), else v give or take half of |v| (or of 1 for v = 0); from
// `from` when the axis starts there, up to at least from + 1.
std::string range_around(double v, bool log, std::optional<double> from) {
  double lo = 0, hi = 0;
  if (log && v > 0) {
    lo = v / 2;
    hi = v * 2;
  } else {
    const double half = v == 0 ? 0.5 : std::fabs(v) / 2;
    lo = v - half;
    hi = v + half;
  }
  if (from) {
    lo = *from;
    hi = std::max(hi, *from + (log ? *from : 1));
  }
  std::string range(1, '[');
  range += number(lo);
  range += ':';
  range += number(hi);
  range += ']';
  return range;
}

}  // namespace

bool chart_has_data(const chart& c) {
  return std::any_of(c.series.begin(), c.series.end(), series_drawable);
}

std::string chart_data(const chart& c) {
  std::string out;
  bool first = true;
  for (const chart_series& s : c.series) {
    if (!series_drawable(s)) continue;
    if (!first) out += "\n\n";
    first = false;
    out += "# ";
    for (char ch : s.title) out += (ch == '\n' || ch == '\r') ? ' ' : ch;
    out += "\n# x y y_low y_high\n";
    for (const chart_point& p : s.points) {
      if (!point_usable(p, s.style)) continue;
      const bool w = has_bar(s.style);
      out += number(p.x) + ' ' + number(p.y) + ' ' + number(w ? p.y_low : p.y) + ' ' +
             number(w ? p.y_high : p.y) + '\n';
    }
  }
  return out;
}

std::string chart_script(const chart& c, std::string_view data_path, std::string_view svg_path) {
  std::ostringstream s;
  s << "# Drawn by scalescan; re-run with: cd to the scan directory, then gnuplot plots/"
    << c.name << ".gp\n";
  s << "set terminal svg size " << c.width << ',' << c.height << " dynamic noenhanced font 'sans,"
    << c.font_size << "' background rgb 'white'\n";
  s << "set encoding utf8\n";
  s << "set output " << gnuplot_quote(svg_path) << '\n';
  s << "set title " << gnuplot_quote(chart_text(c.title, chart_title_columns)) << '\n';
  s << "set xlabel " << gnuplot_quote(chart_text(c.x_label)) << '\n';
  s << "set ylabel " << gnuplot_quote(chart_text(c.y_label)) << '\n';
  // Short samples leave room for two columns of entries on narrow charts.
  s << "set key below samplen 2.5\n";
  s << "set grid\n";
  s << "set border 3\nset xtics nomirror\nset ytics nomirror\n";
  if (c.log_x) s << "set logscale x 2\n";
  if (c.log_y) s << "set logscale y 2\n";
  if (!c.x_tics.empty()) s << "set xtics " << tic_list(c.x_tics) << '\n';
  if (!c.y_tics.empty()) s << "set ytics " << tic_list(c.y_tics) << '\n';
  // A single x value (one grid point) or a flat y gives gnuplot an empty
  // range to warn about: the range is set here instead.
  const auto x_extent = drawn_extent(c, true), y_extent = drawn_extent(c, false);
  if (x_extent && x_extent->first == x_extent->second)
    s << "set xrange " << range_around(x_extent->first, c.log_x, std::nullopt) << '\n';
  if (y_extent && y_extent->first == y_extent->second &&
      (!c.y_from || y_extent->first <= *c.y_from))
    s << "set yrange " << range_around(y_extent->first, c.log_y, c.y_from) << '\n';
  else if (c.y_from)
    s << "set yrange [" << number(*c.y_from) << ":*]\n";
  s << "set offsets graph 0.03, graph 0.03, graph 0.05, graph 0.05\n";
  for (std::size_t i = 0; i < palette.size(); ++i) {
    s << "set style line " << (i + 1) << " lc rgb '" << palette[i] << "' lw 2 pt 7 ps 0.7\n";
  }
  s << "set style line " << (palette.size() + 1) << " lc rgb '" << mark_colour
    << "' lw 2 pt 7 ps 0.7\n";
  if (c.x_mark) {
    s << "set arrow 1 from first " << number(*c.x_mark) << ", graph 0 to first "
      << number(*c.x_mark) << ", graph 1 nohead dt 3 lw 1.5 lc rgb '" << mark_colour << "'\n";
  }
  if (c.y_mark) {
    s << "set arrow 2 from graph 0, first " << number(*c.y_mark) << " to graph 1, first "
      << number(*c.y_mark) << " nohead dt 2 lw 1 lc rgb '" << mark_colour << "'\n";
  }
  std::vector<std::string> parts;
  int index = 0;
  for (const chart_series& ser : c.series) {
    if (!series_drawable(ser)) continue;
    const int ls = ser.colour < 0
                       ? static_cast<int>(palette.size()) + 1
                       : static_cast<int>(static_cast<unsigned>(ser.colour) % palette.size()) + 1;
    std::ostringstream p;
    p << (index == 0 ? gnuplot_quote(data_path) : std::string("''")) << " index " << index;
    switch (ser.style) {
      case series_style::whiskers:
        p << " using 1:2:3:4 with yerrorlines ls " << ls;
        break;
      case series_style::lines:
        p << " using 1:2 with linespoints ls " << ls;
        break;
      case series_style::dashed:
        p << " using 1:2 with lines ls " << ls << " dt " << (ser.dash > 0 ? ser.dash : 2)
          << " lw " << style_number(1.5 * ser.weight);
        break;
      case series_style::bars:
        p << " using 1:2:3:4 with yerrorbars ls " << ls;
        break;
    }
    if (ser.style != series_style::dashed) p << series_look(ser);
    p << " title " << gnuplot_quote(chart_text(ser.title, chart_key_columns));
    parts.push_back(p.str());
    ++index;
  }
  if (c.x_mark) {
    parts.push_back("NaN with lines dt 3 lw 1.5 lc rgb '" + std::string(mark_colour) +
                    "' title " + gnuplot_quote(chart_text(c.x_mark_title, chart_key_columns)));
  }
  s << "plot ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) s << ", \\\n     ";
    s << parts[i];
  }
  s << '\n';
  return s.str();
}

namespace {

bool executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> look_up(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (executable_file(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir.push_back('.');
    std::string candidate = dir;
    candidate += '/';
    candidate += name;
    if (executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Writes the whole file; on failure returns the errno of the step that failed.
int write_whole_file(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      close(fd);
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  return close(fd) == 0 ? 0 : errno;
}

// What is wrong with the SVG gnuplot left, or "" when it is complete.
std::string svg_problem(const std::string& dir, const std::string& svg_path) {
  // Read without blocking and only as a regular file: whatever gnuplot (or
  // what stands in for it) left there cannot hang the scan.
  read_limits limits;
  limits.follow_links = false;
  const file_read svg = read_regular_file(svg_path, limits);
  if (svg.problem == read_problem::missing) return "gnuplot wrote no " + svg_path;
  if (svg.problem == read_problem::not_regular) return svg_path + " is not a regular file";
  if (!svg.text) return "cannot read " + svg_path + ": " + std::strerror(svg.error);
  const std::string& text = *svg.text;
  if (text.find("<svg") != std::string::npos && text.rfind("</svg>") != std::string::npos)
    return "";
  std::string why = svg_path + " is incomplete (" + std::to_string(text.size()) +
                    " bytes, it ends before </svg>)";
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0) why += ": its file system is full";
  return why;
}

// How a wait for gnuplot ended.
enum class wait_end { exited, timed_out, stopped, failed };

// Reads what is there on fd into text (beyond max_bytes it is read and
// dropped); false at the end of the stream.
bool read_available(int fd, std::string& text) {
  constexpr std::size_t max_bytes = 1 << 20;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      const std::size_t room = text.size() < max_bytes ? max_bytes - text.size() : 0;
      text.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

using steady = std::chrono::steady_clock;

// Waits for the process group led by pid, reading its output from fd, until
// the leader ends, the deadline passes or stop says so; then kills whatever
// is left of the group, reaps the leader into *status, and reads the rest of
// the output (for a short while, in case something outside the group still
// holds the pipe).
wait_end wait_for_group(pid_t pid, int fd, steady::time_point deadline,
                        const std::function<bool()>& stop, int* status, std::string& output,
                        int* wait_errno) {
  wait_end end = wait_end::exited;
  bool open_stream = true;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT: the leader stays a zombie, so its pid, which names the group,
    // cannot be taken by another process before the group is killed.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      *wait_errno = errno;
      // No child of that pid (reaped behind our back, as with SIGCHLD
      // ignored): its pid no longer names anything of ours to kill.
      if (errno == ECHILD) return wait_end::failed;
      end = wait_end::failed;
      break;
    }
    if (info.si_pid == pid) break;
    if (stop && stop()) {
      end = wait_end::stopped;
      break;
    }
    const auto now = steady::now();
    if (now >= deadline) {
      end = wait_end::timed_out;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    const int slice = static_cast<int>(std::clamp<long long>(left, 1, 10));
    if (open_stream) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, slice) > 0) open_stream = read_available(fd, output);
    } else {
      timespec ts{0, slice * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
  killpg(pid, SIGKILL);
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  // Once the group is gone the pipe ends; a process that left the group
  // could hold it open, so the rest is read for a short while only.
  const auto drain_until = steady::now() + std::chrono::milliseconds(200);
  while (open_stream && steady::now() < drain_until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) open_stream = read_available(fd, output);
  }
  return end;
}

// The lines of text, without line ends and empty lines, control characters
// as spaces (they would act on a terminal).
std::vector<std::string> message_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  auto flush = [&] {
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
    line.clear();
  };
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '\n') {
      flush();
    } else if (ch == '\r') {
      continue;
    } else {
      line += (u < 0x20 || u == 0x7f) ? ' ' : ch;
    }
  }
  flush();
  return lines;
}

// A locale whose characters are UTF-8, as gnuplot's `set encoding utf8`
// wants (in the C locale it warns that it cannot convert the degree sign),
// or "" when this system has none of the names tried.
const std::string& utf8_locale() {
  static const std::string name = [] {
    for (const char* candidate : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (locale_t l = newlocale(LC_ALL_MASK, candidate, static_cast<locale_t>(nullptr))) {
        freelocale(l);
        return std::string(candidate);
      }
    }
    return std::string();
  }();
  return name;
}

std::string signal_text(int sig) {
  std::string text = "signal " + std::to_string(sig);
  if (const char* abbrev = sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
  return text;
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", s);
  return buf;
}

}  // namespace

std::optional<std::string> find_gnuplot() {
  const char* env = std::getenv("GNUPLOT");
  if (env != nullptr && *env != '\0') return look_up(env);
  return look_up("gnuplot");
}

namespace {

// draw_chart, and *timed_out set when gnuplot was killed for want of time.
chart_outcome draw_one_chart(const std::string& dir, const chart& c,
                             const std::optional<std::string>& gnuplot, std::string* problem,
                             double timeout_s, const std::function<bool()>& stop,
                             std::vector<std::string>* messages, bool* timed_out) {
  *timed_out = false;
  std::string ignored;
  std::string& why = problem != nullptr ? *problem : ignored;
  const std::string plots = dir + "/plots";
  if (mkdir(plots.c_str(), 0777) != 0 && errno != EEXIST) {
    why = "cannot create " + plots + ": " + std::strerror(errno);
    return chart_outcome::failed;
  }
  const std::string data_rel = "plots/" + c.name + ".dat";
  const std::string script_rel = "plots/" + c.name + ".gp";
  const std::string svg_rel = c.name + ".svg";
  if (const int e = write_whole_file(dir + "/" + data_rel, chart_data(c))) {
    why = "cannot write " + dir + "/" + data_rel + ": " + std::strerror(e);
    return chart_outcome::failed;
  }
  if (const int e = write_whole_file(dir + "/" + script_rel, chart_script(c, data_rel, svg_rel))) {
    why = "cannot write " + dir + "/" + script_rel + ": " + std::strerror(e);
    return chart_outcome::failed;
  }
  if (!gnuplot) return chart_outcome::written_only;
  if (std::none_of(c.series.begin(), c.series.end(), series_drawable)) {
    why = "no data to draw";
    return chart_outcome::failed;
  }
  const std::string svg_path = dir + "/" + svg_rel;
  const std::string log_path = dir + "/plots/" + c.name + ".log";
  std::remove(svg_path.c_str());
  std::remove(log_path.c_str());

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    why = std::string("cannot make a pipe for gnuplot: ") + std::strerror(errno);
    return chart_outcome::failed;
  }
  struct fd_guard {
    int fd;
    ~fd_guard() {
      if (fd >= 0) close(fd);
    }
  } read_end{pipe_fds[0]}, write_end{pipe_fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // A process group of its own (pgid = its pid), so that it and whatever it
  // starts can be killed together; the signals and the mask the caller set
  // up are not passed on.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without the user's init file (-d) and with an environment of its own,
  // the charts come out the same whoever draws them.
  std::string arg0 = *gnuplot;
  std::string arg1 = "-d";
  std::string arg2 = script_rel;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  std::string path_var = "PATH=/usr/local/bin:/usr/bin:/bin";
  std::string locale_var = "LC_ALL=" + utf8_locale();
  char* envp[] = {path_var.data(), utf8_locale().empty() ? nullptr : locale_var.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, gnuplot->c_str(), &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    why = "cannot start " + *gnuplot + ": " + std::strerror(rc);
    return chart_outcome::failed;
  }
  close(write_end.fd);
  write_end.fd = -1;
  fcntl(read_end.fd, F_SETFL, fcntl(read_end.fd, F_GETFL) | O_NONBLOCK);

  const auto limit = std::chrono::duration<double>(std::max(0.0, timeout_s));
  const auto deadline = steady::now() + std::chrono::duration_cast<steady::duration>(limit);
  int status = 0;
  int wait_errno = 0;
  std::string output;
  const wait_end end =
      wait_for_group(pid, read_end.fd, deadline, stop, &status, output, &wait_errno);

  const std::vector<std::string> lines = message_lines(output);
  if (messages != nullptr) *messages = lines;
  bool logged = false;
  if (!lines.empty()) {
    std::string log;
    for (const std::string& l : lines) log += l + '\n';
    logged = write_whole_file(log_path, log) == 0;
  }
  if (end == wait_end::exited && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    why = svg_problem(dir, svg_path);
    if (why.empty()) return chart_outcome::drawn;
    std::remove(svg_path.c_str());
    return chart_outcome::failed;
  }
  std::remove(svg_path.c_str());
  const std::string see = logged ? ", see " + log_path : std::string();
  switch (end) {
    case wait_end::stopped:
      why = "stopped";
      return chart_outcome::stopped;
    case wait_end::timed_out:
      *timed_out = true;
      why = "gnuplot did not finish in time (" + seconds_text(timeout_s) + ")";
      break;
    case wait_end::failed:
      why = std::string("waiting for gnuplot: ") + std::strerror(wait_errno);
      break;
    case wait_end::exited:
      if (WIFEXITED(status)) {
        why = "gnuplot exited with status " + std::to_string(WEXITSTATUS(status)) + see;
      } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) {
        why = "gnuplot was stopped by the file size limit while writing " + svg_path;
      } else {
        why = "gnuplot was killed by " + signal_text(WTERMSIG(status)) + see;
      }
      break;
  }
  return chart_outcome::failed;
}

}  // namespace

chart_outcome draw_chart(const std::string& dir, const chart& c,
                         const std::optional<std::string>& gnuplot, std::string* problem,
                         double timeout_s, const std::function<bool()>& stop,
                         std::vector<std::string>* messages) {
  bool timed_out = false;
  return draw_one_chart(dir, c, gnuplot, problem, timeout_s, stop, messages, &timed_out);
}

std::vector<std::string> draw_charts(const std::string& dir, const std::vector<chart>& charts,
                                     std::ostream& err, const chart_run_limits& limits,
                                     bool* stopped) {
  if (stopped != nullptr) *stopped = false;
  std::vector<std::string> drawn;
  const std::optional<std::string> gnuplot = find_gnuplot();
  const auto limit = std::chrono::duration<double>(std::max(0.0, limits.total_timeout_s));
  const auto deadline = steady::now() + std::chrono::duration_cast<steady::duration>(limit);
  const std::string all_time = seconds_text(limits.total_timeout_s) + " for all charts";
  bool said_missing = false;
  bool out_of_time = false;
  for (const chart& c : charts) {
    if (limits.stop && limits.stop()) {
      if (stopped != nullptr) *stopped = true;
      break;
    }
    const double left = std::chrono::duration<double>(deadline - steady::now()).count();
    std::string problem;
    std::vector<std::string> messages;
    if (gnuplot && (out_of_time || left <= 0)) {
      // No time to draw it: its script and data still come, for a later hand.
      if (draw_chart(dir, c, std::nullopt, &problem) == chart_outcome::failed) {
        err << "scalescan: chart " << c.name << " not drawn: " << printable(problem) << '\n';
      } else {
        err << "scalescan: chart " << c.name << " not drawn: no time was left of the " << all_time
            << " (draw it with: cd " << printable(dir) << " && gnuplot plots/" << c.name << ".gp)\n";
      }
      out_of_time = true;
      continue;
    }
    bool timed_out = false;
    const chart_outcome outcome =
        draw_one_chart(dir, c, gnuplot, &problem, left, limits.stop, &messages, &timed_out);
    for (const std::string& line : messages) err << "scalescan: chart " << c.name << ": " << line << '\n';
    if (outcome == chart_outcome::drawn) {
      drawn.push_back(c.name);
    } else if (outcome == chart_outcome::stopped) {
      if (stopped != nullptr) *stopped = true;
      break;
    } else if (outcome == chart_outcome::written_only && !said_missing) {
      said_missing = true;
      err << "scalescan: gnuplot not found, charts skipped (install gnuplot-nox, or set GNUPLOT to "
             "its path; the scripts are in "
          << printable(dir) << "/plots)\n";
    } else if (outcome == chart_outcome::failed) {
      if (timed_out) {
        out_of_time = true;
        problem = "gnuplot did not finish within the " + all_time;
      }
      err << "scalescan: chart " << c.name << " not drawn: " << problem << '\n';
    }
  }
  return drawn;
}

#include "render/plot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

std::string gnuplot_quote(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '\'') {
      out += "''";
    } else if (u < 0x20 || u == 0x7f) {
      out += ' ';
    } else {
      out += ch;
    }
  }
  out += '\'';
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

bool point_usable(const chart_point& p, series_style style) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  if (style == series_style::whiskers) return std::isfinite(p.y_low) && std::isfinite(p.y_high);
  return true;
}

bool series_drawable(const chart_series& s) {
  return std::any_of(s.points.begin(), s.points.end(),
                     [&](const chart_point& p) { return point_usable(p, s.style); });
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
      const bool w = s.style == series_style::whiskers;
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
  s << "set terminal svg size 760,460 dynamic noenhanced font 'sans,12' background rgb 'white'\n";
  s << "set encoding utf8\n";
  s << "set output " << gnuplot_quote(svg_path) << '\n';
  s << "set title " << gnuplot_quote(c.title) << '\n';
  s << "set xlabel " << gnuplot_quote(c.x_label) << '\n';
  s << "set ylabel " << gnuplot_quote(c.y_label) << '\n';
  s << "set key below\n";
  s << "set grid\n";
  s << "set border 3\nset xtics nomirror\nset ytics nomirror\n";
  if (c.log_x) s << "set logscale x 2\n";
  if (c.log_y) s << "set logscale y 2\n";
  if (c.y_from) s << "set yrange [" << number(*c.y_from) << ":*]\n";
  s << "set offsets graph 0.03, graph 0.03, graph 0.05, graph 0.05\n";
  for (std::size_t i = 0; i < palette.size(); ++i) {
    s << "set style line " << (i + 1) << " lc rgb '" << palette[i] << "' lw 2 pt 7 ps 0.7\n";
  }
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
    const int ls = static_cast<int>(static_cast<unsigned>(ser.colour) % palette.size()) + 1;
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
        p << " using 1:2 with lines ls " << ls << " dt 2 lw 1.5";
        break;
    }
    p << " title " << gnuplot_quote(ser.title);
    parts.push_back(p.str());
    ++index;
  }
  if (c.x_mark) {
    parts.push_back("NaN with lines dt 3 lw 1.5 lc rgb '" + std::string(mark_colour) +
                    "' title " + gnuplot_quote(c.x_mark_title));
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

bool write_whole_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  return !f.fail();
}

bool svg_complete(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  return text.find("<svg") != std::string::npos && text.rfind("</svg>") != std::string::npos;
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> find_gnuplot() {
  const char* env = std::getenv("GNUPLOT");
  if (env != nullptr && *env != '\0') return look_up(env);
  return look_up("gnuplot");
}

chart_outcome draw_chart(const std::string& dir, const chart& c,
                         const std::optional<std::string>& gnuplot, std::string* problem,
                         double timeout_s) {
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
  if (!write_whole_file(dir + "/" + data_rel, chart_data(c))) {
    why = "cannot write " + dir + "/" + data_rel;
    return chart_outcome::failed;
  }
  if (!write_whole_file(dir + "/" + script_rel, chart_script(c, data_rel, svg_rel))) {
    why = "cannot write " + dir + "/" + script_rel;
    return chart_outcome::failed;
  }
  if (!gnuplot) return chart_outcome::written_only;
  if (std::none_of(c.series.begin(), c.series.end(), series_drawable)) {
    why = "no data to draw";
    return chart_outcome::failed;
  }
  const std::string svg_path = dir + "/" + svg_rel;
  const std::string log_rel = "plots/" + c.name + ".log";
  std::remove(svg_path.c_str());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_rel.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Without the user's init file (-d) and with an environment of its own,
  // the charts come out the same whoever draws them.
  std::string arg0 = *gnuplot;
  std::string arg1 = "-d";
  std::string arg2 = script_rel;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  std::string path_var = "PATH=/usr/local/bin:/usr/bin:/bin";
  char* envp[] = {path_var.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, gnuplot->c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    why = "cannot start " + *gnuplot + ": " + std::strerror(rc);
    return chart_outcome::failed;
  }
  const long limit_ms = static_cast<long>(timeout_s * 1000);
  long waited_ms = 0;
  int status = 0;
  bool timed_out = false;
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) {
      why = std::string("waiting for gnuplot: ") + std::strerror(errno);
      return chart_outcome::failed;
    }
    if (waited_ms >= limit_ms) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      timed_out = true;
      break;
    }
    sleep_ms(10);
    waited_ms += 10;
  }
  if (!timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0 && svg_complete(svg_path)) {
    struct stat log_st {};
    const std::string log_path = dir + "/" + log_rel;
    if (stat(log_path.c_str(), &log_st) == 0 && log_st.st_size == 0) std::remove(log_path.c_str());
    return chart_outcome::drawn;
  }
  std::remove(svg_path.c_str());
  if (timed_out) {
    why = "gnuplot did not finish in time";
  } else if (WIFEXITED(status)) {
    why = "gnuplot exited with status " + std::to_string(WEXITSTATUS(status)) + ", see " + dir +
          "/" + log_rel;
  } else {
    why = "gnuplot was killed by signal " + std::to_string(WTERMSIG(status));
  }
  return chart_outcome::failed;
}

std::vector<std::string> draw_charts(const std::string& dir, const std::vector<chart>& charts,
                                     std::ostream& err) {
  std::vector<std::string> drawn;
  const std::optional<std::string> gnuplot = find_gnuplot();
  bool said_missing = false;
  for (const chart& c : charts) {
    std::string problem;
    const chart_outcome outcome = draw_chart(dir, c, gnuplot, &problem);
    if (outcome == chart_outcome::drawn) {
      drawn.push_back(c.name);
    } else if (outcome == chart_outcome::written_only && !said_missing) {
      said_missing = true;
      err << "scalescan: gnuplot not found, charts skipped (install gnuplot-nox, or set GNUPLOT to "
             "its path; the scripts are in "
          << dir << "/plots)\n";
    } else if (outcome == chart_outcome::failed) {
      err << "scalescan: chart " << c.name << " not drawn: " << problem << '\n';
    }
  }
  return drawn;
}

/*
 * Runs any program for a grid point, with optional commands before and after it, and judges it by
 * how it ended and, when asked, by the rate it printed. run_command fills in the placeholders,
 * runs the prepare commands, the watched program and the cleanup commands in one directory, bounds
 * the output files and only then reads them for the row. A stop signal ends this path early with a
 * record that is only marked interrupted. The text helpers search from the end of the output,
 * because the last message and the last rate are the ones that count.
 */
#include "run/command_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <utility>

#include "base/number_text.h"
#include "base/printable.h"
#include "base/shell_quote.h"
#include "record/file_io.h"
#include "record/slurm.h"
#include "run/run_cpus.h"
#include "run/spawn_run.h"
#include "run/stop_signal.h"
#include "run/watched_run.h"

namespace fs = std::filesystem;

namespace {

// The longest part of a line the rate's expression is matched on.
constexpr std::size_t rate_line_bytes = 4096;

// An empty line counts as blank too, and "\r" is included so that the blank lines of CRLF output
// are passed over.
bool blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// The non-empty lines of text, the last `count` of them, oldest first.
std::vector<std::string_view> tail_lines(std::string_view text, std::size_t count) {
  // The views point into text, which must outlive them. The walk goes backwards, with end just
  // past the line being looked at: "a\n\nb\n" with count 2 yields "b", then "a", and the reversal
  // restores the order. The test end > 0 keeps end - 1 from wrapping round.
  std::vector<std::string_view> lines;
  std::size_t end = text.size();
  while (lines.size() < count && end > 0) {
    const std::size_t nl = text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty() && !blank_line(line)) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

// The words of a command for command.txt and messages: quoted for a shell.
std::string quoted(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) {
    if (!text.empty()) text += ' ';
    text += shell_quote(a);
  }
  return text;
}

// The last bytes of a file (at most `bytes`), "" when it cannot be read.
std::string file_tail(const fs::path& path, std::uint64_t bytes) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open of a FIFO from waiting for a
  // writer. The fstat below then lets only a regular file through.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat st{};
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A file of 10000 bytes with a bound of 4096 is read from offset 5904; a shorter one is read
    // from its start.
    const std::uint64_t from = size > bytes ? size - bytes : 0;
    text.resize(static_cast<std::size_t>(size - from));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = pread(fd, text.data() + got, text.size() - got,
                              static_cast<off_t>(from + got));
      // A read cut short by a signal is tried again. The file may also shrink meanwhile, in which
      // case the text is trimmed to what was got.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  close(fd);
  return text;
}

// A command run before or after the program: in run_dir, on the run's
// CPUs, with the run's environment and the scan's timeout, its output in
// NAME-stdout.txt and NAME-stderr.txt there. Its reason when it failed
// ("" when it exited with 0); interrupted when a stop signal came.
struct side_outcome {
  std::string reason;
  bool interrupted = false;
};
side_outcome run_side_command(const run_context& ctx, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, const std::vector<int>& cpus,
                              const fs::path& run_dir, const std::string& name) {
  spawn_request req;
  req.argv = argv;
  req.env = env;
  req.cwd = run_dir.string();
  req.stdout_path = (run_dir / (name + "-stdout.txt")).string();
  req.stderr_path = (run_dir / (name + "-stderr.txt")).string();
  req.timeout_s = ctx.s->run.timeout_s;
  req.cpus = cpus;
  // The empty function means nothing is watched while a side command runs; a stop signal to the
  // scan still ends the wait.
  const spawn_outcome o =
      spawn_and_wait(req, [] { return scan_stop_signal != 0; }, std::function<void()>{});
  (void)bound_output_file(req.stdout_path);
  (void)bound_output_file(req.stderr_path);
  side_outcome out;
  out.interrupted = o.interrupted;
  out.reason = command_reason(o, ctx.s->run.timeout_s);
  // The last line of standard error says more than the exit status, as in "exit status 1 (disk
  // full)". Bounding the file beforehand does no harm, since it keeps the end. Callers look at
  // interrupted before this reason.
  if (!out.reason.empty()) {
    const std::string line = last_line(file_tail(req.stderr_path, 4096));
    if (!line.empty()) out.reason += " (" + line + ")";
  }
  return out;
}

// Starts a line of its own on standard error: on a terminal the progress
// line is cleared first.
void start_warning_line() {
  if (isatty(2) != 0) std::cerr << "\r\033[K";
}

// Says on standard error, once per point of a scan, that a run of it
// failed, why, and the last lines of its standard error.
void warn_failed_run(const run_context& ctx, const grid_point& p, const fs::path& run_dir,
                     const std::string& reason, const std::string& err_tail) {
  // Kept for the life of the process. The newlines between the parts of the key keep 1 worker with
  // 12 threads apart from 11 workers with 2.
  static std::set<std::string> warned;
  if (!warned.insert(ctx.scan_id + "\n" + p.mode + "\n" + std::to_string(p.workers) + "\n" +
                     std::to_string(p.threads))
           .second)
    return;
  start_warning_line();
  std::cerr << "scalescan: warning: the run " << printable(run_dir.filename().string())
            << " failed: " << printable(reason);
  if (!err_tail.empty()) std::cerr << "; its standard error ends: " << printable(err_tail);
  std::cerr << " (later failures of its point are counted in the summary)\n";
}

}  // namespace

std::int64_t command_point_workers(const grid_point& p) {
  // Without a threads axis the count may be 0, and the product must not become 0: 4 workers with 0
  // threads give 4, with 2 threads 8.
  return p.workers * std::max<std::int64_t>(p.threads, 1);
}

std::string replace_placeholders(std::string_view word, std::int64_t workers,
                                 std::int64_t threads) {
  static constexpr std::string_view w = "{workers}", t = "{threads}";
  std::string out;
  // The loop has no step of its own, since each branch moves i past what it consumed. Replaced
  // text is not scanned again. Near the end substr gives a shorter piece, which simply fails to
  // match.
  for (std::size_t i = 0; i < word.size();) {
    if (word.substr(i, w.size()) == w) {
      out += std::to_string(workers);
      i += w.size();
    } else if (word.substr(i, t.size()) == t) {
      out += std::to_string(threads);
      i += t.size();
    } else {
      out += word[i++];
    }
  }
  return out;
}

std::vector<std::string> point_argv(const std::vector<std::string>& words, const grid_point& p) {
  std::vector<std::string> argv;
  for (std::size_t i = 0; i < words.size(); ++i)
    argv.push_back(i == 0 ? words[i] : replace_placeholders(words[i], p.workers, p.threads));
  return argv;
}

std::vector<std::vector<std::string>> point_commands(
    const std::vector<std::vector<std::string>>& commands, const grid_point& p) {
  std::vector<std::vector<std::string>> out;
  for (const auto& words : commands) {
    std::vector<std::string> argv;
    for (const std::string& word : words)
      argv.push_back(replace_placeholders(word, p.workers, p.threads));
    out.push_back(std::move(argv));
  }
  return out;
}

std::string last_line(std::string_view text) {
  const std::vector<std::string_view> lines = tail_lines(text, 1);
  return lines.empty() ? std::string() : first_line(std::string(lines.front()));
}

std::string last_lines(std::string_view text, std::size_t count) {
  std::string out;
  for (std::string_view line : tail_lines(text, count)) {
    if (!out.empty()) out += " | ";
    out += first_line(std::string(line));
  }
  return out;
}

rate_reading read_rate(std::string_view text, const std::string& pattern) {
  rate_reading r;
  // The pattern must be a valid expression, as std::regex throws on a malformed one. With no group
  // in it the capture below is empty, which ends as "rate is not a positive number".
  const std::regex re(pattern, std::regex::ECMAScript);
  std::optional<std::string> found;
  std::size_t end = text.size();
  // From the last line back: the first line with a match is the last one.
  while (!found && end > 0) {
    const std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(start, end - start);
    // The end of a long line is kept because the last match wins. The cut also bounds what the
    // matcher has to work through on one line.
    if (line.size() > rate_line_bytes) line = line.substr(line.size() - rate_line_bytes);
    // Each match overwrites the one before. For "rate=5 rate=7\ndone\n" and rate=(\d+) the line
    // "done" gives nothing, then 5 is replaced by 7.
    for (auto it = std::cregex_iterator(line.data(), line.data() + line.size(), re);
         it != std::cregex_iterator(); ++it)
      found = (*it)[1].str();
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  if (!found) {
    r.problem = "no match of --rate-from in standard output";
    return r;
  }
  // The last match is final: when its text is no positive number, earlier matches are not tried
  // instead.
  r.rate = parse_positive_number(*found);
  if (!r.rate) r.problem = "rate is not a positive number";
  return r;
}

std::optional<std::uint64_t> bound_output_file(const fs::path& path, std::uint64_t keep) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // With keep 10 and a size of 100, the marker reports 80 bytes and the tail is read from offset
  // 90 and written from offset 10. The result is longer than twice keep by the marker, so a second
  // call would cut it again: call this once per file.
  if (size > 2 * keep) {
    // The tail moved to just after the head and a marker, then the rest cut.
    const std::string marker =
        "\n[... " + std::to_string(size - 2 * keep) + " bytes left out ...]\n";
    // The whole tail is held in memory before anything is written, because for a file just over
    // the bound the place it goes to overlaps the place it comes from.
    std::string tail(static_cast<std::size_t>(keep), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
      const ssize_t n = pread(fd, tail.data() + got, tail.size() - got,
                              static_cast<off_t>(size - keep + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    tail.resize(got);
    const std::string rest = marker + tail;
    std::size_t put = 0;
    while (put < rest.size()) {
      const ssize_t n = pwrite(fd, rest.data() + put, rest.size() - put,
                               static_cast<off_t>(keep + put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      put += static_cast<std::size_t>(n);
    }
    // The file is shortened only once the marker and tail are wholly written; after a failed write
    // its old length stays.
    if (put == rest.size()) (void)ftruncate(fd, static_cast<off_t>(keep + rest.size()));
  }
  close(fd);
  // This is the size before the cut, which lets stdout_bytes report all the program wrote.
  return size;
}

std::string command_reason(const spawn_outcome& o, double timeout_s) {
  // The order of the tests matters: a process stopped for its timeout can also have ended by a
  // signal, and the timeout is the reason to report.
  if (!o.started) return std::string("could not start: ") + std::strerror(o.spawn_error);
  if (o.timed_out) return "timed out after " + format_general(timeout_s, 6) + " s";
  if (!o.exited) {
    // sigabbrev_np gives the name without its prefix, so signal 9 becomes "killed by signal 9
    // (SIGKILL)". It returns null for a number it does not know, and then the number stands alone.
    const char* name = sigabbrev_np(o.term_signal);
    return "killed by signal " + std::to_string(o.term_signal) +
           (name != nullptr ? " (SIG" + std::string(name) + ")" : std::string());
  }
  if (o.exit_status != 0) return "exit status " + std::to_string(o.exit_status);
  return "";
}

run_record run_command(run_context& ctx, const grid_point& p, int repeat, std::size_t seq,
                       const fs::path& run_dir, bool warmup) {
  const grid_axes& g = ctx.s->grid;
  const std::int64_t workers = command_point_workers(p);
  // A fresh directory: nothing an earlier run of the name left is seen.
  std::error_code ec;
  fs::remove_all(run_dir, ec);
  fs::create_directories(run_dir, ec);
  std::vector<std::pair<std::string, std::string>> vars;
  // The variables carry the point's own worker count, not the product with its threads that is
  // used for the CPUs and the workers column.
  for (const std::string& name : g.env_names) vars.emplace_back(name, std::to_string(p.workers));
  spawn_request req;
  req.argv = point_argv(g.command_argv, p);
  req.env = environment_with({}, vars);
  const bool rate = g.metric == "rate";
  // A rate has to be read from standard output, so the file is kept for it even with discard and
  // removed further down.
  const bool keep_stdout = g.output != "discard" || rate;
  if (!keep_stdout) req.stdout_path = "/dev/null";
  {
    // The block closes the stream, so command.txt is complete before the first prepare command
    // runs in the directory.
    std::ofstream cmd(run_dir / "command.txt");
    for (const auto& [name, value] : vars) cmd << name << "=" << value << " ";
    cmd << quoted(req.argv) << "\n";
  }
  const std::vector<int> cpus = cpus_for_run(ctx.cpus, workers);

  run_record rec;
  run_verdict v;
  // Raised before each command is named, so the files start at prepare-1, and after a failure it
  // still points to the failed command's files.
  std::size_t prepared = 0;  // the prepare commands run, the failed one last
  for (const auto& argv : point_commands(g.prepare, p)) {
    const side_outcome o = run_side_command(ctx, argv, req.env, cpus, run_dir,
                                            "prepare-" + std::to_string(++prepared));
    if (o.interrupted) {
      rec.interrupted = true;
      return rec;
    }
    if (!o.reason.empty()) {
      v.fault("prepare failed: " + o.reason);
      break;
    }
  }
  // Stays empty only when a prepare command failed; the code below uses that to tell the two kinds
  // of row apart.
  std::optional<watched_run> run;
  if (v.good()) {
    run = run_watched(ctx, req, run_dir, workers);
    rec = started_record(*run);
    if (rec.interrupted) return rec;
  }
  std::size_t step = 0;
  // Cleanup also follows a failed prepare, a failed program and a warm-up, but not a run that was
  // interrupted. Its failure leaves the verdict alone.
  for (const auto& argv : point_commands(g.cleanup, p)) {
    const side_outcome o =
        run_side_command(ctx, argv, req.env, cpus, run_dir, "cleanup-" + std::to_string(++step));
    if (o.interrupted) {
      rec.interrupted = true;
      return rec;
    }
    if (!o.reason.empty() && !ctx.s->run.quiet) {
      start_warning_line();
      std::cerr << "scalescan: warning: the cleanup " << printable(quoted(argv)) << " after "
                << printable(run_dir.filename().string()) << " failed: " << printable(o.reason)
                << "\n";
    }
  }
  // Done after the cleanup commands, which still find the whole output, and before anything below
  // reads the files.
  const std::optional<std::uint64_t> out_bytes =
      keep_stdout ? bound_output_file(run_dir / "stdout.txt") : std::nullopt;
  (void)bound_output_file(run_dir / "stderr.txt");
  if (warmup) return rec;

  run_fields f;
  f["scan_id"] = ctx.scan_id;
  f["tag"] = ctx.s->tag;
  if (run) {
    // A clean exit gives "" here, which must leave the verdict good. The way the process ended is
    // put in first, ahead of faults found later.
    v.fault(command_reason(run->outcome, ctx.s->run.timeout_s));
    add_run_fields(f, ctx, repeat, seq, run_dir, *run, v);
    const spawn_outcome& o = run->outcome;
    f["message"] = last_line(file_tail(run_dir / "stderr.txt", 64 << 10));
    f["wall_s"] = finite_fixed(o.wall_s, 6);
    if (o.usage) {
      f["cpu_user_s"] = finite_fixed(o.usage->user_s, 6);
      f["cpu_sys_s"] = finite_fixed(o.usage->system_s, 6);
      f["max_rss_kb"] = std::to_string(o.usage->max_rss_kb);
    }
    // The CPUs the run kept busy: its tree's CPU time over its wall time,
    // that of the kernel's task clock where it counted, else the rusage's.
    std::optional<double> cpu_s;
    if (const auto t = f.find("task_clock_s"); t != f.end()) cpu_s = parse_number(t->second);
    if (!cpu_s && o.usage) cpu_s = o.usage->user_s + o.usage->system_s;
    // A run with 6 s of CPU time in 2 s of wall time kept 3 CPUs busy.
    if (cpu_s && o.wall_s > 0) f["busy_cpus"] = finite_fixed(*cpu_s / o.wall_s, 4);
    if (out_bytes && g.output != "discard") f["stdout_bytes"] = std::to_string(*out_bytes);
    // A run that has already failed is not searched for a rate, so its reason remains the one it
    // failed with.
    if (rate && v.good()) {
      // The limit must exceed what bound_output_file leaves, which is twice output_keep_bytes plus
      // the marker; four times leaves room for that.
      const run_file out = read_run_file(run_dir, "stdout.txt", 4 * output_keep_bytes);
      if (!out.text) {
        v.fault(out.reason);
      } else {
        const rate_reading r = read_rate(*out.text, g.rate_from);
        if (r.rate)
          f["rate"] = finite_general(*r.rate, 10);
        else
          v.fault(r.problem);
      }
    }
    if (g.output == "discard") fs::remove(run_dir / "stdout.txt", ec);
  } else {
    // The program never ran, so there is no watched run for add_run_fields to work from, and the
    // identifying fields are set here by hand.
    f["host"] = ctx.host;
    const auto columns = slurm_row_columns();
    const auto values = slurm_row_values(ctx.slurm);
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) f[columns[i]] = values[i];
    f["repeat"] = std::to_string(repeat);
    f["seq"] = std::to_string(seq);
    f["run_dir"] = (fs::path("runs") / run_dir.filename()).string();
    // prepared is at least 1 here, as only a failed prepare command leads to this branch.
    f["message"] = last_line(file_tail(
        run_dir / ("prepare-" + std::to_string(prepared) + "-stderr.txt"), 64 << 10));
  }
  f["program"] = "command";
  f["label"] = g.label;
  f["mode"] = p.mode;
  // With 4 workers of 2 threads each, workers is 8 and worker_arg is 4.
  f["workers"] = std::to_string(workers);
  f["worker_arg"] = std::to_string(p.workers);
  f["thread_arg"] = g.threads.empty() ? "" : std::to_string(p.threads);
  f["scaling"] = g.scaling;
  f["metric"] = g.metric;
  // Strong scaling counts the whole run as one unit, while weak scaling counts one for each worker
  // in all, so 4 workers of 2 threads give 8.
  if (!rate) f["work_units"] = g.scaling == "weak" ? std::to_string(workers) : "1";
  rec.ok = v.good();
  f["status"] = rec.ok ? "ok" : "failed";
  f["reason"] = v.reason;
  if (!rec.ok) {
    // The warning quotes the standard error of whatever failed: the program's, or that of the last
    // prepare command run.
    const fs::path err_file =
        run ? run_dir / "stderr.txt"
            : run_dir / ("prepare-" + std::to_string(prepared) + "-stderr.txt");
    warn_failed_run(ctx, p, run_dir, v.reason, last_lines(file_tail(err_file, 64 << 10), 3));
  }
  rec.row = assemble_row(command_run_columns(), f);
  return rec;
}

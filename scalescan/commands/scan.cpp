#include "commands/scan.h"
#include "commands/scan_finish.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "base/number_text.h"
#include "base/digest.h"
#include "analyze/digit_vote.h"
#include "record/machine.h"
#include "render/progress.h"
#include "render/report.h"
#include "record/slurm.h"
#include "scalescan_version.h"
#include "run/spawn_run.h"
#include "analyze/summary.h"
#include "plan/workmodel.h"

volatile std::sig_atomic_t scan_stop_signal = 0;

namespace fs = std::filesystem;

namespace {

const csv_record chunkrace_columns = {
    "scan_id", "tag", "host", "slurm_job_id", "slurm_node", "slurm_task", "program", "mode", "workers", "repeat", "seq", "plan_digits",
    "plan_chunk_size", "status", "reason", "limit", "message", "exit_status",
    // results.csv of the run (host and mode are the columns above)
    "run_id", "timestamp", "kernel", "worker_count", "pi_digits", "chunk_size", "exit_code",
    "wall_s", "cpu_user_s", "cpu_sys_s", "cpu_pct", "max_rss_kb", "max_vsz_kb", "agg_rss_kb",
    "agg_vsz_kb", "agg_pss_kb", "mem_snapshot_s", "final_output_bytes",
    // derived
    "work_cells", "work_rate", "worker_rate_min", "worker_rate_max", "pss_per_worker_kb",
    "digits_sha256", "harness_wall_s", "started_at", "run_dir"};

const csv_record results_columns = {
    "run_id",     "timestamp",  "host",       "kernel",         "mode",
    "worker_count", "pi_digits", "chunk_size", "exit_code",     "wall_s",
    "cpu_user_s", "cpu_sys_s",  "cpu_pct",    "max_rss_kb",     "max_vsz_kb",
    "agg_rss_kb", "agg_vsz_kb", "agg_pss_kb", "mem_snapshot_s", "final_output_bytes"};

const csv_record treefan_columns = {
    "scan_id", "tag", "host", "slurm_job_id", "slurm_node", "slurm_task", "program", "branch", "depth", "hold_s", "repeat", "seq", "status",
    "reason", "limit", "message", "exit_status", "estimated", "created", "wall_s",
    "creation_rate", "harness_wall_s", "started_at", "run_dir"};

using fields = std::map<std::string, std::string>;

csv_record assemble(const csv_record& columns, const fields& f) {
  csv_record r;
  for (const auto& c : columns) {
    auto it = f.find(c);
    r.push_back(it == f.end() ? std::string() : it->second);
  }
  return r;
}

std::string utc_now_iso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return line;
}

// Writes a whole buffer to a descriptor, then flushes it to disk.
bool write_all_sync(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return fsync(fd) == 0;
}

// Replaces a file by new contents: a temporary file beside it, flushed, then
// renamed over it, so that a reader sees the old or the new file whole.
bool replace_file(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all_sync(fd, text);
  ok = close(fd) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

std::string point_label(program_kind program, const grid_point& p) {
  if (program == program_kind::chunkrace)
    return p.mode + " workers=" + std::to_string(p.workers);
  return "branch=" + std::to_string(p.branch) + " depth=" + std::to_string(p.depth);
}

std::string run_name(program_kind program, const grid_point& p, int repeat) {
  if (program == program_kind::chunkrace)
    return "chunkrace-" + p.mode + "-w" + std::to_string(p.workers) + "-r" + std::to_string(repeat);
  return "treefan-b" + std::to_string(p.branch) + "-d" + std::to_string(p.depth) + "-r" +
         std::to_string(repeat);
}

// Threads of a complete treefan tree, root included, saturating at INT64_MAX.
std::int64_t tree_estimate(std::int64_t branch, std::int64_t depth) {
  std::int64_t total = 0, level = 1;
  for (std::int64_t d = 0; d <= depth; ++d) {
    if (total > INT64_MAX - level) return INT64_MAX;
    total += level;
    if (d < depth) {
      if (level > INT64_MAX / branch) return INT64_MAX;
      level *= branch;
    }
  }
  return total;
}

// The job, node and task columns of a row.
void add_slurm_fields(fields& f, const slurm_context& job) {
  const auto columns = slurm_row_columns();
  const auto values = slurm_row_values(job);
  for (std::size_t i = 0; i < columns.size(); ++i) f[columns[i]] = values[i];
}

// Everything one run of the loop needs to know and keeps across runs.
struct scan_context {
  const scan_settings* s = nullptr;
  fs::path dir;
  std::string scan_id;
  std::string host;
  machine_record machine;
  slurm_context slurm;  // the job step the scan runs in, if any
  std::map<std::string, std::pair<std::string, std::size_t>> digests;  // plan -> digest, seq
  std::ostream* err = nullptr;
};

struct run_record {
  bool interrupted = false;
  bool ok = false;
  csv_record row;
  double harness_wall_s = 0;
};

// Reads pids.current of the cgroup whose pids.max binds this process, and
// keeps the highest value seen.
struct pids_watch {
  std::string current_file;
  std::optional<std::int64_t> peak;
  std::optional<std::int64_t> refusals_before;
  std::optional<std::int64_t> oom_kills_before;
  void sample() {
    if (current_file.empty()) return;
    auto v = read_number_file(current_file);
    if (v && (!peak || *v > *peak)) peak = v;
  }
};

pids_watch start_pids_watch(machine_record& m) {
  pids_watch w;
  m.pids = read_pids_limit("");
  m.load = read_load_average("");
  if (m.pids && m.pids->max) {
    w.current_file = fs::path(m.pids->file).parent_path() / "pids.current";
    w.refusals_before = read_pids_refusals("");
  }
  m.memory = read_memory_limit("");
  w.oom_kills_before = read_oom_kills("");
  return w;
}

std::string limit_text(scan_context& ctx, const pids_watch& w, std::int64_t tasks,
                       std::int64_t threads_in_one) {
  limit_check c;
  c.tasks_needed = tasks;
  c.observed_pids_peak = w.peak;
  if (w.refusals_before) {
    auto after = read_pids_refusals("");
    c.pids_refused = after && *after > *w.refusals_before;
  }
  if (w.oom_kills_before) {
    auto after = read_oom_kills("");
    if (after && *after > *w.oom_kills_before) c.oom_kills = *after - *w.oom_kills_before;
  }
  if (ctx.machine.nproc.soft && ctx.machine.uid != 0)
    c.user_tasks_before = count_user_tasks("", ctx.machine.uid);
  if (ctx.machine.stack.soft) c.thread_stack_bytes = *ctx.machine.stack.soft;
  c.threads_in_one_process = threads_in_one;
  return name_reached_limit(ctx.machine, c);
}

void prepare_run_dir(const fs::path& run_dir) {
  std::error_code ec;
  fs::create_directories(run_dir, ec);
  for (const char* f : {"results.csv", "workers.csv", "pi_digits.txt", "stdout.txt", "stderr.txt"})
    fs::remove(run_dir / f, ec);
}

std::string spawn_reason(const spawn_outcome& o) {
  if (!o.started) return std::string("could not start: ") + std::strerror(o.spawn_error);
  if (o.timed_out) return "timeout";
  if (!o.exited) return "killed by signal " + std::to_string(o.term_signal);
  if (o.exit_status != 0) return "exit status " + std::to_string(o.exit_status);
  return "";
}

// A run of the program under test as it went: how it ended, when it started
// and what the pids watch saw meanwhile.
struct watched_run {
  spawn_outcome outcome;
  std::string started_at;
  pids_watch watch;
};

// Runs req (argv and env already set) in run_dir with its output in
// stdout.txt and stderr.txt there and the scan's timeout, sampling the pids
// of the cgroup while it runs; a stop signal to the scan interrupts it.
// rec gets the run's wall time, and rec.interrupted when it was interrupted.
watched_run run_watched(scan_context& ctx, spawn_request req, const fs::path& run_dir,
                        run_record& rec) {
  req.cwd = run_dir.string();
  req.stdout_path = (run_dir / "stdout.txt").string();
  req.stderr_path = (run_dir / "stderr.txt").string();
  req.timeout_s = ctx.s->timeout_s;
  watched_run w;
  w.watch = start_pids_watch(ctx.machine);
  w.started_at = utc_now_iso();
  w.outcome = spawn_and_wait(
      req, [] { return scan_stop_signal != 0; }, [&] { w.watch.sample(); });
  rec.harness_wall_s = w.outcome.wall_s;
  rec.interrupted = w.outcome.interrupted;
  return w;
}

// The fields every row of runs.csv has, whatever the program: the scan, the
// repeat, how the run ended and its message (the first line of its standard
// error, or what stopped it).
void add_run_fields(fields& f, const scan_context& ctx, int repeat, std::size_t seq,
                    const fs::path& run_dir, const watched_run& w) {
  const spawn_outcome& o = w.outcome;
  f["scan_id"] = ctx.scan_id;
  f["tag"] = ctx.s->tag;
  f["host"] = ctx.host;
  add_slurm_fields(f, ctx.slurm);
  f["repeat"] = std::to_string(repeat);
  f["seq"] = std::to_string(seq);
  f["exit_status"] = o.exited ? std::to_string(o.exit_status) : "";
  f["harness_wall_s"] = finite_fixed(o.wall_s, 6);
  f["started_at"] = w.started_at;
  f["run_dir"] = (fs::path("runs") / run_dir.filename()).string();
  f["message"] = o.timed_out ? "stopped after " + finite_fixed(ctx.s->timeout_s, 1) + " s"
                             : first_line(read_whole(run_dir / "stderr.txt").value_or(""));
}

run_record run_chunkrace(scan_context& ctx, const grid_point& p, int repeat, std::size_t seq,
                         const fs::path& run_dir, bool warmup) {
  const scan_settings& s = *ctx.s;
  run_record rec;
  prepare_run_dir(run_dir);
  const std::string W = std::to_string(p.workers), D = std::to_string(p.digits),
                    C = std::to_string(p.chunk_size);
  spawn_request req;
  req.argv = {s.program_path, "--mode", p.mode, "--out-dir", run_dir.string()};
  req.env = environment_with({}, {{"THREAD_COUNT", W}, {"PROCESS_COUNT", W}, {"PI_DIGITS", D},
                                  {"CHUNK_SIZE", C}});
  {
    std::ofstream cmd(run_dir / "command.txt");
    cmd << "THREAD_COUNT=" << W << " PROCESS_COUNT=" << W << " PI_DIGITS=" << D
        << " CHUNK_SIZE=" << C << " " << s.program_path << " --mode " << p.mode
        << " --out-dir " << run_dir.string() << "\n";
  }
  const watched_run run = run_watched(ctx, std::move(req), run_dir, rec);
  if (rec.interrupted) return rec;
  const spawn_outcome& o = run.outcome;
  if (warmup) {
    std::error_code ec;
    fs::remove(run_dir / "pi_digits.txt", ec);
    return rec;
  }

  fields f;
  add_run_fields(f, ctx, repeat, seq, run_dir, run);
  f["program"] = "chunkrace";
  f["mode"] = p.mode;
  f["workers"] = W;
  f["plan_digits"] = D;
  f["plan_chunk_size"] = C;
  std::string reason = spawn_reason(o);

  // results.csv
  std::optional<double> wall_s, pss_kb;
  std::optional<std::int64_t> output_bytes;
  if (auto text = read_whole(run_dir / "results.csv")) {
    auto parsed = parse_csv(*text);
    if (!parsed.table || parsed.table->rows.size() != 1) {
      if (reason.empty())
        reason = "results.csv unreadable" + (parsed.error.empty() ? "" : ": " + parsed.error);
    } else {
      const csv_table& t = *parsed.table;
      std::string missing;
      for (const auto& c : results_columns) {
        auto i = csv_column(t.header, c);
        if (!i) {
          if (missing.empty()) missing = c;
          continue;
        }
        const std::string& v = t.rows[0][*i];
        if (c == "host" || c == "mode") {
          if (!v.empty()) f[c] = v;
        } else {
          f[c] = v;
        }
      }
      if (!missing.empty() && reason.empty()) reason = "results.csv has no column " + missing;
      auto num = [&](const std::string& c) -> std::optional<double> {
        auto it = f.find(c);
        if (it == f.end() || it->second.empty()) return std::nullopt;
        char* end = nullptr;
        double v = std::strtod(it->second.c_str(), &end);
        if (*end != '\0') return std::nullopt;
        return v;
      };
      wall_s = num("wall_s");
      pss_kb = num("agg_pss_kb");
      if (auto b = num("final_output_bytes")) output_bytes = static_cast<std::int64_t>(*b);
      if (reason.empty() && f["exit_code"] != "0") reason = "run exit_code " + f["exit_code"];
    }
  } else if (reason.empty()) {
    reason = "missing results.csv";
  }

  // workers.csv
  std::optional<double> rate_min, rate_max;
  if (auto text = read_whole(run_dir / "workers.csv")) {
    auto parsed = parse_csv(*text);
    if (!parsed.table) {
      if (reason.empty()) reason = "workers.csv unreadable: " + parsed.error;
    } else {
      const csv_table& t = *parsed.table;
      auto id = csv_column(t.header, "worker_id"), code = csv_column(t.header, "exit_code"),
           start = csv_column(t.header, "chunk_start"), size = csv_column(t.header, "chunk_size"),
           dur = csv_column(t.header, "duration_s");
      if (!id || !code || !start || !size || !dur) {
        if (reason.empty()) reason = "workers.csv lacks a column";
      } else {
        if (static_cast<std::int64_t>(t.rows.size()) != p.workers && reason.empty())
          reason = "workers.csv has " + std::to_string(t.rows.size()) + " rows, " + W + " expected";
        std::size_t bad = 0;
        std::string first_bad;
        for (const auto& row : t.rows) {
          if (row[*code] != "0") {
            if (bad++ == 0) first_bad = "worker " + row[*id] + " exit_code " + row[*code];
            continue;
          }
          chunk c{std::strtoll(row[*start].c_str(), nullptr, 10),
                  std::strtoll(row[*size].c_str(), nullptr, 10)};
          double d = std::strtod(row[*dur].c_str(), nullptr);
          if (c.size <= 0 || !(d > 0)) continue;
          double r = chunk_work(c) / d;
          if (!rate_min || r < *rate_min) rate_min = r;
          if (!rate_max || r > *rate_max) rate_max = r;
        }
        if (bad && reason.empty())
          reason = first_bad + (bad > 1 ? " (and " + std::to_string(bad - 1) + " more)" : "");
      }
    }
  } else if (reason.empty()) {
    reason = "missing workers.csv";
  }

  // The digits: their size, their digest against earlier runs of the same plan.
  const std::int64_t expected = plan_output_digits(p.workers, p.chunk_size, p.digits);
  std::error_code ec;
  const fs::path digits_file = run_dir / "pi_digits.txt";
  if (fs::exists(digits_file, ec)) {
    auto size = static_cast<std::int64_t>(fs::file_size(digits_file, ec));
    auto digest = sha256_file(digits_file.string());
    if (digest) f["digits_sha256"] = *digest;
    if (reason.empty() && (size != expected || (output_bytes && *output_bytes != size)))
      reason = "pi_digits.txt has " + std::to_string(size) + " bytes, " + std::to_string(expected) +
               " expected";
    const std::string plan_key = W + "/" + C + "/" + D;
    if (reason.empty() && digest) {
      auto it = ctx.digests.find(plan_key);
      if (it == ctx.digests.end()) {
        ctx.digests[plan_key] = {*digest, seq};
      } else if (it->second.first != *digest) {
        reason = "digits differ";
        f["message"] = "digest differs from run " + std::to_string(it->second.second);
      }
    }
    fs::remove(digits_file, ec);
  } else if (reason.empty()) {
    reason = "missing pi_digits.txt";
  }

  const double work = plan_work(chunk_plan(p.workers, p.chunk_size, p.digits));
  f["work_cells"] = finite_fixed(work, 0);
  if (wall_s && *wall_s > 0) f["work_rate"] = finite_fixed(work / *wall_s, 1);
  if (rate_min) f["worker_rate_min"] = finite_fixed(*rate_min, 1);
  if (rate_max) f["worker_rate_max"] = finite_fixed(*rate_max, 1);
  if (pss_kb) f["pss_per_worker_kb"] = finite_fixed(*pss_kb / static_cast<double>(p.workers), 1);

  rec.ok = reason.empty();
  f["status"] = rec.ok ? "ok" : "failed";
  f["reason"] = reason;
  if (!rec.ok && reason != "digits differ" && reason != "timeout")
    f["limit"] = limit_text(ctx, run.watch, p.workers + 1, p.mode == "thread" ? p.workers + 1 : 0);
  rec.row = assemble(chunkrace_columns, f);
  return rec;
}

run_record run_treefan(scan_context& ctx, const grid_point& p, int repeat, std::size_t seq,
                       const fs::path& run_dir, bool warmup) {
  const scan_settings& s = *ctx.s;
  run_record rec;
  prepare_run_dir(run_dir);
  spawn_request req;
  req.argv = {s.program_path, "-b", std::to_string(p.branch), "-d", std::to_string(p.depth),
              "-s", std::to_string(p.hold_s)};
  req.env = environment_with({}, {});
  {
    std::ofstream cmd(run_dir / "command.txt");
    for (const auto& a : req.argv) cmd << a << (&a == &req.argv.back() ? "\n" : " ");
  }
  const watched_run run = run_watched(ctx, std::move(req), run_dir, rec);
  if (rec.interrupted || warmup) return rec;

  fields f;
  add_run_fields(f, ctx, repeat, seq, run_dir, run);
  f["program"] = "treefan";
  f["branch"] = std::to_string(p.branch);
  f["depth"] = std::to_string(p.depth);
  f["hold_s"] = std::to_string(p.hold_s);
  std::string reason = spawn_reason(run.outcome);
  const std::string err_text = read_whole(run_dir / "stderr.txt").value_or("");

  const std::int64_t estimate = tree_estimate(p.branch, p.depth);
  f["estimated"] = std::to_string(estimate);
  std::optional<std::int64_t> created;
  std::optional<double> wall;
  std::istringstream in(read_whole(run_dir / "stdout.txt").value_or(""));
  std::string line;
  while (std::getline(in, line)) {
    auto value = [&](const std::string& key) -> std::optional<std::string> {
      auto at = line.find(key);
      if (at == std::string::npos) return std::nullopt;
      return line.substr(at + key.size());
    };
    if (auto v = value("total_created_threads: ")) {
      char* end = nullptr;
      long long n = std::strtoll(v->c_str(), &end, 10);
      if (end != v->c_str() && *end == '\0') created = n;
    }
    if (auto v = value("wall_time: ")) {
      char* end = nullptr;
      double t = std::strtod(v->c_str(), &end);
      if (end != v->c_str() && std::string(end) == "s") wall = t;
    }
  }
  if (created) f["created"] = std::to_string(*created);
  if (wall) f["wall_s"] = finite_fixed(*wall, 6);
  if (created && wall && *wall > 0) f["creation_rate"] = finite_fixed(static_cast<double>(*created) / *wall, 1);
  if (reason.empty() && (!created || !wall)) reason = "report unreadable";
  if (reason.empty() && *created < estimate) {
    reason = "count below estimate";
    f["message"] = std::to_string(*created) + " of " + std::to_string(estimate) + " threads" +
                   (err_text.empty() ? "" : "; " + first_line(err_text));
  }
  rec.ok = reason.empty();
  f["status"] = rec.ok ? "ok" : "failed";
  f["reason"] = reason;
  if (!rec.ok && reason != "timeout") {
    const std::int64_t tasks = estimate == INT64_MAX ? estimate : estimate + 1;
    f["limit"] = limit_text(ctx, run.watch, tasks, tasks);
  }
  rec.row = assemble(treefan_columns, f);
  return rec;
}

// An exclusive lock on DIR/scan.lock, held while the scan runs and let go
// when the process ends, however it ends.
struct scan_lock {
  int fd = -1;
  scan_lock() = default;
  scan_lock(const scan_lock&) = delete;
  scan_lock& operator=(const scan_lock&) = delete;
  ~scan_lock() {
    if (fd >= 0) close(fd);
  }
  // Takes the lock; returns why it cannot, or "".
  std::string take(const fs::path& dir) {
    const fs::path path = dir / scan_lock_name;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::string("cannot open ") + scan_lock_name + ": " + std::strerror(errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      close(fd);
      fd = -1;
      if (e == EWOULDBLOCK) return "another scalescan is running a scan in this directory";
      return std::string("cannot lock ") + scan_lock_name + ": " + std::strerror(e);
    }
    return "";
  }
};

// Whether a directory holds nothing but the lock file.
bool is_empty_but_lock(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename() != scan_lock_name) return false;
  return !ec;
}

// The name of a signal that stops a scan.
const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

std::string make_scan_id() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return std::string(buf) + "-" + std::to_string(getpid());
}

nlohmann::json program_json(const std::string& path, const std::string& self_dir) {
  nlohmann::json j;
  j["path"] = path;
  auto digest = sha256_file(path);
  j["sha256"] = digest ? nlohmann::json(*digest) : nlohmann::json(nullptr);
  // Built or installed beside scalescan: the same project version.
  j["version"] = fs::path(path).parent_path() == fs::path(self_dir)
                     ? nlohmann::json(scalescan_version)
                     : nlohmann::json(nullptr);
  return j;
}

std::string self_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

const csv_record& run_columns(program_kind program) {
  return program == program_kind::chunkrace ? chunkrace_columns : treefan_columns;
}

std::vector<grid_point> grid_points(const scan_settings& s) {
  std::vector<grid_point> points;
  if (s.program == program_kind::chunkrace) {
    for (const auto& mode : s.modes) {
      for (std::int64_t w : s.workers) {
        grid_point p;
        p.mode = mode;
        p.workers = w;
        if (s.chunk_size) {
          p.chunk_size = *s.chunk_size;
          p.digits = w * *s.chunk_size;
        } else {
          p.digits = s.digits;
          p.chunk_size = strong_chunk(s.digits, w);
        }
        points.push_back(p);
      }
    }
  } else {
    for (std::int64_t b : s.branches) {
      for (std::int64_t d : s.depths) {
        grid_point p;
        p.branch = b;
        p.depth = d;
        p.hold_s = s.hold_s;
        points.push_back(p);
      }
    }
  }
  return points;
}

nlohmann::json grid_identity(const scan_settings& s, std::uint64_t seed) {
  nlohmann::json j;
  if (s.program == program_kind::chunkrace) {
    j["program"] = "chunkrace";
    j["modes"] = s.modes;
    j["workers"] = s.workers;
    j["workload"] = s.chunk_size ? "weak" : "strong";
    j["digits"] = s.chunk_size ? nlohmann::json(nullptr) : nlohmann::json(s.digits);
    j["chunk_size"] = s.chunk_size ? nlohmann::json(*s.chunk_size) : nlohmann::json(nullptr);
  } else {
    j["program"] = "treefan";
    j["branches"] = s.branches;
    j["depths"] = s.depths;
    j["hold_s"] = s.hold_s;
  }
  j["repeat"] = s.repeat;
  j["seed"] = seed;
  j["tag"] = s.tag;
  return j;
}

std::string grid_difference(const nlohmann::json& stored, const nlohmann::json& wanted) {
  for (auto it = wanted.begin(); it != wanted.end(); ++it) {
    if (!stored.contains(it.key())) return it.key() + " is not recorded there";
    if (stored[it.key()] != it.value())
      return it.key() + " " + stored[it.key()].dump() + " there, " + it.value().dump() + " here";
  }
  return "";
}

std::vector<plan_entry> remaining_plan(const std::vector<plan_entry>& plan,
                                       const std::set<std::size_t>& done) {
  std::set<std::size_t> points_left;
  for (const auto& e : plan)
    if (e.repeat > 0 && !done.count(e.seq)) points_left.insert(e.point);
  std::vector<plan_entry> left;
  for (const auto& e : plan) {
    if (e.repeat == 0 ? points_left.count(e.point) > 0 : done.count(e.seq) == 0) left.push_back(e);
  }
  return left;
}

const std::vector<std::string>& scan_owned_entries() {
  static const std::vector<std::string> entries = [] {
    std::vector<std::string> e = {"runs.csv",         "summary.csv",     "machine.json",
                                  "machine.json.tmp", "summary.csv.tmp", "runs.csv.tmp",
                                  "runs"};
    for (const auto& r : report_entries()) e.push_back(r);
    return e;
  }();
  return entries;
}

int run_scan(const scan_settings& s, std::ostream& out, std::ostream& err) {
  scan_context ctx;
  ctx.s = &s;
  ctx.err = &err;
  ctx.machine = capture_machine("");
  ctx.slurm = slurm_context_from_environment();
  ctx.host = ctx.machine.host;
  for (char& c : ctx.host)
    if (c == ',' || c == '"' || static_cast<unsigned char>(c) < 0x20) c = '_';
  std::error_code ec;
  ctx.dir = fs::absolute(s.out_dir, ec).lexically_normal();
  if (ctx.dir.has_filename() == false) ctx.dir = ctx.dir.parent_path();
  const fs::path& dir = ctx.dir;
  const std::string dir_text = s.out_dir;
  const std::string program_name = s.program == program_kind::chunkrace ? "chunkrace" : "treefan";

  nlohmann::json doc;
  std::uint64_t seed = 0;
  std::set<std::size_t> done;
  csv_table existing;
  existing.header = run_columns(s.program);
  bool any_failed = false;

  // One scan at a time in a directory: a second scalescan on the same --out
  // would interleave its rows with this one's.
  // It is taken once the directory is known to be a scan's or empty, so that
  // a refused directory of a user's gets no file of ours.
  scan_lock lock;
  auto take_lock = [&]() {
    std::string why = lock.take(dir);
    if (!why.empty()) err << "scalescan: " << dir_text << ": " << why << "\n";
    return why.empty();
  };

  if (s.resume) {
    auto text = read_whole(dir / "machine.json");
    if (!text) {
      err << "scalescan: nothing to resume in " << dir_text << ": no machine.json\n";
      return 2;
    }
    try {
      doc = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
      err << "scalescan: " << dir_text << "/machine.json is not valid JSON\n";
      return 2;
    }
    if (!doc.contains("grid") || !doc.contains("scan_id") ||
        doc.value("schema_version", 0) != scan_schema_version) {
      err << "scalescan: " << dir_text << "/machine.json is not a scan record of this version\n";
      return 2;
    }
    const nlohmann::json& stored = doc["grid"];
    seed = s.seed ? *s.seed : stored.value("seed", std::uint64_t{0});
    std::string diff = grid_difference(stored, grid_identity(s, seed));
    if (!diff.empty()) {
      err << "scalescan: " << dir_text << " holds a scan of another grid (" << diff
          << "); use another --out, or --force to replace it\n";
      return 2;
    }
    ctx.scan_id = doc["scan_id"].get<std::string>();
    if (!take_lock()) return 2;
    auto runs = read_whole(dir / "runs.csv");
    if (runs && csv_line(run_columns(s.program)).rfind(*runs, 0) == 0) {
      // Nothing but (part of) the header: the scan stopped before its first
      // row. The header is written again.
      if (truncate((dir / "runs.csv").c_str(), 0) != 0) {
        err << "scalescan: cannot repair " << dir_text << "/runs.csv: " << std::strerror(errno)
            << "\n";
        return 2;
      }
      runs.reset();
    }
    if (runs) {
      auto parsed = parse_csv(*runs);
      if (!parsed.table || parsed.table->header != run_columns(s.program)) {
        err << "scalescan: " << dir_text << "/runs.csv is not the runs file of this scan"
            << (parsed.error.empty() ? "" : " (" + parsed.error + ")") << "\n";
        return 2;
      }
      if (parsed.complete_bytes < runs->size()) {
        // A row cut short by a crash: drop it, it is run again.
        if (truncate((dir / "runs.csv").c_str(), static_cast<off_t>(parsed.complete_bytes)) != 0) {
          err << "scalescan: cannot repair " << dir_text << "/runs.csv: " << std::strerror(errno)
              << "\n";
          return 2;
        }
      }
      existing = *parsed.table;
      auto seq_col = csv_column(existing.header, "seq");
      auto id_col = csv_column(existing.header, "scan_id");
      auto status_col = csv_column(existing.header, "status");
      auto digest_col = csv_column(existing.header, "digits_sha256");
      for (const auto& row : existing.rows) {
        if (row[*id_col] != ctx.scan_id) continue;
        done.insert(static_cast<std::size_t>(std::strtoull(row[*seq_col].c_str(), nullptr, 10)));
        if (row[*status_col] != "ok") any_failed = true;
        if (digest_col && row[*status_col] == "ok" && !row[*digest_col].empty()) {
          std::string key = row[*csv_column(existing.header, "workers")] + "/" +
                            row[*csv_column(existing.header, "plan_chunk_size")] + "/" +
                            row[*csv_column(existing.header, "plan_digits")];
          ctx.digests.emplace(key, std::make_pair(row[*digest_col],
                                                  static_cast<std::size_t>(std::strtoull(
                                                      row[*seq_col].c_str(), nullptr, 10))));
        }
      }
    }
    auto stored_digest = doc["programs"][program_name].value("sha256", std::string());
    auto digest_now = sha256_file(s.program_path);
    if (!stored_digest.empty() && digest_now && *digest_now != stored_digest)
      err << "scalescan: warning: " << s.program_path
          << " is not the binary the scan started with (its sha256 differs)\n";
  } else {
    if (fs::exists(dir, ec)) {
      if (!fs::is_directory(dir, ec)) {
        err << "scalescan: --out " << dir_text << " exists and is not a directory\n";
        return 2;
      }
      if (!is_empty_but_lock(dir)) {
        if (!s.force) {
          err << "scalescan: --out " << dir_text
              << " is not empty; continue its scan with --resume or replace it with --force\n";
          return 2;
        }
        if (!take_lock()) return 2;
        for (const auto& e : scan_owned_entries()) fs::remove_all(dir / e, ec);
      }
    }
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
      err << "scalescan: cannot create --out " << dir_text << ": " << ec.message() << "\n";
      return 2;
    }
    if (lock.fd < 0 && !take_lock()) return 2;
    if (s.seed) {
      seed = *s.seed;
    } else {
      std::random_device rd;
      seed = (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
             static_cast<std::uint64_t>(
                 std::chrono::system_clock::now().time_since_epoch().count());
    }
    ctx.scan_id = make_scan_id();
    // The nodes of a job start their scans in the same second, and process
    // ids repeat between machines: the node name keeps their ids apart.
    if (ctx.slurm.in_job && !ctx.slurm.node_name.empty()) ctx.scan_id += "-" + ctx.slurm.node_name;
    doc["schema_version"] = scan_schema_version;
    doc["scan_id"] = ctx.scan_id;
    doc["grid"] = grid_identity(s, seed);
    doc["before"] = machine_to_json(ctx.machine);
    doc["after"] = nullptr;
    doc["sessions"] = nlohmann::json::array();
  }

  const std::vector<grid_point> points = grid_points(s);
  const std::vector<plan_entry> plan = interleaved_plan(points.size(), s.repeat, s.warmup, seed);
  const std::vector<plan_entry> todo = remaining_plan(plan, done);
  const std::size_t recorded_total = points.size() * static_cast<std::size_t>(s.repeat);

  nlohmann::json grid_detail = doc["grid"];
  grid_detail["points"] = points.size();
  grid_detail["runs"] = recorded_total;
  grid_detail["warmup_rounds"] = s.warmup;
  grid_detail["timeout_s"] = s.timeout_s;
  // Inside a job, the CPUs the job gives this task, when fewer.
  const double usable_cpus = cpus_within_job(ctx.machine.usable_cpus, ctx.slurm);
  grid_detail["usable_cpus"] = usable_cpus;
  doc["grid_detail"] = grid_detail;
  const std::string me = self_dir();
  doc["programs"]["scalescan"] = {{"version", scalescan_version}, {"path", me + "/scalescan"}};
  doc["programs"][program_name] = program_json(s.program_path, me);
  // The other measured program, as a scan of it would find it by default.
  {
    const std::string other = s.program == program_kind::chunkrace ? "treefan" : "chunkrace";
    program_search search{me, std::getenv("PATH") ? std::getenv("PATH") : ""};
    const std::string path = find_program(other, search);
    doc["programs"][other] = path.empty() ? nlohmann::json(nullptr) : program_json(path, me);
  }
  doc["sessions"].push_back({{"started", utc_now_iso()}, {"resumed", s.resume},
                             {"runs_recorded_before", done.size()},
                             {"machine", machine_to_json(ctx.machine)},
                             {"slurm", slurm_to_json(ctx.slurm, ctx.machine.cpus_usable)}});
  doc["slurm"] = doc["sessions"].back()["slurm"];
  if (!replace_file(dir / "machine.json", doc.dump(2) + "\n")) {
    err << "scalescan: cannot write " << dir_text << "/machine.json: " << std::strerror(errno)
        << "\n";
    return 2;
  }

  // Warnings before the first run.
  if (s.repeat < 6)
    err << "scalescan: note: with " << s.repeat << (s.repeat == 1 ? " run" : " runs")
        << " per point there is no 95% confidence interval of the median (6 or more are "
           "needed); its columns stay empty\n";
  if (machine_busy(ctx.machine))
    err << "scalescan: warning: the machine is busy (load average " << finite_fixed(ctx.machine.load->one, 2)
        << " with " << finite_fixed(ctx.machine.usable_cpus, 2)
        << " usable CPUs); figures may be unsteady\n";
  {
    std::int64_t widest = 0;
    std::string what;
    for (const auto& p : points) {
      std::int64_t tasks = s.program == program_kind::chunkrace
                               ? p.workers + 1
                               : std::min(tree_estimate(p.branch, p.depth), INT64_MAX - 1) + 1;
      if (tasks > widest) {
        widest = tasks;
        what = point_label(s.program, p);
      }
    }
    pids_watch none;
    std::string limit = limit_text(ctx, none, widest, 0);
    if (!limit.empty())
      err << "scalescan: warning: " << what << " needs " << widest
          << " threads or processes at once: " << limit << "\n";
  }

  const fs::path runs_path = dir / "runs.csv";
  int runs_fd = open(runs_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (runs_fd < 0) {
    err << "scalescan: cannot open " << dir_text << "/runs.csv: " << std::strerror(errno) << "\n";
    return 2;
  }
  struct fd_closer {
    int fd;
    ~fd_closer() { close(fd); }
  } closer{runs_fd};
  struct stat st{};
  if (fstat(runs_fd, &st) == 0 && st.st_size == 0 &&
      !write_all_sync(runs_fd, csv_line(run_columns(s.program)))) {
    err << "scalescan: cannot write " << dir_text << "/runs.csv: " << std::strerror(errno) << "\n";
    return 3;
  }

  const bool tty = isatty(2) != 0;
  const bool show = progress_enabled(s.progress, tty);
  const bool live = show && tty;
  double run_seconds = 0;
  std::size_t runs_timed = 0;
  std::size_t recorded_now = done.size();
  std::size_t step = 0;
  for (const plan_entry& e : todo) {
    const grid_point& p = points[e.point];
    if (scan_stop_signal != 0) break;
    ++step;
    if (show)
      progress_show(progress_line(step - 1, todo.size(), point_label(s.program, p), e.repeat,
                                  runs_timed ? run_seconds / static_cast<double>(runs_timed) : 0),
                    live);
    const bool warm = e.repeat == 0;
    const fs::path run_dir =
        dir / "runs" / (warm ? std::string("warmup") : run_name(s.program, p, e.repeat));
    run_record rec = s.program == program_kind::chunkrace
                         ? run_chunkrace(ctx, p, e.repeat, e.seq, run_dir, warm)
                         : run_treefan(ctx, p, e.repeat, e.seq, run_dir, warm);
    if (rec.interrupted) {
      if (show) progress_clear(live);
      const int sig = scan_stop_signal;
      err << "scalescan: stopped by " << signal_name(sig) << " during "
          << point_label(s.program, p)
          << (warm ? std::string(" warm-up") : " repeat " + std::to_string(e.repeat))
          << " (not recorded); " << recorded_now << " of " << recorded_total
          << " runs are in " << dir_text << "/runs.csv; continue with --resume --out "
          << dir_text << "\n";
      return 128 + sig;
    }
    run_seconds += rec.harness_wall_s;
    ++runs_timed;
    if (warm) continue;
    if (!write_all_sync(runs_fd, csv_line(rec.row))) {
      if (show) progress_clear(live);
      err << "scalescan: cannot write " << dir_text << "/runs.csv: " << std::strerror(errno)
          << "\n";
      return 3;
    }
    ++recorded_now;
    if (!rec.ok) any_failed = true;
  }
  if (show) progress_clear(live);
  if (scan_stop_signal != 0) {
    const int sig = scan_stop_signal;
    err << "scalescan: stopped by " << signal_name(sig) << " between runs; "
        << recorded_now << " of " << recorded_total << " runs are in " << dir_text
        << "/runs.csv; continue with --resume --out " << dir_text << "\n";
    return 128 + sig;
  }

  // The end: the machine again, the summary, the closing table.
  machine_record after = capture_machine("");
  doc["after"] = machine_to_json(after);
  doc["sessions"].back()["finished"] = utc_now_iso();
  if (!replace_file(dir / "machine.json", doc.dump(2) + "\n")) {
    err << "scalescan: cannot write " << dir_text << "/machine.json: " << std::strerror(errno)
        << "\n";
    return 3;
  }
  (void)any_failed;
  return finish_scan_outputs(
      {dir.string(), dir_text, s.program, ctx.scan_id, points, usable_cpus, doc}, out, err);
}

/*
 * Prepares a run's directory, runs the program there under a timeout, and turns what happened into
 * the fields of its row. prepare_run_dir has to come before run_watched, because it deletes the
 * output files of that directory. run_watched hands back a watched_run, which started_record and
 * add_run_fields read afterwards, while spawn_reason words the way the process ended. Trouble
 * reading stderr.txt reaches the caller's run_verdict, where the first fault stays the reason.
 */
#include "run/watched_run.h"

#include <cstring>

#include "base/number_text.h"
#include "base/utc_time.h"
#include "base/utf8.h"
#include "record/active_run.h"
#include "record/file_io.h"
#include "run/stop_signal.h"

namespace fs = std::filesystem;

namespace {

// The job, node and task columns of a row.
void add_slurm_fields(run_fields& f, const slurm_context& job) {
  const auto columns = slurm_row_columns();
  const auto values = slurm_row_values(job);
  for (std::size_t i = 0; i < columns.size(); ++i) f[columns[i]] = values[i];
}

}  // namespace

void prepare_run_dir(const fs::path& run_dir) {
  std::error_code ec;
  fs::create_directories(run_dir, ec);
  for (const char* f : {"results.csv", "workers.csv", "pi_digits.txt", "stdout.txt", "stderr.txt",
                        "command.txt"})
    fs::remove(run_dir / f, ec);
}

std::string spawn_reason(const spawn_outcome& o) {
  if (!o.started) return std::string("could not start: ") + std::strerror(o.spawn_error);
  // Tested before the signal, so that a run ended at its timeout is called a timeout even when a
  // signal is what ended it.
  if (o.timed_out) return "timeout";
  if (!o.exited) return "killed by signal " + std::to_string(o.term_signal);
  if (o.exit_status != 0) return "exit status " + std::to_string(o.exit_status);
  return "";
}

std::string first_line(const std::string& text) {
  const std::string_view whole = std::string_view(text).substr(0, text.find('\n'));
  const std::string_view start = utf8_prefix(whole, message_bytes);
  std::string line;
  for (std::size_t i = 0; i < start.size();) {
    const utf8_decoded c = decode_utf8(start, i);
    if (!c.well_formed) {
      line += escape_invalid_utf8(start.substr(i, c.bytes));
    } else if (c.code < 0x20 || (c.code >= 0x7f && c.code <= 0x9f)) {
      line += ' ';
    } else {
      line.append(start.substr(i, c.bytes));
    }
    i += c.bytes;
  }
  // The sizes compared are those before escaping, so only a real cut adds the dots: a line of 250
  // ASCII letters becomes 200 of them and "...", 203 bytes in all.
  if (start.size() < whole.size()) line += "...";
  return line;
}

watched_run run_watched(run_context& ctx, spawn_request req, const fs::path& run_dir,
                        std::int64_t workers) {
  req.cwd = run_dir.string();
  if (req.stdout_path.empty()) req.stdout_path = (run_dir / "stdout.txt").string();
  req.stderr_path = (run_dir / "stderr.txt").string();
  req.timeout_s = ctx.s->run.timeout_s;
  req.cpus = cpus_for_run(ctx.cpus, workers);
  watched_run w;
  w.watch = start_pids_watch(ctx.machine);
  w.started_at = utc_now_iso();
  run_probe probe;
  probe.setup = &ctx.probes;
  // Named in the scan directory before the program runs, so that a scan
  // that dies leaves what its next start has to end.
  active_run active;
  if (!ctx.scan_dir.empty()) {
    std::error_code ec;
    active.program = fs::weakly_canonical(fs::absolute(req.argv.front(), ec), ec).string();
    active.run_dir = fs::weakly_canonical(run_dir, ec).string();
    active.boot_id = ctx.boot_id;
    // The group is known only once the process is made, so the record is written from this
    // callback. It refers to locals of run_watched and must not be called after that returns. With
    // an empty scan_dir no callback is set here and no record is written.
    req.on_made = [&](pid_t pid) {
      active.group = pid;
      (void)write_active_run(ctx.scan_dir, active);
    };
  }
  w.outcome = spawn_and_wait(
      req, [] { return scan_stop_signal != 0; }, [&] { w.watch.sample(); },
      [&] { probe.start(); }, [&] { probe.end(); });
  // spawn_and_wait has ended the run's group.
  if (active.group != 0) remove_active_run(ctx.scan_dir);
  w.measures = measures_of(probe, w.outcome);
  return w;
}

run_record started_record(const watched_run& w) {
  run_record rec;
  rec.harness_wall_s = w.outcome.wall_s;
  rec.interrupted = w.outcome.interrupted;
  return rec;
}

std::string stderr_head(const fs::path& run_dir, run_verdict& v) {
  // A missing file is no fault, as a program that could not start may leave none; the text is then
  // empty.
  const run_file file = read_run_file(run_dir, "stderr.txt", run_stderr_head, true);
  if (file.problem != read_problem::none && file.problem != read_problem::missing)
    v.fault(file.reason);
  return file.text.value_or("");
}

void add_run_fields(run_fields& f, const run_context& ctx, int repeat, std::size_t seq,
                    const fs::path& run_dir, const watched_run& w, run_verdict& v) {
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
  add_measure_fields(f, w.measures);
  // For a timed-out run stderr.txt is not read here, so v gets no fault from it; the message gives
  // the timeout instead of the program's own words.
  f["message"] = o.timed_out ? "stopped after " + finite_fixed(ctx.s->run.timeout_s, 1) + " s"
                             : first_line(stderr_head(run_dir, v));
}

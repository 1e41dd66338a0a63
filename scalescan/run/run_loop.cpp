#include "run/run_loop.h"

#include <unistd.h>

#include <cerrno>
#include <set>

#include "plan/point.h"
#include "plan/run_cost.h"
#include "record/run_row.h"
#include "record/slurm.h"
#include "render/progress.h"
#include "run/chunkrace_run.h"
#include "run/stop_signal.h"
#include "run/time_left.h"
#include "run/treefan_run.h"
#include "workload/workload.h"

namespace fs = std::filesystem;

namespace {

// The progress line of the loop and the estimate of the time left, from
// the work of the runs left and the seconds of the runs made.
struct loop_progress {
  bool show = false;  // shown at all
  bool live = false;  // on a terminal: one line replaced in place
  time_left estimate;

  // Shows the run about to start, step `done` of `total` (from 0).
  void before_run(std::size_t done, std::size_t total, const std::string& point, int repeat) const {
    if (show)
      progress_show(progress_line(done, total, point, repeat, estimate.seconds_left(done)), live);
  }
  // Counts step `done`, a run that took `seconds`, into the estimate.
  void after_run(std::size_t done, double seconds) { estimate.record(done, seconds); }
  // Leaves the plan's entries after `at` whose seqs are in `skipped` out of
  // the time left: they will not run.
  void skip(const scan_plan& plan, std::size_t at, const std::set<std::size_t>& skipped) {
    for (std::size_t i = at + 1; i < plan.todo.size(); ++i)
      if (plan.todo[i].repeat > 0 && skipped.count(plan.todo[i].seq) > 0) estimate.drop(i);
  }
  // Clears the line before other output.
  void clear() const {
    if (show) progress_clear(live);
  }
};

// The progress of the plan's runs; none at all with --quiet.
loop_progress start_progress(const scan_plan& plan, const run_context& ctx) {
  const bool tty = isatty(2) != 0;
  const double cpus = cpus_within_job(ctx.machine.usable_cpus, ctx.slurm);
  loop_progress p{false, false,
                  time_left(plan_run_costs(ctx.s->program, plan.points, plan.todo, cpus))};
  p.show = !ctx.s->run.quiet && progress_enabled(ctx.s->run.progress, tty);
  p.live = p.show && tty;
  return p;
}

// The run of plan entry e at point p in run_dir, by the scan's program.
run_record run_entry(run_context& ctx, const grid_point& p, const plan_entry& e,
                     const fs::path& run_dir) {
  const bool warm = e.repeat == 0;
  return workload_of(ctx.s->program).run(ctx, p, e.repeat, e.seq, run_dir, warm);
}

// The status column of a recorded run's row.
std::string row_status(program_kind program, const csv_record& row) {
  const auto col = csv_column(run_columns(program), "status");
  return col && *col < row.size() ? row[*col] : std::string();
}

// Appends the skipped rows of the later repeats, in the plan after entry
// `from`, of that entry's point, whose row `limit_row` met the limit; their
// seqs go into `skipped`. false (errno set) when a row cannot be appended.
bool skip_later_repeats(const scan_plan& plan, std::size_t from, program_kind program,
                        const csv_record& limit_row, const scan_dir& d,
                        std::set<std::size_t>& skipped, loop_outcome& out) {
  for (std::size_t i = from + 1; i < plan.todo.size(); ++i) {
    const plan_entry& later = plan.todo[i];
    if (later.point != plan.todo[from].point || later.repeat <= 1) continue;
    if (!append_run_row(d, skipped_row(run_columns(program), limit_row, later.repeat, later.seq)))
      return false;
    skipped.insert(later.seq);
    ++out.recorded;
  }
  return true;
}

}  // namespace

namespace {

// Whether a run of the point, started now, is expected to end past the
// deadline; last_s holds the seconds of each point's last run in the loop.
bool past_deadline(const loop_deadline& deadline, std::size_t point,
                   const std::vector<std::optional<double>>& last_s) {
  if (!deadline.at) return false;
  std::optional<double> expected = point < last_s.size() ? last_s[point] : std::nullopt;
  if (!expected && point < deadline.expected_s.size()) expected = deadline.expected_s[point];
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(expected.value_or(0)));
  return end > *deadline.at;
}

}  // namespace

loop_outcome run_loop(const scan_plan& plan, run_context& ctx, const scan_dir& d,
                      std::size_t recorded_before, const std::vector<bool>& limit_expected,
                      const loop_deadline& deadline) {
  const program_kind program = ctx.s->program;
  loop_progress progress = start_progress(plan, ctx);
  loop_outcome out;
  out.recorded = recorded_before;
  std::set<std::size_t> skipped;  // seqs recorded as skipped, not to be run
  std::size_t step = 0;
  std::vector<std::optional<double>>& last_s = out.last_run_s;
  last_s.assign(plan.points.size(), std::nullopt);
  for (std::size_t at = 0; at < plan.todo.size(); ++at) {
    const plan_entry& e = plan.todo[at];
    const grid_point& p = plan.points[e.point];
    if (e.repeat > 0 && skipped.count(e.seq) > 0) {
      ++step;
      continue;
    }
    if (scan_stop_signal != 0) break;
    if (past_deadline(deadline, e.point, last_s)) {
      out.out_of_time = true;
      break;
    }
    const std::size_t done = step++;
    progress.before_run(done, plan.todo.size(), point_label(program, p), e.repeat);
    const bool warm = e.repeat == 0;
    const fs::path run_dir =
        d.path / "runs" / (warm ? std::string("warmup") : run_name(program, p, e.repeat));
    const run_record rec = run_entry(ctx, p, e, run_dir);
    if (rec.interrupted) {
      progress.clear();
      out.end = loop_end::stopped_during_run;
      out.signal = scan_stop_signal;
      out.stopped_run = point_label(program, p) +
                        (warm ? std::string(" warm-up") : " repeat " + std::to_string(e.repeat));
      return out;
    }
    progress.after_run(done, rec.harness_wall_s);
    if (e.point < last_s.size()) last_s[e.point] = rec.harness_wall_s;
    if (warm) continue;
    if (!append_run_row(d, rec.row)) {
      progress.clear();
      out.end = loop_end::row_not_written;
      out.write_error = errno;
      return out;
    }
    ++out.recorded;
    if (!rec.ok) out.any_failed = true;
    const bool expected = e.point < limit_expected.size() && limit_expected[e.point];
    if (e.repeat == 1 && expected && row_status(program, rec.row) == "limit" &&
        !skip_later_repeats(plan, at, program, rec.row, d, skipped, out)) {
      progress.clear();
      out.end = loop_end::row_not_written;
      out.write_error = errno;
      return out;
    }
    progress.skip(plan, at, skipped);
  }
  progress.clear();
  if (scan_stop_signal != 0) {
    out.end = loop_end::stopped_between_runs;
    out.signal = scan_stop_signal;
  }
  return out;
}

#include "commands/scan.h"
#include "commands/scan_finish.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/csv.h"
#include "plan/scan_plan.h"
#include "record/file_io.h"
#include "record/machine.h"
#include "record/open_scan.h"
#include "record/scan_dir.h"
#include "record/scan_record.h"
#include "record/slurm.h"
#include "render/report.h"
#include "run/preflight.h"
#include "run/run_context.h"
#include "run/run_loop.h"

namespace fs = std::filesystem;

namespace {

// The scan directory opened for the scan: resumed with --resume, else new.
std::optional<opened_scan> open_scan(const scan_settings& s, const run_context& ctx,
                                     scan_dir& dir, std::ostream& err) {
  return s.resume ? open_resumed_scan(s, dir, err)
                  : open_new_scan(s, ctx.machine, ctx.slurm, dir, err);
}

// Says on err what ended the run loop before the end of the plan; returns
// the exit status: 128 + the signal that stopped it, 3 when runs.csv could
// not be written.
int report_stopped_loop(const loop_outcome& loop, const scan_dir& dir,
                        std::size_t recorded_total, std::ostream& err) {
  if (loop.end == loop_end::row_not_written) {
    err << "scalescan: cannot write " << dir.text << "/runs.csv: "
        << std::strerror(loop.write_error) << "\n";
    return 3;
  }
  err << "scalescan: stopped by " << signal_name(loop.signal)
      << (loop.end == loop_end::stopped_during_run
              ? " during " + loop.stopped_run + " (not recorded); "
              : std::string(" between runs; "))
      << loop.recorded << " of " << recorded_total << " runs are in " << dir.text
      << "/runs.csv; continue with --resume --out " << dir.text << "\n";
  return 128 + loop.signal;
}

}  // namespace

int run_scan(const scan_settings& s, std::ostream& out, std::ostream& err) {
  run_context ctx = make_run_context(s);
  scan_dir dir(s.out_dir);
  std::optional<opened_scan> opened = open_scan(s, ctx, dir, err);
  if (!opened) return 2;
  ctx.scan_id = opened->scan_id;
  ctx.digests = opened->recorded.digests;
  const std::size_t recorded_before = opened->recorded.done.size();

  const scan_plan plan = make_scan_plan(s, opened->seed, opened->recorded.done);
  // Inside a job, the CPUs the job gives this task, when fewer.
  const double usable_cpus = cpus_within_job(ctx.machine.usable_cpus, ctx.slurm);
  open_session(opened->doc, s, {&plan, &ctx.machine, &ctx.slurm, recorded_before, usable_cpus});
  if (!write_scan_record(dir, opened->doc, err)) return 2;
  warn_before_runs(s, ctx.machine, plan.points, err);
  if (const int status = open_runs_file(dir, s.program, err); status != 0) return status;

  const loop_outcome loop = run_loop(plan, ctx, dir, recorded_before);
  if (loop.end != loop_end::finished)
    return report_stopped_loop(loop, dir, plan.recorded_total, err);

  // The end: the machine again, then the summary and every output.
  close_session(opened->doc, capture_machine(""));
  if (!write_scan_record(dir, opened->doc, err)) return 3;
  return finish_scan_outputs({dir.path.string(), dir.text, s.program, ctx.scan_id, plan.points,
                              usable_cpus, opened->doc},
                             out, err);
}

#include "commands/scan.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analyze/digit_vote.h"
#include "analyze/summary.h"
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

int finish_scan(const scan_settings& s, const run_context& ctx, const fs::path& dir,
                const std::string& dir_text, const fs::path& runs_path,
                const std::vector<grid_point>& points, double usable_cpus, bool any_failed,
                std::ostream& out, std::ostream& err);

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

  // The end: the machine again, the summary, the closing table.
  close_session(opened->doc, capture_machine(""));
  if (!write_scan_record(dir, opened->doc, err)) return 3;
  return finish_scan(s, ctx, dir.path, dir.text, dir.path / "runs.csv", plan.points, usable_cpus,
                     opened->recorded.any_failed || loop.any_failed, out, err);
}

namespace {

// The end of a scan once every run is in: runs.csv read back, the digits of
// each plan settled by vote, this scan's rows summarized into summary.csv,
// the closing table on out, the report page, and the count of runs and
// failures on err. Returns 0 when none of this scan's runs failed, 1 when
// some did, 3 when a file could not be read or written.
int finish_scan(const scan_settings& s, const run_context& ctx, const fs::path& dir,
                const std::string& dir_text, const fs::path& runs_path,
                const std::vector<grid_point>& points, double usable_cpus, bool any_failed,
                std::ostream& out, std::ostream& err) {
  auto runs_text = read_whole(runs_path);
  auto parsed = runs_text ? parse_csv(*runs_text) : csv_parse_result{};
  if (!parsed.table) {
    err << "scalescan: cannot read back " << dir_text << "/runs.csv\n";
    return 3;
  }
  // The digits of all runs of a plan, compared at once now that all are in.
  if (s.program == program_kind::chunkrace && settle_digit_votes(*parsed.table, ctx.scan_id) > 0) {
    std::string text = csv_line(parsed.table->header);
    for (const auto& row : parsed.table->rows) text += csv_line(row);
    if (!replace_file(runs_path, text)) {
      err << "scalescan: cannot write " << dir_text << "/runs.csv: " << std::strerror(errno)
          << "\n";
      return 3;
    }
  }
  csv_table mine;
  mine.header = parsed.table->header;
  auto id_col = csv_column(mine.header, "scan_id");
  for (auto& row : parsed.table->rows)
    if (row[*id_col] == ctx.scan_id) mine.rows.push_back(row);
  csv_table summary = summarize(s.program, mine, points, usable_cpus);
  std::string summary_text = csv_line(summary.header);
  for (const auto& row : summary.rows) summary_text += csv_line(row);
  if (!replace_file(dir / "summary.csv", summary_text)) {
    err << "scalescan: cannot write " << dir_text << "/summary.csv: " << std::strerror(errno)
        << "\n";
    return 3;
  }
  out << closing_table(s.program, summary);
  out.flush();
  if (!write_scan_report(dir.string(), err)) return 3;
  std::size_t failed = 0;
  auto status_col = csv_column(mine.header, "status");
  for (const auto& row : mine.rows)
    if (row[*status_col] != "ok") ++failed;
  err << "scalescan: " << mine.rows.size() << " runs, " << failed << " failed; files in "
      << dir_text << "\n";
  (void)any_failed;
  return failed ? 1 : 0;
}

}  // namespace

#include "commands/scan.h"
#include "commands/scan_finish.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analyze/point_stops.h"
#include "base/csv.h"
#include "base/number_text.h"
#include "base/printable.h"
#include "commands/dry_run.h"
#include "plan/cpu_list.h"
#include "plan/scan_plan.h"
#include "plan/time_estimate.h"
#include "record/active_run.h"
#include "record/file_io.h"
#include "record/machine.h"
#include "record/default_out.h"
#include "record/open_scan.h"
#include "record/scan_dir.h"
#include "record/scan_record.h"
#include "record/slurm.h"
#include "render/plot.h"
#include "render/report.h"
#include "run/calibration.h"
#include "run/preflight.h"
#include "run/run_context.h"
#include "run/rounds_loop.h"
#include "run/run_loop.h"
#include "settings/setup.h"

namespace fs = std::filesystem;

namespace {

// Seconds /proc/stat is sampled over before the first run.
constexpr double busy_sample_s = 0.5;

// What the warnings before the runs need of the scan's CPUs and counters:
// what other processes keep busy of its CPUs, measured now, and the notes.
preflight_facts measure_preflight(const scan_setup& s, const run_context& ctx,
                                  const std::vector<grid_point>& points) {
  return {sample_busy_cpus(ctx.cpus.allowed, busy_sample_s), ctx.cpus.allowed.size(),
          counters_note(ctx.probes.availability), placement_note(ctx.cpus, s.program, points)};
}

// What the session measures and where, as machine.json records it.
nlohmann::json session_measures(const run_context& ctx, const busy_cpus_result& busy) {
  nlohmann::json j = scan_cpus_json(ctx.cpus);
  j["busy_before_runs"] = {
      {"cpus", format_cpu_list(ctx.cpus.allowed)},
      {"interval_s", busy_sample_s},
      {"busy_cpus", busy.busy_cpus ? nlohmann::json(*busy.busy_cpus) : nlohmann::json(nullptr)},
      {"error", busy.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(busy.error)}};
  j["counters"] = counters_json(ctx.probes);
  j["foreign_load"] = foreign_load_json(ctx.probes);
  return j;
}

// The scan directory opened for the scan: resumed with --resume, else new,
// with scalescan_out/latest pointed at a new default directory.
std::optional<opened_scan> open_scan(const scan_setup& s, const scan_out& where,
                                     const run_context& ctx, scan_dir& dir, std::ostream& err) {
  const scan_place place{format_cpu_list(ctx.cpus.allowed), ctx.machine.host};
  if (s.resume) return open_resumed_scan(s, place, dir, err);
  std::optional<opened_scan> opened =
      open_new_scan(s, ctx.machine, place, where.scan_id, dir, err);
  if (opened && !where.latest.empty()) {
    const std::filesystem::path root(default_out_root);
    const std::string why = point_latest(root, where.latest, where.scan_id);
    if (!why.empty())
      err << "scalescan: cannot point " << (root / latest_link_name).string() << " at "
          << where.latest << ": " << why << "\n";
  }
  return opened;
}

// Says on err what ended the run loop before the end of the plan; returns
// the exit status: 128 + the signal that stopped it, 3 when runs.csv could
// not be written.
int report_stopped_loop(const loop_outcome& loop, const scan_dir& dir,
                        std::optional<std::size_t> recorded_total, std::ostream& err) {
  if (loop.end == loop_end::row_not_written) {
    err << "scalescan: cannot write " << dir.text << "/runs.csv: "
        << std::strerror(loop.write_error) << "\n";
    return 3;
  }
  err << "scalescan: stopped by " << signal_name(loop.signal)
      << (loop.end == loop_end::stopped_during_run
              ? " during " + loop.stopped_run + " (not recorded); "
              : std::string(" between runs; "))
      << loop.recorded
      << (recorded_total ? " of " + std::to_string(*recorded_total) : std::string())
      << " runs are in " << dir.text
      << "/runs.csv; continue with --resume --out " << dir.text << "\n";
  return 128 + loop.signal;
}

// What is known of a scan before its directory is touched: its points, the
// limits they are expected to meet and the time their runs should take.
struct scan_outlook {
  std::vector<grid_point> points;
  std::vector<std::string> limits;           // expected_limits of each point
  calibration_outcome calibration;           // the one calibration run
  std::vector<std::optional<double>> run_s;  // expected_run_s of each point
};

scan_outlook look_ahead(const scan_setup& s, const run_context& ctx, double usable_cpus) {
  scan_outlook o;
  o.points = s.points;
  o.limits = expected_limits(s.program, ctx.machine, o.points);
  o.calibration = calibrate(s, ctx.machine);
  for (const grid_point& p : o.points)
    o.run_s.push_back(expected_run_s(s.program, p, o.calibration.calibration, usable_cpus));
  return o;
}

// Which points are expected to meet a limit.
std::vector<bool> limited_points(const scan_outlook& o) {
  std::vector<bool> limited;
  for (const auto& l : o.limits) limited.push_back(!l.empty());
  return limited;
}

// The expected time of the runs left, one line on err, or why there is none;
// nothing with --quiet.
void say_expected_time(const scan_settings& s, const scan_outlook& o, const scan_plan& plan,
                       std::ostream& err) {
  if (s.quiet) return;
  const std::optional<std::string> time =
      o.calibration.calibration ? expected_time_text(plan.todo, o.run_s) : std::nullopt;
  const bool first_rounds_done =
      !s.repeat_fixed && std::none_of(plan.todo.begin(), plan.todo.end(),
                                      [](const plan_entry& e) { return e.repeat > 0; });
  if (first_rounds_done)
    err << "scalescan: estimated time: unknown: the first rounds are done; more rounds where "
           "points stay imprecise\n";
  else if (time)
    err << "scalescan: estimated time: " << (s.repeat_fixed ? "" : "at least ") << *time
        << (s.repeat_fixed ? "" : ", more where points stay imprecise") << "\n";
  else if (o.calibration.none)
    err << "scalescan: note: no estimate: " << o.calibration.problem << "\n";
  else
    err << "scalescan: note: no time estimate: the calibration run"
        << (o.calibration.what.empty() ? "" : " (" + o.calibration.what + ")")
        << " failed: " << o.calibration.problem << "\n";
}

// The bounds of a scan's rounds until precise: the stopping rule of its
// settings, the intervals' seed and CPUs, and --max-time from now.
rounds_setup rounds_of(const scan_settings& s, std::uint64_t seed, double usable_cpus,
                       const scan_outlook& o) {
  rounds_setup r;
  r.rule = {s.repeat, s.max_repeat, s.precision_pct / 100};
  r.usable_cpus = usable_cpus;
  r.seed = seed;
  if (s.max_time_s) {
    r.deadline.at = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(*s.max_time_s));
    r.deadline.expected_s = o.run_s;
  }
  return r;
}

// Names on err, as a warning (shown with --quiet too), the points that
// stayed imprecise, before the closing table and its verdicts.
void say_imprecise(const scan_settings& s, const nlohmann::json& rounds, std::ostream& err) {
  const std::vector<std::string> names = imprecise_list(recorded_stops({{"rounds", rounds}}));
  if (names.empty()) return;
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  err << "scalescan: warning: " << names.size() << (names.size() == 1 ? " point" : " points")
      << " stayed wider than ±" << format_general(s.precision_pct, 6) << "%: " << list << "; the verdicts that rest on them are provisional\n";
}

// A dry run: the plan of a new scan described on out, the warnings on err;
// nothing is run or created.
int dry_run(const scan_settings& settings, const scan_setup& setup, const run_context& ctx,
            const scan_outlook& o, std::ostream& out, std::ostream& err) {
  scan_settings s = settings;
  s.out_dir = setup.out_dir;  // the directory the scan would write, --out or not
  scan_plan plan = make_scan_plan(setup, setup.seed.value_or(0), {});
  // The directory the scan would make: a dry run ends as the scan would,
  // and before its notes, when it cannot be made.
  if (const std::string why = uncreatable_dir_reason(scan_dir(s.out_dir).path); !why.empty()) {
    const std::string shown = printable(s.out_dir);
    err << "scalescan: "
        << (why.rfind("exists", 0) == 0 ? "--out " + shown + " " + why
                                        : "cannot create --out " + shown + ": " + why)
        << "\n";
    return 2;
  }
  plan.todo = without_warmups_of(plan.todo, limited_points(o));
  warn_before_runs(setup, ctx.machine, o.points, o.limits,
                   measure_preflight(setup, ctx, o.points), err);
  warn_past_timeout(setup, o.points, o.run_s, err);
  const scan_dir dir(s.out_dir);
  std::error_code ec;
  if (!s.force && fs::is_directory(dir.path, ec) && !is_empty_but_lock(dir.path))
    err << "scalescan: note: --out " << dir.text
        << " is not empty; the scan needs --force (or --resume to continue its scan)\n";
  write_dry_run({&s, &setup, &plan, &o.limits, &o.run_s, &o.calibration}, out);
  return 0;
}

}  // namespace

int run_scan(const scan_settings& s, const scan_out& where, std::ostream& out,
             std::ostream& err) {
  scan_setup setup = read_setup(s);
  setup.out_dir = where.dir;  // --out, or the directory chosen for it
  run_context ctx = make_run_context(setup);
  // Inside a job, the CPUs the job gives this task, when fewer; with --cpus,
  // no more than those.
  const double usable_cpus =
      usable_within(ctx.cpus, cpus_within_job(ctx.machine.usable_cpus, ctx.slurm));
  const scan_outlook outlook = look_ahead(setup, ctx, usable_cpus);
  if (outlook.calibration.interrupted) {
    err << "scalescan: stopped by " << signal_name(scan_stop_signal)
        << " before the first run; nothing was recorded\n";
    return 128 + scan_stop_signal;
  }
  if (refuse_past_timeout(setup, outlook.points, outlook.run_s, err)) return 2;
  if (s.dry_run) return dry_run(s, setup, ctx, outlook, out, err);

  scan_dir dir(where.dir);
  std::optional<opened_scan> opened = open_scan(setup, where, ctx, dir, err);
  if (!opened) return 2;
  ctx.scan_id = opened->scan_id;
  ctx.scan_dir = dir.path;
  ctx.boot_id = current_boot_id();
  // What a scan of this directory that died left running goes before any
  // run is measured.
  const leftover_outcome leftover = end_leftover_run(dir, 10.0, err);
  if (!leftover.ok) return 2;
  if (!leftover.ended.empty() && !s.quiet)
    err << "scalescan: note: ended " << leftover.ended.size() << " process"
        << (leftover.ended.size() == 1 ? "" : "es") << " of the run " << leftover.run_dir
        << " that an earlier scan of " << dir.text << " left running\n";
  ctx.digests = opened->recorded.digests;
  const std::size_t recorded_before = opened->recorded.done.size();

  scan_plan plan = make_scan_plan(setup, opened->seed, opened->recorded.done);
  // A point expected to meet a limit gets no warm-up: it would only meet it.
  plan.todo = without_warmups_of(plan.todo, limited_points(outlook));
  const preflight_facts facts = measure_preflight(setup, ctx, plan.points);
  nlohmann::json measures = session_measures(ctx, facts.busy);
  if (!opened->redone.empty()) measures["redone"] = opened->redone;
  open_session(opened->doc, setup,
               {&plan, &ctx.machine, &ctx.slurm, recorded_before, usable_cpus,
                std::move(measures), find_gnuplot()});
  if (!write_scan_record(dir, opened->doc, err)) return 2;
  warn_escaped_texts(setup, ctx.machine, err);
  warn_before_runs(setup, ctx.machine, plan.points, outlook.limits, facts, err);
  warn_past_timeout(setup, plan.points, outlook.run_s, err);
  say_expected_time(s, outlook, plan, err);
  if (const int status = open_runs_file(dir, s.program, err); status != 0) return status;

  const rounds_outcome rounds = run_rounds(plan, ctx, dir, recorded_before,
                                           limited_points(outlook), rounds_of(s, opened->seed,
                                                                              usable_cpus, outlook));
  const loop_outcome& loop = rounds.loop;
  if (loop.end != loop_end::finished)
    return report_stopped_loop(
        loop, dir, s.repeat_fixed ? std::optional(plan.recorded_total) : std::nullopt, err);
  if (!s.repeat_fixed) {
    opened->doc["rounds"] = rounds_json(setup, plan.points, rounds);
    say_imprecise(s, opened->doc["rounds"], err);
  }

  // The end: the machine again, then the summary and every output.
  close_session(opened->doc, capture_machine(""));
  if (!write_scan_record(dir, opened->doc, err)) return 3;
  return finish_scan_outputs({dir.path.string(), dir.text, s.program, ctx.scan_id, plan.points,
                              usable_cpus, opened->doc, s.quiet, s.colour_out},
                             out, err);
}

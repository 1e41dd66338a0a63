#include "commands/dry_run.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/duration_text.h"
#include "base/number_text.h"
#include "base/printable.h"
#include "base/shell_quote.h"
#include "base/text_join.h"
#include "plan/point.h"
#include "plan/time_estimate.h"
#include "plan/workmodel.h"
#include "render/text_table.h"
#include "run/command_run.h"
#include "workload/workload.h"

namespace {

// "N thing" or "N things".
std::string counted(std::size_t n, const std::string& thing) {
  // Only a count of exactly 1 stays singular, so 0 gives "0 runs".
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// What the calibration measured, in one line.
std::string calibration_text(const scan_settings& s, const calibration_outcome& c) {
  if (c.none) return "no estimate: " + c.problem;
  if (!c.calibration) return "calibration run (" + c.what + ") failed: " + c.problem;
  const run_calibration& k = *c.calibration;
  const std::string rate = workload_of(s.program).calibration_rate_text(k);
  return "calibration run (" + c.what + "): " + rate + ", " + format_general(k.overhead_s, 3) +
         " s per run besides its work";
}

// The plan of a scan until precise in which every point runs to
// --max-repeat, warm-ups as the plan has them: the most it can make.
std::vector<plan_entry> most_runs(const scan_settings& s, const scan_plan& plan) {
  std::vector<plan_entry> most = plan.todo;
  std::size_t seq = 0;
  for (const plan_entry& e : most) seq = std::max(seq, e.seq);
  for (std::size_t i = 0; i < plan.points.size() && i < plan.weights.size(); ++i)
    for (int r = s.repeat * plan.weights[i]; r < s.max_repeat * plan.weights[i]; ++r)
      most.push_back({i, r + 1, ++seq});
  return most;
}

// How the rounds go on, in a few words: "then round by round until within
// ±2%; the one-worker points twice as many".
std::string rounds_text(const scan_settings& s, const scan_plan& plan) {
  const bool doubled = std::any_of(plan.weights.begin(), plan.weights.end(),
                                   [](int w) { return w > 1; });
  return "then round by round until within ±" + format_general(s.precision_pct, 6) + "%" +
         (doubled ? "; the one-worker points twice as many" : "");
}

}  // namespace

std::optional<std::string> expected_time_text(const std::vector<plan_entry>& todo,
                                              const std::vector<std::optional<double>>& run_s) {
  const std::optional<double> total = expected_plan_s(run_s, todo);
  if (!total) return std::nullopt;
  std::size_t recorded = 0, warm = 0;
  // Repeat 0 marks a warm-up run: entries with repeats 0, 1 and 2 count as 2 recorded and 1
  // warm-up.
  for (const plan_entry& e : todo) ++(e.repeat > 0 ? recorded : warm);
  return "about " + duration_text(*total) + " for " + counted(recorded, "run") + " and " +
         counted(warm, "warm-up run");
}

void write_dry_run(const dry_run_view& v, std::ostream& out) {
  const scan_settings& s = *v.s;
  const scan_plan& plan = *v.plan;
  const bool calibrated = v.calibration->calibration.has_value();
  std::size_t warm = 0;
  for (const plan_entry& e : plan.todo)
    if (e.repeat == 0) ++warm;
  const workload& w = workload_of(s.program);
  out << "dry run of scalescan " << w.name()
      << ": nothing is run and " << printable(s.out_dir) << " is not created\n";
  out << "grid: " << w.grid_text(v.setup->grid) << "\n";
  for (const std::string& bound : s.depths_bound) out << "depths: " << printable(bound) << "\n";
  if (!s.depths_bound.empty() && !s.to_limit)
    out << "depths: --to-limit scans to the deepest tree the limits allow and one past it\n";
  if (s.repeat_fixed) {
    out << counted(plan.points.size(), "point") << "; " << plan.recorded_total
        << " recorded runs (" << s.repeat << " per point) and " << counted(warm, "warm-up run")
        << " (" << counted(static_cast<std::size_t>(s.warmup), "round") << ")\n\n";
  } else {
    const std::vector<plan_entry> most = most_runs(s, plan);
    const auto most_recorded = static_cast<std::size_t>(std::count_if(
        most.begin(), most.end(), [](const plan_entry& e) { return e.repeat > 0; }));
    out << counted(plan.points.size(), "point") << "; " << plan.recorded_total << " to "
        << most_recorded << " recorded runs (" << s.repeat << " to " << s.max_repeat
        << " per point, " << rounds_text(s, plan) << ") and " << counted(warm, "warm-up run")
        << " (" << counted(static_cast<std::size_t>(s.warmup), "round") << ")\n\n";
  }

  std::vector<std::vector<std::string>> cells = {
      {"point", w.size_heading(), "per run",
       "note"}};
  for (std::size_t i = 0; i < plan.points.size(); ++i) {
    const grid_point& p = plan.points[i];
    const std::optional<double>& t = (*v.run_s)[i];
    std::vector<std::string> notes;
    if (!(*v.limits)[i].empty()) notes.push_back("expected to meet a limit: " + (*v.limits)[i]);
    if (t && *t > s.timeout_s) notes.push_back("past the " + format_general(s.timeout_s, 6) +
                                               " s timeout");
    cells.push_back({w.point_label(p), w.size_cell(p),
                     t && calibrated ? duration_text(*t) : "", join_texts(notes, "; ")});
  }
  // Without a calibration no point has a time per run: no column of blanks.
  if (!calibrated && v.calibration->none)
    for (auto& row : cells) row.erase(row.begin() + 2);
  out << aligned_columns(cells) << "\n";
  // A program of the user's: the exact command of each point, as a shell
  // would read it back.
  if (!v.setup->grid.command_argv.empty()) {
    out << "the command of each point (no shell runs it):\n";
    for (const grid_point& p : plan.points) {
      std::string line;
      for (const std::string& name : v.setup->grid.env_names)
        line += name + "=" + std::to_string(p.workers) + " ";
      for (const std::string& word : point_argv(v.setup->grid.command_argv, p)) {
        if (!line.empty() && line.back() != ' ') line += ' ';
        line += shell_quote(word);
      }
      out << "  " << w.point_label(p) << ": " << printable(line) << "\n";
    }
    out << "\n";
  }
  const std::optional<std::string> time =
      calibrated ? expected_time_text(plan.todo, *v.run_s) : std::nullopt;
  if (!calibrated && v.calibration->none) {
    // Nothing is known of the program's time: the line below says so, and
    // an "estimated time" of unknown bounds would only repeat it.
  } else if (s.repeat_fixed) {
    out << "estimated time: " << (time ? *time : "unknown") << "\n";
  } else {
    // The least: every point precise after its first runs; the most: every
    // point to --max-repeat, or --max-time.
    const std::optional<std::string> most =
        calibrated ? expected_time_text(most_runs(s, plan), *v.run_s) : std::nullopt;
    out << "estimated time: at least " << (time ? *time : "unknown") << "; at most "
        << (most ? *most : "unknown");
    if (s.max_time_s) out << ", or --max-time " << duration_text(*s.max_time_s) << " if sooner";
    out << "\n";
  }
  out << printable(calibration_text(s, *v.calibration)) << "\n";
}

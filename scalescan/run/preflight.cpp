/*
 * Turns what is known before the first run into messages on an output stream, and in one case into
 * a refusal. expected_limits asks the program's workload for each point's limit, and
 * warn_before_runs reads that list by the same index as the points. The two timeout functions
 * share points_over_timeout: one refuses when it returns as many entries as there are points, the
 * other lists the points it returns.
 */
#include "run/preflight.h"

#include <algorithm>
#include <string>

#include "base/duration_text.h"
#include "base/number_text.h"
#include "base/text_join.h"
#include "plan/point.h"
#include "plan/time_estimate.h"
#include "run/limits.h"
#include "workload/workload.h"

namespace {

// "the 600 s timeout" as --timeout gives it.
std::string timeout_words(const scan_setup& s) {
  return "the " + format_general(s.run.timeout_s, 6) + " s timeout";
}

// What shortens the runs of the program, for the refusal.
std::string shorter_runs_hint(program_kind program) {
  return workload_of(program).shorter_runs_hint();
}

}  // namespace

// Points that meet no limit keep their empty entry, because dropping it would shift later limits
// onto the wrong points.
std::vector<std::string> expected_limits(program_kind program, const machine_record& m,
                                         const std::vector<grid_point>& points) {
  const workload& w = workload_of(program);
  std::vector<std::string> limits;
  for (const grid_point& p : points) limits.push_back(w.expected_limit(m, p));
  return limits;
}

void warn_before_runs(const scan_setup& s, const machine_record& m,
                      const std::vector<grid_point>& points,
                      const std::vector<std::string>& limits, const preflight_facts& facts,
                      std::ostream& err) {
  // This note comes before the warnings, so it needs its own test of quiet. With 5 runs, the range
  // from lowest to highest holds the median with a chance of 1 - 2/32, or 93.75%; with 6 it is
  // 96.9%.
  if (s.run.repeat < 6 && !s.run.quiet)
    err << "scalescan: note: with " << s.run.repeat << (s.run.repeat == 1 ? " run" : " runs")
        << " per point there is no 95% confidence interval of the median (6 or more are "
           "needed); its columns stay empty\n";
  // A measurement that finds the CPUs idle settles the matter: the load average is not consulted
  // then, however high it is.
  if (facts.busy.busy_cpus) {
    if (cpus_busy(*facts.busy.busy_cpus, facts.cpus))
      err << "scalescan: warning: " << busy_cpus_message(*facts.busy.busy_cpus, facts.cpus)
          << "; figures may be unsteady\n";
  } else if (machine_busy(m)) {
    // m.load can be read here because machine_busy is true only when a load was recorded.
    err << "scalescan: warning: the machine is busy (load average " << finite_fixed(m.load->one, 2)
        << " with " << finite_fixed(m.usable_cpus, 2)
        << " usable CPUs); figures may be unsteady\n";
  }
  const widest_point widest = find_widest_point(s.program, points);
  std::string limit;
  std::vector<std::string> others;
  for (std::size_t i = 0; i < points.size() && i < limits.size(); ++i) {
    if (limits[i].empty()) continue;
    const std::string label = point_label(s.program, points[i]);
    if (label == widest.label)
      limit = limits[i];
    else
      others.push_back(label);
  }
  if (!limit.empty()) {
    err << "scalescan: warning: " << widest.label << " needs " << widest.tasks
        << " threads or processes at once: " << limit;
    if (!others.empty()) err << "; also expected to meet a limit: " << join_texts(others, ", ");
    err << "\n";
  }
  // Quiet drops the notes below, while the warnings above have already been written.
  if (s.run.quiet) return;
  if (!facts.counters_note.empty()) err << "scalescan: note: " << facts.counters_note << "\n";
  if (!facts.placement_note.empty()) err << "scalescan: note: " << facts.placement_note << "\n";
}

bool refuse_past_timeout(const scan_setup& s, const std::vector<grid_point>& points,
                         const std::vector<std::optional<double>>& run_s, std::ostream& err) {
  // Without the test for empty, a scan of no points would compare 0 with 0 and be refused.
  if (points.empty() || points_over_timeout(run_s, s.run.timeout_s).size() != points.size())
    return false;
  // The search reads each time without a check, so it must come after the test above. Times of
  // 700, 650 and 900 s under a 600 s timeout name the second point; a tie keeps the earlier one.
  std::size_t shortest = 0;
  for (std::size_t i = 1; i < run_s.size(); ++i)
    if (*run_s[i] < *run_s[shortest]) shortest = i;
  err << "scalescan: every grid point is expected to run past " << timeout_words(s)
      << " (the shortest, " << point_label(s.program, points[shortest]) << ", at least "
      << duration_text(*run_s[shortest]) << " per run); choose " << shorter_runs_hint(s.program)
      << "\n";
  return true;
}

void warn_past_timeout(const scan_setup& s, const std::vector<grid_point>& points,
                       const std::vector<std::optional<double>>& run_s, std::ostream& err) {
  const std::vector<std::size_t> over = points_over_timeout(run_s, s.run.timeout_s);
  if (over.empty()) return;
  std::vector<std::string> labels;
  // run_s is read only at the indexes in over, so a point whose time is unknown is not touched.
  for (std::size_t i : over)
    labels.push_back(point_label(s.program, points[i]) + " (at least " +
                     duration_text(*run_s[i]) + ")");
  err << "scalescan: warning: " << over.size() << " of " << points.size()
      << " grid points are expected to run past " << timeout_words(s)
      << ", so their runs will fail with timeout: " << join_texts(labels, ", ") << "\n";
}

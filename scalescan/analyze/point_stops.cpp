/*
 * Reads the stop records out of a scan's machine.json and carries them into its summary, messages
 * and verdicts. recorded_stops does the parsing, and its list feeds fill_stopped, imprecise_list
 * and mark_provisional; imprecise_text parses for itself. mark_provisional appends to text already
 * there, so it must run after the scaling analysis has written its verdicts, and once per
 * analysis, or the reasons repeat.
 */
#include "analyze/point_stops.h"

#include <algorithm>

#include "base/json_value.h"
#include "base/number_text.h"
#include "base/text_join.h"

std::vector<recorded_stop> recorded_stops(const nlohmann::json& machine) {
  std::vector<recorded_stop> out;
  // A missing or wrongly typed level gives an empty list, which the functions below take as
  // nothing to report.
  if (!machine.is_object()) return out;
  const auto rounds = machine.find("rounds");
  if (rounds == machine.end() || !rounds->is_object()) return out;
  const auto points = rounds->find("points");
  if (points == rounds->end() || !points->is_array()) return out;
  for (const nlohmann::json& p : *points) {
    const auto stopped = json_get<std::string>(p, {"stopped"});
    if (!stopped) continue;
    recorded_stop r;
    r.stopped = *stopped;
    // Absent fields become "" or 0, and these carry meaning later: an empty mode makes label_of
    // name the point by branch and depth, and threads of 0 means no thread axis.
    r.mode = json_get<std::string>(p, {"mode"}).value_or("");
    r.workers = json_get<std::int64_t>(p, {"workers"}).value_or(0);
    r.threads = json_get<std::int64_t>(p, {"threads"}).value_or(0);
    r.branch = json_get<std::int64_t>(p, {"branch"}).value_or(0);
    r.depth = json_get<std::int64_t>(p, {"depth"}).value_or(0);
    r.runs = static_cast<int>(json_get<std::int64_t>(p, {"runs"}).value_or(0));
    // Kept optional, so that no interval is not mistaken for a width of 0.
    r.half_width_pct = json_get<double>(p, {"half_width_pct"});
    out.push_back(r);
  }
  return out;
}

std::int64_t analysed_workers(const recorded_stop& s) {
  // 4 workers of 2 threads give 8; without threads the product would be 0, so workers stands
  // alone.
  return s.threads > 0 ? s.workers * s.threads : s.workers;
}

void fill_stopped(csv_table& summary, const std::vector<recorded_stop>& stops) {
  const auto column = csv_column(summary.header, "stopped");
  if (!column || stops.empty()) return;
  // The summary's own columns choose how rows are matched: a mode column means mode and workers,
  // otherwise branch and depth.
  const bool chunk = csv_column(summary.header, "mode").has_value();
  // A command's summary: its rows' {workers} and {threads} values.
  const bool args = csv_column(summary.header, "worker_arg").has_value();
  for (csv_record& row : summary.rows) {
    if (*column >= row.size()) continue;
    for (const recorded_stop& s : stops) {
      // An unreadable number is an empty optional, which equals no value, so such a row stays
      // unmatched. Only thread_arg falls back to 0, to meet a stop recorded without threads.
      const bool same_point =
          args ? csv_number(summary, row, "worker_arg") == static_cast<double>(s.workers) &&
                     csv_number(summary, row, "thread_arg").value_or(0) ==
                         static_cast<double>(s.threads)
               : csv_number(summary, row, "workers") == static_cast<double>(s.workers);
      const bool same =
          chunk ? csv_value(summary, row, "mode") == s.mode && same_point
                : csv_number(summary, row, "branch") == static_cast<double>(s.branch) &&
                      csv_number(summary, row, "depth") == static_cast<double>(s.depth);
      if (same) {
        row[*column] = s.stopped;
        // The first matching stop wins if a point was recorded twice.
        break;
      }
    }
  }
}

namespace {

bool imprecise(const recorded_stop& s) {
  return s.stopped == "max-repeat" || s.stopped == "max-time";
}

// The point as messages name it (plan/point's point_label).
std::string label_of(const recorded_stop& s) {
  return s.mode.empty() ? "branch=" + std::to_string(s.branch) + " depth=" + std::to_string(s.depth)
                        : s.mode + " workers=" + std::to_string(s.workers) +
                              (s.threads > 0 ? " threads=" + std::to_string(s.threads) : "");
}

// Whether a mode's verdict judges the point's worker count.
bool judged(const mode_scaling& m, std::int64_t workers) {
  // Finds the smallest count past scales_to, whatever the order of the points. With points at 1,
  // 2, 4, 8 and 16 and scales_to 4, that is 8: a stop at 8 bears on the verdict, one at 16 does
  // not. With no larger count, scales_to itself is the limit.
  if (!m.scales_to) return true;
  std::optional<std::int64_t> past;
  for (const point_scaling& p : m.points)
    if (p.workers > *m.scales_to && (!past || p.workers < *past)) past = p.workers;
  return workers <= (past ? *past : *m.scales_to);
}

}  // namespace

std::vector<std::string> imprecise_list(const std::vector<recorded_stop>& stops) {
  std::vector<std::string> out;
  for (const recorded_stop& s : stops) {
    if (!imprecise(s)) continue;
    const std::string width = s.half_width_pct
                                  ? "±" + finite_fixed(*s.half_width_pct, 1) + "%"
                                  : std::string("no interval");
    out.push_back(label_of(s) + " (" + width + " after " + std::to_string(s.runs) +
                  (s.runs == 1 ? " run" : " runs") +
                  (s.stopped == "max-time" ? ", at --max-time)" : ", at --max-repeat)"));
  }
  return out;
}

std::string imprecise_text(const scan_files& scan) {
  const std::vector<std::string> names = imprecise_list(recorded_stops(scan.machine));
  return names.empty() ? "" : "Stayed imprecise: " + join_texts(names, ", ") + ".";
}

void mark_provisional(scan_scaling& scaling, const std::vector<recorded_stop>& stops) {
  for (mode_scaling& m : scaling.modes) {
    std::vector<std::string> judged_here;
    // The mode's points count total workers, so a stop of 4 workers with 2 threads is judged as 8,
    // though its label still shows both numbers.
    for (const recorded_stop& s : stops)
      if (imprecise(s) && s.mode == m.mode && judged(m, analysed_workers(s)))
        judged_here.push_back(label_of(s));
    if (judged_here.empty()) continue;
    // "A, B and C": commas between all but the last two.
    const std::string last = judged_here.back();
    judged_here.pop_back();
    const std::string reason = "rests on " +
                               (judged_here.empty() ? "" : join_texts(judged_here, ", ") + " and ") +
                               last + ", which stayed imprecise";
    // Read before the reason is appended, since it decides the separator here and whether the
    // verdict still needs the word "provisional".
    const bool was = !m.provisional.empty();
    m.provisional += (was ? "; " : "") + reason;
    // The reason is kept even without a verdict; back() below needs a string that is not empty.
    if (m.verdict.empty()) continue;
    const bool stop = m.verdict.back() == '.';
    // The full stop comes off and goes back on after the clause, so "A." becomes "A; provisional:
    // rests on ...".
    if (stop) m.verdict.pop_back();
    m.verdict += (was ? "; " : "; provisional: ") + reason + (stop ? "." : "");
  }
}

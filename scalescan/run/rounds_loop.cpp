/*
 * Runs a scan's plan once, then, if its points carry weights, adds rounds of runs until no point
 * is left running or time is out. Each pass reads the scan's rows back from runs.csv, tallies and
 * judges the points, and plans the next round from those still running. run_loop must therefore
 * have recorded its rows before the next pass. The outcome holds the last loop's result, with
 * failures carried over from earlier ones, and rounds_json writes it out.
 */
#include "run/rounds_loop.h"

#include <algorithm>
#include <cerrno>

#include "analyze/precision.h"
#include "base/csv_file.h"
#include "plan/point.h"
#include "workload/workload.h"

namespace {

// The rows of the scan in d's runs.csv; nothing where it cannot be read.
std::optional<csv_table> scan_rows(const scan_dir& d, const std::string& scan_id) {
  std::string why;
  std::optional<csv_table> all = read_csv_file((d.path / "runs.csv").string(), &why);
  if (!all) return std::nullopt;
  csv_table mine;
  // The header goes along because later lookups in the filtered table find their columns by name.
  mine.header = all->header;
  for (csv_record& row : all->rows)
    if (csv_value(*all, row, "scan_id") == scan_id) mine.rows.push_back(std::move(row));
  return mine;
}

// Each point judged on the tally: the bases last, running while another
// point of their mode runs.
std::vector<point_end> judge_points(program_kind program, const std::vector<grid_point>& points,
                                    const std::vector<int>& weights,
                                    const std::vector<point_tally>& tally, const stop_rule& rule) {
  const workload& w = workload_of(program);
  std::vector<point_end> ends(points.size());
  auto judge = [&](std::size_t i, bool others_running) {
    const point_progress p{tally[i].runs, tally[i].good_runs, weights[i], tally[i].half_width,
                           others_running};
    ends[i] = {tally[i].runs, judge_point(p, rule), tally[i].half_width};
  };
  // Points of weight 1 go first, since the second pass reads their results. A base is then told
  // whether a weight 1 point in its round group is still running, so that judge_point can take
  // that into account.
  for (std::size_t i = 0; i < points.size(); ++i)
    if (weights[i] == 1) judge(i, false);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (weights[i] == 1) continue;
    bool others = false;
    for (std::size_t j = 0; j < points.size(); ++j)
      others = others || (weights[j] == 1 && ends[j].stop == point_stop::running &&
                          w.same_round_group(points[j], points[i]));
    judge(i, others);
  }
  return ends;
}

// The highest seq among the rows.
std::size_t last_seq(const csv_table& rows) {
  // Stays 0 when no row has a usable seq, so numbering then starts at 1; after rows 1 to 12 the
  // next round starts at 13.
  std::size_t seq = 0;
  for (const csv_record& row : rows.rows)
    if (const auto v = csv_number(rows, row, "seq"); v && *v > 0)
      seq = std::max(seq, static_cast<std::size_t>(*v));
  return seq;
}

}  // namespace

rounds_outcome run_rounds(const scan_plan& plan, run_context& ctx, const scan_dir& d,
                          std::size_t recorded_before, const std::vector<bool>& limit_expected,
                          const rounds_setup& setup) {
  rounds_outcome out;
  // The expected seconds of a point's run: its last run's, once it had one.
  loop_deadline deadline = setup.deadline;
  // Resizing keeps the estimates the caller gave and leaves the added entries empty.
  deadline.expected_s.resize(plan.points.size());
  auto learn = [&](const loop_outcome& loop) {
    // A point that had no run in this loop keeps its earlier estimate.
    for (std::size_t i = 0; i < loop.last_run_s.size() && i < deadline.expected_s.size(); ++i)
      if (loop.last_run_s[i]) deadline.expected_s[i] = loop.last_run_s[i];
  };
  out.loop = run_loop(plan, ctx, d, recorded_before, limit_expected, deadline);
  learn(out.loop);
  if (out.loop.end != loop_end::finished) return out;
  const program_kind program = ctx.s->program;
  // Without weights the number of runs is fixed: each point is marked so, and the loop below is
  // never entered.
  if (plan.weights.empty()) {
    for (std::size_t i = 0; i < plan.points.size(); ++i)
      out.points.push_back({0, point_stop::fixed, std::nullopt});
  }
  // Kept apart because each round overwrites out.loop, which would forget a failure in an earlier
  // round.
  bool any_failed = out.loop.any_failed;
  while (!plan.weights.empty()) {
    // Counting from the file also takes in rows of this scan that were there before this call.
    const std::optional<csv_table> rows = scan_rows(d, ctx.scan_id);
    if (!rows) {
      // Without the rows neither the tally nor the next seq can be known, so an unreadable file
      // ends the scan like a row that could not be written.
      out.loop.end = loop_end::row_not_written;
      out.loop.write_error = EIO;
      return out;
    }
    const std::vector<point_tally> tally =
        tally_points(program, *rows, plan.points, setup.usable_cpus, setup.seed);
    out.points = judge_points(program, plan.points, plan.weights, tally, setup.rule);
    std::vector<round_point> running;
    for (std::size_t i = 0; i < plan.points.size(); ++i)
      if (out.points[i].stop == point_stop::running)
        running.push_back({i, tally[i].runs, tally[i].last_repeat + 1, plan.weights[i]});
    if (running.empty()) break;
    // Tested after judging, so a point that has just met its rule keeps that reason and only those
    // still running are marked max_time.
    if (out.loop.out_of_time) {
      for (point_end& e : out.points)
        if (e.stop == point_stop::running) e.stop = point_stop::max_time;
      break;
    }
    scan_plan round;
    // The full list of points is passed on, even those that have stopped, so that indexes mean the
    // same in each round.
    round.points = plan.points;
    round.weights = plan.weights;
    round.todo = next_round(running, setup.seed, last_seq(*rows) + 1);
    round.recorded_total = round.todo.size();
    ++out.rounds;
    const std::size_t before = out.loop.recorded;
    out.loop = run_loop(round, ctx, d, before, limit_expected, deadline);
    learn(out.loop);
    any_failed = any_failed || out.loop.any_failed;
    out.loop.any_failed = any_failed;
    if (out.loop.end != loop_end::finished) {
      // These verdicts were made before the interrupted round and do not count its runs.
      out.points.clear();
      return out;
    }
  }
  return out;
}

nlohmann::json rounds_json(const scan_setup& s, const std::vector<grid_point>& points,
                           const rounds_outcome& r) {
  nlohmann::json j;
  j["precision_pct"] = s.run.precision_pct;
  j["max_repeat"] = s.run.max_repeat;
  j["max_time_s"] = s.run.max_time_s ? nlohmann::json(*s.run.max_time_s) : nlohmann::json(nullptr);
  j["out_of_time"] = r.loop.out_of_time;
  j["rounds"] = r.rounds;
  nlohmann::json list = nlohmann::json::array();
  // An interrupted scan has no verdicts, so the list comes out empty.
  for (std::size_t i = 0; i < points.size() && i < r.points.size(); ++i) {
    const grid_point& p = points[i];
    const point_end& e = r.points[i];
    nlohmann::json one;
    workload_of(s.program).point_json(one, p);
    one["point"] = point_label(s.program, p);
    one["runs"] = e.runs;
    one["stopped"] = std::string(point_stop_name(e.stop));
    // The half width is a fraction: 0.02 is written as 2, and an unknown one as null.
    one["half_width_pct"] =
        e.half_width ? nlohmann::json(*e.half_width * 100) : nlohmann::json(nullptr);
    list.push_back(one);
  }
  j["points"] = list;
  return j;
}

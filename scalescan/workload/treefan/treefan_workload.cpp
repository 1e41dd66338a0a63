/*
 * Answers a scan's questions for programs that build trees of threads, where a point is a branch,
 * a depth and the grid's one hold time. The size of a tree comes from tree_estimate throughout,
 * and feeds the task counts, the cost, the expected time and the limit check. A calibration run is
 * first requested, then its report is turned into a creation rate, which expected_run_s later
 * reads back. Results travel as named CSV cells, so the column lists, the cells and the row
 * parsing here have to agree. The object holds no data, and one shared instance serves every
 * caller.
 */
#include "workload/treefan/treefan_workload.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "analyze/summary.h"
#include "base/number_text.h"
#include "base/text_join.h"
#include "plan/point.h"
#include "plan/run_cost.h"
#include "plan/time_estimate.h"
#include "record/file_io.h"
#include "record/machine.h"
#include "record/run_row.h"
#include "render/charts.h"
#include "render/closing_table.h"
#include "render/page_cells.h"
#include "render/summary_section.h"
#include "render/treefan_answer.h"
#include "run/calibration.h"
#include "run/limits.h"
#include "run/spawn_run.h"
#include "run/treefan_run.h"
#include "run/watched_run.h"

namespace fs = std::filesystem;

namespace {

struct treefan_kind final : workload {
  std::string_view name() const override { return "treefan"; }

  // Branches, then depths (a branch's depths only up to its
  // max_depth_of_branch, when it has one).
  std::vector<grid_point> grid_points(const grid_axes& s) const override {
    std::vector<grid_point> points;
    for (std::int64_t b : s.branches) {
      const auto cap = s.max_depth_of_branch.find(b);
      for (std::int64_t d : s.depths) {
        // A skip and not a break, since nothing here requires the depths to be sorted. With
        // branches 2 and 3, depths 1, 2, 3 and a cap of 2 on branch 3, the points are 2/1, 2/2,
        // 2/3, 3/1 and 3/2.
        if (cap != s.max_depth_of_branch.end() && d > cap->second) continue;
        grid_point p;
        p.branch = b;
        p.depth = d;
        p.hold_s = s.hold_s;
        points.push_back(p);
      }
    }
    return points;
  }

  void grid_identity(nlohmann::json& j, const grid_axes& s) const override {
    j["program"] = "treefan";
    j["branches"] = s.branches;
    j["depths"] = s.depths;
    // The key is written only when there are caps, so a grid without them records none. JSON
    // object keys are strings, hence the branch as text.
    if (!s.max_depth_of_branch.empty()) {
      nlohmann::json caps = nlohmann::json::object();
      for (const auto& [b, d] : s.max_depth_of_branch) caps[std::to_string(b)] = d;
      j["max_depth_of_branch"] = caps;
    }
    j["hold_s"] = s.hold_s;
  }

  void grid_detail(nlohmann::json& j, const grid_axes& s) const override {
    j["to_limit"] = s.to_limit;
    j["depths_bound"] = s.depths_bound;
  }

  std::string grid_text(const grid_axes& s) const override {
    std::string t =
        "branches " + join_counts(s.branches, ", ") + "; depths " + join_counts(s.depths, ", ");
    if (!s.max_depth_of_branch.empty()) {
      std::vector<std::string> caps;
      for (const auto& [b, d] : s.max_depth_of_branch)
        caps.push_back("branch " + std::to_string(b) + " to depth " + std::to_string(d));
      // A cap of depth 2 on branch 3 adds " (branch 3 to depth 2)".
      t += " (" + join_texts(caps, ", ") + ")";
    }
    return t + "; leaves hold " + std::to_string(s.hold_s) + " s";
  }

  std::string point_label(const grid_point& p) const override {
    return "branch=" + std::to_string(p.branch) + " depth=" + std::to_string(p.depth);
  }

  // Branch 2, depth 3, repeat 1 gives "treefan-b2-d3-r1". The hold is left out because all points
  // of one grid share it.
  std::string run_name(const grid_point& p, int repeat) const override {
    return "treefan-b" + std::to_string(p.branch) + "-d" + std::to_string(p.depth) + "-r" +
           std::to_string(repeat);
  }

  void point_json(nlohmann::json& j, const grid_point& p) const override {
    j["branch"] = p.branch;
    j["depth"] = p.depth;
  }

  std::vector<point_key_cell> point_keys(const grid_point& p) const override {
    return {{"branch", std::to_string(p.branch), static_cast<double>(p.branch)},
            {"depth", std::to_string(p.depth), static_cast<double>(p.depth)}};
  }

  std::int64_t point_workers(const grid_point& p) const override {
    return tree_estimate(p.branch, p.depth);
  }
  std::int64_t point_tasks(const grid_point& p) const override {
    // One more task for the program itself. The estimate is lowered to INT64_MAX - 1 first, so
    // that adding 1 cannot overflow: an estimate of INT64_MAX stays INT64_MAX.
    return std::min(tree_estimate(p.branch, p.depth), INT64_MAX - 1) + 1;
  }

  run_record run(run_context& ctx, const grid_point& p, int repeat, std::size_t seq,
                 const fs::path& run_dir, bool warmup) const override {
    return run_treefan(ctx, p, repeat, seq, run_dir, warmup);
  }

  // A tree of branch 2 of calibration_depth, or the deepest within the
  // limits when that is less; its leaves do not hold.
  void calibration_request(const std::string& program_path, const machine_record& m,
                           const fs::path&, spawn_request& req,
                           calibration_outcome& out) const override {
    // The user's tasks already running matter only under a soft nproc limit, and root is not held
    // to it; otherwise the count is 0.
    const std::int64_t users = m.nproc.soft && m.uid != 0 ? count_user_tasks("", m.uid) : 0;
    const auto deepest = deepest_tree_within(m, 2, users, calibration_depth);
    // Without an answer from deepest_tree_within the full calibration_depth is used. The clamp
    // keeps the depth from going below 0.
    const std::int64_t tree_depth = std::clamp<std::int64_t>(deepest.value_or(calibration_depth), 0,
                                          calibration_depth);
    req.argv = {program_path, "-b", "2", "-d", std::to_string(tree_depth), "-s", "0"};
    req.env = environment_with({}, {});
    out.what = "a tree of " + std::to_string(tree_estimate(2, tree_depth)) + " threads";
  }

  // The creation rate of the report: threads over wall_time.
  void calibration_rates(const fs::path& dir, const spawn_outcome& o,
                         calibration_outcome& out) const override {
    const std::string why = spawn_reason(o);
    const run_file report = read_run_file(dir, "stdout.txt");
    const treefan_report r = read_treefan_report(report.text.value_or(""));
    // The order decides which reason is shown: a failure of the run itself comes before an
    // unreadable file, and that before a report lacking its figures.
    if (!why.empty()) {
      out.problem = why;
    } else if (report.problem != read_problem::none) {
      // Any calibration set here would rest on text that could not be read, so only the reason is
      // passed on.
      out.problem = report.reason;
    } else if (!r.created || !r.wall_s || *r.created <= 0 || !(*r.wall_s > 0)) {
      // The negated comparison also turns away a wall time that is not a number, and a zero one
      // that the rate would divide by.
      out.problem = "report unreadable";
    } else {
      // 127 threads in a reported 0.05 s make 2540 threads/s. If the whole run took 0.06 s, the
      // remaining 0.01 s is overhead; it is held at 0 when the report's time is the longer one.
      out.calibration = run_calibration{0, static_cast<double>(*r.created) / *r.wall_s,
                                        std::max(0.0, o.wall_s - *r.wall_s)};
    }
  }

  std::string calibration_rate_text(const run_calibration& c) const override {
    return format_general(c.thread_rate, 4) + " threads created/s";
  }

  // The hold, and the tree's threads at the calibrated rate.
  std::optional<double> expected_run_s(const grid_point& p,
                                       const std::optional<run_calibration>& c,
                                       double) const override {
    const auto hold = static_cast<double>(p.hold_s);
    // Without a usable rate the hold alone is the answer, which leaves out the time to create the
    // threads.
    if (!c || !(c->thread_rate > 0)) return hold;
    const auto threads = static_cast<double>(tree_estimate(p.branch, p.depth));
    // With 0.01 s of overhead, a hold of 1 s and 5080 threads at 2540 per second, the result is
    // 0.01 + 1 + 2 = 3.01 s.
    return c->overhead_s + hold + threads / c->thread_rate;
  }

  run_cost point_run_cost(const grid_point& p, double) const override {
    run_cost c;
    // The hold does not grow with the tree, so it is the fixed part and the thread count is the
    // work. A negative depth or a branch below 1 leaves the work at its default.
    c.fixed_s = static_cast<double>(p.hold_s);
    if (p.branch > 0 && p.depth >= 0)
      c.work = static_cast<double>(tree_estimate(p.branch, p.depth));
    return c;
  }

  std::string size_cell(const grid_point& p) const override {
    return std::to_string(tree_estimate(p.branch, p.depth));
  }
  std::string size_heading() const override { return "threads"; }
  // scaling and scaling_plans are not overridden either, so the base's empty answers apply and
  // summary.csv gets no scaling columns.
  bool has_work_model() const override { return false; }

  // Equal weights give every point one run a round, whatever its size.
  int round_weight(const grid_point&) const override { return 1; }
  bool same_round_group(const grid_point&, const grid_point&) const override { return true; }

  // Every thread of the tree and the program exist at once.
  std::string expected_limit(const machine_record& m, const grid_point& p) const override {
    const std::int64_t tree = tree_estimate(p.branch, p.depth);
    // INT64_MAX is kept as it is, because adding the program's own task to it would overflow.
    const std::int64_t tasks = tree == INT64_MAX ? tree : tree + 1;
    return limit_text(m, pids_watch{}, tasks, tasks);
  }
  std::string shorter_runs_hint() const override {
    return "fewer --depths, a shorter --hold or a longer --timeout";
  }

  const csv_record& run_columns() const override { return treefan_run_columns(); }
  const std::vector<csv_record>& earlier_run_columns() const override {
    return treefan_earlier_run_columns();
  }
  bool votes_on_digits() const override { return false; }

  std::vector<std::string> point_columns() const override {
    return {"branch", "depth", "hold_s", "estimated"};
  }
  // The cells follow the order of point_columns. The first three come from the point, while the
  // estimate is taken from its first recorded row.
  std::vector<std::string> point_cells(
      const grid_point& p,
      const std::function<std::string(const char*)>& first_row) const override {
    return {std::to_string(p.branch), std::to_string(p.depth), std::to_string(p.hold_s),
            first_row("estimated")};
  }
  // The hold belongs here though point_id omits it: it is constant within a scan but may differ
  // between scans being compared. The list is static because a reference to it is returned.
  const std::vector<std::string>& identity_columns() const override {
    static const std::vector<std::string> columns = {"branch", "depth", "hold_s"};
    return columns;
  }
  std::string point_text(const std::function<std::string(const char*)>& cell) const override {
    return "branch " + cell("branch") + ", depth " + cell("depth") + ", hold " + cell("hold_s") +
           " s";
  }
  grid_point point_of_row(const std::function<std::string(const char*)>& cell) const override {
    // A blank or non-numeric cell becomes 0 and raises no error.
    auto count = [](const std::string& v) { return std::strtoll(v.c_str(), nullptr, 10); };
    grid_point p;
    p.branch = count(cell("branch"));
    p.depth = count(cell("depth"));
    p.hold_s = count(cell("hold_s"));
    return p;
  }
  std::string point_id(const grid_point& p) const override {
    return std::to_string(p.branch) + "/" + std::to_string(p.depth);
  }
  // Branches, then depths.
  bool point_before(const grid_point& a, const grid_point& b,
                    const std::function<std::ptrdiff_t(const std::string&)>&) const override {
    // The pair compares branches first and depths only on a tie, so 2/5 comes before 3/1.
    return std::make_pair(a.branch, a.depth) < std::make_pair(b.branch, b.depth);
  }
  std::vector<std::pair<std::string, std::string>> grid_settings(
      const std::function<std::string(std::size_t)>& values) const override {
    // The indices are positions in identity_columns; reordering that list means changing them too.
    return {{"branch", values(0)}, {"depth", values(1)}, {"hold", values(2)}};
  }
  const std::vector<std::string>& lasting_run_columns() const override {
    static const std::vector<std::string> columns = {
        "scan_id", "tag",    "host",  "program", "branch",  "depth",  "hold_s",   "repeat",
        "seq",     "status", "reason", "limit",  "estimated", "created", "wall_s", "creation_rate"};
    return columns;
  }
  const std::vector<std::string>& metrics() const override { return treefan_metrics; }
  // Per-worker figures divide by the threads really created, not by the estimate.
  const char* worker_column() const override { return "created"; }
  std::vector<std::string> peak_columns() const override { return {"created"}; }

  // The cells under these headings are made by treefan_closing_line, so a column added or moved
  // here must change there as well.
  std::vector<std::string> closing_heading(const csv_table&) const override {
    return {"branch", "depth", "good", "estimated", "created", "wall_s", "wall_s 95% CI",
            "threads/s", "note"};
  }
  std::vector<std::string> closing_line(const csv_table& summary,
                                        const csv_record& row) const override {
    return treefan_closing_line(summary, row);
  }
  // Its wall time, and its creation rate for the work rate.
  std::string metric_column(std::string_view metric, std::string_view) const override {
    if (metric == "wall_s") return "wall_s";
    if (metric == "work_rate") return "creation_rate";
    // Any other metric has no column for this program, while metric_unit still hands back the unit
    // it was given.
    return "";
  }
  std::string metric_unit(std::string_view metric, std::string_view unit) const override {
    if (metric == "work_rate") return "threads/s";
    return std::string(unit);
  }

  std::vector<chart> report_charts(const std::vector<scan_files>& scans,
                                   const std::vector<std::string>& labels,
                                   const csv_table& summary,
                                   const std::vector<scan_scaling>&) const override {
    return treefan_report_charts(scans, labels, summary);
  }
  std::string recorded_grid_text(
      const nlohmann::json& g,
      const std::function<std::string(const nlohmann::json&)>& list) const override {
    return "branch " + list(json_at(g, {"branches"})) + "; depths " + list(json_at(g, {"depths"})) +
           "; hold " + json_text(json_at(g, {"hold_s"})) + " s";
  }
  std::string repeat_command(
      const nlohmann::json& g,
      const std::function<std::string(const char*, const nlohmann::json&)>& option)
      const override {
    return "scalescan treefan" + option("branch", json_at(g, {"branches"})) +
           option("depths", json_at(g, {"depths"})) + option("hold", json_at(g, {"hold_s"}));
  }
  void page_summary_frame(html_table& t, bool several, bool) const override {
    treefan_summary_frame(t, several);
  }
  void page_summary_cells(const csv_table& summary, const csv_record& row, bool,
                          std::vector<html_cell>& cells) const override {
    treefan_summary_cells(summary, row, cells);
  }
  std::string answer_chart() const override { return "threads_created"; }
  page_section answer_section(const analysed_scan& scan,
                              const std::vector<page_chart>& charts) const override {
    return treefan_answer_section(scan, charts);
  }
};

}  // namespace

const workload& treefan_workload() {
  // Built on the first call and kept until the program ends, so references and the pointers from
  // all_workloads stay valid.
  static const treefan_kind w;
  return w;
}

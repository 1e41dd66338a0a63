/*
 * Serves scans of the chunkrace program through one object without fields: it turns the axes of a
 * grid into points, runs a point, and reads points back from recorded rows for the reports. Chunk
 * plans tie these steps together, since the calibration rate, the time estimate and the size of a
 * point all come from chunk_plan over its workers, chunk size and digits. What grid_identity
 * writes as JSON is read back by recorded_grid_text and repeat_command under the same keys, and
 * the columns of a point are read back by point_of_row.
 */
#include "workload/chunkrace/chunkrace_workload.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "analyze/analysed_scan.h"
#include "analyze/scaling.h"
#include "analyze/summary.h"
#include "base/number_text.h"
#include "base/text_join.h"
#include "plan/run_cost.h"
#include "plan/time_estimate.h"
#include "plan/workmodel.h"
#include "record/run_row.h"
#include "render/answer_section.h"
#include "render/charts.h"
#include "render/closing_table.h"
#include "render/page_cells.h"
#include "render/summary_section.h"
#include "run/calibration.h"
#include "run/chunkrace_run.h"
#include "run/limits.h"
#include "run/spawn_run.h"
#include "run/watched_run.h"

namespace fs = std::filesystem;

namespace {

// Points of this kind carry a mode, workers, digits and a chunk size; the threads of a grid_point
// are not used here.
struct chunkrace_kind final : workload {
  std::string_view name() const override { return "chunkrace"; }

  // Modes, then worker counts; weak scaling with a chunk size, else strong.
  std::vector<grid_point> grid_points(const grid_axes& s) const override {
    std::vector<grid_point> points;
    for (const auto& mode : s.modes) {
      for (std::int64_t w : s.workers) {
        grid_point p;
        p.mode = mode;
        p.workers = w;
        if (s.chunk_size) {
          // Weak scaling: the chunk size stays and the total grows with the workers, so a chunk
          // size of 1000 gives 4000 digits at 4 workers.
          p.chunk_size = *s.chunk_size;
          p.digits = w * *s.chunk_size;
        } else {
          // Strong scaling: the total stays the same at each worker count, and the chunk size is
          // derived from it.
          p.digits = s.digits;
          p.chunk_size = strong_chunk(s.digits, w);
        }
        points.push_back(p);
      }
    }
    return points;
  }

  // Of digits and chunk_size, the one that does not set the size is written as null rather than
  // left out, and workload tells which of them counts. A key renamed here must be renamed in
  // recorded_grid_text and repeat_command too.
  void grid_identity(nlohmann::json& j, const grid_axes& s) const override {
    j["program"] = "chunkrace";
    j["modes"] = s.modes;
    j["workers"] = s.workers;
    j["workload"] = s.chunk_size ? "weak" : "strong";
    j["digits"] = s.chunk_size ? nlohmann::json(nullptr) : nlohmann::json(s.digits);
    j["chunk_size"] = s.chunk_size ? nlohmann::json(*s.chunk_size) : nlohmann::json(nullptr);
  }

  // Adds nothing, as grid_identity already writes each axis that grid_points uses.
  void grid_detail(nlohmann::json&, const grid_axes&) const override {}

  std::string grid_text(const grid_axes& s) const override {
    std::string t =
        "modes " + join_texts(s.modes, ", ") + "; workers " + join_counts(s.workers, ", ");
    return t + (s.chunk_size ? "; " + std::to_string(*s.chunk_size) +
                                   " digits per worker (weak scaling)"
                             : "; " + std::to_string(s.digits) +
                                   " digits per run (strong scaling)");
  }

  std::string point_label(const grid_point& p) const override {
    return p.mode + " workers=" + std::to_string(p.workers);
  }

  // Mode thread with 4 workers, repeat 2, gives "chunkrace-thread-w4-r2". Digits and chunk size
  // are left out: within one grid they follow from the worker count.
  std::string run_name(const grid_point& p, int repeat) const override {
    return "chunkrace-" + p.mode + "-w" + std::to_string(p.workers) + "-r" + std::to_string(repeat);
  }

  void point_json(nlohmann::json& j, const grid_point& p) const override {
    j["mode"] = p.mode;
    j["workers"] = p.workers;
  }

  // Each key has its name and its text, and a number as well where it has one; a mode has none.
  std::vector<point_key_cell> point_keys(const grid_point& p) const override {
    return {{"mode", p.mode, std::nullopt},
            {"workers", std::to_string(p.workers), static_cast<double>(p.workers)}};
  }

  std::int64_t point_workers(const grid_point& p) const override { return p.workers; }
  // The workers and one task beside them, so 4 workers count as 5; expected_limit uses the same
  // sum.
  std::int64_t point_tasks(const grid_point& p) const override { return p.workers + 1; }

  run_record run(run_context& ctx, const grid_point& p, int repeat, std::size_t seq,
                 const fs::path& run_dir, bool warmup) const override {
    return run_chunkrace(ctx, p, repeat, seq, run_dir, warmup);
  }

  // One thread of calibration_digits digits in one chunk.
  void calibration_request(const std::string& program_path, const machine_record&,
                           const fs::path& dir, spawn_request& req,
                           calibration_outcome& out) const override {
    // The same figure goes into PI_DIGITS and CHUNK_SIZE, which is what makes a single chunk.
    // calibration_rates assumes that size, so a change here without one there would divide the
    // wrong work by the time measured.
    const std::string d = std::to_string(calibration_digits);
    // calibration_rates looks for results.csv in this same "run" directory.
    req.argv = {program_path, "--mode", "thread", "--out-dir", (dir / "run").string()};
    req.env = environment_with(
        {}, {{"THREAD_COUNT", "1"}, {"PROCESS_COUNT", "1"}, {"PI_DIGITS", d}, {"CHUNK_SIZE", d}});
    out.what = "one thread, " + d + " digits";
  }

  // The cell rate of the chunk's work over its wall_s in results.csv.
  void calibration_rates(const fs::path& dir, const spawn_outcome& o,
                         calibration_outcome& out) const override {
    // The point that calibration_request asked for, built again so that the results are read as
    // those of that run.
    grid_point p;
    p.mode = "thread";
    p.workers = 1;
    p.digits = calibration_digits;
    p.chunk_size = calibration_digits;
    run_fields f;
    // The verdict starts from how the process ended, so a run that failed to finish well is
    // refused whatever its results hold.
    run_verdict v{spawn_reason(o)};
    const results_figures r = read_results_csv(dir / "run", p, f, v);
    // A wall_s of 0 is refused as a missing one is, since the rate below divides by it. The check
    // is made only while the verdict is good, so that an earlier reason is not followed by this
    // one.
    if (v.good() && !(r.wall_s && *r.wall_s > 0)) v.fault("no wall_s in results.csv");
    if (!v.good()) {
      // On a fault only the problem is set, and calibration stays as it came in.
      out.problem = v.reason;
      return;
    }
    const double work = plan_work(chunk_plan(1, calibration_digits, calibration_digits));
    // The last figure is what the process took beyond the program's own wall_s, held at 0 or more
    // because the two times are measured separately. Work of 2e9 cells with a wall_s of 4 and a
    // process time of 4.3 s gives a rate of 5e8 and 0.3 s beyond it.
    out.calibration = run_calibration{work / *r.wall_s, 0, std::max(0.0, o.wall_s - *r.wall_s)};
  }

  std::string calibration_rate_text(const run_calibration& c) const override {
    // The rate is kept in cells per second: 5e8 is shown as 500 million.
    return format_general(c.cell_rate / 1e6, 4) + " million cell updates/s";
  }

  // The longest of the chunk's share of the lanes, or its largest chunk.
  std::optional<double> expected_run_s(const grid_point& p,
                                       const std::optional<run_calibration>& c,
                                       double usable_cpus) const override {
    // The estimate divides by the rate, so there is none without a positive one; written as a
    // negated comparison, the test turns away a NaN too.
    if (!c || !(c->cell_rate > 0)) return std::nullopt;
    const std::vector<chunk> plan = chunk_plan(p.workers, p.chunk_size, p.digits);
    double total = 0, largest = 0;
    for (const chunk& ch : plan) {
      const double w = chunk_work(ch);
      total += w;
      largest = std::max(largest, w);
    }
    // No more lanes than chunks, as a CPU without a chunk does not shorten the run; usable_cpus
    // counts as at least 1.
    const double lanes =
        std::min(static_cast<double>(plan.size()), std::max(usable_cpus, 1.0));
    // A chunk is not split between lanes, so the largest one is a floor. Chunks of 60, 30 and 10
    // on 2 CPUs share out to 100 / 2 = 50, but the chunk of 60 decides: at a rate of 10 that is 6
    // s plus the overhead.
    return c->overhead_s + std::max(largest, total / lanes) / c->cell_rate;
  }

  // A point whose workers, chunk size or digits are not positive, as point_of_row can give for a
  // blank cell, keeps the default cost and has no plan made for it.
  run_cost point_run_cost(const grid_point& p, double usable_cpus) const override {
    run_cost c;
    if (p.workers > 0 && p.chunk_size > 0 && p.digits > 0)
      c.work = plan_shortest_work(chunk_plan(p.workers, p.chunk_size, p.digits), usable_cpus);
    return c;
  }

  // The work of the whole plan, which unlike the run cost does not depend on the usable CPUs.
  std::string size_cell(const grid_point& p) const override {
    return finite_fixed(plan_work(chunk_plan(p.workers, p.chunk_size, p.digits)), 0);
  }
  std::string size_heading() const override { return "work (cells)"; }
  bool has_work_model() const override { return true; }

  // Its chunk plans, from summary.csv's rows.
  scan_scaling scaling(const scan_files& scan) const override {
    // The CPUs, the seed and the mode threshold are the ones recorded with the scan, not those of
    // the machine that makes the report. The number of resamples is the default and is not read
    // from the scan.
    const recorded_scaling r = recorded_scaling_of(scan);
    return analyse_scaling(scan.runs, plans_of_summary(scan.summary), r.usable_cpus, r.seed,
                           default_law_resamples, r.mode_threshold);
  }
  std::optional<scaling_reading> scaling_plans(
      const std::vector<grid_point>& points,
      const std::function<std::string(std::size_t, const char*)>&) const override {
    // One plan for each point, in the order of the points, so that an index means the same point
    // in both lists. The points alone are enough, so the reader of recorded rows is not used.
    scaling_reading r;
    for (const grid_point& p : points)
      r.plans.push_back({p.mode, p.workers, p.digits, p.chunk_size, {}, 0, 0});
    return r;
  }

  // The one-worker points twice: the base of every speedup.
  int round_weight(const grid_point& p) const override { return p.workers == 1 ? 2 : 1; }
  // Grouping by mode puts the one-worker base of a mode in the same group as the points whose
  // speedup is taken from it.
  bool same_round_group(const grid_point& a, const grid_point& b) const override {
    return a.mode == b.mode;
  }

  std::string expected_limit(const machine_record& m, const grid_point& p) const override {
    // The last argument counts only in mode thread: 8 workers give 9 tasks there and 9 again as
    // the last argument, which is 0 in the other modes.
    const std::int64_t tasks = p.workers + 1;
    return limit_text(m, pids_watch{}, tasks, p.mode == "thread" ? tasks : 0);
  }
  std::string shorter_runs_hint() const override {
    return "fewer --digits (or --chunk-size) or a longer --timeout";
  }

  const csv_record& run_columns() const override { return chunkrace_run_columns(); }
  const std::vector<csv_record>& earlier_run_columns() const override {
    return chunkrace_earlier_run_columns();
  }
  bool votes_on_digits() const override { return true; }

  // point_cells gives its cells in this order and point_of_row reads them by these names, so the
  // three have to change together.
  std::vector<std::string> point_columns() const override {
    return {"mode", "workers", "plan_digits", "plan_chunk_size"};
  }
  std::vector<std::string> point_cells(
      const grid_point& p, const std::function<std::string(const char*)>&) const override {
    return {p.mode, std::to_string(p.workers), std::to_string(p.digits),
            std::to_string(p.chunk_size)};
  }
  // The positions are those grid_settings asks for: 0 mode, 1 workers, 2 digits, 3 chunk size. A
  // new order here needs the same change there. The list is static because a reference to it is
  // returned.
  const std::vector<std::string>& identity_columns() const override {
    static const std::vector<std::string> columns = {"mode", "workers", "plan_digits",
                                                     "plan_chunk_size"};
    return columns;
  }
  std::string point_text(const std::function<std::string(const char*)>& cell) const override {
    // Kept as text and compared as text, which gives "thread, 1 worker, 1000 digits, chunk 1000"
    // and "thread, 4 workers, 1000 digits, chunk 250".
    const std::string w = cell("workers");
    return cell("mode") + ", " + w + (w == "1" ? " worker, " : " workers, ") +
           cell("plan_digits") + " digits, chunk " + cell("plan_chunk_size");
  }
  grid_point point_of_row(const std::function<std::string(const char*)>& cell) const override {
    // strtoll gives 0 for a blank cell or one that does not start with a number, so such a row
    // yields a zero count and not an error.
    auto count = [](const std::string& v) { return std::strtoll(v.c_str(), nullptr, 10); };
    grid_point p;
    p.mode = cell("mode");
    p.workers = count(cell("workers"));
    p.digits = count(cell("plan_digits"));
    p.chunk_size = count(cell("plan_chunk_size"));
    return p;
  }
  // "thread/4" is unique within a grid only: points of two grids with the same mode and workers
  // share it even when their digits differ.
  std::string point_id(const grid_point& p) const override {
    return p.mode + "/" + std::to_string(p.workers);
  }
  // Modes in their rank, then worker counts.
  bool point_before(const grid_point& a, const grid_point& b,
                    const std::function<std::ptrdiff_t(const std::string&)>& mode_rank)
      const override {
    // Pairs compare by their first part and look at the second only on a tie, so a mode of rank 0
    // with 8 workers comes before one of rank 1 with 2.
    return std::make_pair(mode_rank(a.mode), a.workers) <
           std::make_pair(mode_rank(b.mode), b.workers);
  }
  // Modes, workers, and the workload: digits when the points share one, else
  // chunk size when they share one, else both.
  std::vector<std::pair<std::string, std::string>> grid_settings(
      const std::function<std::string(std::size_t)>& values) const override {
    // A comma in the text is what tells several values from one. A weak grid with chunk size 500
    // at 2 and 4 workers has digits 1000 and 2000, so it is described by its chunk size; a strong
    // grid has one digits value and is described by that.
    const std::string digits = values(2);
    const std::string chunks = values(3);
    std::pair<std::string, std::string> work;
    if (digits.find(',') == std::string::npos)
      work = {"digits", digits};
    else if (chunks.find(',') == std::string::npos)
      work = {"chunk size", chunks};
    else
      work = {"digits", digits + " with chunk size " + chunks};
    return {{"mode", values(0)}, {"workers", values(1)}, work};
  }
  const std::vector<std::string>& lasting_run_columns() const override {
    static const std::vector<std::string> columns = {
        "scan_id", "tag", "host", "program", "mode", "workers", "repeat", "seq", "plan_digits",
        "plan_chunk_size", "status", "reason", "limit", "wall_s", "cpu_pct", "work_rate",
        "pss_per_worker_kb"};
    return columns;
  }
  const std::vector<std::string>& metrics() const override { return chunkrace_metrics; }
  const char* worker_column() const override { return "workers"; }
  std::vector<std::string> peak_columns() const override { return {}; }

  // The headings do not depend on the summary; the cells of chunkrace_closing_line have to come in
  // this same order.
  std::vector<std::string> closing_heading(const csv_table&) const override {
    return {"mode", "workers", "good", "wall_s", "wall_s 95% CI", "speedup", "eff CPUs",
            "Mcells/s", "efficiency", "bound", "cpu_pct", "PSS/worker kB", "note"};
  }
  std::vector<std::string> closing_line(const csv_table& summary,
                                        const csv_record& row) const override {
    return chunkrace_closing_line(summary, row);
  }
  // The column asked for is already this program's own, so it comes back unchanged whatever the
  // metric, and so does the unit below.
  std::string metric_column(std::string_view, std::string_view column) const override {
    return std::string(column);
  }
  std::string metric_unit(std::string_view, std::string_view unit) const override {
    return std::string(unit);
  }

  std::vector<chart> report_charts(const std::vector<scan_files>& scans,
                                   const std::vector<std::string>& labels,
                                   const csv_table& summary,
                                   const std::vector<scan_scaling>& scaling) const override {
    return chunkrace_report_charts(scans, labels, summary, scaling);
  }
  std::string recorded_grid_text(
      const nlohmann::json& g,
      const std::function<std::string(const nlohmann::json&)>& list) const override {
    // The workload word decides which size is read, because grid_identity wrote the other one as
    // null. Any word but "weak" is taken as strong.
    const std::string work =
        json_text(json_at(g, {"workload"})) == "weak"
            ? " weak scaling, " + json_text(json_at(g, {"chunk_size"})) + " digits per worker"
            : " strong scaling, " + json_text(json_at(g, {"digits"})) + " digits";
    return "modes " + list(json_at(g, {"modes"})) + "; workers " + list(json_at(g, {"workers"})) +
           ";" + work;
  }
  std::string repeat_command(
      const nlohmann::json& g,
      const std::function<std::string(const char*, const nlohmann::json&)>& option)
      const override {
    // Only the option that set the size is written, --chunk-size or --digits: a chunk size is what
    // makes a grid weak, so giving one for a strong grid would repeat a different scan.
    std::string cmd = "scalescan chunkrace" + option("modes", json_at(g, {"modes"})) +
                      option("workers", json_at(g, {"workers"}));
    cmd += json_text(json_at(g, {"workload"})) == "weak"
               ? option("chunk-size", json_at(g, {"chunk_size"}))
               : option("digits", json_at(g, {"digits"}));
    return cmd;
  }
  void page_summary_frame(html_table& t, bool several, bool show_digits) const override {
    chunkrace_summary_frame(t, several, show_digits);
  }
  void page_summary_cells(const csv_table& summary, const csv_record& row, bool show_digits,
                          std::vector<html_cell>& cells) const override {
    chunkrace_summary_cells(summary, row, show_digits, cells);
  }
  std::string answer_chart() const override { return "effective_cpus"; }
  page_section answer_section(const analysed_scan& scan,
                              const std::vector<page_chart>& charts) const override {
    // The leading :: is needed: inside the class the bare name finds this method, which hides the
    // free function of the same name.
    return ::answer_section(scan, charts,
                            "The chart of effective CPUs is not shown: see Charts below.");
  }
};

}  // namespace

// The object is made at the first call, once even if threads call together, and the same one is
// returned from then on, so the reference stays valid while the program runs.
const workload& chunkrace_workload() {
  static const chunkrace_kind w;
  return w;
}

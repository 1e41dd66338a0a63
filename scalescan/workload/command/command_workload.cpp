/*
 * Serves scans of a program given by the user as a list of words, run over thread counts and
 * worker counts, through one object without fields. Each thread count makes a series, which is the
 * mode of its points: command_series builds the name and label_of_series takes it apart. No time
 * is known before the runs, so calibration, estimates and run costs are left empty. The JSON of
 * grid_identity is read back by recorded_grid_text and repeat_command, while the reports work from
 * the recorded rows.
 */
#include "workload/command/command_workload.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "analyze/command_scaling.h"
#include "base/number_text.h"
#include "base/shell_quote.h"
#include "base/text_join.h"
#include "plan/run_cost.h"
#include "record/run_row.h"
#include "render/command_answer.h"
#include "render/command_charts.h"
#include "render/page_cells.h"
#include "render/summary_section.h"
#include "render/text_table.h"
#include "run/calibration.h"
#include "run/command_run.h"
#include "run/spawn_run.h"

namespace fs = std::filesystem;

namespace {

// The figures summarised for every point, as runs.csv names them.
const std::vector<std::string> command_metrics = {
    "wall_s", "rate", "busy_cpus", "cpu_user_s", "cpu_sys_s", "max_rss_kb", "task_clock_s"};

// Whether the rows of a summary are those of a scan of the program's own
// rate (--metric rate): its figure is the rate, its wall time fixed.
bool rate_summary(const csv_table& summary) {
  // The first row speaks for all, as the metric is one setting of the whole scan. An empty
  // summary, a missing column or a row too short for it reads as a wall-time scan.
  const auto metric = csv_column(summary.header, "metric");
  return metric && !summary.rows.empty() && *metric < summary.rows.front().size() &&
         summary.rows.front()[*metric] == "rate";
}

// The label of a series: its name without the thread count it ends with.
std::string label_of_series(const std::string& series, std::int64_t threads) {
  if (threads <= 0) return series;
  // Asking for the name of an empty label gives exactly the ending that command_series adds, so
  // its wording is written in one place. For 4 threads it is ", 4 threads each", and "sort, 4
  // threads each" comes back as "sort".
  const std::string tail = command_series("", threads);
  // The sizes are compared first because the subtraction is unsigned and would wrap for a name
  // shorter than the ending. A name with another ending is returned whole.
  if (series.size() >= tail.size() &&
      series.compare(series.size() - tail.size(), tail.size(), tail) == 0)
    return series.substr(0, series.size() - tail.size());
  return series;
}

// The words of a command as a shell would read them back.
std::string quoted_words(const std::vector<std::string>& words) {
  std::vector<std::string> q;
  // Each word is quoted before the joining, so that "sort" and "my file" are read back as two
  // words and not three.
  for (const std::string& w : words) q.push_back(shell_quote(w));
  return join_texts(q, " ");
}

// The strings of a JSON list, skipping what is not one.
std::vector<std::string> json_strings(const nlohmann::json& j) {
  // Anything but a list, null included, gives no strings, so that callers can treat such an entry
  // as an empty one.
  std::vector<std::string> out;
  if (j.is_array())
    for (const auto& v : j)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// A cell of a summary row by column name, "" when the column is missing.
std::string cell(const csv_table& t, const csv_record& row, const std::string& column) {
  // A row shorter than the header gives "" as well, instead of a read past its end.
  const auto c = csv_column(t.header, column);
  return c && *c < row.size() ? row[*c] : std::string();
}

// A figure of a summary row to `digits` significant digits, "-" when blank.
std::string figure(const csv_table& t, const csv_record& row, const std::string& column,
                   int digits) {
  // Text that does not parse as a number is shown as "-" too, just as a blank cell is.
  const auto v = parse_number(cell(t, row, column));
  return v ? or_dash(finite_significant(*v, digits)) : std::string("-");
}

// Two counts are kept apart throughout: p.workers is the worker argument of the grid, recorded as
// worker_arg, and command_point_workers gives the workers of a run in all, recorded as workers.
// Using one for the other would mislabel the points of a grid with threads.
struct command_kind final : workload {
  std::string_view name() const override { return "command"; }

  // Thread counts (one series each), then worker counts.
  std::vector<grid_point> grid_points(const grid_axes& s) const override {
    std::vector<grid_point> points;
    // Without thread counts a single 0 keeps the outer loop going round once; 0 marks "no thread
    // count" in the methods below, and the series is then the bare label. Threads 1 and 2 with
    // workers 1 and 4 give four points in two series.
    const std::vector<std::int64_t> threads =
        s.threads.empty() ? std::vector<std::int64_t>{0} : s.threads;
    for (std::int64_t t : threads) {
      for (std::int64_t w : s.workers) {
        grid_point p;
        p.mode = command_series(s.label, t);
        p.workers = w;
        p.threads = t;
        points.push_back(p);
      }
    }
    return points;
  }

  void grid_identity(nlohmann::json& j, const grid_axes& s) const override {
    j["program"] = "command";
    // front() of an empty vector is undefined, hence the test.
    j["program_path"] = s.command_argv.empty() ? "" : s.command_argv.front();
    j["program_sha256"] = s.program_sha256;
    j["argv"] = s.command_argv;
    j["env"] = s.env_names;
    j["prepare"] = s.prepare;
    j["cleanup"] = s.cleanup;
    j["scaling"] = s.scaling;
    j["metric"] = s.metric;
    j["rate_from"] = s.rate_from;
    j["label"] = s.label;
    // The series names in the order in which the points first use them, each once: a series comes
    // back at every worker count. Taking them from grid_points keeps this list equal to the modes
    // the runs will record.
    std::vector<std::string> modes;
    for (const grid_point& p : grid_points(s))
      if (std::find(modes.begin(), modes.end(), p.mode) == modes.end()) modes.push_back(p.mode);
    j["modes"] = modes;
    j["workers"] = s.workers;
    j["threads"] = s.threads;
  }

  void grid_detail(nlohmann::json& j, const grid_axes& s) const override {
    // Written here and not in grid_identity, so two grids that differ only in their output have
    // the same identity.
    j["output"] = s.output;
  }

  std::string grid_text(const grid_axes& s) const override {
    // recorded_grid_text builds much the same sentence from the JSON of a scan, so a change of
    // wording here belongs there too.
    std::string t = quoted_words(s.command_argv) + "; workers " + join_counts(s.workers, ", ");
    if (!s.threads.empty()) t += "; threads " + join_counts(s.threads, ", ");
    if (!s.env_names.empty()) t += "; the workers also in " + join_texts(s.env_names, ", ");
    t += "; " + s.scaling + " scaling";
    t += s.metric == "rate" ? "; the rate read by " + shell_quote(s.rate_from) : "; wall time";
    return t;
  }

  std::string point_label(const grid_point& p) const override {
    // The thread count is cut from the series name because it is given again at the end: "sort, 4
    // threads each" with 2 workers reads "sort workers=2 threads=4".
    return label_of_series(p.mode, p.threads) + " workers=" + std::to_string(p.workers) +
           (p.threads > 0 ? " threads=" + std::to_string(p.threads) : std::string());
  }

  std::string run_name(const grid_point& p, int repeat) const override {
    // The label is not part of the name, so the -t part alone keeps the runs of two series apart:
    // 2 workers with 4 threads, repeat 1, give "command-w2-t4-r1".
    return "command-w" + std::to_string(p.workers) +
           (p.threads > 0 ? "-t" + std::to_string(p.threads) : std::string()) + "-r" +
           std::to_string(repeat);
  }

  void point_json(nlohmann::json& j, const grid_point& p) const override {
    j["mode"] = p.mode;
    j["workers"] = p.workers;
    // Left out when there is no thread count, where point_keys gives a blank cell instead.
    if (p.threads > 0) j["threads"] = p.threads;
  }

  std::vector<point_key_cell> point_keys(const grid_point& p) const override {
    // All three keys are given for each point, so that points with and without threads have the
    // same columns; a thread cell without a count is blank and has no number.
    return {{"mode", p.mode, std::nullopt},
            {"worker_arg", std::to_string(p.workers), static_cast<double>(p.workers)},
            {"thread_arg", p.threads > 0 ? std::to_string(p.threads) : "",
             p.threads > 0 ? std::optional<double>(static_cast<double>(p.threads))
                           : std::nullopt}};
  }

  std::int64_t point_workers(const grid_point& p) const override {
    return command_point_workers(p);
  }
  // One task more than the workers in all, as for the chunkrace points.
  std::int64_t point_tasks(const grid_point& p) const override {
    return command_point_workers(p) + 1;
  }

  run_record run(run_context& ctx, const grid_point& p, int repeat, std::size_t seq,
                 const fs::path& run_dir, bool warmup) const override {
    return run_command(ctx, p, repeat, seq, run_dir, warmup);
  }

  // No calibration run: what a program of the user's takes is not known
  // before it runs (an empty argv tells calibrate so).
  void calibration_request(const std::string&, const machine_record&, const fs::path&,
                           spawn_request& req, calibration_outcome& out) const override {
    // The three go together: the empty argv keeps a run from being started, none marks that there
    // was nothing to calibrate, and problem gives the reason in words. A failed chunkrace
    // calibration sets the problem alone.
    req.argv.clear();
    out.none = true;
    out.problem = "the program's time is not known before it runs";
  }
  // Nothing to read, since calibration_request asks for no run.
  void calibration_rates(const fs::path&, const spawn_outcome&,
                         calibration_outcome&) const override {}
  std::string calibration_rate_text(const run_calibration&) const override { return ""; }

  std::optional<double> expected_run_s(const grid_point&, const std::optional<run_calibration>&,
                                       double) const override {
    return std::nullopt;
  }

  // Nothing known of a run's time before it runs: every run weighs the same.
  run_cost point_run_cost(const grid_point&, double) const override { return {}; }

  // The workers of a run in all (a dry run names each point's command
  // below its table).
  std::string size_cell(const grid_point& p) const override {
    return std::to_string(command_point_workers(p));
  }
  std::string size_heading() const override { return "workers"; }
  bool has_work_model() const override { return false; }

  // Its points as plans of W equal chunks (analyze/command_scaling).
  scan_scaling scaling(const scan_files& scan) const override {
    return command_scan_scaling(scan);
  }
  std::optional<scaling_reading> scaling_plans(
      const std::vector<grid_point>& points,
      const std::function<std::string(std::size_t, const char*)>& first_row) const override {
    // Only the number of points is taken from the list; the rest is read from the recorded rows
    // through first_row, as point_cells does for the scaling and the metric.
    return command_summary_reading(points.size(), first_row);
  }

  // The one-worker points twice: the base of every comparison.
  int round_weight(const grid_point& p) const override {
    // The test is on the workers in all, the figure recorded as workers, and not on the worker
    // argument.
    return command_point_workers(p) == 1 ? 2 : 1;
  }
  // The mode is the whole series name, thread count included, so each thread count has a group of
  // its own with its own base.
  bool same_round_group(const grid_point& a, const grid_point& b) const override {
    return a.mode == b.mode;
  }

  std::string expected_limit(const machine_record&, const grid_point&) const override {
    return "";
  }
  std::string shorter_runs_hint() const override {
    return "a smaller input for the program or a longer --timeout";
  }

  const csv_record& run_columns() const override { return command_run_columns(); }
  const std::vector<csv_record>& earlier_run_columns() const override {
    return command_earlier_run_columns();
  }
  bool votes_on_digits() const override { return false; }

  // point_cells gives its seven cells in this order. The last two, scaling and metric, belong to
  // the scan and not to a point, so they are copied from the first row of the point.
  std::vector<std::string> point_columns() const override {
    return {"label", "mode", "workers", "worker_arg", "thread_arg", "scaling", "metric"};
  }
  std::vector<std::string> point_cells(
      const grid_point& p,
      const std::function<std::string(const char*)>& first_row) const override {
    return {label_of_series(p.mode, p.threads),
            p.mode,
            std::to_string(command_point_workers(p)),
            std::to_string(p.workers),
            p.threads > 0 ? std::to_string(p.threads) : "",
            first_row("scaling"),
            first_row("metric")};
  }
  const std::vector<std::string>& identity_columns() const override {
    // grid_settings takes these by position: 0 the workers in all, 1 the worker argument, 2 the
    // thread argument. A change of order has to be made in both.
    static const std::vector<std::string> columns = {"workers", "worker_arg", "thread_arg"};
    return columns;
  }
  std::string point_text(const std::function<std::string(const char*)>& cell_of)
      const override {
    const std::string w = cell_of("workers");
    // A thread_arg that is blank or "?" drops the bracket. Otherwise 8 workers from a worker_arg
    // of 2 and a thread_arg of 4 read "8 workers (2 x 4 threads)" after the series name.
    const std::string t = cell_of("thread_arg");
    return cell_of("mode") + ", " + w + (w == "1" ? " worker" : " workers") +
           (t.empty() || t == "?"
                ? ""
                : " (" + cell_of("worker_arg") + " x " + t + (t == "1" ? " thread)" : " threads)"));
  }
  grid_point point_of_row(const std::function<std::string(const char*)>& cell_of)
      const override {
    auto count = [](const std::string& v) { return std::strtoll(v.c_str(), nullptr, 10); };
    grid_point p;
    p.mode = cell_of("mode");
    // Read from worker_arg and not from workers, because grid_points puts the argument in this
    // field; the total would give a point that was not in the grid. A blank thread_arg becomes 0,
    // which is how grid_points marks a point without threads, so the point comes back as it was
    // made.
    p.workers = count(cell_of("worker_arg"));
    p.threads = count(cell_of("thread_arg"));
    return p;
  }
  // The thread count is written even when it is 0, as in "sort/2/0", so that an id has the same
  // parts with or without threads.
  std::string point_id(const grid_point& p) const override {
    return p.mode + "/" + std::to_string(p.workers) + "/" + std::to_string(p.threads);
  }
  // Series in their rank, then worker counts.
  bool point_before(const grid_point& a, const grid_point& b,
                    const std::function<std::ptrdiff_t(const std::string&)>& mode_rank)
      const override {
    // The worker argument is compared, not the workers in all. Two points of equal rank and equal
    // argument are neither before the other, as a sort requires of its comparison.
    return std::make_pair(mode_rank(a.mode), a.workers) <
           std::make_pair(mode_rank(b.mode), b.workers);
  }
  std::vector<std::pair<std::string, std::string>> grid_settings(
      const std::function<std::string(std::size_t)>& values) const override {
    return {{"workers", values(0)}, {"{workers}", values(1)}, {"{threads}", values(2)}};
  }
  const std::vector<std::string>& lasting_run_columns() const override {
    static const std::vector<std::string> columns = {
        "scan_id", "tag",    "host",   "program", "label", "mode",   "workers", "worker_arg",
        "thread_arg", "scaling", "metric", "repeat", "seq", "status", "reason", "wall_s", "rate"};
    return columns;
  }
  const std::vector<std::string>& metrics() const override { return command_metrics; }
  const char* worker_column() const override { return "workers"; }
  std::vector<std::string> peak_columns() const override { return {}; }

  // The program's figure, wall time or (--metric rate) its own rate, with
  // its interval; the CPUs it kept busy; its memory.
  std::vector<std::string> closing_heading(const csv_table& summary) const override {
    // Within this method the local name hides the figure function above.
    const std::string figure = rate_summary(summary) ? "rate" : "wall_s";
    return {"series", "workers", "good", figure, figure + " 95% CI", "busy CPUs",
            "max RSS kB", "note"};
  }
  // Busy CPUs: the median over the runs of each one's CPU time over its
  // wall time, the figure the page and the verdict give.
  std::vector<std::string> closing_line(const csv_table& summary,
                                        const csv_record& row) const override {
    // Chosen by the same test as in closing_heading, so that the heading and the numbers below it
    // speak of the same metric; the eight cells follow its order.
    const std::string stem = rate_summary(summary) ? "rate" : "wall_s";
    // Without a low end the cell is a single "-" and not "-..-"; with both ends it reads like
    // "1.234..1.301".
    const std::string ci = cell(summary, row, stem + "_ci_low").empty()
                               ? "-"
                               : figure(summary, row, stem + "_ci_low", 4) + ".." +
                                     figure(summary, row, stem + "_ci_high", 4);
    // The note has room for one text: a recorded limit takes the place of the failure reasons,
    // which are shown only when the limit is blank.
    const std::string limit = cell(summary, row, "limit");
    return {cell(summary, row, "mode"),
            cell(summary, row, "workers"),
            cell(summary, row, "good_runs") + "/" + cell(summary, row, "runs"),
            figure(summary, row, stem + "_median", 4),
            ci,
            figure(summary, row, "busy_cpus_median", 3),
            figure(summary, row, "max_rss_kb_median", 4),
            limit.empty() ? cell(summary, row, "failure_reasons") : limit};
  }
  // Its wall time, and its own rate for the work rate.
  std::string metric_column(std::string_view metric, std::string_view) const override {
    // The two metrics with a column here are named one by one, and any other gets an empty name.
    if (metric == "wall_s") return "wall_s";
    if (metric == "work_rate") return "rate";
    return "";
  }
  std::string metric_unit(std::string_view metric, std::string_view unit) const override {
    if (metric == "work_rate") return "per s";
    return std::string(unit);
  }

  std::vector<chart> report_charts(const std::vector<scan_files>& scans,
                                   const std::vector<std::string>& labels,
                                   const csv_table& summary,
                                   const std::vector<scan_scaling>& scaling) const override {
    return command_report_charts(scans, labels, summary, scaling);
  }
  std::string recorded_grid_text(
      const nlohmann::json& g,
      const std::function<std::string(const nlohmann::json&)>& list) const override {
    std::string t = quoted_words(json_strings(json_at(g, {"argv"}))) + "; workers " +
                    list(json_at(g, {"workers"}));
    // grid_identity writes an empty list when no thread counts were given, so an empty one is
    // passed over as well as an entry that is no list.
    const nlohmann::json& threads = json_at(g, {"threads"});
    if (threads.is_array() && !threads.empty()) t += "; threads " + list(threads);
    const std::vector<std::string> env = json_strings(json_at(g, {"env"}));
    if (!env.empty()) t += "; the workers also in " + join_texts(env, ", ");
    t += "; " + json_text(json_at(g, {"scaling"})) + " scaling";
    // Says only that the rate is the program's; the text that reads it, which grid_text shows, is
    // not repeated here.
    t += json_text(json_at(g, {"metric"})) == "rate" ? "; the program's rate" : "; wall time";
    return t;
  }
  // The options, then " -- " and the program's words, which end the command.
  std::string repeat_command(
      const nlohmann::json& g,
      const std::function<std::string(const char*, const nlohmann::json&)>& option)
      const override {
    std::string cmd = "scalescan command" + option("workers", json_at(g, {"workers"}));
    const nlohmann::json& threads = json_at(g, {"threads"});
    if (threads.is_array() && !threads.empty()) cmd += option("threads", threads);
    // One --env for each name, not one option with a list.
    for (const std::string& e : json_strings(json_at(g, {"env"})))
      cmd += option("env", nlohmann::json(e));
    // Each key is also the name of its option. The entry is a list of commands, each a list of
    // words, and each command becomes one quoted text: [["make", "clean"], ["rm", "out"]] gives
    // two --prepare options, in the order they were recorded.
    for (const char* side : {"prepare", "cleanup"}) {
      const nlohmann::json& list = json_at(g, {side});
      if (list.is_array())
        for (const auto& words : list)
          cmd += option(side, nlohmann::json(quoted_words(json_strings(words))));
    }
    // Only weak scaling and the rate metric are written out; strong scaling and wall time go
    // unsaid.
    if (json_text(json_at(g, {"scaling"})) == "weak") cmd += " --scaling weak";
    if (json_text(json_at(g, {"metric"})) == "rate")
      cmd += " --metric rate" + option("rate-from", json_at(g, {"rate_from"}));
    cmd += option("label", json_at(g, {"label"}));
    // Whatever follows the "--" is the program's, so a new option has to be added to cmd before
    // this line.
    return cmd + " -- " + quoted_words(json_strings(json_at(g, {"argv"})));
  }
  // A command has no digits to show, so the flag is not used here or for the cells.
  void page_summary_frame(html_table& t, bool several, bool /*show_digits*/) const override {
    command_summary_frame(t, several);
  }
  void page_summary_cells(const csv_table& summary, const csv_record& row, bool /*show_digits*/,
                          std::vector<html_cell>& cells) const override {
    command_summary_cells(summary, row, cells);
  }
  std::string answer_chart() const override { return "effective_cpus"; }
  page_section answer_section(const analysed_scan& scan,
                              const std::vector<page_chart>& charts) const override {
    return command_answer_section(scan, charts);
  }

};

}  // namespace

// No thread count, or one below 1, gives the label alone; otherwise the ending agrees with the
// number, as in "sort, 1 thread each" and "sort, 2 threads each". Scans record this name as their
// mode, so after a change of wording label_of_series would no longer find the ending in the rows
// of earlier scans.
std::string command_series(const std::string& label, std::int64_t threads) {
  if (threads <= 0) return label;
  return label + ", " + std::to_string(threads) + (threads == 1 ? " thread each" : " threads each");
}

// Each call returns the same object, made at the first one, so callers may keep the reference.
const workload& command_workload() {
  static const command_kind w;
  return w;
}

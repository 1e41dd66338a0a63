#pragma once

// A kind of measured program as every stage of a scan sees it: its grid and
// the labels of its points, how a run of a point is started and judged, its
// work model, the limits its points may meet and its columns. The stages ask
// the workload of their scan (workload_of) and never test the kind of
// program; a new kind is one folder under workload/ and one line in
// workload/factory.cpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/csv.h"
#include "plan/grid.h"
#include "plan/scan_setup.h"
#include "settings/cli.h"

struct analysed_scan;
struct calibration_outcome;
struct chart;
struct html_cell;
struct html_table;
struct page_chart;
struct page_section;
struct scan_files;
struct scan_scaling;
struct scaling_reading;
struct machine_record;
struct run_calibration;
struct run_context;
struct run_cost;
struct run_record;
struct spawn_outcome;
struct spawn_request;

// A cell of runs.csv that tells the rows of a point: its column, its text,
// and its value when it is a number (compared as numbers where a reader does).
struct point_key_cell {
  std::string column;
  std::string text;
  std::optional<double> number;
};

struct workload {
  virtual ~workload() = default;

  // --- what it is
  // The program's name as files and messages give it: "chunkrace".
  [[nodiscard]] virtual std::string_view name() const = 0;

  // --- the grid
  // The grid points of the grid, in the order summary.csv lists them.
  [[nodiscard]] virtual std::vector<grid_point> grid_points(const grid_axes& s) const = 0;
  // The axes of the grid as machine.json's grid records them, into j.
  virtual void grid_identity(nlohmann::json& j, const grid_axes& s) const = 0;
  // What the workload adds to machine.json's grid_detail, into j.
  virtual void grid_detail(nlohmann::json& j, const grid_axes& s) const = 0;
  // The grid in one line, as a dry run describes it.
  [[nodiscard]] virtual std::string grid_text(const grid_axes& s) const = 0;
  // The point as messages and progress name it: "thread workers=4".
  [[nodiscard]] virtual std::string point_label(const grid_point& p) const = 0;
  // The directory of one recorded run of the point under runs/.
  [[nodiscard]] virtual std::string run_name(const grid_point& p, int repeat) const = 0;
  // The point's axes as the rounds in machine.json name it, into j.
  virtual void point_json(nlohmann::json& j, const grid_point& p) const = 0;
  // The cells of runs.csv that tell the rows of the point, in order.
  [[nodiscard]] virtual std::vector<point_key_cell> point_keys(const grid_point& p) const = 0;

  // --- starting runs
  // The workers (threads or processes) a run of the point places on CPUs.
  [[nodiscard]] virtual std::int64_t point_workers(const grid_point& p) const = 0;
  // The tasks a run of the point has at once, the program's own included.
  [[nodiscard]] virtual std::int64_t point_tasks(const grid_point& p) const = 0;
  // Runs the point once in run_dir and judges it (run_chunkrace, run_treefan).
  [[nodiscard]] virtual run_record run(run_context& ctx, const grid_point& p, int repeat,
                                       std::size_t seq, const std::filesystem::path& run_dir,
                                       bool warmup) const = 0;
  // The argv and environment of the calibration run in dir, with what it runs in out.what.
  virtual void calibration_request(const std::string& program_path, const machine_record& m,
                                   const std::filesystem::path& dir, spawn_request& req,
                                   calibration_outcome& out) const = 0;
  // The rates of a finished calibration run in dir, or why there are none, into out.
  virtual void calibration_rates(const std::filesystem::path& dir, const spawn_outcome& o,
                                 calibration_outcome& out) const = 0;
  // The calibrated rate in words: "1.234 million cell updates/s".
  [[nodiscard]] virtual std::string calibration_rate_text(const run_calibration& c) const = 0;

  // --- the work model and time
  // The expected wall time of a run of p (plan/time_estimate's expected_run_s).
  [[nodiscard]] virtual std::optional<double> expected_run_s(
      const grid_point& p, const std::optional<run_calibration>& c, double usable_cpus) const = 0;
  // The cost of a run of p (plan/run_cost's point_run_cost).
  [[nodiscard]] virtual run_cost point_run_cost(const grid_point& p, double usable_cpus) const = 0;
  // The size of one run of the point as a dry run shows it, and its heading.
  [[nodiscard]] virtual std::string size_cell(const grid_point& p) const = 0;
  [[nodiscard]] virtual std::string size_heading() const = 0;
  // Whether the work of a run is a chunk plan that the scaling model reads
  // (speedup, effective CPUs, efficiency and the ideal wall time).
  [[nodiscard]] virtual bool has_work_model() const = 0;

  // --- the scaling analysis
  // How the scan scales (analyze/analysed_scan's scaling_of asks it):
  // chunkrace's analyse_scaling over its summary's chunk plans, a command's
  // over its points as plans of W equal chunks (command_scan_scaling); an
  // empty scan_scaling where the workload has no scaling analysis (the
  // default, and treefan's).
  [[nodiscard]] virtual scan_scaling scaling(const scan_files& scan) const;
  // The plans summary.csv's scaling columns read the points by, one per
  // point of `points` in their order, and the columns of their figures;
  // first_row(i, column) is the cell of the first runs.csv row of points[i]
  // ("" without one). Nothing, whatever the points, where the workload has
  // no scaling figures (the default): summary.csv then has no such columns.
  [[nodiscard]] virtual std::optional<scaling_reading> scaling_plans(
      const std::vector<grid_point>& points,
      const std::function<std::string(std::size_t, const char*)>& first_row) const;

  // --- rounds
  // The runs a point gets in a round until precise.
  [[nodiscard]] virtual int round_weight(const grid_point& p) const = 0;
  // Whether a point of weight above 1 waits for point b: they are compared together.
  [[nodiscard]] virtual bool same_round_group(const grid_point& a, const grid_point& b) const = 0;

  // --- limits
  // The limit a run of p is expected to meet on the machine, "" for none.
  [[nodiscard]] virtual std::string expected_limit(const machine_record& m,
                                                   const grid_point& p) const = 0;
  // What shortens its runs, for the refusal of a scan past its timeout.
  [[nodiscard]] virtual std::string shorter_runs_hint() const = 0;

  // --- results and figures
  // The columns of runs.csv, and the layouts earlier releases wrote.
  [[nodiscard]] virtual const csv_record& run_columns() const = 0;
  [[nodiscard]] virtual const std::vector<csv_record>& earlier_run_columns() const = 0;
  // Whether the digits of its runs are compared by vote once all are in.
  [[nodiscard]] virtual bool votes_on_digits() const = 0;
  // summary.csv: the point's columns after "program", and their cells (the
  // first row's value of a column where the cell comes from the runs).
  [[nodiscard]] virtual std::vector<std::string> point_columns() const = 0;
  [[nodiscard]] virtual std::vector<std::string> point_cells(
      const grid_point& p, const std::function<std::string(const char*)>& first_row) const = 0;
  // The columns of summary.csv and runs.csv that tell its points apart in a
  // report or comparison of several scans (analyze/point_key).
  [[nodiscard]] virtual const std::vector<std::string>& identity_columns() const = 0;
  // The point as a report's messages name it, from its row's cells ("?" for blank ones).
  [[nodiscard]] virtual std::string point_text(
      const std::function<std::string(const char*)>& cell) const = 0;
  // The point of a row of runs.csv, from its cells.
  [[nodiscard]] virtual grid_point point_of_row(
      const std::function<std::string(const char*)>& cell) const = 0;
  // The text that tells the point from the others of its scan ("thread/4").
  [[nodiscard]] virtual std::string point_id(const grid_point& p) const = 0;
  // Whether a comes before b in summary.csv, modes ranked by mode_rank.
  [[nodiscard]] virtual bool point_before(
      const grid_point& a, const grid_point& b,
      const std::function<std::ptrdiff_t(const std::string&)>& mode_rank) const = 0;
  // The settings of a grid as a difference between two grids names them,
  // each with its values, from the distinct values of each identity column.
  [[nodiscard]] virtual std::vector<std::pair<std::string, std::string>> grid_settings(
      const std::function<std::string(std::size_t column)>& values) const = 0;
  // The columns of the first runs.csv layout that its figures and judgement
  // are made of: a file read back without one of them is no runs.csv.
  [[nodiscard]] virtual const std::vector<std::string>& lasting_run_columns() const = 0;
  // The metrics summarised per point, as runs.csv names them.
  [[nodiscard]] virtual const std::vector<std::string>& metrics() const = 0;
  // The column of runs.csv the per-worker figures divide by.
  [[nodiscard]] virtual const char* worker_column() const = 0;
  // Columns of runs.csv whose peak over all runs ends a summary row (as COLUMN_peak).
  [[nodiscard]] virtual std::vector<std::string> peak_columns() const = 0;
  // The closing table: its heading for the rows of `summary`, and the line
  // of one summary row.
  [[nodiscard]] virtual std::vector<std::string> closing_heading(
      const csv_table& summary) const = 0;
  [[nodiscard]] virtual std::vector<std::string> closing_line(const csv_table& summary,
                                                              const csv_record& row) const = 0;
  // The runs.csv column and the unit that compare reads for a metric given
  // by name (--metric), with its usual column and unit; "" where it has none.
  [[nodiscard]] virtual std::string metric_column(std::string_view metric,
                                                  std::string_view column) const = 0;
  [[nodiscard]] virtual std::string metric_unit(std::string_view metric,
                                                std::string_view unit) const = 0;

  // The grid as machine.json's grid records it, in the page's heading
  // ("modes thread, process; workers 1, 2; strong scaling, 4000 digits"),
  // its lists made text by `list`; the repeats follow it.
  [[nodiscard]] virtual std::string recorded_grid_text(
      const nlohmann::json& grid,
      const std::function<std::string(const nlohmann::json&)>& list) const = 0;
  // The start of the command that repeats a recorded grid ("scalescan
  // chunkrace --modes ... --digits 4000"), each option made by `option`.
  [[nodiscard]] virtual std::string repeat_command(
      const nlohmann::json& grid,
      const std::function<std::string(const char*, const nlohmann::json&)>& option) const = 0;

  // --- charts and the page
  // The charts of a report of these scans (render/charts' report_charts).
  [[nodiscard]] virtual std::vector<chart> report_charts(
      const std::vector<scan_files>& scans, const std::vector<std::string>& labels,
      const csv_table& summary, const std::vector<scan_scaling>& scaling) const = 0;
  // The page's summary table: its caption and columns, and the cells of one
  // summary row before its note (render/summary_section).
  virtual void page_summary_frame(html_table& t, bool several, bool show_digits) const = 0;
  virtual void page_summary_cells(const csv_table& summary, const csv_record& row,
                                  bool show_digits, std::vector<html_cell>& cells) const = 0;
  // The name of the chart the page's answer shows.
  [[nodiscard]] virtual std::string answer_chart() const = 0;
  // The page's first section, the answer, with the answer's charts.
  [[nodiscard]] virtual page_section answer_section(
      const analysed_scan& scan, const std::vector<page_chart>& charts) const = 0;
};

// The factory (workload/factory.cpp), the one place that tests the kind of
// program: the workload of a kind.
[[nodiscard]] const workload& workload_of(program_kind program);
// The kind of program a file names ("treefan"), and its workload; chunkrace
// for any other name, as scans written before the program was recorded.
[[nodiscard]] program_kind program_kind_named(std::string_view name);
[[nodiscard]] const workload& workload_named(std::string_view name);
// Whether a file's program is one of the workloads.
[[nodiscard]] bool is_workload_name(std::string_view name);
// Every workload, in the factory's order.
[[nodiscard]] std::vector<const workload*> all_workloads();

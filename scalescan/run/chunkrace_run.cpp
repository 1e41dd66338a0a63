/*
 * Runs one chunkrace process for a grid point and turns what it left behind into a row of
 * runs.csv. run_chunkrace has the process started and watched, then passes one field map and one
 * verdict through the readers of results.csv, workers.csv and the digits, each adding fields and
 * faults. The figures the readers return feed the derived columns, so those come after them. The
 * verdict is read last, once every check has had its say.
 */
#include "run/chunkrace_run.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/number_text.h"
#include "plan/workmodel.h"
#include "record/file_io.h"
#include "run/digits_check.h"
#include "run/limits.h"
#include "run/watched_run.h"

namespace fs = std::filesystem;

namespace {

// Columns are looked up by name, so their order in the file is free. The order here only decides
// which missing column a fault names.
const csv_record results_columns = {
    "run_id",     "timestamp",  "host",       "kernel",         "mode",
    "worker_count", "pi_digits", "chunk_size", "exit_code",     "wall_s",
    "cpu_user_s", "cpu_sys_s",  "cpu_pct",    "max_rss_kb",     "max_vsz_kb",
    "agg_rss_kb", "agg_vsz_kb", "agg_pss_kb", "mem_snapshot_s", "final_output_bytes"};

// The chunkrace command of point p writing into run_dir, its environment
// set; its command line is written to run_dir/command.txt.
spawn_request chunkrace_request(const scan_setup& s, const grid_point& p,
                                const fs::path& run_dir) {
  const std::string W = std::to_string(p.workers), D = std::to_string(p.digits),
                    C = std::to_string(p.chunk_size);
  spawn_request req;
  req.argv = {s.program_path, "--mode", p.mode, "--out-dir", run_dir.string()};
  // The worker count goes into both THREAD_COUNT and PROCESS_COUNT whatever the mode is, so the
  // request needs no case for it.
  req.env = environment_with({}, {{"THREAD_COUNT", W}, {"PROCESS_COUNT", W}, {"PI_DIGITS", D},
                                  {"CHUNK_SIZE", C}});
  std::ofstream cmd(run_dir / "command.txt");
  cmd << "THREAD_COUNT=" << W << " PROCESS_COUNT=" << W << " PI_DIGITS=" << D
      << " CHUNK_SIZE=" << C << " " << s.program_path << " --mode " << p.mode
      << " --out-dir " << run_dir.string() << "\n";
  return req;
}

// The number a field holds whole; nothing when it is absent, blank or not
// a number throughout.
std::optional<double> field_number(const run_fields& f, const std::string& c) {
  auto it = f.find(c);
  if (it == f.end() || it->second.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod leaves end at the first character it cannot use. "12kb" stops at "k" and gives nothing
  // instead of 12.
  double v = std::strtod(it->second.c_str(), &end);
  if (*end != '\0') return std::nullopt;
  return v;
}

// The columns of results.csv that name the grid point the run was for,
// with the point's value of each: they are the row's, whatever the run
// reported.
std::vector<std::pair<std::string, std::string>> point_columns(const grid_point& p) {
  return {{"mode", p.mode},
          {"worker_count", std::to_string(p.workers)},
          {"pi_digits", std::to_string(p.digits)},
          {"chunk_size", std::to_string(p.chunk_size)}};
}

// Copies the one row of results.csv into f; v gets a fault naming the first
// missing column, or the first column of the grid point whose value is not
// the point's ("reported mode process, ran as thread").
void copy_results_row(const csv_table& t, const grid_point& p, run_fields& f, run_verdict& v) {
  // Needs a table with at least one row, which read_results_csv checks first. A missing column
  // does not end the copying: the others still reach the row, and only the first missing name is
  // kept.
  std::string missing;
  for (const auto& c : results_columns) {
    auto i = csv_column(t.header, c);
    if (!i) {
      if (missing.empty()) missing = c;
      continue;
    }
    const std::string& value = t.rows[0][*i];
    if (c == "host") {
      if (!value.empty()) f[c] = value;
    } else {
      f[c] = value;
    }
  }
  if (!missing.empty()) v.fault("results.csv has no column " + missing);
  // The comparison is of text, so a reported "08" differs from the point's "8". The point's value
  // then replaces the one copied above, even after a mismatch, and fills in a missing column.
  for (const auto& [column, value] : point_columns(p)) {
    auto i = csv_column(t.header, column);
    if (i && t.rows[0][*i] != value) {
      const std::string& reported = t.rows[0][*i];
      v.fault((reported.empty() ? "reported no " + column
                                : "reported " + column + " " + first_line(reported)) +
              (column == "mode" ? ", ran as " : ", ran with ") + value);
    }
    f[column] = value;
  }
}

// The derived columns: the plan's work, its rate, the worker rates and the
// PSS per worker.
void add_work_fields(run_fields& f, const grid_point& p, const results_figures& r,
                     const worker_rates& w) {
  // The work comes from the plan and not from the run's files, so work_cells is set for a failed
  // run too. The rates and the PSS share are left out when their figure is absent.
  const double work = plan_work(chunk_plan(p.workers, p.chunk_size, p.digits));
  f["work_cells"] = finite_fixed(work, 0);
  if (r.wall_s && *r.wall_s > 0) f["work_rate"] = finite_fixed(work / *r.wall_s, 1);
  if (w.min) f["worker_rate_min"] = finite_fixed(*w.min, 1);
  if (w.max) f["worker_rate_max"] = finite_fixed(*w.max, 1);
  if (r.pss_kb) f["pss_per_worker_kb"] = finite_fixed(*r.pss_kb / static_cast<double>(p.workers), 1);
}

}  // namespace

// An early return hands back empty figures, which makes add_work_fields leave out the columns that
// depend on them.
results_figures read_results_csv(const fs::path& run_dir, const grid_point& p, run_fields& f,
                                 run_verdict& v) {
  results_figures r;
  const run_file file = read_run_file(run_dir, "results.csv");
  if (!file.text) {
    v.fault(file.reason);
    return r;
  }
  auto parsed = parse_csv(*file.text);
  if (!parsed.table || parsed.table->rows.size() != 1) {
    v.fault("results.csv unreadable" + (parsed.error.empty() ? "" : ": " + parsed.error));
    return r;
  }
  copy_results_row(*parsed.table, p, f, v);
  r.wall_s = field_number(f, "wall_s");
  r.pss_kb = field_number(f, "agg_pss_kb");
  if (auto b = field_number(f, "final_output_bytes")) r.output_bytes = static_cast<std::int64_t>(*b);
  // Asked only while no fault is known: a missing exit_code column has already given one, and so
  // has a process that ended badly, whose own reason should stand.
  if (v.good() && f["exit_code"] != "0") v.fault("run exit_code " + f["exit_code"]);
  return r;
}

worker_rates worker_rates_of(const csv_table& t, std::int64_t workers, run_verdict& v) {
  worker_rates rates;
  auto id = csv_column(t.header, "worker_id"), code = csv_column(t.header, "exit_code"),
       start = csv_column(t.header, "chunk_start"), size = csv_column(t.header, "chunk_size"),
       dur = csv_column(t.header, "duration_s");
  if (!id || !code || !start || !size || !dur) {
    v.fault("workers.csv lacks a column");
    return rates;
  }
  // A wrong row count is a fault, but the rates of the rows that are there are still worked out.
  if (static_cast<std::int64_t>(t.rows.size()) != workers)
    v.fault("workers.csv has " + std::to_string(t.rows.size()) + " rows, " +
            std::to_string(workers) + " expected");
  std::size_t bad = 0;
  std::string first_bad;
  for (const auto& row : t.rows) {
    if (row[*code] != "0") {
      // Only the first failed worker is named and the rest are counted. Three failures starting
      // with worker 2 give "worker 2 exit_code 1 (and 2 more)".
      if (bad++ == 0) first_bad = "worker " + row[*id] + " exit_code " + row[*code];
      continue;
    }
    chunk c{std::strtoll(row[*start].c_str(), nullptr, 10),
            std::strtoll(row[*size].c_str(), nullptr, 10)};
    double d = std::strtod(row[*dur].c_str(), nullptr);
    // Text that is no number reads as 0 and is skipped here, as is a worker without work, which
    // would otherwise count as the slowest. !(d > 0) also turns away NaN and keeps the division
    // below from a zero.
    if (c.size <= 0 || !(d > 0)) continue;
    double r = chunk_work(c) / d;
    if (!rates.min || r < *rates.min) rates.min = r;
    if (!rates.max || r > *rates.max) rates.max = r;
  }
  if (bad) v.fault(first_bad + (bad > 1 ? " (and " + std::to_string(bad - 1) + " more)" : ""));
  return rates;
}

worker_rates read_workers_csv(const fs::path& run_dir, std::int64_t workers, run_verdict& v) {
  const run_file file =
      read_run_file(run_dir, "workers.csv", run_file_limit_for_workers(workers));
  if (!file.text) {
    v.fault(file.reason);
    return {};
  }
  auto parsed = parse_csv(*file.text);
  if (!parsed.table) {
    v.fault("workers.csv unreadable: " + parsed.error);
    return {};
  }
  return worker_rates_of(*parsed.table, workers, v);
}

run_record run_chunkrace(run_context& ctx, const grid_point& p, int repeat, std::size_t seq,
                         const fs::path& run_dir, bool warmup) {
  // Must come before the request is built in the next statement, since that already writes
  // command.txt into the directory.
  prepare_run_dir(run_dir);
  const watched_run run =
      run_watched(ctx, chunkrace_request(*ctx.s, p, run_dir), run_dir, p.workers);
  run_record rec = started_record(run);
  if (rec.interrupted) return rec;
  // A warm-up leaves before any file is read, so it can neither fail nor add a digest to
  // ctx.digests.
  if (warmup) {
    std::error_code ec;
    fs::remove(run_dir / "pi_digits.txt", ec);
    return rec;
  }
  run_fields f;
  // The verdict starts from how the process ended, so a timeout is known before the faults of
  // files the process never got to write.
  run_verdict v{spawn_reason(run.outcome)};
  // Comes before read_results_csv, which overwrites fields of the same name but leaves the host
  // already set here when the reported one is blank.
  add_run_fields(f, ctx, repeat, seq, run_dir, run, v);
  f["program"] = "chunkrace";
  f["mode"] = p.mode;
  f["workers"] = std::to_string(p.workers);
  f["plan_digits"] = std::to_string(p.digits);
  f["plan_chunk_size"] = std::to_string(p.chunk_size);
  const results_figures results = read_results_csv(run_dir, p, f, v);
  const worker_rates rates = read_workers_csv(run_dir, p.workers, v);
  check_digits(run_dir, p, seq, results.output_bytes, ctx.digests, f, v);
  add_work_fields(f, p, results, rates);
  rec.ok = v.good();
  f["status"] = rec.ok ? "ok" : "failed";
  f["reason"] = v.reason;
  // The reasons are compared as text, so these two must stay word for word what the verdict is
  // given. With 8 workers limit_text gets 9 as its third argument, and as its last 9 in thread
  // mode or 0 in any other.
  if (!rec.ok && v.reason != "digits differ" && v.reason != "timeout")
    f["limit"] = limit_text(ctx.machine, run.watch, p.workers + 1,
                            p.mode == "thread" ? p.workers + 1 : 0);
  rec.row = assemble_row(chunkrace_run_columns(), f);
  return rec;
}

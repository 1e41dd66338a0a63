#include "record/run_row.h"

#include "workload/workload.h"

namespace {

// What the scan measured around the run, after each program's own columns.
const csv_record measure_column_names = {
    "ctx_switches_voluntary", "ctx_switches_involuntary", "page_faults_minor", "page_faults_major",
    "cpu_migrations", "task_clock_s", "cycles", "instructions", "cache_references", "cache_misses",
    "branch_misses", "ipc", "effective_ghz", "cpus", "foreign_cpu_s", "foreign_load", "disturbed"};

// Runs while the two lists below are initialised, so measure_column_names must stay defined above
// them: within a file, such objects are initialised in order of definition.
csv_record with_measures(csv_record columns) {
  columns.insert(columns.end(), measure_column_names.begin(), measure_column_names.end());
  return columns;
}

// The layout of this version: the measured columns, then the schema version.
csv_record current(csv_record columns) {
  columns = with_measures(std::move(columns));
  columns.emplace_back("schema_version");
  return columns;
}

// The columns without the Slurm ones, as the first release wrote them.
csv_record without_slurm(csv_record columns) {
  std::erase_if(columns, [](const std::string& c) {
    return c == "slurm_job_id" || c == "slurm_node" || c == "slurm_task";
  });
  return columns;
}

const csv_record chunkrace_own = {
    "scan_id", "tag", "host", "slurm_job_id", "slurm_node", "slurm_task", "program", "mode", "workers", "repeat", "seq", "plan_digits",
    "plan_chunk_size", "status", "reason", "limit", "message", "exit_status",
    // results.csv of the run (host and mode are the columns above)
    "run_id", "timestamp", "kernel", "worker_count", "pi_digits", "chunk_size", "exit_code",
    "wall_s", "cpu_user_s", "cpu_sys_s", "cpu_pct", "max_rss_kb", "max_vsz_kb", "agg_rss_kb",
    "agg_vsz_kb", "agg_pss_kb", "mem_snapshot_s", "final_output_bytes",
    // derived
    "work_cells", "work_rate", "worker_rate_min", "worker_rate_max", "pss_per_worker_kb",
    "digits_sha256", "harness_wall_s", "started_at", "run_dir"};
const csv_record chunkrace_columns = current(chunkrace_own);

const csv_record treefan_own = {
    "scan_id", "tag", "host", "slurm_job_id", "slurm_node", "slurm_task", "program", "branch", "depth", "hold_s", "repeat", "seq", "status",
    "reason", "limit", "message", "exit_status", "estimated", "created", "wall_s",
    "creation_rate", "harness_wall_s", "started_at", "run_dir"};
const csv_record treefan_columns = current(treefan_own);

// A command's run: the point (its series, its workers in all and the values
// of the placeholders), how the run went, its figures (wall time, rate,
// work units of the model) and the rusage of its tree.
const csv_record command_own = {
    "scan_id", "tag", "host", "slurm_job_id", "slurm_node", "slurm_task", "program", "label",
    "mode", "workers", "worker_arg", "thread_arg", "scaling", "metric", "repeat", "seq",
    "status", "reason", "limit", "message", "exit_status", "wall_s", "rate", "work_units",
    "busy_cpus", "cpu_user_s", "cpu_sys_s", "max_rss_kb", "stdout_bytes", "harness_wall_s", "started_at",
    "run_dir"};
const csv_record command_columns = current(command_own);

}  // namespace

const csv_record& measure_columns() { return measure_column_names; }

const csv_record& chunkrace_run_columns() { return chunkrace_columns; }
const csv_record& treefan_run_columns() { return treefan_columns; }
const csv_record& command_run_columns() { return command_columns; }

const std::vector<csv_record>& chunkrace_earlier_run_columns() {
  static const std::vector<csv_record> chunkrace = {
      without_slurm(chunkrace_own), chunkrace_own, with_measures(chunkrace_own)};
  return chunkrace;
}

const std::vector<csv_record>& treefan_earlier_run_columns() {
  static const std::vector<csv_record> treefan = {without_slurm(treefan_own), treefan_own,
                                                  with_measures(treefan_own)};
  return treefan;
}

const std::vector<csv_record>& command_earlier_run_columns() {
  static const std::vector<csv_record> none;
  return none;
}

const csv_record& run_columns(program_kind program) {
  return workload_of(program).run_columns();
}

const std::vector<csv_record>& earlier_run_columns(program_kind program) {
  return workload_of(program).earlier_run_columns();
}

csv_record assemble_row(const csv_record& columns, const run_fields& f) {
  csv_record r;
  for (const auto& c : columns) {
    auto it = f.find(c);
    if (it != f.end())
      r.push_back(it->second);
    else
      r.push_back(c == "schema_version" ? std::to_string(scan_schema_version) : std::string());
  }
  return r;
}

csv_record skipped_row(const csv_record& columns, const csv_record& limit_row, int repeat,
                       std::size_t seq) {
  // The columns a skipped run shares with the run that met the limit.
  static const csv_record kept = {
      "scan_id", "tag",      "host",        "slurm_job_id",    "slurm_node", "slurm_task",
      "program", "mode",     "workers",     "plan_digits",     "plan_chunk_size", "branch",
      "depth",   "hold_s",   "estimated",   "limit",      "label",      "worker_arg",
      "thread_arg", "scaling", "metric"};
  run_fields f;
  for (std::size_t i = 0; i < columns.size() && i < limit_row.size(); ++i)
    for (const auto& k : kept)
      if (columns[i] == k) f[k] = limit_row[i];
  f["repeat"] = std::to_string(repeat);
  f["seq"] = std::to_string(seq);
  f["status"] = "skipped";
  f["reason"] = "limit met in repeat 1";
  return assemble_row(columns, f);
}

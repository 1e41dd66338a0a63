#pragma once

// What a scan knows about the Slurm job it runs in: read from the variables
// that slurmd and srun set for a task, recorded in machine.json and on every
// row, and used to give each task of a job its own output directory and its
// own share of the node's CPUs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct slurm_context {
  bool in_job = false;   // SLURM_JOB_ID is set
  bool in_step = false;  // SLURM_STEP_ID is set too: a task launched by srun
  std::string job_id;        // SLURM_JOB_ID
  std::string step_id;       // SLURM_STEP_ID
  std::string node_name;     // SLURMD_NODENAME
  std::string job_nodelist;  // SLURM_JOB_NODELIST, compressed as Slurm writes it
  std::optional<std::int64_t> task;         // SLURM_PROCID: rank in the step
  std::optional<std::int64_t> local_task;   // SLURM_LOCALID: rank on this node
  std::optional<std::int64_t> node_index;   // SLURM_NODEID: this node in the step
  std::optional<std::int64_t> step_tasks;   // SLURM_STEP_NUM_TASKS
  std::optional<std::int64_t> tasks_on_node;  // from SLURM_STEP_TASKS_PER_NODE
  std::optional<std::int64_t> cpus_on_node;   // SLURM_CPUS_ON_NODE
  std::optional<std::int64_t> cpus_per_task;  // SLURM_CPUS_PER_TASK
  std::string cpu_bind;       // SLURM_CPU_BIND, as set (empty: none asked)
  std::string cpu_bind_type;  // SLURM_CPU_BIND_TYPE
  std::string cpu_bind_list;  // SLURM_CPU_BIND_LIST
};

// Looks up one environment variable; nullopt when it is not set.
using env_lookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the context through `lookup`. Counts are taken only when they are
// plain positive decimal numbers (ranks also 0); anything else leaves them
// empty. Outside a job (no SLURM_JOB_ID) everything stays empty.
[[nodiscard]] slurm_context read_slurm_context(const env_lookup& lookup);

// read_slurm_context over this process's environment.
[[nodiscard]] slurm_context slurm_context_from_environment();

// Why the job's texts cannot be taken: "SLURMD_NODENAME is not valid
// UTF-8" for the first of the variables kept as text (SLURM_JOB_ID,
// SLURM_STEP_ID, SLURMD_NODENAME, SLURM_JOB_NODELIST, SLURM_CPU_BIND,
// SLURM_CPU_BIND_TYPE, SLURM_CPU_BIND_LIST) that is not; "" when all are.
// Slurm writes them from its own configuration, and the node name names
// the task's directory and the scan, so a scan refuses them rather than
// record another name.
[[nodiscard]] std::string slurm_text_problem(const slurm_context& s);

// Tasks on node `node_index` according to a tasks-per-node list as Slurm
// writes it ("2", "1(x2)", "4(x2),2,1(x3)"); nullopt when the list is
// malformed or too short.
[[nodiscard]] std::optional<std::int64_t> tasks_on_node_from_list(std::string_view list,
                                                                  std::int64_t node_index);

// The CPUs the job gives this task on its node: SLURM_CPUS_PER_TASK when set,
// else SLURM_CPUS_ON_NODE divided among the step's tasks on this node (at
// least 1); nullopt outside a job or when neither is known.
[[nodiscard]] std::optional<std::int64_t> slurm_cpu_share(const slurm_context& s);

// The usable CPUs of a process that may run on `usable` CPUs (its affinity,
// capped by any quota), further capped by its share in the job.
[[nodiscard]] double cpus_within_job(double usable, const slurm_context& s);

// Where a scan asked to write into `out` writes when it runs as a task of a
// job step: out/<node name>/ for the first task on a node, out/<node
// name>.<local rank>/ for any further one, so that tasks of one job never
// share a directory. Outside a step: `out` unchanged. An error (non-empty
// `error`) when the node name cannot name a directory (empty, "." or "..",
// or holding '/').
struct task_dir_result {
  std::filesystem::path dir;
  std::string error;
};
[[nodiscard]] task_dir_result task_out_dir(const std::filesystem::path& out,
                                           const slurm_context& s);

// CPU numbers as a list with ranges: {0,1,2,5,7,8} gives "0-2,5,7-8".
[[nodiscard]] std::string cpu_list_text(const std::vector<int>& cpus);

// The context for machine.json: null outside a job, else an object with the
// job, step, node, task ranks, CPU counts and the binding asked for, and the
// CPUs this process may really run on (`affinity`, which shows whether the
// binding was applied).
[[nodiscard]] nlohmann::json slurm_to_json(const slurm_context& s, const std::vector<int>& affinity);

// Column names and values that every row of a scan carries: the job id, the
// node name and the task rank; empty values outside a job.
[[nodiscard]] std::vector<std::string> slurm_row_columns();
[[nodiscard]] std::vector<std::string> slurm_row_values(const slurm_context& s);

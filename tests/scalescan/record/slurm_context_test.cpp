// The Slurm context of a task: which variables are read and how, the CPU
// share and the per-task output directory.
#include <gtest/gtest.h>

#include <map>

#include "record/slurm.h"

namespace {

using env_map = std::map<std::string, std::string, std::less<>>;

// Stands in for the process environment, so the tests neither read nor change the real one. An
// unset name gives nullopt while a name set to "" gives an empty string, a difference the reader
// gets to see.
slurm_context from(const env_map& env) {
  return read_slurm_context([&](std::string_view name) -> std::optional<std::string> {
    // The map's transparent comparison lets find take the string_view without building a string.
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

// What srun sets for task 1 of a two-node step, one task per node (as seen
// on the test cluster).
env_map step_task_on_n2() {
  // Returned by value, so a test can change its copy freely. SLURM_CPUS_PER_TASK is left unset;
  // tests that need it add it.
  return {{"SLURM_JOB_ID", "17"},          {"SLURM_STEP_ID", "0"},
          {"SLURMD_NODENAME", "n2"},       {"SLURM_JOB_NODELIST", "n[1-2]"},
          {"SLURM_PROCID", "1"},           {"SLURM_LOCALID", "0"},
          {"SLURM_NODEID", "1"},           {"SLURM_STEP_NUM_TASKS", "2"},
          {"SLURM_STEP_TASKS_PER_NODE", "1(x2)"}, {"SLURM_CPUS_ON_NODE", "8"},
          {"SLURM_CPU_BIND", "quiet,mask_cpu:0xF"}, {"SLURM_CPU_BIND_TYPE", "mask_cpu:"},
          {"SLURM_CPU_BIND_LIST", "0xF"}};
}

TEST(SlurmContext, OutsideAJobNothingIsTakenEvenWhenOtherVariablesAreSet) {
  env_map env = step_task_on_n2();
  // The job id alone decides: the step, node and CPU variables all stay set and must still be
  // ignored.
  env.erase("SLURM_JOB_ID");
  const slurm_context s = from(env);
  EXPECT_FALSE(s.in_job);
  EXPECT_FALSE(s.in_step);
  EXPECT_TRUE(s.node_name.empty());
  EXPECT_FALSE(s.cpus_on_node.has_value());
  EXPECT_EQ(slurm_cpu_share(s), std::nullopt);
  EXPECT_TRUE(slurm_to_json(s, {0, 1}).is_null());
  // Three empty strings rather than an empty list, so a row has the same number of columns inside
  // and outside a job.
  EXPECT_EQ(slurm_row_values(s), (std::vector<std::string>{"", "", ""}));
}

TEST(SlurmContext, StepTaskIsReadCompletely) {
  const slurm_context s = from(step_task_on_n2());
  EXPECT_TRUE(s.in_job);
  EXPECT_TRUE(s.in_step);
  EXPECT_EQ(s.job_id, "17");
  EXPECT_EQ(s.node_name, "n2");
  EXPECT_EQ(s.task, 1);
  EXPECT_EQ(s.node_index, 1);
  // Read from "1(x2)" at node index 1: one task on each of two nodes.
  EXPECT_EQ(s.tasks_on_node, 1);
  EXPECT_EQ(s.cpus_on_node, 8);
  EXPECT_EQ(slurm_row_values(s), (std::vector<std::string>{"17", "n2", "1"}));
  const auto j = slurm_to_json(s, {0, 1, 2, 3});
  EXPECT_EQ(j.at("job_id"), "17");
  EXPECT_EQ(j.at("step_id"), "0");
  EXPECT_EQ(j.at("cpu_bind"), "quiet,mask_cpu:0xF");
  // Eight CPUs on the node for its one task. The affinity below has four CPUs, so the share comes
  // from the Slurm variables and not from the list passed in.
  EXPECT_EQ(j.at("cpu_share"), 8);
  EXPECT_EQ(j.at("affinity"), "0-3");
  // An unset count is written as null under its key; at() would throw if the key were left out.
  EXPECT_TRUE(j.at("cpus_per_task").is_null());
}

TEST(SlurmContext, BatchScriptIsAJobButNotAStep) {
  env_map env = step_task_on_n2();
  env.erase("SLURM_STEP_ID");
  const slurm_context s = from(env);
  EXPECT_TRUE(s.in_job);
  EXPECT_FALSE(s.in_step);
  EXPECT_TRUE(slurm_to_json(s, {}).at("step_id").is_null());
  // The node name is still set here, yet the directory stays as given, because the per-task
  // directory is for steps.
  EXPECT_EQ(task_out_dir("/shared/out", s).dir, "/shared/out");
}

TEST(SlurmContext, CountsThatAreNotPlainNumbersAreLeftEmpty) {
  // Besides signs, spaces and trailing letters this covers 0, which is no count of CPUs, and a
  // number of twenty digits that does not fit 64 bits.
  for (const char* bad : {"", "abc", "-4", "+4", " 4", "4 ", "4x", "0", "99999999999999999999"}) {
    env_map env = step_task_on_n2();
    env["SLURM_CPUS_ON_NODE"] = bad;
    env["SLURM_CPUS_PER_TASK"] = bad;
    const slurm_context s = from(env);
    EXPECT_FALSE(s.cpus_on_node.has_value()) << '"' << bad << '"';
    EXPECT_FALSE(s.cpus_per_task.has_value()) << '"' << bad << '"';
    // The tasks per node are still readable, but without a CPU count there is nothing to divide.
    EXPECT_EQ(slurm_cpu_share(s), std::nullopt) << '"' << bad << '"';
  }
  env_map env = step_task_on_n2();
  env["SLURM_PROCID"] = "0";  // a rank may be 0
  EXPECT_EQ(from(env).task, 0);
}

TEST(SlurmContext, TasksPerNodeLists) {
  struct row {
    const char* list;
    std::int64_t node;
    std::optional<std::int64_t> tasks;
  };
  // Node indexes start at 0. In "4(x2),2,1(x3)" nodes 0 and 1 have 4 tasks, node 2 has 2, nodes 3
  // to 5 have 1, and node 6 is past the end. A malformed list gives nothing even where its first
  // entry would answer, as in "2,". The last row repeats an entry the largest 64-bit number of
  // times, so adding up the repeats must not overflow.
  const row rows[] = {
      {"2", 0, 2},           {"2", 1, std::nullopt},   {"1(x2)", 0, 1},
      {"1(x2)", 1, 1},       {"1(x2)", 2, std::nullopt}, {"4(x2),2,1(x3)", 1, 4},
      {"4(x2),2,1(x3)", 2, 2}, {"4(x2),2,1(x3)", 5, 1}, {"4(x2),2,1(x3)", 6, std::nullopt},
      {"", 0, std::nullopt},  {"2,", 0, std::nullopt},  {",2", 0, std::nullopt},
      {"2(x0)", 0, std::nullopt}, {"2(x", 0, std::nullopt}, {"2(x3", 0, std::nullopt},
      {"(x3)", 0, std::nullopt}, {"a", 0, std::nullopt}, {"2", -1, std::nullopt},
      {"1(x9223372036854775807),5", 3, 1},
  };
  for (const row& r : rows)
    EXPECT_EQ(tasks_on_node_from_list(r.list, r.node), r.tasks) << r.list << " node " << r.node;
}

TEST(SlurmContext, CpuShareAndUsableCpus) {
  struct row {
    const char* cpus_on_node;     // nullptr: unset
    const char* cpus_per_task;
    const char* tasks_per_node;
    std::optional<std::int64_t> share;
    double usable_of_16;
  };
  // The share is rounded down, 8 / 3 to 2, and raised to one where 2 / 4 would give 0. The usable
  // CPUs are the smaller of the share and the 16 passed in, or all 16 where no share is known.
  const row rows[] = {
      {"8", nullptr, "1(x2)", 8, 8},  // the node's CPUs for its one task
      {"8", "3", "1(x2)", 3, 3},      // an explicit per-task count wins
      {"8", nullptr, "3(x2)", 2, 2},  // three tasks share eight CPUs: 2 each
      {"2", nullptr, "4(x2)", 1, 1},  // never below one
      {"32", nullptr, "1(x2)", 32, 16},  // never above what the process may use
      {nullptr, nullptr, "1(x2)", std::nullopt, 16},
  };
  for (const row& r : rows) {
    env_map env = step_task_on_n2();
    // The base environment sets 8, so it has to go first for a null in the row to mean unset.
    env.erase("SLURM_CPUS_ON_NODE");
    if (r.cpus_on_node) env["SLURM_CPUS_ON_NODE"] = r.cpus_on_node;
    if (r.cpus_per_task) env["SLURM_CPUS_PER_TASK"] = r.cpus_per_task;
    env["SLURM_STEP_TASKS_PER_NODE"] = r.tasks_per_node;
    const slurm_context s = from(env);
    EXPECT_EQ(slurm_cpu_share(s), r.share) << r.tasks_per_node;
    EXPECT_DOUBLE_EQ(cpus_within_job(16, s), r.usable_of_16) << r.tasks_per_node;
  }
  // Outside a job the count passes through unchanged, fractions included.
  EXPECT_DOUBLE_EQ(cpus_within_job(2.5, from({})), 2.5);
}

TEST(SlurmContext, EachTaskGetsItsOwnDirectory) {
  env_map env = step_task_on_n2();
  // Local task 0 gets the bare node name; later tasks on the node add their local number, which
  // keeps their files apart.
  EXPECT_EQ(task_out_dir("/shared/out", from(env)).dir, "/shared/out/n2");
  env["SLURM_LOCALID"] = "2";  // a third task on the same node
  EXPECT_EQ(task_out_dir("/shared/out", from(env)).dir, "/shared/out/n2.2");
  EXPECT_EQ(task_out_dir("/shared/out", from({})).dir, "/shared/out");
}

TEST(SlurmContext, NodeNamesThatCannotNameADirectoryAreRefused) {
  // Joined to the output directory, these would name that directory itself, its parent or a path
  // several levels deep instead of one directory below it.
  for (const char* name : {"", ".", "..", "a/b", "/n1", "../n1"}) {
    env_map env = step_task_on_n2();
    env["SLURMD_NODENAME"] = name;
    const task_dir_result r = task_out_dir("/shared/out", from(env));
    // A refusal sets the error and leaves the directory empty, so a caller that skips the error
    // has no usable path.
    EXPECT_FALSE(r.error.empty()) << '"' << name << '"';
    EXPECT_TRUE(r.dir.empty()) << '"' << name << '"';
  }
  env_map env = step_task_on_n2();
  env["SLURMD_NODENAME"] = "..n1";  // dots inside a name are fine
  EXPECT_EQ(task_out_dir("/o", from(env)).dir, "/o/..n1");
}

TEST(SlurmContext, CpuListText) {
  EXPECT_EQ(cpu_list_text({}), "");
  EXPECT_EQ(cpu_list_text({3}), "3");
  // Two neighbours already make a range, as 7-8 shows.
  EXPECT_EQ(cpu_list_text({0, 1, 2, 5, 7, 8}), "0-2,5,7-8");
  // The input may be unsorted and hold repeats; it is put in order before the ranges are formed.
  EXPECT_EQ(cpu_list_text({8, 7, 0, 2, 1, 1}), "0-2,7-8");
}

}  // namespace

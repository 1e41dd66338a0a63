// scalescan run with the variables a Slurm task sees (as srun and slurmd set
// them on the test cluster): where each task writes, the job fields on every
// row and in machine.json, and the worker range that follows the job's CPUs.
// The scans on a real cluster are in tests/slurm.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using env_list = std::vector<std::pair<std::string, std::string>>;

// Every variable scalescan reads about a job, so that a test run under a real
// job sees only the ones it sets.
const std::vector<std::string> job_variables = {
    "SLURM_JOB_ID",          "SLURM_STEP_ID",        "SLURMD_NODENAME",
    "SLURM_JOB_NODELIST",    "SLURM_PROCID",         "SLURM_LOCALID",
    "SLURM_NODEID",          "SLURM_STEP_NUM_TASKS", "SLURM_STEP_TASKS_PER_NODE",
    "SLURM_CPUS_ON_NODE",    "SLURM_CPUS_PER_TASK",  "SLURM_CPU_BIND",
    "SLURM_CPU_BIND_TYPE",   "SLURM_CPU_BIND_LIST"};

// Task `procid` of a step of job 41 with one task per node on two nodes; the
// task runs on `node` with local rank `localid`.
env_list step_task(const std::string& node, int procid, int localid, int cpus_on_node) {
  // The job and step ids give the 41.0 of the default directory. procid also serves as the node's
  // index, and the task count and layout stay fixed whatever ranks are passed, so a test that
  // needs another layout edits the returned list.
  return {{"SLURM_JOB_ID", "41"},
          {"SLURM_STEP_ID", "0"},
          {"SLURMD_NODENAME", node},
          {"SLURM_JOB_NODELIST", "n[1-2]"},
          {"SLURM_PROCID", std::to_string(procid)},
          {"SLURM_LOCALID", std::to_string(localid)},
          {"SLURM_NODEID", std::to_string(procid)},
          {"SLURM_STEP_NUM_TASKS", "2"},
          {"SLURM_STEP_TASKS_PER_NODE", "1(x2)"},
          {"SLURM_CPUS_ON_NODE", std::to_string(cpus_on_node)},
          {"SLURM_CPU_BIND", "quiet,none"},
          {"SLURM_CPU_BIND_TYPE", "none"},
          {"SLURM_CPU_BIND_LIST", ""}};
}

// With one mode, one repeat and no warmup, a scan writes one row per worker count: --workers 1,2
// gives two rows. Arguments in extra go last, and a caller that leaves out --workers gets the
// program's default range.
program_result scan(const std::string& cwd, const env_list& env, std::vector<std::string> extra) {
  std::vector<std::string> argv = {SCALESCAN_BIN, "chunkrace", "--modes", "thread",
                                   "--digits", "60", "--repeat", "1", "--warmup", "0",
                                   "--progress", "never", "--chunkrace", CHUNKRACE_BIN};
  argv.insert(argv.end(), extra.begin(), extra.end());
  program_options o;
  o.cwd = cwd;
  // The names in env also stand in job_variables, so this relies on run_program letting a set
  // variable win over an unset one.
  o.unset_env = job_variables;
  o.set_env = env;
  return run_program(argv, o);
}

// Every cell is kept as text, so numbers are compared in the form they have in the file, such as
// "41".
struct table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // An unknown name gives an empty list, which fails a comparison with expected values instead of
  // crashing. A row that ends too early gives a marker, so the result keeps one entry per row and
  // the mismatch shows which row it was.
  [[nodiscard]] std::vector<std::string> column(const std::string& name) const {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < header.size() && header[i] != name) ++i;
    if (i == header.size()) return out;
    for (const auto& r : rows) out.push_back(i < r.size() ? r[i] : "<short row>");
    return out;
  }
};

// An empty text gives a table without header or rows. The text is cut into lines before fields are
// split, so each record has to fit on one line.
table read_table(const std::string& path) {
  table t;
  const auto lines = split_lines(read_file(path));
  if (lines.empty()) return t;
  t.header = split_csv(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) t.rows.push_back(split_csv(lines[i]));
  return t;
}

// Exceptions are turned off: text that does not parse gives a discarded value, for which
// is_object() is false. Callers assert is_object() before they look up a key.
nlohmann::json read_json(const std::string& path) {
  return nlohmann::json::parse(read_file(path), nullptr, false);
}

// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
// It lists files, links and directories alike, without descending, so an unexpected extra entry
// also fails the comparison.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs three tasks one after another into the same --out. The directory is the node's name for
// local rank 0 and gets the rank as a suffix above that: n2 with rank 1 becomes n2.1.
TEST(JobStep, EachTaskWritesIntoTheDirectoryOfItsNode) {
  struct task_case {
    std::string node;
    int procid, localid;
    std::string dir;  // under --out
  };
  const std::vector<task_case> cases = {
      {"n1", 0, 0, "n1"},    // first task on its node
      {"n2", 1, 0, "n2"},    // the other node
      {"n2", 3, 1, "n2.1"},  // a second task on a node gets its own directory
  };
  // Made once, outside the loop, so that the directories of all three tasks pile up under one
  // fleet and can be listed together at the end.
  temp_dir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const program_result r =
        scan(tmp.path, step_task(c.node, c.procid, c.localid, 2), {"--workers", "1,2", "--out", "fleet"});
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string dir = tmp.path + "/fleet/" + c.dir;
    EXPECT_NE(r.err.find("writing into fleet/" + c.dir), std::string::npos) << r.err;

    const table runs = read_table(dir + "/runs.csv");
    // Two worker counts with one repeat each. This is an assertion because the column checks below
    // expect exactly two entries.
    ASSERT_EQ(runs.rows.size(), 2u);
    EXPECT_EQ(runs.column("slurm_job_id"), (std::vector<std::string>{"41", "41"}));
    EXPECT_EQ(runs.column("slurm_node"), (std::vector<std::string>{c.node, c.node}));
    const std::string task = std::to_string(c.procid);
    EXPECT_EQ(runs.column("slurm_task"), (std::vector<std::string>{task, task}));
    EXPECT_EQ(runs.column("status"), (std::vector<std::string>{"ok", "ok"}));
    // Scans of different nodes started in the same second keep apart.
    for (const auto& id : runs.column("scan_id"))
      EXPECT_TRUE(id.size() > c.node.size() && id.ends_with("-" + c.node)) << id;

    // The job and step ids are recorded as strings, while the ranks and the CPU count are numbers;
    // the comparisons below would fail on the other type.
    const nlohmann::json m = read_json(dir + "/machine.json");
    ASSERT_TRUE(m.is_object());
    const nlohmann::json& job = m["slurm"];
    ASSERT_TRUE(job.is_object()) << m.dump();
    EXPECT_EQ(job["job_id"], "41");
    EXPECT_EQ(job["step_id"], "0");
    EXPECT_EQ(job["node_name"], c.node);
    EXPECT_EQ(job["task"], c.procid);
    EXPECT_EQ(job["local_task"], c.localid);
    EXPECT_EQ(job["cpus_on_node"], 2);
    EXPECT_EQ(job["cpu_bind"], "quiet,none");
    // The value depends on the machine the test runs on, so it is only checked to be there.
    EXPECT_FALSE(job["affinity"].get<std::string>().empty());
    // The session written last carries the same job record as the top level, so the two have to be
    // filled alike.
    EXPECT_EQ(m["sessions"].back()["slurm"], job);
  }
  // Nothing but the tasks' directories in the shared one.
  EXPECT_EQ(entries(tmp.path + "/fleet"), (std::vector<std::string>{"n1", "n2", "n2.1"}));
}

// Without --out the tasks of a step share scalescan_out/<job>.<step>/ and
// write their nodes' directories under it, as under --out DIR, and
// scalescan_out/latest names the step's directory; --resume without --out
// finds each node's scan through it.
TEST(JobStep, WithoutOutTheTasksShareTheStepsDirectory) {
  // Shared by both nodes and by the resumed scan, which needs the link and the rows that the loop
  // leaves behind.
  temp_dir tmp;
  for (const char* node : {"n1", "n2"}) {
    SCOPED_TRACE(node);
    // The global rank is read off the name, n1 to 0 and n2 to 1. Both tasks have local rank 0, so
    // neither directory gets a suffix.
    const program_result r = scan(tmp.path, step_task(node, node[1] == '1' ? 0 : 1, 0, 2),
                                  {"--workers", "1"});
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string dir = std::string("scalescan_out/41.0/") + node;
    // The newline in the pattern pins the end of the path; without it a longer directory name
    // would match too.
    EXPECT_NE(r.err.find("writing into " + dir + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; report: " + dir + "/report.html\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_table(tmp.path + "/" + dir + "/runs.csv").rows.size(), 1u);
  }
  EXPECT_EQ(entries(tmp.path + "/scalescan_out"), (std::vector<std::string>{"41.0", "latest"}));
  // The link names the step and not the node that wrote last. That lets a resumed task on any node
  // follow it and add its own name.
  EXPECT_EQ(fs::read_symlink(tmp.path + "/scalescan_out/latest"), "41.0");
  EXPECT_EQ(entries(tmp.path + "/scalescan_out/41.0"), (std::vector<std::string>{"n1", "n2"}));
  // Same node and grid as before, so the work is already done.
  const program_result resumed =
      scan(tmp.path, step_task("n2", 1, 0, 2), {"--workers", "1", "--resume"});
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("resuming the last scan, scalescan_out/41.0/n2\n"), std::string::npos)
      << resumed.err;
  // Still one row: the finished run was neither repeated nor added a second time.
  EXPECT_EQ(read_table(tmp.path + "/scalescan_out/41.0/n2/runs.csv").rows.size(), 1u);
}

// Builds its own command line, since scan() always runs chunkrace. One depth with two repeats
// gives the two rows expected below, and the node's directory n2 is added under --out here as
// well.
TEST(JobStep, TreefanRowsCarryTheJobToo) {
  temp_dir tmp;
  program_options o;
  o.cwd = tmp.path;
  o.unset_env = job_variables;
  o.set_env = step_task("n2", 1, 0, 2);
  const program_result r =
      run_program({SCALESCAN_BIN, "treefan", "--depths", "1", "--repeat", "2", "--warmup", "0",
                   "--progress", "never", "--treefan", TREEFAN_BIN, "--out", "t"},
                  o);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const table runs = read_table(tmp.path + "/t/n2/runs.csv");
  EXPECT_EQ(runs.column("slurm_job_id"), (std::vector<std::string>{"41", "41"}));
  EXPECT_EQ(runs.column("slurm_node"), (std::vector<std::string>{"n2", "n2"}));
  EXPECT_EQ(runs.column("slurm_task"), (std::vector<std::string>{"1", "1"}));
}

// No --workers is passed, so the range comes from the CPUs of the task and ends at twice their
// number. One CPU gives 1, 2; two CPUs give 1, 2, 4.
TEST(JobStep, DefaultWorkerRangeFollowsTheCpusOfTheTask) {
  struct cpu_case {
    std::string name;
    env_list env;
    std::vector<int> workers;
  };
  env_list two_tasks = step_task("n1", 0, 0, 4);
  // Changed in place, because step_task already lists this variable and appending would leave two
  // entries for one name. Two tasks on each node share its 4 CPUs, so each counts 4 / 2 = 2.
  for (auto& [k, v] : two_tasks)
    if (k == "SLURM_STEP_TASKS_PER_NODE") v = "2(x2)";
  env_list per_task = step_task("n1", 0, 0, 4);
  // step_task does not set this one, so it is appended. The single CPU asked for decides, although
  // the node offers 4.
  per_task.emplace_back("SLURM_CPUS_PER_TASK", "1");
  const std::vector<cpu_case> cases = {
      {"one CPU on the node", step_task("n1", 0, 0, 1), {1, 2}},
      {"four CPUs shared by two tasks", two_tasks, {1, 2, 4}},
      {"one CPU per task asked for", per_task, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir tmp;
    const program_result r = scan(tmp.path, c.env, {"--out", "s"});
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const nlohmann::json m = read_json(tmp.path + "/s/n1/machine.json");
    ASSERT_TRUE(m.is_object());
    EXPECT_EQ(m["grid"]["workers"], nlohmann::json(c.workers));
    // Checks the CPU count behind the range: the last worker count is twice the usable CPUs, so 4
    // stands for 2 and 2 for 1.
    EXPECT_EQ(m["grid_detail"]["usable_cpus"].get<double>(), static_cast<double>(c.workers.back()) / 2);
  }
}

TEST(JobStep, NodeNamesThatCannotNameADirectoryStopTheScan) {
  // Each of these would break the rule of one directory per node: an empty name adds no level,
  // ".." leads back out of --out, and "a/b" makes two levels.
  for (const std::string node : {"", "..", "a/b"}) {
    SCOPED_TRACE("node \"" + node + "\"");
    temp_dir tmp;
    const program_result r = scan(tmp.path, step_task(node, 0, 0, 2), {"--workers", "1", "--out", "s"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("SLURMD_NODENAME \"" + node + "\" cannot name a directory"), std::string::npos)
        << r.err;
    // The name is refused before --out is created, so a scan stopped this way leaves nothing to
    // clean up.
    EXPECT_FALSE(fs::exists(tmp.path + "/s"));
  }
}

// Only a step adds the node's directory. With a job id and a node name but no step id, the files
// go straight into s, even though the rows still name the node.
TEST(JobStep, BatchScriptAndPlainShellWriteWhereTheyAreTold) {
  // The batch script of a job is in the job but not in a step: the job is
  // recorded, the directory is the one given.
  const env_list batch = {{"SLURM_JOB_ID", "42"},  {"SLURMD_NODENAME", "n1"},
                          {"SLURM_PROCID", "0"},   {"SLURM_CPUS_ON_NODE", "2"},
                          {"SLURM_JOB_NODELIST", "n[1-2]"}};
  // The empty strings of the second case are expected values: outside a job the three columns are
  // still in the file, with empty cells. scan() clears the job variables, so this holds even when
  // the tests themselves run inside a job.
  struct place_case {
    std::string name;
    env_list env;
    std::string job, node, task;
  };
  const std::vector<place_case> cases = {{"batch script", batch, "42", "n1", "0"},
                                         {"outside any job", {}, "", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir tmp;
    const program_result r = scan(tmp.path, c.env, {"--workers", "1", "--out", "s"});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const table runs = read_table(tmp.path + "/s/runs.csv");
    ASSERT_EQ(runs.rows.size(), 1u);
    EXPECT_EQ(runs.column("slurm_job_id"), std::vector<std::string>{c.job});
    EXPECT_EQ(runs.column("slurm_node"), std::vector<std::string>{c.node});
    EXPECT_EQ(runs.column("slurm_task"), std::vector<std::string>{c.task});
    const nlohmann::json m = read_json(tmp.path + "/s/machine.json");
    ASSERT_TRUE(m.is_object());
    // Without a job the whole record is null; with a job but no step the record is there and only
    // its step_id is null.
    if (c.job.empty()) {
      EXPECT_TRUE(m["slurm"].is_null());
    } else {
      EXPECT_EQ(m["slurm"]["job_id"], c.job);
      EXPECT_TRUE(m["slurm"]["step_id"].is_null());
    }
  }
}

}  // namespace

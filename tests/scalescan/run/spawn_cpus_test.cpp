// The CPUs a run's program could use, as the run reads them back: those it
// was spawned on, and those a wrapper that execs it under taskset gives it,
// read once the program has ended, after its last exec.

#include "run/spawn_run.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

TEST(SpawnCpus, TheProgramsOwnAfterEveryExec) {
  const std::vector<int> cpus = allowed_cpus();
  if (cpus.size() < 2) GTEST_SKIP() << "one CPU: nothing to confine the run to";
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/taskset (util-linux)";
  const std::string a = std::to_string(cpus[0]), b = std::to_string(cpus[1]);
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::vector<int> spawn_cpus;
    std::string expected;
  } cases[] = {
      {"spawned on two CPUs", {"/bin/sleep", "0.1"}, {cpus[0], cpus[1]},
       cpus[1] == cpus[0] + 1 ? a + "-" + b : a + "," + b},
      // Spawned on every CPU, the wrapper narrows the program to one.
      {"a wrapper under taskset", {"/usr/bin/taskset", "-c", b, "/bin/sleep", "0.1"}, {}, b},
      // Too short for a poll: read only when it has ended.
      {"a wrapper that ends at once", {"/usr/bin/taskset", "-c", a, "/bin/true"}, {}, a},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    spawn_request req;
    req.argv = c.argv;
    req.cwd = dir.path;
    req.stdout_path = dir.path + "/out";
    req.stderr_path = dir.path + "/err";
    req.timeout_s = 30;
    req.cpus = c.spawn_cpus;
    const spawn_outcome o = spawn_and_wait(req, {}, {});
    ASSERT_TRUE(o.started);
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_EQ(o.cpus_allowed, c.expected);
  }
}

}  // namespace

// The fleet part of a report: node names, --missing values, outliers per grid
// point from rows as runs.csv holds them, and machine settings that differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyze/fleet.h"
#include "../fleet_fixture.h"

namespace {

std::vector<std::string> outlier_nodes(const fleet_point& p) {
  std::vector<std::string> out;
  for (const auto& o : p.result.outliers) out.push_back(o.node);
  return out;
}

TEST(FleetNodeName, SlurmNodeThenHostThenFallback) {
  struct name_case {
    const char* what;
    nlohmann::json machine;
    std::string expected;
  };
  const std::vector<name_case> cases = {
      {"slurm node", {{"slurm", {{"node_name", "n7"}}}, {"before", {{"host", "h7"}}}}, "n7"},
      {"outside a job", {{"slurm", nullptr}, {"before", {{"host", "h7"}}}}, "h7"},
      {"empty node name", {{"slurm", {{"node_name", ""}}}, {"before", {{"host", "h7"}}}}, "h7"},
      {"no host either", {{"before", {{"host", 5}}}}, "dir"},
      {"no machine.json", nullptr, "dir"},
  };
  for (const auto& c : cases) EXPECT_EQ(fleet_node_name(c.machine, "dir"), c.expected) << c.what;
}

TEST(FleetMissing, NodeAndReason) {
  struct missing_case {
    std::string text;
    bool ok;
    std::string node, reason;
  };
  const std::vector<missing_case> cases = {
      {"n2=scan ended with status 2: --chunkrace x=y is not executable", true, "n2",
       "scan ended with status 2: --chunkrace x=y is not executable"},
      {"n2=", true, "n2", "no reason given"},
      {"=why", false, "", ""},
      {"n2", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto m = parse_missing_node(c.text, &error);
    ASSERT_EQ(m.has_value(), c.ok) << c.text;
    if (m) {
      EXPECT_EQ(m->node, c.node);
      EXPECT_EQ(m->reason, c.reason);
    } else {
      EXPECT_NE(error.find("NODE=REASON"), std::string::npos) << error;
    }
  }
}

TEST(FleetOutliers, SlowNodeAtOnePointOnly) {
  // n3 is as fast as the others with one worker and much slower with two.
  const std::vector<scan_files> scans = {chunk_node("n1", 1.0, 0.50), chunk_node("n2", 1.0, 0.51),
                                         chunk_node("n3", 1.0, 0.90), chunk_node("n4", 1.01, 0.50)};
  const auto points = fleet_outliers(scans);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].label, "thread, 1 worker, 4000 digits, chunk 1000");
  EXPECT_EQ(points[1].label, "thread, 2 workers, 4000 digits, chunk 1000");
  EXPECT_TRUE(outlier_nodes(points[0]).empty());
  EXPECT_EQ(outlier_nodes(points[1]), std::vector<std::string>{"n3"});
  EXPECT_EQ(points[1].result.nodes_compared, 4u);
  EXPECT_NEAR(points[1].result.outliers[0].median, 0.90, 1e-9);
}

TEST(FleetOutliers, FailedRunsOtherProgramsAndSplitScans) {
  std::vector<scan_files> scans = {chunk_node("n1", 1.0, 0.5), chunk_node("n2", 1.0, 0.5),
                                   chunk_node("n3", 1.0, 0.5)};
  // A failed run with a huge figure does not make n1 an outlier.
  scans[0].runs.rows.push_back(chunk_row("thread", "1", "failed", "50"));
  // A treefan scan takes no part, even under a node name of its own.
  scan_files tree;
  tree.dir = "n9";
  tree.program = "treefan";
  tree.runs.header = {"branch", "depth", "hold_s", "status", "wall_s"};
  tree.runs.rows.push_back({"2", "4", "0", "ok", "9"});
  scans.push_back(tree);
  // A second scan of n3 that is slow: its runs join n3's, whose median moves.
  scan_files more = chunk_node("n3", 3.0, 0.5);
  scans.push_back(more);
  // A point only n2 has, where its runs failed: nobody to compare.
  scans[1].runs.rows.push_back(chunk_row("process", "1", "failed", ""));

  const auto points = fleet_outliers(scans);
  ASSERT_EQ(points.size(), 3u);
  ASSERT_EQ(points[0].nodes.size(), 3u);  // n9 is not among them
  EXPECT_EQ(points[0].nodes[0].values.size(), 3u);  // n1: the failed run left out
  EXPECT_EQ(points[0].nodes[2].values.size(), 6u);  // n3: both scans
  // n3's six runs have median (1.01 + 2.99) / 2 = 2.0, beyond the others' 1.0.
  EXPECT_EQ(outlier_nodes(points[0]), std::vector<std::string>{"n3"});
  EXPECT_TRUE(outlier_nodes(points[1]).empty());
  EXPECT_EQ(points[2].label, "process, 1 worker, 4000 digits, chunk 1000");
  EXPECT_EQ(points[2].result.nodes_compared, 0u);
  EXPECT_FALSE(points[2].result.enough_nodes);
}

TEST(FleetOutliers, CommandPointsByTheirSeriesAndWorkers) {
  // Two nodes scanned the same command, with and without --threads: each
  // point is named as the command's workload names it, by the series (its
  // label) and the workers, never by chunkrace's digits and chunks.
  struct command_case {
    const char* what;
    std::vector<command_point> points;  // n2 is 0.4 s slower at the last point
    std::vector<std::string> labels;
  };
  const std::vector<command_case> cases = {
      {"one axis",
       {{"xz", "1", "1", "", 1.0}, {"xz", "4", "4", "", 0.3}},
       {"xz, 1 worker", "xz, 4 workers"}},
      {"{threads} as well",
       {{"xz, 1 thread each", "1", "1", "1", 1.0},
        {"xz, 1 thread each", "2", "2", "1", 0.6},
        {"xz, 2 threads each", "4", "2", "2", 0.3}},
       {"xz, 1 thread each, 1 worker (1 x 1 thread)", "xz, 1 thread each, 2 workers (2 x 1 thread)",
        "xz, 2 threads each, 4 workers (2 x 2 threads)"}},
  };
  for (const auto& c : cases) {
    std::vector<command_point> slow = c.points;
    slow.back().wall += 0.4;
    const std::vector<scan_files> scans = {command_node("n1", c.points), command_node("n2", slow)};
    const auto points = fleet_outliers(scans);
    std::vector<std::string> labels;
    for (const auto& p : points) labels.push_back(p.label);
    EXPECT_EQ(labels, c.labels) << c.what;
    ASSERT_EQ(points.size(), c.points.size()) << c.what;
    // Each node's three runs at each point, whatever the series is called.
    for (const auto& p : points) {
      ASSERT_EQ(p.nodes.size(), 2u) << c.what;
      EXPECT_EQ(p.nodes[0].values.size(), 3u) << c.what << ": " << p.label;
      EXPECT_EQ(p.nodes[1].values.size(), 3u) << c.what << ": " << p.label;
    }
    EXPECT_NEAR(points.back().nodes[1].values[1], c.points.back().wall + 0.4, 1e-9) << c.what;
  }
}

nlohmann::json machine(const std::string& host, const std::string& release, double load,
                       int pids_current, const std::string& pids_file) {
  return {{"before",
           {{"host", host},
            {"kernel", {{"release", release}, {"version", "#1 SMP"}}},
            {"load_average", {{"1min", load}}},
            {"limits",
             {{"cgroup",
               {{"pids", {{"max", 512}, {"current", pids_current}, {"file", pids_file}}}}}}}}}};
}

TEST(FleetMachines, OnlyLastingSettingsThatDifferAreListed) {
  std::vector<scan_files> scans(3);
  scans[0].dir = "n1";
  scans[0].machine = machine("n1", "6.1.0-13", 0.5, 10, "/sys/fs/cgroup/job_1/pids.max");
  scans[1].dir = "n2";
  scans[1].machine = machine("n2", "6.1.0-18", 3.5, 90, "/sys/fs/cgroup/job_2/pids.max");
  scans[2].dir = "n3";
  scans[2].machine = machine("n3", "6.1.0-13", 0.1, 11, "/sys/fs/cgroup/job_3/pids.max");
  scans[2].machine["before"]["limits"]["cgroup"]["pids"].erase("max");
  // Lists of records item by item: a job's cgroup path and usage differ on
  // every node, a limit only on n3; a list of CPU numbers is one value.
  for (int i = 0; i < 3; ++i) {
    scans[i].machine["before"]["limits"]["hierarchies"] = nlohmann::json::array(
        {{{"version", "v2"},
          {"path", "/slurm/job_" + std::to_string(i)},
          {"memory", {{"max", i == 2 ? "1073741824" : "max"}, {"current", 100 * i}}}}});
    scans[i].machine["before"]["cpus_usable_list"] = {0, 1, 2, 3};
  }
  const auto diffs = machine_differences(scans);
  ASSERT_EQ(diffs.size(), 3u);
  EXPECT_EQ(diffs[0].setting, "kernel/release");
  EXPECT_EQ(diffs[0].values, (std::vector<std::pair<std::string, std::string>>{
                                 {"n1", "6.1.0-13"}, {"n2", "6.1.0-18"}, {"n3", "6.1.0-13"}}));
  EXPECT_EQ(diffs[1].setting, "limits/cgroup/pids/max");
  EXPECT_EQ(diffs[1].values[2].second, "(not recorded)");
  EXPECT_EQ(diffs[1].values[0].second, "512");
  EXPECT_EQ(diffs[2].setting, "limits/hierarchies/0/memory/max");
  EXPECT_EQ(diffs[2].values[2].second, "1073741824");

  // One node alone has nothing to differ from.
  scans.resize(1);
  EXPECT_TRUE(machine_differences(scans).empty());
}

}  // namespace

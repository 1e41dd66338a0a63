// scaling.json of command scans, from hand-built scalings: a scan made with
// --threads carries its best splits and the scaling along {threads}; a scan
// without the axis has both empty.

#include "render/scaling_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "analyze/analysed_scan.h"

namespace {

using json = nlohmann::json;

// A mode of two points, the one-worker base and W at `workers`, whose
// effective CPUs there are `cpus`.
mode_scaling series(const std::string& mode, std::int64_t workers, double cpus) {
  mode_scaling m;
  m.mode = mode;
  point_scaling one;
  one.mode = mode;
  one.workers = 1;
  one.good_runs = 6;
  one.effective_cpus = 1.0;
  point_scaling at;
  at.mode = mode;
  at.workers = workers;
  at.good_runs = 6;
  at.effective_cpus = cpus;
  m.points = {one, at};
  m.scales_to = workers;
  m.verdict = mode + ": scaling holds to " + std::to_string(workers) + " workers";
  return m;
}

// The scan of a command at 1, 2 and 4 workers, with --threads 1,2 when
// `threads`: series "xz, 1 thread each" and "xz, 2 threads each", best
// splits at 2 (2 x 1 thread named fastest) and at 4 (none named, one side
// with too few runs), and the {threads} axis at {workers} 2.
scan_scaling command_scaling(bool threads) {
  scan_scaling sc;
  sc.usable_cpus = 4;
  sc.seed = 7;
  sc.resamples = 1000;
  if (!threads) {
    sc.modes = {series("xz", 4, 3.5)};
    return sc;
  }
  sc.modes = {series("xz, 1 thread each", 4, 3.6), series("xz, 2 threads each", 4, 3.2)};

  best_split b2;
  b2.workers = 2;
  b2.modes = {"xz, 1 thread each", "xz, 2 threads each"};
  b2.candidate = b2.fastest = "xz, 1 thread each";
  b2.worker_arg = 2;
  b2.thread_arg = 1;
  split_contrast c2;
  c2.mode = "xz, 2 threads each";
  c2.worker_arg = 1;
  c2.thread_arg = 2;
  ratio_interval r;
  r.ratio = 0.8;
  r.low = 0.75;
  r.high = 0.86;
  c2.contrast.interval = r;
  c2.contrast.faster = faster_mode::processes;  // the candidate, the second side
  b2.against = {c2};
  b2.text = "at 2 workers the fastest split is 2 x 1 thread (20% less time than 1 x 2 threads; "
            "95% within-scan interval 14 to 25%)";

  best_split b4;
  b4.workers = 4;
  b4.modes = {"xz, 1 thread each", "xz, 2 threads each"};
  b4.candidate = "xz, 2 threads each";
  b4.worker_arg = 2;
  b4.thread_arg = 2;
  split_contrast c4;
  c4.mode = "xz, 1 thread each";
  c4.worker_arg = 4;
  c4.thread_arg = 1;
  c4.contrast.faster = faster_mode::too_few_runs;  // no interval
  b4.against = {c4};
  b4.text = "at 4 workers too few runs to compare the splits";
  sc.best_splits = {b2, b4};

  sc.thread_axes = {series("2 x T threads", 4, 3.2)};
  return sc;
}

analysed_scan scan_of(const std::vector<scan_scaling>& scalings) {
  analysed_scan a;
  for (std::size_t i = 0; i < scalings.size(); ++i) {
    scan_files s;
    s.program = "command";
    s.scan_id = "20260101T000000Z-" + std::to_string(i + 1);
    s.host = "hostA";
    a.scans.push_back(s);
    a.labels.push_back("xz #" + std::to_string(i + 1));
  }
  a.scaling = scalings;
  return a;
}

TEST(ScalingJson, CommandWithThreadsCarriesBestSplitsAndThreadAxes) {
  const json doc = json::parse(scaling_json(scan_of({command_scaling(true)})));
  const json& scan = doc.at("scans").at("20260101T000000Z-1");
  ASSERT_TRUE(scan.at("modes").is_object());
  EXPECT_EQ(scan.at("modes").size(), 2u);

  const json& splits = scan.at("best_splits");
  ASSERT_TRUE(splits.is_array());
  ASSERT_EQ(splits.size(), 2u);
  const json& two = splits[0];
  EXPECT_EQ(two.at("workers"), 2);
  EXPECT_EQ(two.at("splits"), json({"xz, 1 thread each", "xz, 2 threads each"}));
  EXPECT_EQ(two.at("candidate"), "xz, 1 thread each");
  EXPECT_EQ(two.at("fastest"), "xz, 1 thread each");
  EXPECT_EQ(two.at("worker_arg"), 2);
  EXPECT_EQ(two.at("thread_arg"), 1);
  EXPECT_EQ(two.at("text"), command_scaling(true).best_splits[0].text);
  ASSERT_EQ(two.at("against").size(), 1u);
  const json& other = two.at("against")[0];
  EXPECT_EQ(other.at("mode"), "xz, 2 threads each");
  EXPECT_EQ(other.at("worker_arg"), 1);
  EXPECT_EQ(other.at("thread_arg"), 2);
  EXPECT_DOUBLE_EQ(other.at("ratio").get<double>(), 0.8);
  EXPECT_EQ(other.at("ci"), json({0.75, 0.86}));
  EXPECT_EQ(other.at("faster"), "candidate");

  // No split named at 4, and a side without an interval: nulls, not zeros.
  const json& four = splits[1];
  EXPECT_EQ(four.at("workers"), 4);
  EXPECT_EQ(four.at("candidate"), "xz, 2 threads each");
  EXPECT_TRUE(four.at("fastest").is_null());
  ASSERT_EQ(four.at("against").size(), 1u);
  EXPECT_TRUE(four.at("against")[0].at("ratio").is_null());
  EXPECT_TRUE(four.at("against")[0].at("ci").is_null());
  EXPECT_EQ(four.at("against")[0].at("faster"), "too_few_runs");

  // The {threads} axis, by its series name, read as every mode is.
  const json& axes = scan.at("thread_axes");
  ASSERT_TRUE(axes.is_object());
  ASSERT_EQ(axes.size(), 1u);
  const json& axis = axes.at("2 x T threads");
  EXPECT_EQ(axis.at("scales_to"), 4);
  EXPECT_EQ(axis.at("verdict"), "2 x T threads: scaling holds to 4 workers");
  ASSERT_EQ(axis.at("points").size(), 2u);
  EXPECT_EQ(axis.at("points")[1].at("workers"), 4);
  EXPECT_DOUBLE_EQ(axis.at("points")[1].at("effective_cpus").get<double>(), 3.2);
}

TEST(ScalingJson, SplitFasterSidesAndScansWithoutTheAxis) {
  // Every judgement of a split against the candidate by its own name.
  struct faster_case {
    faster_mode faster;
    const char* name;
  };
  const std::vector<faster_case> cases = {{faster_mode::processes, "candidate"},
                                          {faster_mode::threads, "other"},
                                          {faster_mode::neither, "neither"},
                                          {faster_mode::too_few_runs, "too_few_runs"}};
  for (const auto& c : cases) {
    scan_scaling sc = command_scaling(true);
    sc.best_splits[0].against[0].contrast.faster = c.faster;
    const json doc = json::parse(scaling_json(scan_of({sc})));
    EXPECT_EQ(doc["scans"]["20260101T000000Z-1"]["best_splits"][0]["against"][0]["faster"],
              c.name);
  }

  // In a report of a scan with the axis and one without, the one without
  // has both keys, empty.
  const json doc = json::parse(scaling_json(scan_of({command_scaling(true), command_scaling(false)})));
  const json& plain = doc.at("scans").at("20260101T000000Z-2");
  ASSERT_TRUE(plain.at("best_splits").is_array());
  EXPECT_TRUE(plain.at("best_splits").empty());
  ASSERT_TRUE(plain.at("thread_axes").is_object());
  EXPECT_TRUE(plain.at("thread_axes").empty());
  EXPECT_EQ(plain.at("modes").size(), 1u);
  EXPECT_EQ(doc.at("scans").at("20260101T000000Z-1").at("best_splits").size(), 2u);
}

}  // namespace

// Black-box tests of what a scan says about its scaling: the real chunkrace
// confined to two CPUs by taskset behind a wrapper script, and left free,
// read through summary.csv, summary.json, summary.md, scaling.json and the
// closing table.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "blackbox_common.h"

namespace {

using json = nlohmann::ordered_json;

// The entry of scaling.json's "scans" (keyed by scan id) whose label is
// `label`; null when no entry has it.
json scan_labelled(const json& scaling, const std::string& label) {
  for (auto it = scaling["scans"].begin(); it != scaling["scans"].end(); ++it)
    if ((*it)["label"] == label) return *it;
  return nullptr;
}

json read_json(const std::string& path) {
  return json::parse(read_file(path), nullptr, /*allow_exceptions=*/false);
}

// The row of summary.json at a mode and worker count; null when missing.
json row_at(const json& summary, const std::string& mode, int workers) {
  for (const auto& row : summary["rows"])
    if (row["mode"] == mode && row["workers"] == workers) return row;
  return nullptr;
}

// The point of scaling.json's only scan at a mode and worker count.
json point_at(const json& mode, int workers) {
  for (const auto& p : mode["points"])
    if (p["workers"] == workers) return p;
  return nullptr;
}

const std::vector<std::string> both_modes = {"thread", "process"};

// chunkrace confined to two CPUs this test may use (the idlest), three ways:
// by --cpus, by taskset around scalescan, and by a wrapper that runs
// chunkrace under taskset, where scalescan itself sees every CPU and the
// program's own affinity, read back from it, tells the 2. Each reads about
// 2 effective CPUs at 8 workers, at most 2.1 at 4 (the kernel puts two
// chunks on each CPU and does not move them, so the pair holding the longest
// chunk decides: about 1.85 here), unless the kernel gave the longest chunk
// a CPU of its own, which the verdict then says; scaling that holds to 2
// workers, and
// verdicts that say so; every file for programs says the same. Other jobs
// busy on those two CPUs leave nothing to judge.
TEST(ScalingOfAScan, ChunkraceConfinedToTwoCpus) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under ThreadSanitizer the runs' threads are slowed and serialised by the "
                  "instrumentation, so the measured scaling is not the machine's";
#endif
  const std::vector<int> cpus = allowed_cpus();
  if (cpus.size() < 2) GTEST_SKIP() << "one CPU: nothing to confine chunkrace to";
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/taskset (util-linux)";
  enum class confinement { cpus_option, taskset_around, wrapper };
  const struct {
    const char* name;
    confinement how;
  } cases[] = {{"--cpus", confinement::cpus_option},
               {"taskset around scalescan", confinement::taskset_around},
               {"a wrapper runs chunkrace under taskset", confinement::wrapper}};
  std::vector<std::string> skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scan_dir d;
    const std::vector<int> two = idlest_two(cpus);
    const std::string pin = std::to_string(two[0]) + "," + std::to_string(two[1]);
    std::vector<std::string> args{"chunkrace", "--workers", "1,2,4,8", "--digits", "3000",
                                  "--repeat", "10", "--warmup", "1", "--seed", "9", "--tag",
                                  "pinned", "--progress", "never", "--out", "pinned"};
    if (c.how == confinement::cpus_option) {
      args.insert(args.end(), {"--cpus", pin});
    } else if (c.how == confinement::wrapper) {
      args.insert(args.end(), {"--chunkrace", d.script("pinned-chunkrace",
                                                       "exec /usr/bin/taskset -c " + pin + " " +
                                                           chunkrace_bin + " \"$@\"\n")});
    }
    const others_watch watch{two};
    program_result r;
    if (c.how == confinement::taskset_around) {
      std::vector<std::string> argv{"/usr/bin/taskset", "-c", pin, scalescan_bin};
      argv.insert(argv.end(), args.begin(), args.end());
      program_options options;
      options.cwd = d.dir.path;
      r = run_program(argv, options);
    } else {
      r = d.scan(args);
    }
    const double others = watch.others_cpus();
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    if (others > 0.25) {
      skipped.push_back(std::string(c.name) + ": other jobs kept " + std::to_string(others) +
                        " of CPUs " + pin + " busy");
      continue;
    }

    const json summary = read_json(d.path("pinned/summary.json"));
    ASSERT_TRUE(summary.is_object()) << read_file(d.path("pinned/summary.json"));
    const json scaling = read_json(d.path("pinned/scaling.json"));
    ASSERT_TRUE(scaling.is_object()) << read_file(d.path("pinned/scaling.json"));
    const json scan = scan_labelled(scaling, "pinned");
    ASSERT_TRUE(scan.is_object()) << scaling.dump(2);
    for (const std::string& mode : both_modes) {
      SCOPED_TRACE(mode);
      const json& m = scan["modes"][mode];
      for (int w : {4, 8}) {
        const json row = row_at(summary, mode, w);
        ASSERT_TRUE(row.is_object()) << w;
        ASSERT_TRUE(row["effective_cpus"].is_number()) << row.dump();
        const double cpus_got = row["effective_cpus"].get<double>();
        const json p = point_at(m, w);
        EXPECT_EQ(p["usable_cpus"], 2) << "the CPUs the program could use";
        if (w == 8) {
          EXPECT_GE(cpus_got, 1.8) << p.dump(2);
        }
        if (p["beats_fair_sharing"] == true) {
          // The kernel placed the longest chunk on a CPU of its own, which
          // fair sharing does not: true, and said. No placement beats the
          // longest chunk alone: of 3000 digits in 4 chunks (works 1, 4, 9
          // and 16 units) fair sharing on 2 CPUs ends at 18.5 units, the
          // longest chunk alone at 16, so at most 2 x 18.5 / 16 = 2.31 with
          // CPUs as fast as the one-worker run's (within 1.5% here).
          EXPECT_EQ(w, 4) << p.dump(2);
          EXPECT_LE(cpus_got, 2.35) << p.dump(2);
          EXPECT_NE(std::string(m["verdict"]).find("beat fair sharing"), std::string::npos)
              << m["verdict"];
        } else {
          // Not shown to beat fair sharing: a figure above 2.1 is only a
          // noisy reading if its interval reaches 2.1, and never past the
          // longest chunk alone.
          ASSERT_TRUE(p["effective_cpus_ci"].is_array()) << p.dump(2);
          EXPECT_LE(p["effective_cpus_ci"][0].get<double>(), 2.1) << p.dump(2);
          EXPECT_LE(cpus_got, 2.35) << p.dump(2);
        }
        EXPECT_NEAR(p["effective_cpus"].get<double>(), cpus_got, 1e-5 * cpus_got)
            << w << ": scaling.json as summary.csv (six digits)";
      }
      EXPECT_EQ(m["scales_to"], 2) << m.dump(2);
      const std::string verdict = m["verdict"];
      const std::string name = mode == "thread" ? "threads" : "processes";
      EXPECT_EQ(verdict.rfind(name + ": scaling holds to 2 workers (", 0), 0u) << verdict;
      EXPECT_NE(verdict.find(" and stops at 4 workers"), std::string::npos) << verdict;
      EXPECT_NE(verdict.find("; at 8 workers on 2 CPUs "), std::string::npos) << verdict;
    }
    // The closing table ends with the same verdicts, each followed by why its
    // mode stops scaling (past 2 workers here), the contrast line and the
    // page.
    const std::vector<std::string> out = nonempty_lines(r.out);
    std::vector<std::string> expected;
    for (const std::string& mode : both_modes) {
      const json& m = scan["modes"][mode];
      expected.push_back(m["verdict"].get<std::string>());
      ASSERT_TRUE(m["why"].is_string()) << m.dump(2);
      const std::string why = m["why"];
      EXPECT_EQ(why.rfind((mode == "thread" ? "threads: " : "processes: "), 0), 0u) << why;
      expected.push_back(why);
    }
    ASSERT_GE(out.size(), expected.size() + 2) << r.out;
    EXPECT_EQ(
        std::vector<std::string>(out.end() - static_cast<long>(expected.size()) - 2, out.end() - 2),
        expected)
        << r.out;
    EXPECT_EQ(out.back(), "report: pinned/report.html");
  }
  if (skipped.size() == std::size(cases)) {
    std::string why;
    for (const std::string& w : skipped) why += w + "; ";
    GTEST_SKIP() << why << "not 2 CPUs to measure";
  }
}

// The same scan left free: where the machine has the CPUs to give, every
// point up to them reads at least 0.9 CPUs per worker (judged on the upper
// end of its within-scan interval, so that noise alone never fails it), and
// scaling holds to 4 workers; where other jobs left fewer free, there is
// nothing to judge.
TEST(ScalingOfAScan, ChunkraceFree) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under ThreadSanitizer the runs' threads are slowed and serialised by the "
                  "instrumentation, so the measured scaling is not the machine's";
#endif
  scan_dir d;
  const others_watch watch{allowed_cpus()};
  program_result r = d.scan({"chunkrace", "--modes", "thread", "--workers", "1,2,4", "--digits",
                             "3000", "--repeat", "10", "--warmup", "1", "--seed", "9", "--tag",
                             "free", "--progress", "never", "--out", "free"});
  const double others = watch.others_cpus();
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const json summary = read_json(d.path("free/summary.json"));
  const json row = row_at(summary, "thread", 4);
  ASSERT_TRUE(row.is_object()) << summary.dump(2);
  const double usable = row["usable_cpus"].get<double>();
  const double wanted = std::min(4.0, usable);
  if (usable - others < wanted + 0.5)
    GTEST_SKIP() << "other jobs kept " << others << " of " << usable
                 << " CPUs busy during the scan: not " << wanted << " free CPUs to measure";
  EXPECT_GT(row["effective_cpus"].get<double>(), 0.6 * wanted) << row.dump(2);
  const json scaling = read_json(d.path("free/scaling.json"));
  const json free = scan_labelled(scaling, "free");
  const json& threads = free["modes"]["thread"];
  for (const json& p : threads["points"]) {
    const double w = p["workers"].get<double>();
    if (w > usable) continue;
    const double top = p["effective_cpus_ci"].is_array() ? p["effective_cpus_ci"][1].get<double>()
                                                         : p["effective_cpus"].get<double>();
    EXPECT_GE(top, 0.9 * w) << p.dump(2);
  }
  if (usable >= 4) {
    EXPECT_EQ(threads["scales_to"], 4) << threads.dump(2);
  }
  // One mode: nothing to compare it with.
  EXPECT_EQ(free["threads_vs_processes"], json::array());
}

// Every file for programs and the one for an issue, key by key, from one
// small scan of both modes.
TEST(ScalingOfAScan, FilesForProgramsAndForAnIssue) {
  scan_dir d;
  program_result r = d.scan({"chunkrace", "--workers", "1,2", "--digits", "300", "--repeat", "5",
                             "--warmup", "0", "--seed", "4", "--tag", "a|b", "--progress",
                             "never", "--out", "o"});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;

  // summary.json: summary.csv's rows, typed.
  const csv_file csv = read_csv(d.path("o/summary.csv"));
  ASSERT_EQ(csv.error, "");
  const json summary = read_json(d.path("o/summary.json"));
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary["schema_version"], 1);
  EXPECT_EQ(summary["program"], "chunkrace");
  ASSERT_EQ(summary["rows"].size(), csv.table.rows.size());
  for (std::size_t i = 0; i < csv.table.rows.size(); ++i) {
    const json& row = summary["rows"][i];
    ASSERT_EQ(row.size(), csv.table.header.size());
    std::size_t c = 0;
    for (auto it = row.begin(); it != row.end(); ++it, ++c) {
      const std::string& column = csv.table.header[c];
      EXPECT_EQ(it.key(), column) << "the columns in their order";
      const std::string text = csv.at(i, column);
      if (text.empty()) {
        EXPECT_TRUE(it->is_null()) << column;
      } else if (column == "scan_id" || column == "tag" || column == "host" ||
                 column == "program" || column == "mode" || column == "outlier_repeats") {
        EXPECT_EQ(*it, text) << column;
      } else {
        ASSERT_TRUE(it->is_number()) << column << ": " << it->dump();
        EXPECT_DOUBLE_EQ(it->get<double>(), std::stod(text)) << column;
      }
    }
    EXPECT_TRUE(row["workers"].is_number_integer());
    EXPECT_EQ(row["tag"], "a|b");
    EXPECT_TRUE(row["wall_s_ci_low"].is_null()) << "five runs have no interval";
    EXPECT_TRUE(row["speedup"].is_number()) << row.dump();
  }

  // scaling.json: one scan by its label, both modes, both worker counts
  // compared.
  const json scaling = read_json(d.path("o/scaling.json"));
  ASSERT_TRUE(scaling.is_object());
  EXPECT_EQ(scaling["schema_version"], 2);
  EXPECT_EQ(scaling["level"], 0.95);
  EXPECT_EQ(scaling["interval"], "within-scan");
  EXPECT_EQ(scaling["mode_threshold"], 0.05);
  EXPECT_EQ(scaling["threshold"], 0.8);
  ASSERT_EQ(scaling["scans"].size(), 1u);
  const json scan = scaling["scans"][csv.at(0, "scan_id")];
  EXPECT_EQ(scan["label"], "a|b");
  EXPECT_EQ(scan["scan_id"], csv.at(0, "scan_id"));
  EXPECT_EQ(scan["seed"], 4);
  EXPECT_EQ(scan["resamples"], 1000);
  EXPECT_EQ(scan["usable_cpus"].get<double>(), std::stod(csv.at(0, "usable_cpus")));
  std::vector<std::string> modes;
  for (auto it = scan["modes"].begin(); it != scan["modes"].end(); ++it) modes.push_back(it.key());
  EXPECT_EQ(modes, both_modes) << "in the scan's order";
  for (const std::string& mode : both_modes) {
    SCOPED_TRACE(mode);
    const json& m = scan["modes"][mode];
    for (const char* key : {"scales_to", "uncertain_at", "provisional", "base_wall_s",
                            "base_wall_ci", "noisy_base", "effective_cpus_max", "usl",
                            "marginal_pss_kb", "verdict", "causes", "why", "missing_reason",
                            "points"})
      EXPECT_TRUE(m.contains(key)) << key;
    EXPECT_TRUE(m["scales_to"].is_number_integer()) << m.dump(2);
    EXPECT_TRUE(m["effective_cpus_max"]["workers"].is_number_integer());
    EXPECT_TRUE(m["effective_cpus_max"]["cpus"].is_number());
    // Five runs a point: no interval, a provisional judgement that says why.
    EXPECT_EQ(m["provisional"], "5 runs per point: too few to judge");
    EXPECT_TRUE(m["base_wall_ci"].is_null());
    const std::string verdict = m["verdict"];
    EXPECT_NE(verdict.find("; provisional: 5 runs per point: too few to judge."), std::string::npos)
        << verdict;
    EXPECT_EQ(verdict.find("interval"), std::string::npos) << verdict;
    // Two worker counts: too few for the law.
    const json& usl = m["usl"];
    EXPECT_EQ(usl["fitted"], false);
    EXPECT_EQ(usl["worker_counts"], 2);
    EXPECT_TRUE(usl["peak_workers"].is_null());
    EXPECT_TRUE(m["marginal_pss_kb"].is_number());
    EXPECT_TRUE(m["missing_reason"].is_null());
    ASSERT_EQ(m["points"].size(), 2u);
    for (const json& p : m["points"]) {
      const json row = row_at(summary, mode, p["workers"].get<int>());
      ASSERT_TRUE(row.is_object());
      for (const char* key : {"speedup", "effective_cpus", "effective_cpus_low",
                              "effective_cpus_high", "machine_efficiency", "ideal_wall_s"})
        EXPECT_NEAR(p[key].get<double>(), row[key].get<double>(),
                    1e-5 * std::max(1.0, row[key].get<double>()))
            << key << " as in the summary";
      EXPECT_TRUE(p["effective_cpus_ci"].is_null());
      EXPECT_TRUE(p["machine_efficiency_ci"].is_null());
      EXPECT_TRUE(p["usable_cpus"].is_number());
      // The CPU speed is there where the kernel's task clock was read, else
      // its reason is.
      EXPECT_NE(p["cpu_speed"].is_number(), p["cpu_missing_reason"].is_string()) << p.dump();
      if (p["workers"] == 1) {
        EXPECT_EQ(p["effective_cpus"], 1.0) << "the base is 1 by definition";
      }
      EXPECT_EQ(p["good_runs"], 5);
    }
  }
  ASSERT_EQ(scan["threads_vs_processes"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const json& c = scan["threads_vs_processes"][i];
    EXPECT_EQ(c["workers"], i == 0 ? 1 : 2);
    EXPECT_TRUE(c["ratio"].is_number());
    ASSERT_EQ(c["ci"].size(), 2u);
    const std::string faster = c["faster"];
    EXPECT_TRUE(faster == "threads" || faster == "processes" || faster == "neither") << faster;
    EXPECT_FALSE(c["text"].get<std::string>().empty());
  }

  // summary.md: the scan, the table as Markdown (the tag's "|" escaped in
  // its line), and the closing table's sentences as a list.
  const std::vector<std::string> md = split_lines(read_file(d.path("o/summary.md")));
  ASSERT_GE(md.size(), 12u);
  EXPECT_EQ(md[0].rfind("- a\\|b: chunkrace on ", 0), 0u) << md[0];
  EXPECT_EQ(md[1], "");
  EXPECT_EQ(md[2].rfind("| mode | workers | good | wall_s | wall_s 95% CI | speedup | eff CPUs |", 0),
            0u)
      << md[2];
  EXPECT_EQ(md[3], "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|");
  for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(md[i].rfind("| ", 0), 0u) << md[i];
  EXPECT_EQ(md[8], "");
  // The table's 5 lines, then per mode its verdict and, where its scaling
  // stops, why; the contrast line; the page.
  std::size_t sentences = 1;
  for (const std::string& mode : both_modes)
    sentences += scan["modes"][mode]["why"].is_string() ? 2 : 1;
  const std::vector<std::string> out = nonempty_lines(r.out);
  ASSERT_EQ(out.size(), 5 + sentences + 1) << r.out;
  ASSERT_GE(md.size(), 9 + sentences);
  for (std::size_t i = 0; i < sentences; ++i) EXPECT_EQ(md[9 + i], "- " + out[5 + i]);
  EXPECT_EQ(out[5], scan["modes"]["thread"]["verdict"].get<std::string>());
}

}  // namespace

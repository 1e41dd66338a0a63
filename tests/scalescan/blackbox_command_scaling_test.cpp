// Black-box tests of what a command scan measures on a real machine: the
// project's own busyloop (tests/programs) scanned confined to two CPUs this
// test may use, read through runs.csv, summary.csv, scaling.json and each
// run's directory; and two scans of one program side by side in `report`
// and `compare`. Where other jobs kept those two CPUs busy there is nothing
// to judge, and the test says so rather than judge someone else's load.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "blackbox_common.h"
#if defined(COMMAND_SCALING_IN_BROWSER)
#include "browser.h"
#endif

namespace {

using json = nlohmann::ordered_json;

const std::string busyloop_bin = BUSYLOOP_BIN;

// As the chunkrace two-CPU scaling test decides: other jobs that kept more
// than this many of the two CPUs busy during a scan leave it unjudged; a
// near-2 figure lies within these margins.
constexpr double others_bound = 0.25;
constexpr double near_two_low = 1.8;
constexpr double near_two_high = 2.1;

json read_json(const std::string& path) {
  return json::parse(read_file(path), nullptr, /*allow_exceptions=*/false);
}

// The series of a scan's only entry in scaling.json; null when missing.
json series_of(const json& scaling, const std::string& series) {
  if (!scaling.is_object() || scaling["scans"].size() != 1) return nullptr;
  const json& modes = scaling["scans"].begin().value()["modes"];
  return modes.contains(series) ? modes[series] : json(nullptr);
}

// The point of a series at a worker count; null when missing.
json point_at(const json& series, int workers) {
  for (const auto& p : series["points"])
    if (p["workers"] == workers) return p;
  return nullptr;
}

// The row of summary.csv at a worker count (rows.size() when missing).
std::size_t summary_row(const csv_file& summary, int workers) {
  for (std::size_t r = 0; r < summary.table.rows.size(); ++r)
    if (summary.at(r, "workers") == std::to_string(workers)) return r;
  return summary.table.rows.size();
}

double number(const csv_file& f, std::size_t row, const std::string& column) {
  const std::string text = f.at(row, column);
  return text.empty() ? std::nan("") : std::stod(text);
}

// The two CPUs of this process that were idle longest, and as "a,b" for
// --cpus; empty where fewer than two may be used.
struct cpu_pair {
  std::vector<int> cpus;
  std::string pin;
};
cpu_pair two_cpus() {
  const std::vector<int> mine = allowed_cpus();
  if (mine.size() < 2) return {};
  cpu_pair p;
  p.cpus = idlest_two(mine);
  p.pin = std::to_string(p.cpus[0]) + "," + std::to_string(p.cpus[1]);
  return p;
}

// A command scan into `out` confined by --cpus to the pair: its options
// (the series named `label`, also the scan's tag), then `--` and the
// program; the load other jobs put on the pair while it ran.
struct confined_scan {
  program_result result;
  double others = 0;
};
confined_scan scan_confined(const scan_dir& d, const cpu_pair& pair, const std::string& out,
                            const std::string& label, const std::vector<std::string>& options,
                            const std::vector<std::string>& program) {
  std::vector<std::string> args = {"command", "--cpus", pair.pin, "--label", label, "--tag", label,
                                   "--seed", "9", "--warmup", "1", "--progress", "never",
                                   "--out", out};
  args.insert(args.end(), options.begin(), options.end());
  args.emplace_back("--");
  args.insert(args.end(), program.begin(), program.end());
  const others_watch watch{pair.cpus};
  confined_scan s;
  s.result = d.scan(args);
  s.others = watch.others_cpus();
  return s;
}

std::string busy_reason(const std::string& name, double others, const std::string& pin) {
  return name + ": other jobs kept " + std::to_string(others) + " of CPUs " + pin + " busy";
}

// A point's effective CPUs near 2, as the chunkrace two-CPU test judges
// them: at least near_two_low; above near_two_high only as a noisy reading,
// whose interval reaches near_two_high. Equal chunks leave nothing for the
// kernel to beat fair sharing with.
void expect_near_two(const json& p) {
  ASSERT_TRUE(p.is_object());
  const double cpus_got = p["effective_cpus"].get<double>();
  EXPECT_GE(cpus_got, near_two_low) << p.dump(2);
  if (cpus_got > near_two_high) {
    ASSERT_TRUE(p["effective_cpus_ci"].is_array()) << p.dump(2);
    EXPECT_LE(p["effective_cpus_ci"][0].get<double>(), near_two_high) << p.dump(2);
  }
  EXPECT_NE(p["beats_fair_sharing"], true) << p.dump(2);
}

// Where the runs of a balanced program at one of `workers` kept fewer than
// near_two_low of the two CPUs busy though other jobs left the CPUs free,
// and its workers preempted each other, the kernel left them sharing a CPU
// while the other idled (a new thread starts on its creator's CPU, and on a
// machine of many CPUs the balancer may take tens of milliseconds to move
// it): the figures there measure the kernel's placement, not the scan's
// reading of it. Why, or "" where no point shows it.
std::string cpus_left_idle(const json& series, const csv_file& summary,
                           const std::vector<int>& workers) {
  const std::size_t one = summary_row(summary, 1);
  for (int w : workers) {
    const json p = point_at(series, w);
    if (!p.is_object() || !p["busy_cpus"].is_number()) continue;
    const double busy = p["busy_cpus"].get<double>();
    if (busy >= near_two_low) continue;
    const std::size_t row = summary_row(summary, w);
    const std::string switches = "ctx_switches_involuntary_per_worker_median";
    // Workers that shared a CPU preempted each other: their involuntary
    // context switches well above one worker's alone. Without that, the
    // figures are judged.
    const double shared = number(summary, row, switches), alone = number(summary, one, switches);
    if (!(shared > 2 * std::max(alone, 1.0))) continue;
    return "at " + std::to_string(w) + " workers the runs kept only " + std::to_string(busy) +
           " of the 2 free CPUs busy (" + summary.at(row, switches) +
           " involuntary context switches per worker, " + summary.at(one, switches) +
           " at 1 worker: the kernel left workers sharing a CPU)";
  }
  return "";
}

// Skips, naming why, where every case of a test was left unjudged; where
// only some were, their reasons go into the test's record ("unjudged").
#define SKIP_WHERE_ALL_BUSY(skipped, cases)                                             \
  do {                                                                                  \
    std::string why;                                                                    \
    for (const std::string& w : (skipped)) why += w + "; ";                             \
    if ((skipped).size() == std::size(cases)) GTEST_SKIP() << why << "not 2 CPUs to measure"; \
    if (!why.empty()) RecordProperty("unjudged", why);                                  \
  } while (0)

#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN()                                                                   \
  GTEST_SKIP() << "under ThreadSanitizer the runs' threads are slowed and serialised by the " \
                  "instrumentation, so the measured scaling is not the machine's"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

// Every run of a scan good, and runs.csv's cells of the model.
void expect_good_runs(const csv_file& runs, std::size_t count, const std::string& scaling,
                      bool work_per_worker) {
  ASSERT_EQ(runs.error, "");
  ASSERT_EQ(runs.table.rows.size(), count);
  for (std::size_t r = 0; r < runs.table.rows.size(); ++r) {
    EXPECT_EQ(runs.at(r, "status"), "ok") << runs.at(r, "reason") << ": " << runs.at(r, "message");
    EXPECT_EQ(runs.at(r, "scaling"), scaling);
    EXPECT_EQ(runs.at(r, "work_units"), work_per_worker ? runs.at(r, "workers") : "1");
  }
}

const struct kind_case {
  const char* label;
  const char* option;  // busyloop's option for the workers
} both_kinds[] = {{"threads", "--threads"}, {"processes", "--processes"}};

// busyloop of fixed total work (40 units of about 10 ms) on two CPUs, in
// threads and in processes: scaling holds to 2 workers and the CPUs are full
// past them, about 2 effective CPUs at 4 and 8 workers (the work splits
// evenly at each count), the program's tree keeping both busy, so the limit
// named is the machine's; summary.csv and scaling.json agree.
TEST(CommandScaling, FixedWorkOnTwoCpus) {
  SKIP_UNDER_TSAN();
  const cpu_pair pair = two_cpus();
  if (pair.cpus.empty()) GTEST_SKIP() << "fewer than two CPUs: nothing to confine busyloop to";
  std::vector<std::string> skipped;
  for (const kind_case& c : both_kinds) {
    SCOPED_TRACE(c.label);
    scan_dir d;
    const confined_scan s =
        scan_confined(d, pair, "o", c.label, {"--workers", "1,2,4,8", "--repeat", "6"},
                      {busyloop_bin, c.option, "{workers}", "--work", "40"});
    ASSERT_TRUE(s.result.exited);
    ASSERT_EQ(s.result.exit_status, 0) << s.result.err;
    expect_good_runs(read_csv(d.path("o/runs.csv")), 24, "strong", false);
    if (s.others > others_bound) {
      skipped.push_back(busy_reason(c.label, s.others, pair.pin));
      continue;
    }
    const csv_file summary = read_csv(d.path("o/summary.csv"));
    ASSERT_EQ(summary.table.rows.size(), 4u) << summary.error;
    const json scaling = read_json(d.path("o/scaling.json"));
    const json m = series_of(scaling, c.label);
    ASSERT_TRUE(m.is_object()) << read_file(d.path("o/scaling.json"));
    if (const std::string idle = cpus_left_idle(m, summary, {2, 4, 8}); !idle.empty()) {
      skipped.push_back(std::string(c.label) + ": " + idle);
      continue;
    }
    EXPECT_EQ(m["scales_to"], 2) << m.dump(2);
    for (int w : {4, 8}) {
      SCOPED_TRACE(w);
      const json p = point_at(m, w);
      ASSERT_TRUE(p.is_object()) << m.dump(2);
      EXPECT_EQ(p["usable_cpus"], 2) << "the CPUs the program could use";
      const double cpus_got = p["effective_cpus"].get<double>();
      expect_near_two(p);
      // The program gave every CPU work: both busy.
      EXPECT_GE(p["busy_cpus"].get<double>(), near_two_low) << p.dump(2);
      const std::size_t row = summary_row(summary, w);
      ASSERT_LT(row, summary.table.rows.size());
      EXPECT_NEAR(number(summary, row, "effective_cpus"), cpus_got, 1e-5 * cpus_got)
          << "summary.csv as scaling.json (six digits)";
    }
    const std::string verdict = m["verdict"];
    EXPECT_EQ(verdict.rfind(std::string(c.label) + ": scaling holds to 2 workers (", 0), 0u)
        << verdict;
    EXPECT_NE(verdict.find(" and stops at 4 workers"), std::string::npos) << verdict;
    EXPECT_NE(verdict.find("; at 8 workers on 2 CPUs "), std::string::npos) << verdict;
    EXPECT_NE(verdict.find("the machine's limit"), std::string::npos) << verdict;
    EXPECT_EQ(verdict.find("own limit"), std::string::npos) << verdict;
    ASSERT_FALSE(m["causes"].empty()) << m.dump(2);
    EXPECT_EQ(m["causes"][0]["cause"], "oversubscribed") << m["causes"].dump(2);
    for (const json& cause : m["causes"]) EXPECT_NE(cause["cause"], "program") << cause.dump();
  }
  SKIP_WHERE_ALL_BUSY(skipped, both_kinds);
}

// --scaling weak: every worker does 20 units, so the ideal is the
// one-worker time T1 up to the 2 CPUs and T1 x W / 2 beyond. runs.csv counts
// W units a run; scaling.json's ideal is exactly that model; the measured
// walls stay near T1 at 2 workers (machine efficiency near 1) and near
// 2 x T1 at 4.
TEST(CommandScaling, WeakScalingOnTwoCpus) {
  SKIP_UNDER_TSAN();
  const cpu_pair pair = two_cpus();
  if (pair.cpus.empty()) GTEST_SKIP() << "fewer than two CPUs: nothing to confine busyloop to";
  std::vector<std::string> skipped;
  for (const kind_case& c : both_kinds) {
    SCOPED_TRACE(c.label);
    scan_dir d;
    const confined_scan s = scan_confined(
        d, pair, "o", c.label, {"--workers", "1,2,4", "--repeat", "6", "--scaling", "weak"},
        {busyloop_bin, c.option, "{workers}", "--work-per-worker", "20"});
    ASSERT_TRUE(s.result.exited);
    ASSERT_EQ(s.result.exit_status, 0) << s.result.err;
    expect_good_runs(read_csv(d.path("o/runs.csv")), 18, "weak", true);
    const json m = series_of(read_json(d.path("o/scaling.json")), c.label);
    ASSERT_TRUE(m.is_object()) << read_file(d.path("o/scaling.json"));
    const double t1 = m["base_wall_s"].get<double>();
    for (const json& p : m["points"]) {
      const double w = p["workers"].get<double>();
      EXPECT_NEAR(p["ideal_wall_s"].get<double>(), t1 * std::max(1.0, w / 2), 1e-6 * t1 * w)
          << p.dump(2);
    }
    if (s.others > others_bound) {
      skipped.push_back(busy_reason(c.label, s.others, pair.pin));
      continue;
    }
    const csv_file summary = read_csv(d.path("o/summary.csv"));
    if (const std::string idle = cpus_left_idle(m, summary, {2, 4}); !idle.empty()) {
      skipped.push_back(std::string(c.label) + ": " + idle);
      continue;
    }
    const json two = point_at(m, 2), four = point_at(m, 4);
    ASSERT_TRUE(two.is_object() && four.is_object()) << m.dump(2);
    // Machine efficiency near 1 at 2 workers: effective CPUs near 2.
    expect_near_two(two);
    EXPECT_NEAR(two["machine_efficiency"].get<double>(), two["effective_cpus"].get<double>() / 2,
                1e-9);
    const double wall4 = number(summary, summary_row(summary, 4), "wall_s_median");
    EXPECT_GE(wall4 / t1, 2 * 2 / near_two_high) << "4 workers' work on 2 CPUs: about 2 x T1";
    EXPECT_LE(wall4 / t1, 2 * 2 / near_two_low) << "4 workers' work on 2 CPUs: about 2 x T1";
    EXPECT_EQ(m["scales_to"], 2) << m.dump(2);
  }
  SKIP_WHERE_ALL_BUSY(skipped, both_kinds);
}

// The rate a run printed, "rate: R ops/s" in its run directory's stdout.txt.
double printed_rate(const std::string& stdout_path) {
  const std::string out = read_file(stdout_path);
  double rate = 0;
  char tail[8] = {};
  // The C locale's decimal point: this test sets no locale.
  if (std::sscanf(out.c_str(), "rate: %lf ops/%7s", &rate, tail) != 2 ||
      std::string(tail) != "s")
    return std::nan("");
  return rate;
}

// The rates of runs.csv's rows at a worker count.
std::vector<double> rates_at(const csv_file& runs, const std::string& workers) {
  std::vector<double> rates;
  for (std::size_t r = 0; r < runs.table.rows.size(); ++r)
    if (runs.at(r, "workers") == workers && runs.at(r, "status") == "ok")
      rates.push_back(number(runs, r, "rate"));
  return rates;
}

// How far apart, as a share, the median of the reciprocals and the
// reciprocal of the median of some values may lie: 0 for an odd count; for
// an even count, whose median is the mean of the middle two a and b,
// (b - a)^2 / 4ab. The analysis reads a run's time as 1 / rate.
double median_reciprocal_gap(std::vector<double> v) {
  if (v.size() % 2 == 1 || v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double a = v[v.size() / 2 - 1], b = v[v.size() / 2];
  return (b - a) * (b - a) / (4 * a * b);
}

// --metric rate: busyloop --for runs 0.4 s whatever the workers and prints
// the units done per second. runs.csv holds the number each run printed;
// efficiency compares rates (R(W) over R1 x min(W, 2), within what the
// medians of six runs as times or as rates part it), so the walls, alike
// at every count, say nothing: about 2 effective CPUs at 2 and 4 workers
// while the walls stay within 10% of the one-worker wall.
TEST(CommandScaling, RateReadFromTheProgramOnTwoCpus) {
  SKIP_UNDER_TSAN();
  const cpu_pair pair = two_cpus();
  if (pair.cpus.empty()) GTEST_SKIP() << "fewer than two CPUs: nothing to confine busyloop to";
  scan_dir d;
  const confined_scan s = scan_confined(
      d, pair, "o", "rate",
      {"--workers", "1,2,4", "--repeat", "6", "--metric", "rate", "--rate-from",
       "rate: ([0-9.]+)"},
      // Processes: the kernel places a new process on an idle CPU of the
      // pair, where it often left a new thread beside its creator for most
      // of a 0.4 s run, and the rate path is the same for both.
      {busyloop_bin, "--processes", "{workers}", "--for", "0.4"});
  ASSERT_TRUE(s.result.exited);
  ASSERT_EQ(s.result.exit_status, 0) << s.result.err;
  const csv_file runs = read_csv(d.path("o/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 18u) << runs.error;
  for (std::size_t r = 0; r < runs.table.rows.size(); ++r) {
    SCOPED_TRACE(runs.at(r, "run_dir"));
    EXPECT_EQ(runs.at(r, "status"), "ok") << runs.at(r, "reason");
    EXPECT_EQ(runs.at(r, "metric"), "rate");
    EXPECT_EQ(runs.at(r, "work_units"), "");
    const double printed = printed_rate(d.path("o/" + runs.at(r, "run_dir") + "/stdout.txt"));
    ASSERT_FALSE(std::isnan(printed));
    EXPECT_DOUBLE_EQ(number(runs, r, "rate"), printed);
  }
  const csv_file summary = read_csv(d.path("o/summary.csv"));
  ASSERT_EQ(summary.table.rows.size(), 3u) << summary.error;
  const double r1 = number(summary, 0, "rate_median");
  const double wall1 = number(summary, 0, "wall_s_median");
  const double gap1 = median_reciprocal_gap(rates_at(runs, "1"));
  for (std::size_t row = 0; row < 3; ++row) {
    const double w = number(summary, row, "workers");
    const double expected = number(summary, row, "rate_median") / (r1 * std::min(w, 2.0));
    const double gap = median_reciprocal_gap(rates_at(runs, summary.at(row, "workers")));
    EXPECT_NEAR(number(summary, row, "machine_efficiency"), expected,
                expected * (gap + gap1) + 1e-5)
        << w;
  }
  if (s.others > others_bound)
    GTEST_SKIP() << busy_reason("rate", s.others, pair.pin) << ": not 2 CPUs to measure";
  const json m = series_of(read_json(d.path("o/scaling.json")), "rate");
  ASSERT_TRUE(m.is_object()) << read_file(d.path("o/scaling.json"));
  if (const std::string idle = cpus_left_idle(m, summary, {2, 4}); !idle.empty())
    GTEST_SKIP() << "rate: " << idle << ": not 2 CPUs to measure";
  EXPECT_EQ(m["scales_to"], 2) << m.dump(2);
  for (int w : {2, 4}) {
    SCOPED_TRACE(w);
    const json p = point_at(m, w);
    ASSERT_TRUE(p.is_object());
    expect_near_two(p);
    const double wall = number(summary, summary_row(summary, w), "wall_s_median");
    EXPECT_LT(std::abs(wall / wall1 - 1), 0.1) << "a fixed time: " << wall << " s against " << wall1;
  }
}

// busyloop --serial does the work of every worker on one thread: at 4
// workers on 2 CPUs it keeps about 1 busy, and the scan names the program's
// own limit first, not the machine's.
TEST(CommandScaling, SerialProgramNamesItsOwnLimit) {
  SKIP_UNDER_TSAN();
  const cpu_pair pair = two_cpus();
  if (pair.cpus.empty()) GTEST_SKIP() << "fewer than two CPUs: nothing to confine busyloop to";
  scan_dir d;
  const confined_scan s =
      scan_confined(d, pair, "o", "serial", {"--workers", "1,4", "--repeat", "6"},
                    {busyloop_bin, "--serial", "--threads", "{workers}", "--work", "40"});
  ASSERT_TRUE(s.result.exited);
  ASSERT_EQ(s.result.exit_status, 0) << s.result.err;
  expect_good_runs(read_csv(d.path("o/runs.csv")), 12, "strong", false);
  if (s.others > others_bound)
    GTEST_SKIP() << busy_reason("serial", s.others, pair.pin) << ": not 2 CPUs to measure";
  const json m = series_of(read_json(d.path("o/scaling.json")), "serial");
  ASSERT_TRUE(m.is_object()) << read_file(d.path("o/scaling.json"));
  const json p = point_at(m, 4);
  ASSERT_TRUE(p.is_object()) << m.dump(2);
  EXPECT_LT(p["busy_cpus"].get<double>(), 1.2) << p.dump(2);
  EXPECT_LT(p["effective_cpus"].get<double>(), 1.2) << p.dump(2);
  EXPECT_EQ(m["scales_to"], 1) << m.dump(2);
  ASSERT_FALSE(m["causes"].empty()) << m.dump(2);
  const json& first = m["causes"][0];
  EXPECT_EQ(first["cause"], "program") << m["causes"].dump(2);
  EXPECT_EQ(first["workers"], 4);
  const std::string text = first["text"];
  EXPECT_EQ(text.rfind("4 workers kept ", 0), 0u) << text;
  const std::string gave = ": the program gave work to only about 1";
  EXPECT_TRUE(text.size() > gave.size() && text.compare(text.size() - gave.size(), gave.size(),
                                                        gave) == 0)
      << text;
  const std::string verdict = m["verdict"];
  EXPECT_NE(verdict.find("the program's own limit: " + text), std::string::npos) << verdict;
  EXPECT_EQ(verdict.find("the machine's limit"), std::string::npos) << verdict;
}

// The point of compare's JSON at a worker count; null when missing.
json compared_at(const json& doc, const std::string& workers) {
  for (const auto& p : doc["points"])
    if (p["point"]["workers"] == workers) return p;
  return nullptr;
}

// Two builds of one program side by side: two copies of busyloop, "slow"
// given 30 units where "fast" does 20, each scanned on the same two CPUs
// with its own --label. `report` of both writes a page that names both;
// `compare slow fast` exits 0 (the new one is no slower), names each point
// by both labels, the new one first, and calls it faster exactly where the
// whole interval of its ratio lies beyond 5%; on
// quiet CPUs a ratio of about 2/3 is beyond it at every point.
TEST(CommandScaling, TwoBuildsSideBySide) {
  SKIP_UNDER_TSAN();
  const cpu_pair pair = two_cpus();
  if (pair.cpus.empty()) GTEST_SKIP() << "fewer than two CPUs: nothing to confine busyloop to";
  scan_dir d;
  const struct build {
    const char* label;
    const char* work;
  } builds[] = {{"slow", "30"}, {"fast", "20"}};
  double others = 0;
  for (const build& b : builds) {
    SCOPED_TRACE(b.label);
    const std::string copy = d.path(std::string("busyloop-") + b.label);
    write_file(copy, read_file(busyloop_bin));
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    const confined_scan s =
        scan_confined(d, pair, b.label, b.label, {"--workers", "1,2", "--repeat", "6"},
                      {copy, "--threads", "{workers}", "--work", b.work});
    ASSERT_TRUE(s.result.exited);
    ASSERT_EQ(s.result.exit_status, 0) << s.result.err;
    others = std::max(others, s.others);
  }
  const program_result report = d.scan({"report", "slow", "fast", "--out", "both"});
  ASSERT_TRUE(report.exited);
  EXPECT_EQ(report.exit_status, 0) << report.err;
  const json scaling = read_json(d.path("both/scaling.json"));
  ASSERT_TRUE(scaling.is_object()) << read_file(d.path("both/scaling.json"));
  std::vector<std::string> series;
  for (const json& scan : scaling["scans"])
    for (auto it = scan["modes"].begin(); it != scan["modes"].end(); ++it)
      series.push_back(it.key());
  EXPECT_EQ(series, (std::vector<std::string>{"slow", "fast"})) << scaling.dump(2);
  // The page's title names both builds, not the first alone.
  EXPECT_NE(read_file(d.path("both/report.html"))
                .find("<h1>scalescan: slow and fast, 2 scans compared</h1>"),
            std::string::npos);
#if defined(COMMAND_SCALING_IN_BROWSER)
  if (const auto chromium = find_chromium()) {
    const browser_render dom = dump_dom(*chromium, d.path("both/report.html"));
    ASSERT_TRUE(dom.ok) << dom.problem << "\n" << dom.log;
    const std::string answer = element_by_id(dom.dom, "section", "answer");
    for (const char* label : {"slow", "fast"})
      EXPECT_NE(answer.find(std::string(label) + ":"), std::string::npos) << label << "\n" << answer;
  }
#endif

  const program_result compare = d.scan({"compare", "slow", "fast", "--json"});
  ASSERT_TRUE(compare.exited);
  EXPECT_EQ(compare.exit_status, 0) << compare.err;
  const json doc = json::parse(compare.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << compare.out;
  ASSERT_EQ(doc["points"].size(), 2u) << doc.dump(2);
  for (const std::string w : {"1", "2"}) {
    SCOPED_TRACE(w);
    const json p = compared_at(doc, w);
    ASSERT_TRUE(p.is_object()) << doc.dump(2);
    // The verdict is the new scan's: the point names it first.
    const std::string point = w == "1" ? "1 worker" : w + " workers";
    EXPECT_EQ(p["label"], "fast, " + point + " against slow, " + point);
    const bool beyond = p["ci_high"].get<double>() < 0.95;
    EXPECT_EQ(p["verdict"] == "faster", beyond) << p.dump(2);
    EXPECT_NE(p["verdict"], "slower") << p.dump(2);
    if (others <= others_bound) {
      EXPECT_TRUE(beyond) << "20 units against 30 on quiet CPUs: " << p.dump(2);
    }
  }
}

}  // namespace

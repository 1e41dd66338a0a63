// Black-box tests of a scan that runs until precise: a stand-in for
// chunkrace runs the real one and then writes a wall time drawn from a
// known spread around a centre of each worker count, so that which points
// are precise follows from the spreads alone.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/shell_quote.h"
#include "blackbox_common.h"
#if defined(ROUNDS_IN_BROWSER)
#include "browser.h"
#endif

namespace {

// A stand-in chunkrace: the real run (the calibration run untouched), then
// its wall_s replaced by centre x (1 + spread x u), u uniform in -1..1 and
// drawn afresh for every run; 1 and 2 workers within ±0.1%, 4 workers
// within ±30%; `pause` seconds of sleep in every recorded run.
std::string spread_chunkrace(const scan_dir& d, const std::string& pause = "0") {
  return d.script(
      "spread-chunkrace",
      "case \"$4\" in */scalescan-calibration-*) exec " + shell_quote(chunkrace_bin) +
          " \"$@\" ;; esac\n" + shell_quote(chunkrace_bin) +
          " \"$@\" || exit $?\n"
          "sleep " + pause + "\n"
          "counter=" + shell_quote(d.path("counter")) + "\n"
          "n=$(cat \"$counter\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"$counter\"\n"
          "case \"$THREAD_COUNT\" in 1) c=1.0; s=0.001 ;; 2) c=0.6; s=0.001 ;; *) c=0.4; s=0.3 ;; "
          "esac\n"
          // awk reads and writes figures with the locale's decimal sign: C's.
          "LC_ALL=C awk -F, -v OFS=, -v n=$n -v c=$c -v s=$s "
          "'BEGIN { srand(n); u = 2 * rand() - 1 } "
          "NR == 2 { $10 = sprintf(\"%.6f\", c * (1 + s * u)) } 1' \"$4/results.csv\" > "
          "\"$4/results.tmp\" && mv \"$4/results.tmp\" \"$4/results.csv\"\n");
}

// The summary's rows by worker count: runs and why each stopped.
std::map<std::string, std::pair<std::string, std::string>> stops_of(const scan_dir& d,
                                                                    const std::string& out) {
  const csv_file summary = read_csv(d.path(out + "/summary.csv"));
  std::map<std::string, std::pair<std::string, std::string>> by_workers;
  for (std::size_t i = 0; i < summary.table.rows.size(); ++i)
    by_workers[summary.at(i, "workers")] = {summary.at(i, "runs"), summary.at(i, "stopped")};
  return by_workers;
}

nlohmann::json rounds_of(const scan_dir& d, const std::string& out) {
  return nlohmann::json::parse(read_file(d.path(out + "/machine.json")))["rounds"];
}

const std::vector<std::string> grid = {"--modes", "thread", "--workers", "1,2,4", "--digits",
                                       "200",     "--warmup", "0",       "--seed",  "3"};

std::vector<std::string> scan_args(const std::string& fake, std::vector<std::string> more) {
  std::vector<std::string> args = {"chunkrace", "--chunkrace", fake};
  args.insert(args.end(), grid.begin(), grid.end());
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The tight point stops at the 6 runs an interval needs, the wide one at
// --max-repeat; the base gets two runs a round for as long as a point of
// its mode runs, so twice the most of them. The imprecise point is named on
// standard error and before the verdicts, and every output says why each
// point stopped.
TEST(RoundsUntilPrecise, TightStopsAtSixWideAtMaxRepeat) {
  scan_dir d;
  program_result r =
      d.scan(scan_args(spread_chunkrace(d), {"--max-repeat", "8", "--out", "o", "--progress",
                                             "never"}));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto stops = stops_of(d, "o");
  EXPECT_EQ(stops.at("1"), (std::pair<std::string, std::string>{"16", "precise"}));
  EXPECT_EQ(stops.at("2"), (std::pair<std::string, std::string>{"6", "precise"}));
  EXPECT_EQ(stops.at("4"), (std::pair<std::string, std::string>{"8", "max-repeat"}));
  EXPECT_EQ(read_csv(d.path("o/runs.csv")).table.rows.size(), 30u);
  const std::string named = "thread workers=4 (±";
  EXPECT_NE(r.err.find("scalescan: warning: 1 point stayed wider than ±2%: " + named),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("after 8 runs, at --max-repeat); the verdicts that rest on them are "
                       "provisional\n"),
            std::string::npos)
      << r.err;
  // The closing table: a stopped column, then the imprecise point before
  // the verdict, which rests on it.
  const auto lines = split_lines(r.out);
  ASSERT_FALSE(lines.empty());
  const auto good = lines[0].find(" good ");
  ASSERT_NE(good, std::string::npos) << r.out;
  EXPECT_EQ(lines[0].find(" stopped ", good), lines[0].find(" stopped ")) << r.out;
  EXPECT_NE(lines[0].find(" stopped "), std::string::npos) << r.out;
  const auto imprecise = r.out.find("Stayed imprecise: " + named);
  const auto verdict = r.out.find("threads: ");
  ASSERT_NE(imprecise, std::string::npos) << r.out;
  ASSERT_NE(verdict, std::string::npos) << r.out;
  EXPECT_LT(imprecise, verdict);
  EXPECT_NE(r.out.find("; provisional: rests on thread workers=4, which stayed imprecise."),
            std::string::npos)
      << r.out;
  const nlohmann::json rounds = rounds_of(d, "o");
  EXPECT_EQ(rounds["precision_pct"], 2.0);
  EXPECT_EQ(rounds["max_repeat"], 8);
  EXPECT_EQ(rounds["out_of_time"], false);
  EXPECT_EQ(rounds["rounds"], 2);  // two rounds after the first six
  const std::string page = read_file(d.path("o/report.html"));
  EXPECT_NE(page.find("Stayed imprecise:"), std::string::npos);
  EXPECT_NE(page.find(" thread workers=4 (±"), std::string::npos);
  EXPECT_NE(page.find("after 8 runs, at --max-repeat)."), std::string::npos);
  const nlohmann::json scaling = nlohmann::json::parse(read_file(d.path("o/scaling.json")));
  EXPECT_EQ(scaling["scans"].begin().value()["modes"]["thread"]["provisional"],
            "rests on thread workers=4, which stayed imprecise");
}

// A fixed count keeps its runs, whatever their spread, with no stopped
// column and no rounds recorded.
TEST(RoundsUntilPrecise, FixedCountKeepsItsRuns) {
  scan_dir d;
  program_result r = d.scan(scan_args(spread_chunkrace(d), {"--repeat", "3", "--out", "o"}));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  for (const auto& [workers, stop] : stops_of(d, "o")) {
    EXPECT_EQ(stop.first, "3") << workers;
    EXPECT_EQ(stop.second, "") << workers;
  }
  EXPECT_EQ(r.out.find("stopped"), std::string::npos) << r.out;
  EXPECT_TRUE(rounds_of(d, "o").is_null());
}

// --max-time ends the scan: no run starts that would end past it, the wide
// point stops there and is named, and no point is said to have reached
// --max-repeat it was nowhere near.
TEST(RoundsUntilPrecise, MaxTimeEndsTheScanNamingTheImprecise) {
  scan_dir d;
  program_result r = d.scan(scan_args(spread_chunkrace(d, "0.2"),
                                      {"--max-repeat", "1000", "--max-time", "4s", "--out", "o",
                                       "--progress", "never"}));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto stops = stops_of(d, "o");
  EXPECT_EQ(stops.at("4").second, "max-time");
  for (const auto& [workers, stop] : stops) EXPECT_NE(stop.second, "max-repeat") << workers;
  EXPECT_LT(std::stoi(stops.at("4").first), 40);  // 0.2 s a run: 20 fit in 4 s
  EXPECT_NE(r.err.find("thread workers=4 ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", at --max-time)"), std::string::npos) << r.err;
  EXPECT_EQ(rounds_of(d, "o")["out_of_time"], true);
  EXPECT_EQ(rounds_of(d, "o")["max_time_s"], 4.0);
}

// A resume continues the rounds of a scan that --max-time ended, under the
// same precision; another precision is another scan and is refused.
TEST(RoundsUntilPrecise, ResumeContinuesTheRounds) {
  scan_dir d;
  const std::string fake = spread_chunkrace(d, "0.2");
  program_result first =
      d.scan(scan_args(fake, {"--max-repeat", "8", "--max-time", "2s", "--out", "o"}));
  ASSERT_TRUE(first.exited);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  ASSERT_EQ(stops_of(d, "o").at("4").second, "max-time");
  program_result other =
      d.scan(scan_args(fake, {"--max-repeat", "8", "--precision", "5", "--out", "o", "--resume"}));
  ASSERT_TRUE(other.exited);
  EXPECT_EQ(other.exit_status, 2) << other.err;
  EXPECT_NE(other.err.find("precision_pct"), std::string::npos) << other.err;
  program_result resumed = d.scan(scan_args(fake, {"--max-repeat", "8", "--out", "o", "--resume"}));
  ASSERT_TRUE(resumed.exited);
  EXPECT_EQ(resumed.exit_status, 0) << resumed.err;
  const auto stops = stops_of(d, "o");
  EXPECT_EQ(stops.at("1"), (std::pair<std::string, std::string>{"16", "precise"}));
  EXPECT_EQ(stops.at("2"), (std::pair<std::string, std::string>{"6", "precise"}));
  EXPECT_EQ(stops.at("4"), (std::pair<std::string, std::string>{"8", "max-repeat"}));
  // Every run once: no seq or run directory twice.
  const csv_file runs = read_csv(d.path("o/runs.csv"));
  std::map<std::string, int> seqs, names;
  for (std::size_t i = 0; i < runs.table.rows.size(); ++i) {
    ++seqs[runs.at(i, "seq")];
    ++names[runs.at(i, "workers") + "/" + runs.at(i, "repeat")];
  }
  EXPECT_EQ(runs.table.rows.size(), 30u);
  EXPECT_EQ(seqs.size(), 30u);
  EXPECT_EQ(names.size(), 30u);
}

// A treefan point is judged by its median wall time: trees whose leaves
// hold a second are within ±20% after the first 6 runs, and the closing
// table says so after the good runs.
TEST(RoundsUntilPrecise, TreefanPointJudgedByItsMedianWall) {
  scan_dir d;
  program_result r = d.scan({"treefan", "--treefan", treefan_bin, "--branch", "2", "--depths",
                             "1", "--hold", "1", "--warmup", "0", "--precision", "20",
                             "--max-repeat", "8", "--out", "o", "--progress", "never"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const csv_file summary = read_csv(d.path("o/summary.csv"));
  ASSERT_EQ(summary.table.rows.size(), 1u);
  EXPECT_EQ(summary.at(0, "runs"), "6");
  EXPECT_EQ(summary.at(0, "stopped"), "precise");
  const auto lines = split_lines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].rfind("branch  depth  good  stopped ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("Stayed imprecise"), std::string::npos) << r.out;
}

// The dry run gives the least and the most the scan can take.
TEST(RoundsUntilPrecise, DryRunGivesTheLeastAndTheMost) {
  scan_dir d;
  program_result r = d.scan(scan_args(chunkrace_bin, {"--max-repeat", "10", "--max-time",
                                                      "15min", "--out", "o", "--dry-run"}));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // 2 x 6 + 6 + 6 first, 2 x 10 + 10 + 10 at the most.
  EXPECT_NE(r.out.find("3 points; 24 to 40 recorded runs (6 to 10 per point, then round by round "
                       "until within ±2%; the one-worker points twice as many)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("estimated time: at least about "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" for 24 runs and 0 warm-up runs; at most about "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" for 40 runs and 0 warm-up runs, or --max-time 15 min if sooner\n"),
            std::string::npos)
      << r.out;
}

#if defined(ROUNDS_IN_BROWSER)
// The page as a reader gets it in headless chromium: the answer's line
// first, saying that it is provisional, and the point that stayed imprecise
// named under it among the qualifications, beside the whole verdict it makes
// provisional; and the summary table's stopped column, the imprecise
// point's cell marked.
TEST(RoundsUntilPrecise, PageNamesTheImpreciseUnderTheProvisionalAnswer) {
  const auto chromium = find_chromium();
  if (!chromium) GTEST_SKIP() << "chromium not found (Debian: chromium)";
  scan_dir d;
  program_result r =
      d.scan(scan_args(spread_chunkrace(d), {"--max-repeat", "8", "--out", "o", "--progress",
                                             "never"}));
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const browser_render dom = dump_dom(*chromium, d.path("o/report.html"));
  ASSERT_TRUE(dom.ok) << dom.problem << "\n" << dom.log;
  EXPECT_TRUE(console_lines(dom.log).empty()) << dom.log;
  const std::string answer = element_by_id(dom.dom, "section", "answer");
  const auto imprecise = answer.find("<strong>Stayed imprecise:</strong> thread workers=4 (±");
  const auto line = answer.find("<p class=\"answer\"><strong>threads:</strong>");
  const auto details = answer.find("<details class=\"qualify\">");
  ASSERT_NE(imprecise, std::string::npos) << answer;
  ASSERT_NE(line, std::string::npos) << answer;
  ASSERT_NE(details, std::string::npos) << answer;
  EXPECT_LT(line, details);
  EXPECT_LT(details, imprecise);
  EXPECT_NE(answer.find("; provisional.</p>", line), std::string::npos) << answer;
  EXPECT_NE(answer.find("; provisional: rests on thread workers=4, which stayed imprecise.", details),
            std::string::npos)
      << answer;
  const std::string summary = element_by_id(dom.dom, "section", "summary");
  EXPECT_NE(summary.find("<th scope=\"col\">good runs</th><th scope=\"col\">stopped</th>"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("<td class=\"reached\">max-repeat</td>"), std::string::npos) << summary;
  EXPECT_NE(summary.find("<td>precise</td>"), std::string::npos) << summary;
}
#endif

}  // namespace

// `scalescan report` over the scans of a fleet: three nodes of which one is
// slow at one grid point, one node missing, one node on another kernel. The
// page is checked as written and as headless chromium shows it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "browser.h"
#include "run_program.h"
#include "scan_fixture.h"

namespace {

// The text of each <section id=...> of a page, in page order.
std::vector<std::pair<std::string, std::string>> sections(const std::string& html) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while ((at = html.find("<section id=\"", at)) != std::string::npos) {
    const std::size_t id_start = at + 13;
    const std::size_t id_end = html.find('"', id_start);
    const std::size_t end = html.find("</section>", id_end);
    if (id_end == std::string::npos || end == std::string::npos) break;
    out.emplace_back(html.substr(id_start, id_end - id_start), html.substr(id_end, end - id_end));
    at = end;
  }
  return out;
}

std::vector<std::string> ids(const std::vector<std::pair<std::string, std::string>>& s) {
  std::vector<std::string> out;
  for (const auto& [id, body] : s) out.push_back(id);
  return out;
}

const std::string missing_reason = "scan ended with status 2: scalescan: --chunkrace <x> & y: no such file";

class FleetReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // n3 is slow with two workers only; n2 runs another kernel.
    const struct {
      std::string node;
      double one, two;
    } nodes[] = {{"n1", 1.00, 0.50}, {"n2", 1.01, 0.51}, {"n3", 1.00, 0.80}};
    int id = 1;
    for (const auto& n : nodes) {
      fixture_scan s;
      s.host = n.node;
      s.scan_id = "20260101T000000Z-" + std::to_string(id++);
      s.runs = spread_runs("thread", 1, n.one, 5, 0.02);
      const auto two = spread_runs("thread", 2, n.two, 5, 0.02);
      s.runs.insert(s.runs.end(), two.begin(), two.end());
      write_fixture_scan(dir.path + "/" + n.node, s);
    }
    const std::string m2 = dir.path + "/n2/machine.json";
    nlohmann::json m = nlohmann::json::parse(read_file(m2));
    m["before"]["kernel"]["release"] = "6.1.0-other";
    write_file(m2, m.dump(2));
  }
  program_result report(std::vector<std::string> extra) {
    std::vector<std::string> argv = {SCALESCAN_BIN, "report", "n1", "n2", "n3", "--out", "fleet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    program_options o;
    o.cwd = dir.path;
    o.set_env = {{"PATH", "/nonexistent"}};  // no gnuplot: the page without charts is enough
    return run_program(argv, o);
  }
  temp_dir dir;
};

TEST_F(FleetReport, FleetSectionsFollowTheAnswer) {
  const program_result r = report({"--missing", "n4=" + missing_reason});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("missing: n4: " + missing_reason + "\n"), std::string::npos) << r.out;

  const std::string html = read_file(dir.path + "/fleet/report.html");
  const auto s = sections(html);
  ASSERT_GE(s.size(), 5u);
  // The answer first, then the fleet part before the scans' own sections.
  std::vector<std::string> first = ids(s);
  first.resize(5);
  EXPECT_EQ(first, (std::vector<std::string>{"answer", "fleet-missing", "fleet-outliers",
                                             "fleet-machines", "measured"}));
  // The missing node with its reason, escaped.
  EXPECT_NE(s[1].second.find("n4"), std::string::npos);
  EXPECT_NE(s[1].second.find("--chunkrace &lt;x&gt; &amp; y: no such file"), std::string::npos);
  EXPECT_NE(s[1].second.find("the report covers the other 3."), std::string::npos);
  // n3 named at the two-worker point, and nobody else.
  const std::string& outliers = s[2].second;
  EXPECT_NE(outliers.find("3 nodes compared: n1, n2, n3."), std::string::npos);
  EXPECT_NE(outliers.find("thread, 2 workers"), std::string::npos);
  const std::size_t table_end = outliers.find("</table>");
  ASSERT_NE(table_end, std::string::npos);
  const std::string named = outliers.substr(0, table_end);
  EXPECT_NE(named.find(">n3<"), std::string::npos) << named;
  EXPECT_EQ(named.find(">n1<"), std::string::npos) << named;
  EXPECT_EQ(named.find(">n2<"), std::string::npos) << named;
  EXPECT_NE(named.find("slower"), std::string::npos);
  // The kernel of n2, and no setting that is the same everywhere.
  const std::string& machines = s[3].second;
  EXPECT_NE(machines.find("kernel/release"), std::string::npos);
  EXPECT_NE(machines.find("6.1.0-other"), std::string::npos);
  EXPECT_EQ(machines.find("pid_max"), std::string::npos);
}

TEST_F(FleetReport, WithoutMissingNodesTheComparisonFollowsTheAnswer) {
  const program_result r = report({});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto s = sections(read_file(dir.path + "/fleet/report.html"));
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[0].first, "answer");
  EXPECT_EQ(s[1].first, "fleet-outliers");
  for (const auto& id : ids(s)) EXPECT_NE(id, "fleet-missing");
}

TEST_F(FleetReport, MalformedMissingIsAUsageError) {
  for (const std::string bad : {"n4", "=reason"}) {
    const program_result r = report({"--missing", bad});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 2) << bad;
    EXPECT_EQ(r.err, "scalescan report: --missing wants NODE=REASON, not \"" + bad + "\"\n");
    EXPECT_FALSE(file_exists(dir.path + "/fleet/report.html"));
  }
}

TEST_F(FleetReport, ChromiumShowsTheFleetUnderTheAnswer) {
  const auto chromium = find_chromium();
  if (!chromium) GTEST_SKIP() << "chromium not found (Debian: chromium)";
  const program_result r = report({"--missing", "n4=" + missing_reason});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const browser_render dom = dump_dom(*chromium, dir.path + "/fleet/report.html");
  ASSERT_TRUE(dom.ok) << dom.problem << "\n" << dom.log;
  EXPECT_TRUE(console_lines(dom.log).empty()) << dom.log;
  // The two headings after the answer's are the fleet's.
  const std::size_t missing = dom.dom.find("<h2>Missing nodes</h2>");
  const std::size_t outliers = dom.dom.find("<h2>Nodes that stand out</h2>");
  const std::size_t first_h2 = dom.dom.find("<h2>");
  EXPECT_EQ(dom.dom.find("<h2>How the scans scale</h2>"), first_h2);
  EXPECT_EQ(dom.dom.find("<h2>", first_h2 + 1), missing);
  ASSERT_NE(outliers, std::string::npos);
  EXPECT_LT(missing, outliers);
  EXPECT_EQ(dom.dom.find("<h2>", missing + 1), outliers);
  // The reason reached the page as text, not as markup.
  EXPECT_NE(dom.dom.find("--chunkrace &lt;x&gt; &amp; y: no such file"), std::string::npos);
  EXPECT_EQ(dom.dom.find("<x>"), std::string::npos);
}

// Two nodes scanned the same command: the fleet part names its points by
// the command's label and workers, as the command's workload names them.
TEST(FleetReportOfCommand, PointsNamedByLabelAndWorkers) {
  temp_dir dir;
  program_options o;
  o.cwd = dir.path;
  o.set_env = {{"PATH", "/nonexistent"}};  // no gnuplot: the page without charts is enough
  for (const std::string node : {"n1", "n2"}) {
    const program_result scan =
        run_program({SCALESCAN_BIN, "command", "--workers", "1,2", "--repeat", "2", "--warmup", "0",
                     "--progress", "never", "-q", "--label", "app", "--out", node, "--", "/bin/sh",
                     "-c", ":", "sh", "{workers}"},
                    o);
    ASSERT_TRUE(scan.exited);
    ASSERT_EQ(scan.exit_status, 0) << scan.err;
    const std::string machine_path = dir.path + "/" + node + "/machine.json";
    nlohmann::json m = nlohmann::json::parse(read_file(machine_path));
    m["before"]["host"] = node;
    write_file(machine_path, m.dump(2));
  }
  const program_result r = run_program({SCALESCAN_BIN, "report", "n1", "n2", "--out", "fleet"}, o);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto s = sections(read_file(dir.path + "/fleet/report.html"));
  const auto outliers = std::find_if(s.begin(), s.end(), [](const auto& sec) {
    return sec.first == "fleet-outliers";
  });
  ASSERT_NE(outliers, s.end()) << "no fleet part";
  const std::string& body = outliers->second;
  EXPECT_NE(body.find("2 nodes compared: n1, n2."), std::string::npos) << body;
  EXPECT_NE(body.find("<td>app, 1 worker</td>"), std::string::npos) << body;
  EXPECT_NE(body.find("<td>app, 2 workers</td>"), std::string::npos) << body;
  EXPECT_EQ(body.find("digits"), std::string::npos) << body;
  EXPECT_EQ(body.find("chunk"), std::string::npos) << body;
}

}  // namespace

// The measured figures of summary.csv: medians over a point's good runs of
// the per-worker, per-second and per-instruction figures, and the count of
// its disturbed runs, from runs.csv rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyze/summary.h"
#include "record/run_row.h"

namespace {

// Feeds summarize() runs.csv rows built by hand and compares the cells it returns as text, so
// rounding and the number of decimals are checked along with the values. Rows are assembled
// against run_columns() of the same program that supplies the table's header, which keeps fields
// and columns aligned. Figures a row leaves out stand for unknown ones. One grid point goes in per
// test, so the single summary row is where the results are read.
csv_record chunkrace_row(const std::string& status, run_fields f) {
  f.insert({{"mode", "thread"}, {"workers", "4"}, {"status", status}});
  return assemble_row(run_columns(program_kind::chunkrace), f);
}

// Reads row 0 only; at() throws on an empty table, so the first test asserts the row count before
// calling this.
std::string summary_at(const csv_table& s, const std::string& column) {
  return csv_value(s, s.rows.at(0), column);
}

TEST(SummaryMeasures, MediansOfTheGoodRunsAndTheDisturbedOnesCounted) {
  csv_table runs;
  runs.header = run_columns(program_kind::chunkrace);
  runs.rows = {
      chunkrace_row("ok", {{"ctx_switches_involuntary", "40"}, {"ctx_switches_voluntary", "8"},
                           {"page_faults_minor", "400"}, {"cpu_migrations", "10"},
                           {"task_clock_s", "0.5"}, {"instructions", "1000"},
                           {"cycles", "500"}, {"cache_misses", "10"}, {"branch_misses", "2"},
                           {"ipc", "2.000"}, {"effective_ghz", "3.100"},
                           {"foreign_load", "0.300"}, {"disturbed", "1"}}),
      chunkrace_row("ok", {{"ctx_switches_involuntary", "20"}, {"ctx_switches_voluntary", "4"},
                           {"page_faults_minor", "200"}, {"cpu_migrations", "2"},
                           {"task_clock_s", "0.5"}, {"instructions", "1000"},
                           {"cycles", "1000"}, {"cache_misses", "30"}, {"branch_misses", "4"},
                           {"ipc", "1.000"}, {"effective_ghz", "2.900"},
                           {"foreign_load", "0.010"}, {"disturbed", "0"}}),
      // A good run whose counters are unknown, and a disturbed failed run
      // whose figures stay out of the medians.
      chunkrace_row("ok", {{"ctx_switches_involuntary", "30"}, {"ctx_switches_voluntary", "6"},
                           {"page_faults_minor", "300"}, {"foreign_load", "0.020"}}),
      chunkrace_row("failed", {{"ctx_switches_involuntary", "4000"}, {"ipc", "9.000"},
                               {"disturbed", "1"}}),
  };
  // Mode and workers match the values chunkrace_row() fills in, which ties the four rows to this
  // one point.
  const grid_point p{"thread", 4, 100, 25, 0, 0, 0};
  const csv_table s = summarize(program_kind::chunkrace, runs, {p}, 4);
  ASSERT_EQ(s.rows.size(), 1u);
  // The good runs have 40, 20 and 30 switches, median 30. Had the failed run's 4000 counted, the
  // median would be 35 and the cell 8.750.
  EXPECT_EQ(summary_at(s, "ctx_switches_involuntary_per_worker_median"), "7.500");  // 30 / 4
  EXPECT_EQ(summary_at(s, "ctx_switches_voluntary_per_worker_median"), "1.500");
  EXPECT_EQ(summary_at(s, "page_faults_minor_per_worker_median"), "75.000");
  // Rates are taken per run before the median: 10 / 0.5 s = 20 and 2 / 0.5 s = 4. The third run
  // has no count and drops out, leaving an even number to average.
  EXPECT_EQ(summary_at(s, "cpu_migrations_per_s_median"), "12.0");  // (20 + 4) / 2
  EXPECT_EQ(summary_at(s, "ipc_median"), "1.500");
  // Ratios per run are 10 / 1000 = 0.01 and 30 / 1000 = 0.03, middle 0.02.
  EXPECT_EQ(summary_at(s, "cache_misses_per_instruction_median"), "0.02");
  EXPECT_EQ(summary_at(s, "branch_misses_per_instruction_median"), "0.003");
  EXPECT_EQ(summary_at(s, "effective_ghz_median"), "3.000");
  EXPECT_EQ(summary_at(s, "foreign_load_median"), "0.020");
  // Counts the first good run and the failed one: unlike the medians, this figure takes in runs
  // that are not ok.
  EXPECT_EQ(summary_at(s, "disturbed_runs"), "2");
  // The measured columns come last, after the ones summary.csv had.
  const csv_record h = summary_header(program_kind::chunkrace);
  EXPECT_EQ(h.back(), "disturbed_runs");
  // Stepping back from the last column by the number of measure figures lands on the first of
  // them, so they must form one block just before disturbed_runs.
  EXPECT_EQ(h[h.size() - 1 - measure_figures.size()], "ctx_switches_voluntary_per_worker_median");
}

// The divisor here is the created count, not a worker count: 21 switches / 7 created = 3.000. A
// figure the run lacks gives an empty cell rather than a zero, while disturbed_runs is a count and
// stays 0.
TEST(SummaryMeasures, TreefanCountsPerThreadCreatedAndLeavesUnknownsBlank) {
  csv_table runs;
  runs.header = run_columns(program_kind::treefan);
  run_fields f = {{"branch", "2"}, {"depth", "2"}, {"status", "ok"}, {"created", "7"},
                  {"ctx_switches_voluntary", "21"}};
  runs.rows = {assemble_row(runs.header, f)};
  grid_point p;
  p.branch = 2;
  p.depth = 2;
  const csv_table s = summarize(program_kind::treefan, runs, {p}, 4);
  EXPECT_EQ(summary_at(s, "ctx_switches_voluntary_per_worker_median"), "3.000");
  for (const char* blank : {"ctx_switches_involuntary_per_worker_median", "ipc_median",
                            "cpu_migrations_per_s_median", "foreign_load_median"})
    EXPECT_EQ(summary_at(s, blank), "") << blank;
  EXPECT_EQ(summary_at(s, "disturbed_runs"), "0");
}

}  // namespace

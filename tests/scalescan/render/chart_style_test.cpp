// How the report's charts look: which axes are logarithmic, their ticks,
// the look of each scan's and mode's lines, and titles and legend entries
// that fit the page's charts.

#include "render/chart_style.h"

#include "base/text_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using values = std::vector<double>;

TEST(ChartStyle, LogarithmicWhenValuesDoubleOrSpanAFactorOfEight) {
  const struct {
    values v;
    bool log;
  } cases[] = {
      {{1, 2, 4}, true},         // doubling
      {{1, 2}, false},           // two points are not a series
      {{1, 3, 5}, false},        // a factor of 5
      {{1, 3, 8}, true},         // a factor of 8
      {{2, 6, 20, 40}, true},    // a factor of 20, not doubling
      {{0, 4, 64}, false},       // 0 has no place on a logarithmic axis
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(log_axis(c.v), c.log) << ::testing::PrintToString(c.v);
}

TEST(ChartStyle, CountTicksAreWholeNumbers) {
  const struct {
    values v;
    bool log;
    values tics;
  } cases[] = {
      {{1, 2, 4, 8, 16}, true, {1, 2, 4, 8, 16}},
      {{1, 2, 4, 8, 16, 30}, true, {1, 2, 4, 8, 16, 32}},
      {{3, 24}, true, {2, 4, 8, 16, 32}},
      // 1 to 4096: thirteen powers of two, every second one kept.
      {{1, 4096}, true, {1, 4, 16, 64, 256, 1024, 4096}},
      {{1, 2, 3}, false, {1, 2, 3}},           // never 1.5
      {{1, 3, 5, 7, 9, 11}, false, {0, 2, 4, 6, 8, 10, 12}},
      {{10, 100}, false, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {{}, false, {}},
  };
  for (const auto& c : cases) {
    const values t = count_tics(c.v, c.log);
    EXPECT_EQ(t, c.tics) << ::testing::PrintToString(c.v);
    for (double x : t) EXPECT_EQ(x, std::round(x));
    EXPECT_LE(t.size(), 10u);
  }
}

TEST(ChartStyle, WorkersTicksAreTheGridsWorkerCountsThatStandApart) {
  const struct {
    values v;
    bool log;
    values tics;
  } cases[] = {
      {{1, 2, 4, 8, 16, 30}, true, {1, 2, 4, 8, 16, 30}},     // 30 labelled, not 32
      {{1, 2, 4, 8, 15, 16, 30}, true, {1, 2, 4, 8, 16, 30}},  // 15 too close to 16
      {{2, 3, 4, 6, 8}, true, {2, 3, 4, 6, 8}},
      {{1, 3, 5}, false, {1, 3, 5}},
      {{1, 2, 10, 11, 20}, false, {1, 10, 20}},  // 2 and 11 too close on a linear axis
      // More than ten counts: powers of two, as count_tics.
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true, {1, 2, 4, 8, 16}},
      {{}, true, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(workers_tics(c.v, c.log), c.tics) << ::testing::PrintToString(c.v);
}

TEST(ChartStyle, MemoryTicksInKilobytes) {
  const struct {
    values v;
    bool log;
    values tics;
  } cases[] = {
      {{38.6, 340}, false, {0, 50, 100, 150, 200, 250, 300, 350}},
      {{38.6, 340}, true, {32, 64, 128, 256, 512}},
      {{0.2, 3.5}, false, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}},
      {{12000, 95000}, false, {0, 20000, 40000, 60000, 80000, 100000}},
      {{std::numeric_limits<double>::quiet_NaN()}, false, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kb_tics(c.v, c.log), c.tics) << ::testing::PrintToString(c.v);
}

TEST(ChartStyle, OneColourPerScanOneDashAndMarkerPerMode) {
  // One scan: a colour per mode.
  EXPECT_NE(mode_look(0, 1, 0).colour, mode_look(0, 1, 1).colour);
  // Several: the scan's colour for both modes, told apart by dash and marker.
  for (std::size_t scan = 0; scan < 3; ++scan) {
    const series_look t = mode_look(scan, 3, 0);
    const series_look p = mode_look(scan, 3, 1);
    EXPECT_EQ(t.colour, static_cast<int>(scan));
    EXPECT_EQ(p.colour, static_cast<int>(scan));
    EXPECT_NE(t.dash, p.dash);
    EXPECT_NE(t.marker, p.marker);
  }
  EXPECT_NE(mode_look(0, 3, 0).colour, mode_look(1, 3, 0).colour);
  // Earlier scans heavier, so that a later line over them leaves them in view.
  EXPECT_GT(mode_look(0, 3, 0).weight, mode_look(1, 3, 0).weight);
  EXPECT_GT(mode_look(1, 3, 0).weight, mode_look(2, 3, 0).weight);
  EXPECT_EQ(mode_look(0, 1, 0).weight, 1);
  EXPECT_NE(mode_reference_dash(0), mode_reference_dash(1));
  EXPECT_EQ(mode_reader_name("thread"), "threads");
  EXPECT_EQ(mode_reader_name("process"), "processes");
}

TEST(ChartStyle, TitlesAndKeysFitThePageCharts) {
  EXPECT_EQ(page_chart_title("Wall time vs workers", " (tag k6, host hostA)"),
            "Wall time vs workers (tag k6, host hostA)");
  const std::string long_title =
      page_chart_title("Effective CPUs vs workers", " (" + std::string(80, 'x') + ")");
  EXPECT_EQ(text_width(long_title), page_title_columns);
  EXPECT_EQ(long_title.rfind("Effective CPUs vs workers (x", 0), 0u);
  EXPECT_EQ(long_title.back(), ')');
  EXPECT_EQ(page_key("", "threads"), "threads");
  EXPECT_EQ(page_key("kernel 6.1", "threads"), "kernel 6.1: threads");
  const std::string key = page_key(std::string(60, 'k'), "processes: law");
  EXPECT_LE(text_width(key), page_key_columns);
  EXPECT_NE(key.find(": processes: law"), std::string::npos);
}

}  // namespace

// The one line that answers how a series scales: every shape of a scan's
// figures, in the words the first screen of the page shows.

#include "render/answer_headline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A series of points with these effective CPUs (nothing: no figure there).
mode_scaling series(const std::vector<std::pair<std::int64_t, std::optional<double>>>& points,
                    std::optional<std::int64_t> scales_to) {
  mode_scaling m;
  // The mode stays "thread" for every series, even the one reported as "processes": the expected
  // lines open with the name each case passes separately.
  m.mode = "thread";
  for (const auto& [w, cpus] : points) {
    point_scaling p;
    p.workers = w;
    p.effective_cpus = cpus;
    m.points.push_back(p);
    // Only a strictly larger figure replaces the best, so on a tie the earlier point stays: with 1
    // CPU at both 1 and 2 workers, best remains the one at 1 worker. Points without a figure are
    // skipped, which keeps the dereference of best's figure valid.
    if (cpus && (!m.best || *cpus > *m.best->effective_cpus)) m.best = p;
  }
  // Taken as given, not worked out from the points, so each case must pass a count that suits its
  // figures.
  m.scales_to = scales_to;
  return m;
}

// Whole lines are compared, so rounding (3.912 reads 3.91, 1.961 reads 1.96) and singular or
// plural forms are checked too.
TEST(AnswerHeadline, SaysUpToHowManyWorkersOnHowManyCpus) {
  // Built ahead of the table because series() sets neither the provisional note nor the missing
  // reason.
  mode_scaling provisional = series({{1, 1}, {2, 1.98}, {4, 3.1}}, 2);
  provisional.provisional = "rests on thread workers=2, which stayed imprecise";
  mode_scaling missing = series({{2, std::nullopt}, {4, std::nullopt}}, std::nullopt);
  missing.missing_reason = "no one-worker baseline";
  const struct {
    const char* name;
    mode_scaling m;
    std::string series_name;
    double cpus;
    std::string line;
  } cases[] = {
      {"every count held", series({{1, 1}, {2, 1.98}, {4, 3.912}}, 4), "threads", 8,
       "threads: scales to all 4 workers tried on 8 CPUs (3.91 CPUs' worth at 4)."},
      {"held to the CPUs, full past them", series({{1, 1}, {2, 1.98}, {4, 1.97}, {8, 1.961}}, 2),
       "busyloop", 2, "busyloop: scales to 2 workers on 2 CPUs (1.98 CPUs' worth at 2, 1.96 at 8)."},
      {"the largest count without figures", series({{1, 1}, {2, 1.9}, {4, 2.5}, {8, std::nullopt}}, 2),
       "xz", 15, "xz: scales to 2 workers on 15 CPUs (1.9 CPUs' worth at 2, 2.5 at 4)."},
      {"fails at two", series({{1, 1}, {2, 1.2}, {4, 1.15}}, 1), "xz", 4,
       "xz: does not scale on 4 CPUs: at most 1.2 CPUs' worth (at 2 workers)."},
      {"no count held", series({{1, 1}, {2, 0.9}}, std::nullopt), "make", 4,
       "make: does not scale on 4 CPUs: at most 1 CPU's worth (at 1 worker)."},
      {"one CPU", series({{1, 1}, {2, 1.0}}, std::nullopt), "xz", 1,
       "xz: does not scale on 1 CPU: at most 1 CPU's worth (at 1 worker)."},
      {"provisional", provisional, "threads", 4,
       "threads: scales to 2 workers on 4 CPUs (1.98 CPUs' worth at 2, 3.1 at 4); provisional."},
      {"no baseline", missing, "processes", 8, "processes: no scaling figures: no one-worker baseline."},
      {"no good run", series({{1, std::nullopt}}, std::nullopt), "xz", 8,
       "xz: no scaling figures: no good run."},
      {"one count only", series({{1, 1}}, 1), "xz", 8,
       "xz: one worker count only, which cannot show scaling."},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message; EXPECT_EQ then lets the remaining cases run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scaling_headline(c.m, c.series_name, c.cpus), c.line);
  }
}

}  // namespace

// Why a mode stops scaling: each cause named only past its threshold, at
// the point where its figure is strongest, and the sentence without one.

#include "analyze/scaling_causes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A grid of 1, 4, 16 and 30 workers on 15 CPUs whose scaling stops past 4
// workers, with quiet figures: nothing crosses a threshold.
std::vector<cause_point> quiet_grid() {
  // Workers ascend from 1, so the one-worker baseline is always the front element; a test below
  // removes it by position.
  std::vector<cause_point> g;
  for (std::int64_t w : {1, 4, 16, 30}) {
    cause_point p;
    p.workers = w;
    // True for 16 and 30 only, the two counts the expected sentences list when no cause is found.
    p.stopped = w > 4;
    // The sentences print these as percentages: 0.62 becomes "62% at 30 workers", 0.7 becomes "70%
    // at 16 workers".
    p.machine_efficiency = w == 1 ? 1.0 : w == 4 ? 0.9 : w == 16 ? 0.7 : 0.62;
    p.figures.involuntary_per_worker = 1;
    p.figures.migrations_per_worker_s = 2;
    p.figures.foreign_load = 0.01;
    g.push_back(p);
  }
  return g;
}

// Returns a reference, so assigning through it edits the caller's grid. The grid must not be
// empty, since a missing count falls back to its first point.
cause_point& at(std::vector<cause_point>& g, std::int64_t workers) {
  for (cause_point& p : g)
    if (p.workers == workers) return p;
  // Records a failure without stopping the test, because a function that returns a value cannot
  // use a fatal assertion.
  ADD_FAILURE() << "no point of " << workers << " workers";
  return g.front();
}

// Hardware figures on every point, the same as the one-worker point's.
void hardware(std::vector<cause_point>& g) {
  // Having these figures at all drops the "caches and the clock were not measured" ending from the
  // sentence, even when they show no change.
  for (cause_point& p : g) {
    p.figures.ipc = 1.6;
    p.figures.misses_per_instruction = 0.002;
    p.figures.effective_ghz = 3.4;
  }
}

// What the quiet grid yields when no cause is named and there are no hardware figures. Both
// stopped counts are listed, but the efficiency is that of the larger one.
const std::string unexplained =
    "threads: no measured cause explains the loss at 16 and 30 workers (efficiency 62% at 30 "
    "workers); caches and the clock were not measured (no hardware counters).";

TEST(ScalingCauses, EachNamedPastItsThresholdWithItsFigure) {
  struct row {
    const char* name;
    // 15 puts 16 and 30 workers past the CPUs; 32 exceeds the whole grid, which keeps
    // oversubscription out of rows about another cause.
    double usable_cpus;
    std::function<void(std::vector<cause_point>&)> edit;
    std::vector<std::string> causes;  // names, in their order
    std::string sentence;
  };
  const row rows[] = {
      {"oversubscribed at the largest point past the CPUs", 15,
       [](auto& g) { at(g, 30).figures.involuntary_per_worker = 41.2; },
       {"oversubscribed"},
       "threads: why scaling stops: more workers than usable CPUs (30 workers on 15 CPUs; 41.2 "
       "involuntary context switches per worker, 1 at 1 worker)."},
      {"oversubscribed without switches measured", 15,
       [](auto& g) {
         // The cause rests on workers against CPUs alone, so it survives without this figure; only
         // the clause about switches goes.
         for (auto& p : g) p.figures.involuntary_per_worker.reset();
       },
       {"oversubscribed"},
       "threads: why scaling stops: more workers than usable CPUs (30 workers on 15 CPUs)."},
      {"no more workers than CPUs: nothing named", 32, [](auto&) {}, {}, unexplained},
      {"foreign load at the point of the most", 32,
       [](auto& g) {
         // The higher load is quoted, though it is not at the largest count. 0.1 at 30 workers
         // still counts as explained, as no unexplained loss is reported there, while 0.0999 in
         // the next row names nothing.
         at(g, 16).figures.foreign_load = 0.35;
         at(g, 30).figures.foreign_load = 0.1;
       },
       {"foreign_load"},
       "threads: why scaling stops: other load during the runs (foreign load 0.35 at 16 "
       "workers)."},
      {"foreign load just below its threshold", 32,
       [](auto& g) { at(g, 16).figures.foreign_load = 0.0999; }, {}, unexplained},
      {"foreign load only where scaling held: not named", 32,
       [](auto& g) { at(g, 4).figures.foreign_load = 0.5; }, {}, unexplained},
      {"migrations past both thresholds", 32,
       [](auto& g) { at(g, 16).figures.migrations_per_worker_s = 52; },
       {"migrations"},
       "threads: why scaling stops: workers moved between CPUs (52 migrations per second per "
       "worker at 16 workers, 2 at 1 worker); no measured cause explains the loss at 30 workers "
       "(efficiency 62% at 30 workers); caches and the clock were not measured (no hardware "
       "counters)."},
      {"migrations many but as many as alone", 32,
       [](auto& g) {
         // 50 against 30 is a ratio of about 1.7, too small a rise; 52 against 2 in the row above
         // is 26 times. The next row has the ratio (9 / 2 = 4.5) but too low a rate, so both tests
         // must pass.
         at(g, 1).figures.migrations_per_worker_s = 30;
         at(g, 16).figures.migrations_per_worker_s = 50;
       },
       {}, unexplained},
      {"migrations above the ratio but few", 32,
       [](auto& g) { at(g, 16).figures.migrations_per_worker_s = 9; }, {}, unexplained},
      {"IPC falling", 32,
       [](auto& g) {
         // Must come before the edits, as it writes the same figures on all points and would undo
         // them.
         hardware(g);
         at(g, 16).figures.ipc = 1.2;
         // 1.44 / 1.6 = 0.9 is enough to explain 30 workers, but 1.2 / 1.6 = 0.75 is the deeper
         // fall, so 16 workers is quoted.
         at(g, 30).figures.ipc = 1.44;
       },
       {"caches"},
       "threads: why scaling stops: shared caches or memory (IPC 1.2 at 16 workers, 1.6 at 1 "
       "worker)."},
      {"cache misses rising, IPC steady", 32,
       [](auto& g) {
         hardware(g);
         // 0.0062 / 0.002 = 3.1, the factor in the sentence. 16 workers keeps the baseline's
         // figure and so stays unexplained.
         at(g, 30).figures.misses_per_instruction = 0.0062;
       },
       {"caches"},
       "threads: why scaling stops: shared caches or memory (cache misses per instruction 3.1 "
       "times those at 1 worker); no measured cause explains the loss at 16 workers (efficiency "
       "70% at 16 workers)."},
      {"the clock slowing, with other load", 32,
       [](auto& g) {
         hardware(g);
         at(g, 30).figures.effective_ghz = 2.9;
         // Set last but named first: the order of causes is fixed and does not follow the edits.
         at(g, 30).figures.foreign_load = 0.2;
       },
       {"foreign_load", "clock"},
       "threads: why scaling stops: other load during the runs (foreign load 0.2 at 30 workers); "
       "the clock slowing under load (2.9 GHz at 30 workers, 3.4 GHz at 1 worker); no measured "
       "cause explains the loss at 16 workers (efficiency 70% at 16 workers)."},
      {"hardware figures steady: measured, no cause", 32, [](auto& g) { hardware(g); }, {},
       "threads: no measured cause explains the loss at 16 and 30 workers (efficiency 62% at 30 "
       "workers)."},
      {"nothing measured (runs of an earlier scalescan): unexplained, not explained by none", 32,
       [](auto& g) {
         // Clears the figures but not the efficiency, which belongs to the point itself, so the
         // sentence can still state the loss.
         for (auto& p : g) p.figures = cause_figures{};
       },
       {},
       "threads: no cause was measured (the runs record no context switches, migrations, "
       "foreign load, CPU time or counters), so nothing explains the loss at 16 and 30 workers "
       "(efficiency 62% at 30 workers)."},
      {"only the CPU time measured: measured, no cause", 32,
       [](auto& g) {
         for (auto& p : g) {
           p.figures = cause_figures{};
           // One figure is enough to turn "no cause was measured" into "no measured cause
           // explains".
           p.cpu_speed = 1.0;
         }
       },
       {},
       "threads: no measured cause explains the loss at 16 and 30 workers (efficiency 62% at 30 "
       "workers); caches and the clock were not measured (no hardware counters)."},
      {"no stopped point: no sentence", 15,
       [](auto& g) {
         // With 15 CPUs the 30 workers are still oversubscribed, yet without a stopped point
         // neither a cause nor a sentence results.
         for (auto& p : g) p.stopped = false;
       },
       {}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh grid for each row, so that no edit leaks into the next.
    std::vector<cause_point> g = quiet_grid();
    r.edit(g);
    const scaling_stop s = explain_scaling("threads", g, r.usable_cpus);
    std::vector<std::string> names;
    for (const auto& c : s.causes) names.push_back(c.name);
    // Compares whole lists, so an extra cause or a changed order fails too.
    EXPECT_EQ(names, r.causes);
    EXPECT_EQ(s.sentence, r.sentence);
  }
}

// Efficiency held everywhere; the points past the fitted law's peak are
// explained as its bend, not as a stop.
TEST(ScalingCauses, PastTheLawsPeakOnlyTheBendIsExplained) {
  std::vector<cause_point> g = quiet_grid();
  // The last argument switches the wording from scaling that stops to the law's bend; the causes
  // are found on the same two points.
  EXPECT_EQ(explain_scaling("threads", g, 15, true).sentence,
            "threads: why the fitted law bends: more workers than usable CPUs (30 workers on 15 "
            "CPUs; 1 involuntary context switch per worker, 1 at 1 worker).");
  EXPECT_EQ(explain_scaling("threads", g, 32, true).sentence,
            "threads: no measured cause explains the bend of the fitted law at 16 and 30 workers "
            "(efficiency 62% at 30 workers); caches and the clock were not measured (no hardware "
            "counters).");
}

TEST(ScalingCauses, WithoutABaselineOnlyTheAbsoluteCausesAreNamed) {
  std::vector<cause_point> g = quiet_grid();
  hardware(g);
  // Relies on the one-worker point being first. Causes judged only against it, such as falling
  // IPC, can then no longer be named.
  g.erase(g.begin());  // no one-worker point
  // Far below the 1.6 elsewhere, yet it must not appear among the three causes expected below.
  at(g, 30).figures.ipc = 0.5;
  at(g, 30).figures.foreign_load = 0.4;
  // Above the absolute threshold; with no baseline the ratio is not required, and the text leaves
  // out the "at 1 worker" part.
  at(g, 16).figures.migrations_per_worker_s = 20;
  const scaling_stop s = explain_scaling("processes", g, 15);
  // Fatal, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(s.causes.size(), 3u) << s.sentence;
  EXPECT_EQ(s.causes[0].text, "more workers than usable CPUs (30 workers on 15 CPUs; 1 "
                              "involuntary context switch per worker)");
  EXPECT_EQ(s.causes[1].name, "foreign_load");
  EXPECT_EQ(s.causes[2].text,
            "workers moved between CPUs (20 migrations per second per worker at 16 workers)");
  EXPECT_EQ(s.causes[2].workers, 16);
}

}  // namespace

// Other load as a cause of a stop, read from runs.csv: only the runs long
// enough to judge their foreign load (disturbed 0 or 1) give the figure it
// is named on; a run too short for the load's precision never names it.

#include "analyze/scaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analyze/scaling_model.h"
#include "base/number_text.h"
#include "plan/grid.h"
#include "plan/workmodel.h"

namespace {

constexpr double rate = 2e8;  // one worker's cell updates per second

scaling_point_plan strong_plan(std::int64_t workers) {
  return {"thread", workers, 2000, strong_chunk(2000, workers)};
}

// The plan's ideal wall on `cpus` CPUs at the one-worker rate.
double ideal(const scaling_point_plan& p, double cpus) {
  return *ideal_wall(chunk_works(chunk_plan(p.workers, p.chunk_size, p.digits)), rate, cpus);
}

struct load_run {
  std::string foreign_load, disturbed;  // as runs.csv has them; "" empty
};

// Six one-worker runs at the ideal wall, quiet, and the 4-worker runs at
// twice their ideal wall (2 effective CPUs of 4: scaling stops there) with
// the given loads.
csv_table stopped_scan(const std::vector<load_run>& at_four, bool with_disturbed = true) {
  csv_table t{{"mode", "workers", "status", "wall_s", "work_rate", "foreign_load"}, {}};
  if (with_disturbed) t.header.emplace_back("disturbed");
  const scaling_point_plan one = strong_plan(1), four = strong_plan(4);
  auto add = [&](const scaling_point_plan& p, double wall, const load_run& l) {
    const double work = plan_work(chunk_plan(p.workers, p.chunk_size, p.digits));
    csv_record row{p.mode, std::to_string(p.workers), "ok", format_general(wall, 17),
                   format_general(work / wall, 17), l.foreign_load};
    if (with_disturbed) row.push_back(l.disturbed);
    t.rows.push_back(row);
  };
  for (int i = 0; i < 6; ++i) add(one, ideal(one, 1) * (1 + 0.001 * i), {"0.010", "0"});
  for (std::size_t i = 0; i < at_four.size(); ++i)
    add(four, ideal(four, 4) * 2 * (1 + 0.001 * static_cast<double>(i)), at_four[i]);
  return t;
}

TEST(ScalingForeignLoad, NamedOnlyOnRunsLongEnoughToJudge) {
  const load_run short_high{"0.827", ""}, judged_high{"0.350", "1"}, judged_low{"0.020", "0"};
  const struct {
    const char* name;
    std::vector<load_run> at_four;
    bool with_disturbed;
    std::string cause;  // the text of the foreign-load cause; "" for none
  } cases[] = {
      {"every run too short to judge", std::vector<load_run>(6, short_high), true, ""},
      {"every run judged disturbed", std::vector<load_run>(6, judged_high), true,
       "other load during the runs (foreign load 0.35 at 4 workers)"},
      {"judged quiet, the short ones high",
       {judged_low, judged_low, judged_low, short_high, short_high, short_high}, true, ""},
      {"judged disturbed, the short ones higher",
       {judged_high, judged_high, judged_high, short_high, short_high, short_high}, true,
       "other load during the runs (foreign load 0.35 at 4 workers)"},
      {"a runs.csv without disturbed", std::vector<load_run>(6, judged_high), false, ""},
  };
  const std::vector<scaling_point_plan> plans = {strong_plan(1), strong_plan(4)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const scan_scaling s =
        analyse_scaling(stopped_scan(c.at_four, c.with_disturbed), plans, 4, 2, 100);
    ASSERT_EQ(s.modes.size(), 1u);
    const mode_scaling& m = s.modes.front();
    ASSERT_EQ(m.scales_to, 1) << m.verdict;
    const auto named = std::find_if(m.causes.begin(), m.causes.end(),
                                    [](const scaling_cause& k) { return k.name == "foreign_load"; });
    if (c.cause.empty()) {
      EXPECT_EQ(named, m.causes.end()) << named->text;
      EXPECT_EQ(m.why.find("other load"), std::string::npos) << m.why;
    } else {
      ASSERT_NE(named, m.causes.end()) << m.why;
      EXPECT_EQ(named->text, c.cause);
    }
  }
}

}  // namespace

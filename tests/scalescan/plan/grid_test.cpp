// Worker and depth lists as a user writes them, and the order a scan visits
// its grid in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "plan/grid.h"
#include "plan/scan_plan.h"

namespace {

struct list_case {
  const char* text;
  std::vector<std::int64_t> values;  // empty: refused
  const char* error_part;            // a piece of the refusal's text
};

class CountList : public ::testing::TestWithParam<list_case> {};

TEST_P(CountList, ParsesOrRefuses) {
  const list_case& c = GetParam();
  count_list_result r = parse_count_list(c.text, 1000);
  if (c.values.empty()) {
    EXPECT_TRUE(r.values.empty());
    ASSERT_FALSE(r.error.empty()) << "accepted \"" << c.text << "\"";
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
  } else {
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.values, c.values);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CountList,
    ::testing::Values(
        list_case{"4", {4}, ""}, list_case{"1,2,8", {1, 2, 8}, ""},
        list_case{"8,1,2", {1, 2, 8}, ""},  // sorted
        list_case{"1..64", {1, 2, 4, 8, 16, 32, 64}, ""},
        list_case{"1..6", {1, 2, 4, 6}, ""},  // the end even where the doubling passes it
        list_case{"1..30", {1, 2, 4, 8, 16, 30}, ""}, list_case{"3..7", {3, 6, 7}, ""},
        list_case{"2..3", {2, 3}, ""}, list_case{"7..8", {7, 8}, ""},
        list_case{"3..24", {3, 6, 12, 24}, ""}, list_case{"5..5", {5}, ""},
        list_case{"1..8,12", {1, 2, 4, 8, 12}, ""},
        list_case{"12,1..4,100", {1, 2, 4, 12, 100}, ""},
        list_case{"1000", {1000}, ""}, list_case{"512..1000", {512, 1000}, ""},
        list_case{"007", {7}, ""},
        // refused
        list_case{"", {}, "empty list"}, list_case{",", {}, "empty item"},
        list_case{"1,,2", {}, "empty item"}, list_case{"1,2,", {}, "empty item"},
        list_case{",1", {}, "empty item"}, list_case{"0", {}, "positive"},
        list_case{"-3", {}, "positive"}, list_case{"1,-2", {}, "positive"},
        list_case{"0..8", {}, "positive"}, list_case{"two", {}, "not a count"},
        list_case{"1.5", {}, "not a count"}, list_case{" 4", {}, "not a count"},
        list_case{"4 ", {}, "not a count"}, list_case{"+4", {}, "not a count"},
        list_case{"0x10", {}, "not a count"}, list_case{"8..2", {}, "ends below its start"},
        list_case{"1..", {}, "not a range"}, list_case{"..8", {}, "not a range"},
        list_case{"1...8", {}, "not a range"}, list_case{"1..2..4", {}, "not a range"},
        list_case{"1001", {}, "largest allowed"}, list_case{"1..2048", {}, "largest allowed"},
        list_case{"99999999999999999999", {}, "not a count"},
        list_case{"2,2", {}, "listed twice"}, list_case{"1..8,4", {}, "listed twice"},
        list_case{"1..6,6", {}, "listed twice"},  // the end of the range is in the list
        list_case{"1..4,4..8", {}, "listed twice"}));

TEST(CountList, RangeNearTheTopOfTheTypeDoesNotOverflow) {
  const std::int64_t top = INT64_MAX;
  count_list_result r = parse_count_list("4611686018427387904..9223372036854775807", top);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.values, (std::vector<std::int64_t>{4611686018427387904, INT64_MAX}));
}

// The default worker counts on a fixed number of usable CPUs: the doubling
// series up to twice them, with the CPU count and twice it, so that the knee
// is sampled.
TEST(DefaultWorkers, IncludeTheCpuCountAndTwiceIt) {
  const struct {
    double cpus;
    std::vector<std::int64_t> workers;
  } cases[] = {
      {15, {1, 2, 4, 8, 15, 16, 30}}, {16, {1, 2, 4, 8, 16, 32}}, {1, {1, 2}},
      {2, {1, 2, 4}},                 {3, {1, 2, 3, 4, 6}},      {6, {1, 2, 4, 6, 8, 12}},
      {2.5, {1, 2, 3, 4, 6}},  // a CPU quota of 2.5 counts as 3
      {0.5, {1, 2}},           {0, {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(default_workers(c.cpus), c.workers) << c.cpus;
}

// The default depths when the deepest tree the limits allow is known: the
// doubling series below it, then it and one past it.
TEST(DefaultDepths, StopOnePastTheDeepestTree) {
  const struct {
    std::int64_t deepest;
    std::vector<std::int64_t> depths;
  } cases[] = {
      {13, {2, 4, 8, 13, 14}}, {16, {2, 4, 8, 16, 17}}, {8, {2, 4, 8, 9}}, {4, {2, 4, 5}},
      {3, {2, 3, 4}},          {2, {2, 3}},             {1, {1, 2}},       {0, {0, 1}},
      {-1, {0}},  // not even the root thread fits: depth 0 is the one past
  };
  for (const auto& c : cases) EXPECT_EQ(default_depths(c.deepest), c.depths) << c.deepest;
}

// The default depths within a margin of the limits: the doubling series
// below the deepest tree there, then it, and nothing past it.
TEST(DefaultDepths, WithinTheRoomEndAtTheDeepestTree) {
  const struct {
    std::int64_t deepest;
    std::vector<std::int64_t> depths;
  } cases[] = {
      {12, {2, 4, 8, 12}}, {16, {2, 4, 8, 16}}, {8, {2, 4, 8}}, {3, {2, 3}},
      {2, {2}},            {1, {1}},            {0, {0}},
      {-1, {0}},  // not even the root within the room: the root alone
  };
  for (const auto& c : cases) EXPECT_EQ(depths_within(c.deepest), c.depths) << c.deepest;
}

TEST(Doubling, UpToALimit) {
  EXPECT_EQ(doubling_up_to(1), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(doubling_up_to(2), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(doubling_up_to(30), (std::vector<std::int64_t>{1, 2, 4, 8, 16}));
  EXPECT_EQ(doubling_up_to(32), (std::vector<std::int64_t>{1, 2, 4, 8, 16, 32}));
  EXPECT_EQ(doubling_up_to(INT64_MAX).back(), std::int64_t{1} << 62);
  EXPECT_TRUE(is_doubling_series({1, 2, 4}));
  EXPECT_TRUE(is_doubling_series({3, 6, 12, 24}));
  EXPECT_FALSE(is_doubling_series({1, 2}));
  EXPECT_FALSE(is_doubling_series({1, 2, 3}));
}

TEST(StrongChunk, RoundsUp) {
  EXPECT_EQ(strong_chunk(4000, 1), 4000);
  EXPECT_EQ(strong_chunk(4000, 3), 1334);
  EXPECT_EQ(strong_chunk(4000, 4), 1000);
  EXPECT_EQ(strong_chunk(10, 64), 1);
}

// Every round of the plan visits each point exactly once; warm-up rounds come
// first with repeat 0 and seq 0; recorded runs are numbered 1.. in order.
TEST(InterleavedPlan, RoundsArePermutationsAndNumbered) {
  const std::size_t points = 7;
  const int repeats = 4, warmup = 2;
  std::vector<plan_entry> plan = interleaved_plan(points, repeats, warmup, 12345);
  ASSERT_EQ(plan.size(), points * (repeats + warmup));
  for (int round = 0; round < repeats + warmup; ++round) {
    std::set<std::size_t> seen;
    for (std::size_t i = 0; i < points; ++i) {
      const plan_entry& e = plan[static_cast<std::size_t>(round) * points + i];
      seen.insert(e.point);
      if (round < warmup) {
        EXPECT_EQ(e.repeat, 0);
        EXPECT_EQ(e.seq, 0u);
      } else {
        EXPECT_EQ(e.repeat, round - warmup + 1);
        EXPECT_EQ(e.seq, static_cast<std::size_t>(round - warmup) * points + i + 1);
      }
    }
    EXPECT_EQ(seen.size(), points) << "round " << round;
    EXPECT_LT(*seen.rbegin(), points);
  }
}

std::vector<std::size_t> order_of(const std::vector<plan_entry>& plan) {
  std::vector<std::size_t> v;
  for (const auto& e : plan) v.push_back(e.point);
  return v;
}

TEST(InterleavedPlan, SameSeedSameOrderOtherSeedOtherOrder) {
  const auto a = order_of(interleaved_plan(10, 5, 1, 42));
  EXPECT_EQ(a, order_of(interleaved_plan(10, 5, 1, 42)));
  EXPECT_NE(a, order_of(interleaved_plan(10, 5, 1, 43)));
  // The rounds are shuffled independently, not one order repeated.
  const auto rounds = interleaved_plan(10, 5, 0, 42);
  bool differ = false;
  for (std::size_t i = 0; i < 10; ++i) differ = differ || rounds[i].point != rounds[10 + i].point;
  EXPECT_TRUE(differ);
}

TEST(InterleavedPlan, EdgeSizes) {
  EXPECT_TRUE(interleaved_plan(0, 3, 1, 9).empty());
  auto one = interleaved_plan(1, 3, 0, 9);
  ASSERT_EQ(one.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(one[i].point, 0u);
    EXPECT_EQ(one[i].seq, i + 1);
  }
}

// Resume planning: the recorded runs not yet done, and warm-ups only for
// points that still have something to record.
TEST(RemainingPlan, RunsOnlyWhatIsMissing) {
  const auto plan = interleaved_plan(3, 2, 1, 77);
  // Nothing done: the whole plan.
  EXPECT_EQ(remaining_plan(plan, {}).size(), plan.size());
  // Everything done: nothing at all, not even warm-ups.
  std::set<std::size_t> all;
  for (std::size_t s = 1; s <= 6; ++s) all.insert(s);
  EXPECT_TRUE(remaining_plan(plan, all).empty());
  // Seqs 1..4 done: the two runs of round 2 that are left, and the warm-ups
  // of exactly their points, in plan order.
  std::set<std::size_t> four = {1, 2, 3, 4};
  auto left = remaining_plan(plan, four);
  std::set<std::size_t> points_left;
  for (const auto& e : plan)
    if (e.seq == 5 || e.seq == 6) points_left.insert(e.point);
  std::vector<plan_entry> expect;
  for (const auto& e : plan)
    if ((e.repeat == 0 && points_left.count(e.point)) || e.seq == 5 || e.seq == 6)
      expect.push_back(e);
  ASSERT_EQ(left.size(), expect.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(left[i].point, expect[i].point);
    EXPECT_EQ(left[i].seq, expect[i].seq);
    EXPECT_EQ(left[i].repeat, expect[i].repeat);
  }
  // A gap in the middle (seq 2 lost) is filled too.
  auto gap = remaining_plan(plan, {1, 3, 4, 5, 6});
  std::size_t recorded = 0;
  for (const auto& e : gap)
    if (e.repeat > 0) {
      ++recorded;
      EXPECT_EQ(e.seq, 2u);
    }
  EXPECT_EQ(recorded, 1u);
}

}  // namespace

// The end-of-scan digit check: the digest most runs of a plan share wins.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyze/digit_vote.h"

namespace {

struct row_in {
  const char* workers;
  const char* digest;
  const char* status;
  const char* reason;
};

struct vote_case {
  const char* name;
  std::vector<row_in> rows;
  std::vector<std::string> statuses_after;  // "ok" or the reason of a failed row
  std::size_t changed;
};

csv_table table_of(const std::vector<row_in>& rows, const char* scan_id = "S") {
  csv_table t;
  t.header = {"scan_id", "workers", "plan_chunk_size", "plan_digits", "status",
              "reason",  "message", "digits_sha256"};
  for (const auto& r : rows)
    t.rows.push_back({scan_id, r.workers, "100", "200", r.status, r.reason, "m", r.digest});
  return t;
}

class DigitVote : public ::testing::TestWithParam<vote_case> {};

TEST_P(DigitVote, SettlesEveryPlan) {
  const vote_case& c = GetParam();
  csv_table t = table_of(c.rows);
  EXPECT_EQ(settle_digit_votes(t, "S"), c.changed);
  ASSERT_EQ(t.rows.size(), c.statuses_after.size());
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    const std::string got = t.rows[i][4] == "ok" ? "ok" : t.rows[i][5];
    EXPECT_EQ(got, c.statuses_after[i]) << "row " << i;
    if (t.rows[i][4] == "ok" && c.rows[i].status != std::string("ok")) {
      EXPECT_EQ(t.rows[i][6], "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigitVote,
    ::testing::Values(
        vote_case{"all_agree",
                  {{"2", "a", "ok", ""}, {"2", "a", "ok", ""}, {"2", "a", "ok", ""}},
                  {"ok", "ok", "ok"},
                  0},
        // The first run was wrong: during the scan the later ones were
        // flagged against it; the vote turns that round.
        vote_case{"wrong_first_run",
                  {{"2", "x", "ok", ""},
                   {"2", "a", "failed", "digits differ"},
                   {"2", "a", "failed", "digits differ"}},
                  {"digits differ", "ok", "ok"},
                  3},
        vote_case{"wrong_middle_run",
                  {{"2", "a", "ok", ""},
                   {"2", "x", "failed", "digits differ"},
                   {"2", "a", "ok", ""}},
                  {"ok", "digits differ", "ok"},
                  1},
        // Two against two: no digest can be trusted.
        vote_case{"tie",
                  {{"2", "a", "ok", ""},
                   {"2", "x", "failed", "digits differ"},
                   {"2", "a", "ok", ""},
                   {"2", "x", "failed", "digits differ"}},
                  {"digits differ", "digits differ", "digits differ", "digits differ"},
                  4},
        // Plans are settled apart: another worker count may differ.
        vote_case{"plans_apart",
                  {{"1", "p", "ok", ""}, {"2", "a", "ok", ""}, {"1", "p", "ok", ""}},
                  {"ok", "ok", "ok"},
                  0},
        // A run that failed for another reason neither votes nor changes.
        vote_case{"other_failures_stay",
                  {{"2", "a", "ok", ""},
                   {"2", "x", "failed", "exit status 1"},
                   {"2", "x", "failed", "exit status 1"}},
                  {"ok", "exit status 1", "exit status 1"},
                  0},
        // Rows without a digest take no part.
        vote_case{"no_digest",
                  {{"2", "", "failed", "missing pi_digits.txt"}, {"2", "a", "ok", ""}},
                  {"missing pi_digits.txt", "ok"},
                  0}),
    [](const ::testing::TestParamInfo<vote_case>& p) { return std::string(p.param.name); });

TEST(DigitVote, OtherScansAreLeftAlone) {
  csv_table t = table_of({{"2", "x", "ok", ""}, {"2", "a", "failed", "digits differ"}}, "OLD");
  EXPECT_EQ(settle_digit_votes(t, "S"), 0u);
  EXPECT_EQ(t.rows[0][4], "ok");
  EXPECT_EQ(t.rows[1][4], "failed");
}

TEST(DigitVote, MessageSaysHowManyAgree) {
  csv_table t = table_of({{"2", "a", "ok", ""}, {"2", "x", "ok", ""}, {"2", "a", "ok", ""}});
  EXPECT_EQ(settle_digit_votes(t, "S"), 1u);
  EXPECT_EQ(t.rows[1][6], "digest differs from the one 2 of 3 runs of this plan share");
  // Settling again changes nothing.
  EXPECT_EQ(settle_digit_votes(t, "S"), 0u);
}

}  // namespace

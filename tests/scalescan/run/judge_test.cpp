// The judgement of one run from the files it left: chunkrace's workers.csv
// and digits, and treefan's report on its standard output.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "run/chunkrace_run.h"
#include "run/digits_check.h"
#include "plan/workmodel.h"
#include "run/treefan_run.h"
#include "run/watched_run.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// A run's message cell: its first line, one line of printable UTF-8 of at
// most message_bytes bytes of what it wrote, never cut inside a character.
TEST(FirstLine, OneLineOfPrintableTextCutBetweenCharacters) {
  // After 199 letters a two-byte character takes bytes 200 and 201 and so crosses the cut at 200:
  // it is dropped whole. After 198 letters it ends on byte 200 and stays. The three dots come on
  // top of the 200 bytes.
  const std::string a199(199, 'a');
  // Some literals are split in two because a hex escape takes in every hex digit after it: written
  // in one piece, \x7f followed by d would be read as a single, longer escape. The two bytes
  // \xc2\x9b are one control character and become one space.
  const struct {
    const char* name;
    std::string text;
    std::string line;
  } cases[] = {
      {"empty", "", ""},
      {"first line only", "error: no\nsecond\n", "error: no"},
      {"controls as spaces", "a\tb\x1b[2Jc\x7f" "d\xc2\x9b" "e\r", "a b [2Jc d e "},
      {"not UTF-8 escaped", "caf\xe9 \xff", "caf\\xe9 \\xff"},
      {"UTF-8 kept", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"exactly the most", std::string(200, 'x') + "\nmore", std::string(200, 'x')},
      {"one byte more", std::string(201, 'x'), std::string(200, 'x') + "..."},
      {"a character across the cut", a199 + "\xc3\xa9", a199 + "..."},
      {"a character ending at the cut", std::string(198, 'a') + "\xc3\xa9" "b",
       std::string(198, 'a') + "\xc3\xa9..."},
  };
  for (const auto& c : cases) EXPECT_EQ(first_line(c.text), c.line) << c.name;
}

TEST(TreefanReport, ReadsTheCountAndTheWallTime) {
  struct report_case {
    const char* name;
    std::string text;
    std::optional<std::int64_t> created;
    std::optional<double> wall_s;
  };
  // The count and the wall time are read independently, so one can be present without the other. A
  // key may stand anywhere on its line, but its value must reach the line's end: "3 threads" is
  // refused, and so is "2 s", as the unit must follow the number directly.
  const report_case cases[] = {
      {"both", "total_created_threads: 15\nwall_time: 0.25s\n", 15, 0.25},
      {"anywhere_on_a_line", "tree: total_created_threads: 7\nrun wall_time: 1e-3s\n", 7, 0.001},
      {"no_final_newline", "total_created_threads: 3\nwall_time: 2s", 3, 2.0},
      {"last_well_formed_wins", "total_created_threads: 3\ntotal_created_threads: 9\n", 9,
       std::nullopt},
      {"trailing_text_refused", "total_created_threads: 3 threads\nwall_time: 2 s\n",
       std::nullopt, std::nullopt},
      {"no_unit_refused", "wall_time: 2\n", std::nullopt, std::nullopt},
      {"empty_values_refused", "total_created_threads: \nwall_time: s\n", std::nullopt,
       std::nullopt},
      {"nothing", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const treefan_report r = read_treefan_report(c.text);
    EXPECT_EQ(r.created, c.created) << c.name;
    EXPECT_EQ(r.wall_s, c.wall_s) << c.name;
  }
}

// The banner names the tree treefan grew, as it adjusted the options.
TEST(TreefanReport, ReadsTheTreeOfTheBanner) {
  struct banner_case {
    const char* name;
    std::string text;
    std::optional<std::int64_t> branch, depth, hold_s;
  };
  // The banner is read as a whole or not at all: it must start its line, hold the three keys in
  // this order and end after the last number. One bad part leaves all three values unset. Of two
  // good banners the later one supplies all three, here 4, 2 and 1.
  const banner_case cases[] = {
      {"banner", "Treefan scaling: branch=2, max_depth=6, hold_seconds=30\n", 2, 6, 30},
      {"among_the_report",
       "Treefan scaling: branch=3, max_depth=1, hold_seconds=0\nEstimated full-tree threads "
       "(including root): 4\n\nResult:\n  total_created_threads: 4\n",
       3, 1, 0},
      {"negative_values_as_printed", "Treefan scaling: branch=-1, max_depth=0, hold_seconds=0\n",
       -1, 0, 0},
      {"not_at_the_start", "x Treefan scaling: branch=2, max_depth=6, hold_seconds=30\n",
       std::nullopt, std::nullopt, std::nullopt},
      {"trailing_text", "Treefan scaling: branch=2, max_depth=6, hold_seconds=30s\n",
       std::nullopt, std::nullopt, std::nullopt},
      {"keys_out_of_order", "Treefan scaling: branch=2, hold_seconds=30, max_depth=6\n",
       std::nullopt, std::nullopt, std::nullopt},
      {"empty_value", "Treefan scaling: branch=, max_depth=6, hold_seconds=30\n", std::nullopt,
       std::nullopt, std::nullopt},
      {"last_wins",
       "Treefan scaling: branch=2, max_depth=6, hold_seconds=30\n"
       "Treefan scaling: branch=4, max_depth=2, hold_seconds=1\n",
       4, 2, 1},
      {"none", "total_created_threads: 15\n", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const treefan_report r = read_treefan_report(c.text);
    EXPECT_EQ(r.branch, c.branch) << c.name;
    EXPECT_EQ(r.depth, c.depth) << c.name;
    EXPECT_EQ(r.hold_s, c.hold_s) << c.name;
  }
}

csv_table workers_table(std::initializer_list<csv_record> rows) {
  csv_table t;
  t.header = {"worker_id", "chunk_start", "chunk_size", "duration_s", "exit_code"};
  t.rows = rows;
  return t;
}

// The tree ends once its last thread has held: the rate counts the time
// spent making threads, not the hold.
TEST(TreefanReport, CreationRateLeavesTheHoldOut) {
  // The rate is the count divided by the wall time less the hold: 1000 threads in 32 s with a hold
  // of 30 s give 1000 / 2 = 500. Where that difference is zero or negative there is no rate,
  // rather than an infinite or negative one.
  const struct {
    const char* name;
    std::optional<std::int64_t> created;
    std::optional<double> wall_s;
    std::int64_t hold_s;
    std::optional<double> rate;
  } cases[] = {
      {"depth 2 held 1 s, made in 1 ms", 7, 1.001, 1, 7000.0},
      {"no hold: the whole wall", 7, 0.002, 0, 3500.0},
      {"held 30 s, made in 2 s", 1000, 32.0, 30, 500.0},
      {"a wall within the hold", 7, 1.0, 1, std::nullopt},
      {"a wall short of the hold", 7, 0.999, 1, std::nullopt},
      {"no count", std::nullopt, 1.5, 1, std::nullopt},
      {"no wall", 7, std::nullopt, 1, std::nullopt},
      {"no time at all", 1, 0.0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> rate = creation_rate(c.created, c.wall_s, c.hold_s);
    // This has to end the test on a mismatch, because the expected rate is dereferenced below
    // whenever a rate was returned.
    ASSERT_EQ(rate.has_value(), c.rate.has_value());
    if (rate) {
      // The tolerance is relative to the rate, since 1.001 - 1 is not exactly 0.001 in binary and
      // the subtraction magnifies that rounding.
      EXPECT_NEAR(*rate, *c.rate, *c.rate * 1e-9);
    }
  }
  // Well conditioned in the making time: 1% more of it, 1% less rate.
  const double base = *creation_rate(7, 1.001, 1), longer = *creation_rate(7, 1.00101, 1);
  // The making time goes from 1 ms to 1.01 ms, so the rate falls from 7000 to about 6931, a ratio
  // of 1.01.
  EXPECT_NEAR(base / longer, 1.01, 1e-9);
}

TEST(WorkerRates, SlowestAndFastestOfTheGoodWorkers) {
  run_verdict v;
  auto rates = worker_rates_of(
      workers_table({{"0", "0", "10", "1.0", "0"}, {"1", "10", "10", "2.0", "0"}}), 2, v);
  EXPECT_TRUE(v.good());
  // A worker's rate is the modelled work of its chunk, given as start and size, per second of its
  // duration. The size alone would not do, as the model is also given the start.
  const double first = chunk_work({0, 10}) / 1.0, second = chunk_work({10, 10}) / 2.0;
  ASSERT_TRUE(rates.min && rates.max);
  EXPECT_DOUBLE_EQ(*rates.min, std::min(first, second));
  EXPECT_DOUBLE_EQ(*rates.max, std::max(first, second));
  // A worker without work or time takes no part.
  run_verdict idle;
  // Worker 1 has a chunk of size 0 and a duration of 0. Its row still counts towards the 2
  // expected, but it sets neither end, so both equal the rate of worker 0.
  auto one = worker_rates_of(
      workers_table({{"0", "0", "10", "1.0", "0"}, {"1", "10", "0", "0", "0"}}), 2, idle);
  EXPECT_TRUE(idle.good());
  ASSERT_TRUE(one.min && one.max);
  EXPECT_DOUBLE_EQ(*one.min, first);
  EXPECT_DOUBLE_EQ(*one.max, first);
}

TEST(WorkerRates, FaultsInOrder) {
  run_verdict rows;
  (void)worker_rates_of(workers_table({{"0", "0", "10", "1.0", "0"}}), 2, rows);
  EXPECT_EQ(rows.reason, "workers.csv has 1 rows, 2 expected");

  run_verdict bad;
  (void)worker_rates_of(workers_table({{"0", "0", "10", "1.0", "3"},
                                       {"1", "10", "10", "1.0", "0"},
                                       {"2", "20", "10", "1.0", "9"},
                                       {"3", "30", "10", "1.0", "1"}}),
                        4, bad);
  // The exit codes are 3, 0, 9 and 1: the first bad worker is named, and the other two are only
  // counted.
  EXPECT_EQ(bad.reason, "worker 0 exit_code 3 (and 2 more)");

  run_verdict earlier{"timeout"};
  (void)worker_rates_of(workers_table({{"0", "0", "10", "1.0", "3"}}), 1, earlier);
  EXPECT_EQ(earlier.reason, "timeout");  // the first fault stays the reason

  csv_table no_duration;
  // The table lacks duration_s and also has no rows where 1 is expected. The reason names the
  // column, so the header is judged before the number of rows.
  no_duration.header = {"worker_id", "chunk_start", "chunk_size", "exit_code"};
  run_verdict lacks;
  auto none = worker_rates_of(no_duration, 1, lacks);
  EXPECT_EQ(lacks.reason, "workers.csv lacks a column");
  EXPECT_FALSE(none.min);
}

TEST(WorkersFile, MissingIsAFault) {
  temp_dir dir;
  run_verdict v;
  (void)read_workers_csv(dir.path, 1, v);
  EXPECT_EQ(v.reason, "missing workers.csv");
}

// A point of 2 workers with chunks of 5: 10 digits expected.
grid_point two_by_five() {
  grid_point p;
  p.mode = "thread";
  p.workers = 2;
  p.chunk_size = 5;
  p.digits = 10;
  return p;
}

TEST(DigitsCheck, TheFirstGoodDigestOfAPlanIsTheReference) {
  temp_dir dir;
  const grid_point p = two_by_five();
  // Both checks share this map: the first stores its digest as the reference, and the second is
  // compared with it.
  plan_digests digests;
  const std::string digits_file = dir.path + "/pi_digits.txt";

  write_file(digits_file, "1415926535");
  run_fields f1;
  run_verdict v1;
  check_digits(dir.path, p, 1, 10, digests, f1, v1);
  EXPECT_TRUE(v1.good());
  EXPECT_EQ(f1["digits_sha256"].size(), 64u);
  EXPECT_FALSE(fs::exists(digits_file));  // the digits are not kept
  // The key is built from the workers, the chunk size and the digits as text. The entry is
  // asserted first because operator[] below would insert an empty one if it were absent.
  ASSERT_EQ(digests.count(digest_plan_key("2", "5", "10")), 1u);
  EXPECT_EQ(digests[digest_plan_key("2", "5", "10")].seq, 1u);

  // The file is written anew because the first check removed it. Only the last digit changes, so
  // the size still fits and the digest alone can tell the runs apart.
  write_file(digits_file, "1415926536");
  run_fields f2;
  run_verdict v2;
  check_digits(dir.path, p, 2, std::nullopt, digests, f2, v2);
  EXPECT_EQ(v2.reason, "digits differ");
  EXPECT_EQ(f2["message"], "digest differs from run 1");
  // The digest is recorded even for the run that fails the comparison.
  EXPECT_NE(f2["digits_sha256"], f1["digits_sha256"]);
}

TEST(DigitsCheck, SizeAndMissingFile) {
  temp_dir dir;
  const grid_point p = two_by_five();
  plan_digests digests;
  write_file(dir.path + "/pi_digits.txt", "14159");
  run_fields f;
  run_verdict short_file;
  check_digits(dir.path, p, 1, std::nullopt, digests, f, short_file);
  EXPECT_EQ(short_file.reason, "pi_digits.txt has 5 bytes, 10 expected");
  EXPECT_TRUE(digests.empty());  // a failed run is no reference

  write_file(dir.path + "/pi_digits.txt", "1415926535");
  run_verdict other_count;
  check_digits(dir.path, p, 2, 9, digests, f, other_count);  // results.csv said 9 bytes
  EXPECT_EQ(other_count.reason, "pi_digits.txt has 10 bytes, 10 expected");

  run_verdict missing;
  // Nothing in the test deletes the file before this call: the check above removed it, although
  // that run failed.
  check_digits(dir.path, p, 3, std::nullopt, digests, f, missing);
  EXPECT_EQ(missing.reason, "missing pi_digits.txt");
}

}  // namespace

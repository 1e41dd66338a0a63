// Unit tests of treefan's option handling, estimate and thread tree.

#include "tree.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

TEST(OptionValue, ConvertsDecimalTextAndKeepsTheLow32Bits) {
  struct value_case {
    const char* text;
    std::int32_t expected;
  };
  const value_case cases[] = {
      {"5", 5},
      {"-7", -7},
      {" +3", 3},            // leading blanks and a sign are accepted
      {"010", 10},           // always base 10, never octal
      {"0x10", 0},           // ... and never hexadecimal
      {"5x", 5},             // trailing text is ignored
      {"abc", 0},            // text without digits
      {"", 0},
      {"-", 0},
      {"2147483647", int32_max},
      {"-2147483648", int32_min},
      {"2147483648", int32_min},  // one past the range wraps to the lowest value
      {"4294967296", 0},
      {"4294967298", 2},
      {"-4294967295", 1},
      {"99999999999999999999", -1},   // beyond long: strtol gives LONG_MAX
      {"-99999999999999999999", 0},   // beyond long: strtol gives LONG_MIN
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(parse_option_value(c.text), c.expected);
  }
}

TEST(ClampSettings, RaisesOnlyValuesBelowTheirMinimum) {
  struct clamp_case {
    tree_settings in;
    tree_settings out;
  };
  const clamp_case cases[] = {
      {{2, 6, 30}, {2, 6, 30}},
      {{0, 0, 0}, {1, 0, 0}},
      {{-5, -3, -1}, {1, 0, 0}},
      {{int32_min, int32_min, int32_min}, {1, 0, 0}},
      {{1, 1, 1}, {1, 1, 1}},
      {{int32_max, int32_max, int32_max}, {int32_max, int32_max, int32_max}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("in " + std::to_string(c.in.branch) + "," + std::to_string(c.in.max_depth) +
                 "," + std::to_string(c.in.hold_seconds));
    const tree_settings got = clamp_settings(c.in);
    EXPECT_EQ(got.branch, c.out.branch);
    EXPECT_EQ(got.max_depth, c.out.max_depth);
    EXPECT_EQ(got.hold_seconds, c.out.hold_seconds);
  }
}

TEST(FullTreeEstimate, CountsEveryThreadOfACompleteTree) {
  struct estimate_case {
    std::int32_t branch;
    std::int32_t max_depth;
    double expected;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  const estimate_case cases[] = {
      {2, 6, 127},
      {1, 6, 7},  // a chain
      {3, 4, 121},
      {1, 0, 1},
      {2, 0, 1},
      {int32_max, 0, 1},
      {10, 3, 1111},
      {2, 30, 2147483647.0},
      {1, int32_max, 2147483648.0},  // the level count is formed without wrapping
      {2, 1023, infinity},           // larger than any double
      {2, int32_max, infinity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("branch " + std::to_string(c.branch) + ", max_depth " +
                 std::to_string(c.max_depth));
    EXPECT_EQ(full_tree_estimate(c.branch, c.max_depth), c.expected);
  }
}

TEST(ParseOptions, StoresValuesAndRejectsWhatGetoptRejects) {
  struct parse_case {
    std::vector<std::string> args;  // after the program name
    int status;
    tree_settings expected;  // checked when status is 0
  };
  const parse_case cases[] = {
      {{}, 0, {2, 6, 30}},
      {{"-b", "3", "-d", "4", "-s", "1"}, 0, {3, 4, 1}},
      {{"-b3", "-d4", "-s1"}, 0, {3, 4, 1}},
      {{"-b", "-5", "-d", "-3", "-s", "-1"}, 0, {-5, -3, -1}},  // clamping comes later
      {{"-b", "5", "-b", "1"}, 0, {1, 6, 30}},
      {{"-d", "2", "operand", "more"}, 0, {2, 2, 30}},
      {{"-h"}, 1, {}},
      {{"-b", "3", "-h"}, 1, {}},
      {{"-x"}, 1, {}},
      {{"-d", "1", "-b"}, 1, {}},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += " " + a;
    SCOPED_TRACE("args:" + joined);
    std::vector<std::string> storage{"treefan"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    optind = 0;  // glibc: start a fresh scan, forgetting the previous one
    tree_settings got = default_tree_settings;
    ASSERT_EQ(parse_options(static_cast<int>(storage.size()), argv.data(), &got), c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(got.branch, c.expected.branch);
    EXPECT_EQ(got.max_depth, c.expected.max_depth);
    EXPECT_EQ(got.hold_seconds, c.expected.hold_seconds);
  }
}

// Grows a tree from a root record the way the program does and returns the
// final count.
std::int64_t grow_tree(const tree_args& shape) {
  tree_args root = shape;
  pthread_mutex_lock(&count_mtx);
  total_created = 1;
  pthread_mutex_unlock(&count_mtx);
  pthread_t root_thread{};
  if (pthread_create(&root_thread, nullptr, thread_fn, &root) != 0) return -1;
  pthread_join(root_thread, nullptr);
  EXPECT_EQ(root.depth, shape.depth);
  EXPECT_EQ(root.max_depth, shape.max_depth);
  EXPECT_EQ(root.branch, shape.branch);
  EXPECT_EQ(root.hold_seconds, shape.hold_seconds);
  pthread_mutex_lock(&count_mtx);
  const std::int64_t count = total_created;
  pthread_mutex_unlock(&count_mtx);
  return count;
}

TEST(ThreadFn, CreatesAndCountsEveryThreadOfTheTree) {
  struct tree_case {
    std::int32_t branch;
    std::int32_t max_depth;
    std::int64_t threads;
  };
  const tree_case cases[] = {
      {2, 0, 1},  // the root is a leaf
      {1, 5, 6},  // a chain
      {2, 6, 127},
      {3, 4, 121},
      {5, 1, 6},
      {40, 1, 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("branch " + std::to_string(c.branch) + ", max_depth " +
                 std::to_string(c.max_depth));
    EXPECT_EQ(grow_tree(tree_args{0, c.max_depth, c.branch, 0}), c.threads);
    EXPECT_EQ(full_tree_estimate(c.branch, c.max_depth), static_cast<double>(c.threads));
  }
}

}  // namespace

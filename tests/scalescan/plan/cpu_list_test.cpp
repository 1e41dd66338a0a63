// CPU lists as the kernel writes them: reading, the canonical text, this
// process's set and the check of a --cpus value against it.

#include <gtest/gtest.h>

#include <sched.h>

#include <string>
#include <vector>

#include "plan/cpu_list.h"

namespace {

// Checks the CPU list functions in both directions and then against the running process. One table
// type pairs a text with its numbers: the reading test goes from text to cpus, the formatting test
// from cpus to text. Refusals are compared as whole messages, so a change of wording in the parser
// shows up here and again in the --cpus checks, which put the option in front of the parser's
// reason. The two affinity tests compare this_process_cpus with the mask the kernel reports and
// with one they set themselves.
struct accepted_case {
  const char* text;
  std::vector<int> cpus;
};

TEST(CpuList, ReadsKernelLists) {
  const accepted_case cases[] = {
      {"0-3,8", {0, 1, 2, 3, 8}},
      {"0-3,8\n", {0, 1, 2, 3, 8}},  // as read from sysfs
      {"  5 \n", {5}},
      {"", {}},  // a CPU-less node's cpulist
      {"\n", {}},
      {"7,3,5", {3, 5, 7}},             // any order, read back ascending
      {"0-3,2-5", {0, 1, 2, 3, 4, 5}},  // overlaps merged
      {"4,4,4-4", {4}},                 // repeats merged
      {"007", {7}},                     // leading zeros, as the kernel takes them
      {"10-11", {10, 11}},
      {"65535", {65535}},
  };
  for (const auto& c : cases) {
    // Names the list in each failure message, since all cases share the same two checks.
    SCOPED_TRACE(c.text);
    auto r = parse_cpu_list_text(c.text);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.cpus, c.cpus);
  }
}

// The error is the complete message, quoting the offending item rather than the whole list where
// only one item is at fault: "1 ,2" is refused for "1 " with its blank.
struct refused_case {
  const char* text;
  const char* error;
};

TEST(CpuList, RefusesMalformedTextWithTheReason) {
  const refused_case cases[] = {
      {"0,,2", "empty item in CPU list \"0,,2\""},
      {"0,", "empty item in CPU list \"0,\""},
      {",0", "empty item in CPU list \",0\""},
      {"3-1", "range \"3-1\" ends below its start"},
      {"3-", "range \"3-\" lacks its end"},
      {"-3", "range \"-3\" lacks its start"},
      {"x", "\"x\" is not a CPU number or range"},
      {"0-x", "\"0-x\" is not a CPU number or range"},
      {"+1", "\"+1\" is not a CPU number or range"},
      {"1 ,2", "\"1 \" is not a CPU number or range"},
      {"0-7:2/4", "\"0-7:2/4\" is not a CPU number or range"},
      {"1--3", "\"1--3\" is not a CPU number or range"},
      {"65536", "CPU 65536 in \"65536\" is above 65535"},
      {"0-99999999999999999999",
       "CPU 99999999999999999999 in \"0-99999999999999999999\" is above 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_cpu_list_text(c.text);
    EXPECT_EQ(r.error, c.error);
    // A refusal hands back no CPUs, not even those read before the bad item, as the 0 in "0,x"
    // would be.
    EXPECT_TRUE(r.cpus.empty());
  }
}

TEST(CpuList, FormatsTheCanonicalCompactList) {
  const accepted_case cases[] = {
      {"0-3,8", {0, 1, 2, 3, 8}},
      {"4-5", {5, 4}},  // two in a row are a range, as the kernel writes them
      {"0,2,4", {4, 2, 0, 2}},
      {"", {}},
      {"1", {-3, 1}},  // negative numbers left out
      {"0-2,5-6,9", {9, 6, 5, 2, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_cpu_list(c.cpus), c.text);
  }
}

TEST(CpuList, FormattingAndReadingGoRoundTrip) {
  // Only texts already in canonical form can come back unchanged; "7,3,5" would return as "3,5,7".
  // A refused text fails here too, because its empty list does not format to the text.
  for (const char* text : {"0-3,8", "1,3,5-7,64-127", "0", "2-3"}) {
    auto r = parse_cpu_list_text(text);
    EXPECT_EQ(format_cpu_list(r.cpus), text);
  }
}

TEST(CpuList, ThisProcessSetMatchesTheKernelsMask) {
  auto r = this_process_cpus();
  ASSERT_EQ(r.error, "");
  ASSERT_FALSE(r.cpus.empty());
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // Equal counts and every listed CPU being in the mask make the two sets the same, provided the
  // list has no repeats.
  EXPECT_EQ(static_cast<int>(r.cpus.size()), CPU_COUNT(&set));
  for (int c : r.cpus) EXPECT_TRUE(CPU_ISSET(c, &set)) << c;
}

// A narrower affinity shows in the set: a thread pinned to its lowest CPU
// sees only that one (the mask is the calling thread's).
TEST(CpuList, ThisProcessSetFollowsTheAffinity) {
  auto all = this_process_cpus();
  ASSERT_EQ(all.error, "");
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(all.cpus.back(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  auto narrowed = this_process_cpus();
  // The saved mask goes back before the result is compared, so a mismatch does not leave later
  // tests in this process confined to one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(narrowed.cpus, std::vector<int>{all.cpus.back()});
}

// allowed is the set the option is checked against; cpus and error are the expected result, and
// one of them is empty in each case.
struct check_case {
  const char* text;
  std::vector<int> allowed;
  std::vector<int> cpus;
  const char* error;
};

// The message names just the CPUs that are out of bounds, in compact form: 0-17 against 0-15
// reports 16-17. One such CPU refuses the whole option, so "3,20" does not yield 3.
TEST(CpuList, ChecksACpusOptionAgainstTheAllowedSet) {
  const std::vector<int> sixteen = parse_cpu_list_text("0-15").cpus;
  const check_case cases[] = {
      {"0-3", sixteen, {0, 1, 2, 3}, ""},
      {"0-17",
       sixteen,
       {},
       "--cpus 0-17: CPUs 16-17 are not among the CPUs this process may use (0-15)"},
      {"3,20",
       sixteen,
       {},
       "--cpus 3,20: CPU 20 is not among the CPUs this process may use (0-15)"},
      {"1,3,5",
       {0, 2, 4, 6},
       {},
       "--cpus 1,3,5: CPUs 1,3,5 are not among the CPUs this process may use (0,2,4,6)"},
      {"0,x", sixteen, {}, "--cpus 0,x: \"x\" is not a CPU number or range"},
      {"4-2", sixteen, {}, "--cpus 4-2: range \"4-2\" ends below its start"},
      {"", sixteen, {}, "--cpus: no CPUs requested"},
      {"0", {}, {}, "--cpus 0: CPU 0 is not among the CPUs this process may use (none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = check_cpus_option(c.text, c.allowed);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.cpus, c.cpus);
  }
}

TEST(CpuList, OutsideReasonIsEmptyOnlyWhenAllAreAllowed) {
  EXPECT_EQ(cpus_outside_allowed({2, 3}, {0, 1, 2, 3}), "");
  EXPECT_EQ(cpus_outside_allowed({3, 4}, {0, 1, 2, 3}),
            "CPU 4 is not among the CPUs this process may use (0-3)");
  // An empty request has nothing outside the allowed set, yet it gets a reason of its own instead
  // of the empty string that means accepted.
  EXPECT_EQ(cpus_outside_allowed({}, {0}), "no CPUs requested");
}

}  // namespace

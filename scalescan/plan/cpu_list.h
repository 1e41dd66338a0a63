#pragma once

// CPU lists as Linux writes them ("0-3,8" in Cpus_allowed_list, cpuset files
// and sysfs), the set of CPUs this process may run on, and the check of a
// list a user asked for against that set.

#include <string>
#include <string_view>
#include <vector>

// The largest CPU number a list may hold; higher numbers are refused.
inline constexpr int max_cpu_number = 65535;

struct cpu_list_result {
  std::vector<int> cpus;  // ascending, each CPU once
  std::string error;      // non-empty when the text was refused
};

// Reads a list of decimal CPU numbers and ranges "a-b" (both ends included)
// separated by commas, as the kernel writes and accepts them. Blanks and
// newlines around the whole text are ignored; an empty text is the empty set
// (the kernel writes a CPU-less NUMA node's list so). Overlapping ranges and
// repeated numbers are merged, as the kernel merges them. Refused, with a
// one-line reason that quotes the item: an empty item ("0,,2", "0,"), a
// range whose end is below its start ("3-1"), a range without an end or a
// start ("3-", "-3"), anything but digits in a number (signs, blanks inside,
// the kernel's ":used/group" stride form), and numbers above max_cpu_number.
[[nodiscard]] cpu_list_result parse_cpu_list_text(std::string_view text);

// The canonical compact list of a set: ascending, runs of two or more
// consecutive CPUs as "a-b", the rest alone: {0,1,2,3,8} -> "0-3,8",
// {4,5} -> "4-5". Input order and duplicates do not matter; negative numbers
// are left out. The empty set gives "".
[[nodiscard]] std::string format_cpu_list(std::vector<int> cpus);

// The CPUs this process may run on (sched_getaffinity of the calling
// thread), ascending; error holds "sched_getaffinity: <system text>" when the
// call fails, with cpus empty.
[[nodiscard]] cpu_list_result this_process_cpus();

// Whether every requested CPU is among the allowed ones: "" when so, else a
// reason naming the ones outside and the allowed list, such as "CPUs 16-17
// are not among the CPUs this process may use (0-15)"; "no CPUs requested"
// for an empty request.
[[nodiscard]] std::string cpus_outside_allowed(const std::vector<int>& requested,
                                               const std::vector<int>& allowed);

// A --cpus value parsed and checked against the allowed set: cpus when both
// pass, else error as one line to print after "scalescan: ", such as
// "--cpus 0-17: CPUs 16-17 are not among the CPUs this process may use (0-15)"
// or "--cpus 0,x: \"x\" is not a CPU number or range"; an empty value gives
// "--cpus: no CPUs requested".
[[nodiscard]] cpu_list_result check_cpus_option(std::string_view text,
                                                const std::vector<int>& allowed);

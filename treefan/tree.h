#pragma once

// treefan: grows a tree of threads with a given branching factor and depth,
// lets the leaves sleep so that the whole tree exists at once, and reports how
// many threads the system really granted.

#include <pthread.h>

#include <cstdint>

// Argument record of one thread of the tree. A child's record copies
// max_depth, branch and hold_seconds from its parent and has depth + 1.
struct tree_args {
  std::int32_t depth;         // 0 for the root
  std::int32_t max_depth;     // threads at this depth are leaves
  std::int32_t branch;        // children of every inner thread
  std::int32_t hold_seconds;  // how long a leaf sleeps
};

// The three settings of a run, as given on the command line.
struct tree_settings {
  std::int32_t branch;
  std::int32_t max_depth;
  std::int32_t hold_seconds;
};

inline constexpr tree_settings default_tree_settings{2, 6, 30};

// Threads of the tree created so far, the root included. Read and written only
// with count_mtx held, except for the driver's final read after the root has
// been joined.
extern std::int64_t total_created;

// Guards total_created and nothing else.
extern pthread_mutex_t count_mtx;

// Body of every thread of the tree; arg points to its tree_args, which must
// stay valid and unchanged until the thread has ended. An inner thread
// creates its children one after another, counting each under count_mtx, and
// joins them; a leaf sleeps hold_seconds. Always returns a null pointer:
// allocation and creation failures are reported on standard error and only
// make the subtree smaller.
void* thread_fn(void* arg);

// The value of an option: text converted with strtol in base 10, trailing
// characters ignored, keeping the low 32 bits of the long result. Text
// without digits gives 0; there is no failure result.
[[nodiscard]] std::int32_t parse_option_value(const char* text);

// Reads -b, -d and -s from argv with getopt into *settings, leaving unset
// fields as they are; operands are ignored and a repeated option overrides the
// earlier one. Returns 0 when the run may go on, or 1 for -h, an unknown
// option or an option without its value (getopt has then written its own
// diagnostic for the latter two). Parses from getopt's current optind.
[[nodiscard]] int parse_options(int argc, char** argv, tree_settings* settings);

// The settings made usable: a branch of 0 or less becomes 1, a negative
// max_depth or hold_seconds becomes 0. Cannot fail.
[[nodiscard]] tree_settings clamp_settings(tree_settings settings);

// Number of threads in a complete tree, the root included: max_depth + 1 for
// a branch of 1 (a chain), (branch^(max_depth + 1) - 1) / (branch - 1) for a
// branch of 2 or more. max_depth + 1 is formed in 64 bits, so a max_depth of
// 2147483647 gives the true level count 2147483648 rather than a wrapped one.
// A tree too large for a double gives infinity. Expects clamped settings
// (branch >= 1, max_depth >= 0); cannot fail.
[[nodiscard]] double full_tree_estimate(std::int32_t branch, std::int32_t max_depth);

// Writes the two usage lines to standard error, naming the program as
// program_name. Cannot fail (write errors are not reported).
void print_usage(const char* program_name);

// Records errno as *first_error when a report write returned a negative rc
// and no earlier write failed. Cannot fail.
void note_write(int rc, int* first_error);

// Flushes standard output and checks that the report was fully written.
// Returns 0 when it was; otherwise prints "write report: <error text>" (the
// first failure's) on standard error and returns 3.
[[nodiscard]] int finish_report(int first_error);

// The whole program: options, banner, estimate, tree, report. Returns the
// exit status: 0 when the root thread was created and joined and the report
// printed (whatever failed inside the tree), 1 for usage, 2 when the root
// thread could not be created, 3 when the report could not be fully written.
[[nodiscard]] int treefan_main(int argc, char** argv);

#pragma once

// The command line of scalescan: its subcommands and options, read into a
// settings record with every value checked before anything runs.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "plan/placement.h"

enum class program_kind { chunkrace, treefan, command };
enum class progress_mode { automatic, always, never };

// The largest digit index a chunkrace window may end at.
inline constexpr std::int64_t max_window_end = 16'519'088;
// Default workload of a chunkrace scan: digits of one strong-scaling run.
inline constexpr std::int64_t default_digits = 4000;
// Recorded runs of every grid point of settings that give a fixed count
// but not which: with 9 good runs the 95% interval of the median is the
// first order statistic inside the range (x(2)..x(8)); 10 keep it so after
// one failed or outlying run. The command line runs until precise instead.
inline constexpr int default_repeat = 10;
// Rounds until precise (the default, unless --repeat gives a fixed count):
// every point gets the runs an interval of its median needs, then more,
// round by round, while its figure's 95% interval is wider than plus or
// minus default_precision_pct percent, up to default_max_repeat runs.
inline constexpr int min_precise_runs = 6;
inline constexpr double default_precision_pct = 2;
inline constexpr int default_max_repeat = 30;
// Default seconds treefan's leaves hold, so that every tree exists whole
// at once and meets the limits on threads that exist together.
inline constexpr std::int64_t default_hold_s = 1;
// The deepest tree --depths accepts.
inline constexpr std::int64_t max_tree_depth = 1'000'000;

struct scan_settings {
  program_kind program = program_kind::chunkrace;
  std::string program_path;  // absolute path of the measured program
  // --repeat N: every point gets N runs (repeat_fixed). Without it the
  // command line sets the rounds until precise: repeat is then the runs
  // every point gets first (min_precise_runs), precision_pct and max_repeat
  // bound the rounds. Settings made otherwise have a fixed count.
  int repeat = default_repeat;
  bool repeat_fixed = true;
  double precision_pct = default_precision_pct;
  int max_repeat = default_max_repeat;
  // --max-time: the seconds the rounds may take in all, from the scan's
  // first run; unset: no bound.
  std::optional<double> max_time_s;
  int warmup = 1;
  // The scan directory: --out when given (out_given), else chosen when the
  // scan starts under default_out_root (record/default_out.h).
  std::string out_dir;
  bool out_given = false;
  std::string tag;
  std::optional<std::uint64_t> seed;  // unset: chosen from the clock
  bool resume = false;
  bool force = false;
  bool dry_run = false;  // describe the scan and its expected time, run nothing
  double timeout_s = 600;
  progress_mode progress = progress_mode::automatic;
  // Where the runs go: --cpus (empty: the CPUs this process may use) and
  // --placement; and the foreign load above which a run is disturbed.
  std::vector<int> cpus;
  placement_policy placement = placement_policy::none;
  double max_foreign_load = 0.1;
  // The share by which threads' and processes' wall times must differ,
  // across the whole interval of their ratio, for one to be named faster.
  double mode_threshold = 0.05;
  // The command line as typed, quoted for a shell (set by main).
  std::string command_line;
  // -q: on standard error only errors, the warnings about the figures and the
  // last line; no progress, notes or closing table.
  bool quiet = false;
  // Colour on standard output (the closing table): set by main from whether
  // it is a terminal and NO_COLOR (render/colour.h), not by an option.
  bool colour_out = false;
  // chunkrace
  std::vector<std::string> modes = {"thread", "process"};
  std::vector<std::int64_t> workers;
  bool workers_default = true;
  std::int64_t digits = default_digits;
  std::optional<std::int64_t> chunk_size;  // set: weak scaling
  // treefan
  std::vector<std::int64_t> branches = {2};
  std::vector<std::int64_t> depths = {2, 4, 8, 16};
  bool depths_default = true;
  // --to-limit: the default depths go to the deepest tree the limits allow
  // and one past it, rather than stay within half their free room.
  bool to_limit = false;
  // What ended the default depths, one sentence per branch that a limit
  // bounds: "branch 2 to depth 10, the deepest tree within half the free
  // room of RLIMIT_NPROC (...)"; empty when no limit bounds them or
  // --depths gave them.
  std::vector<std::string> depths_bound;
  // Default depths only, for branches whose own list ends below the
  // deepest of `depths`: the deepest depth scanned with that branch.
  std::map<std::int64_t, std::int64_t> max_depth_of_branch;
  std::int64_t hold_s = default_hold_s;
  // command: the program (made absolute) and its arguments with the
  // placeholders {workers} and {threads} still in; the variables that get a
  // point's worker count (--env); the thread counts of the second axis
  // (--threads; empty: none); the commands run before and after every run,
  // each split into its words; strong or weak scaling; wall or rate, and the
  // expression the rate is read with; whether standard output is kept; the
  // name of the series (--label, else the program's base name).
  std::vector<std::string> command_argv;
  std::vector<std::string> env_names;
  std::vector<std::int64_t> threads;
  std::vector<std::vector<std::string>> prepare, cleanup;
  std::string scaling = "strong";
  std::string metric = "wall";
  std::string rate_from;
  std::string output = "keep";
  std::string label;
};

struct cli_outcome {
  bool run = false;  // false: nothing to do but exit with status
  int status = 0;
  scan_settings settings;
};

// Where the measured programs are looked for by default.
struct program_search {
  std::string self_dir;  // directory of the running scalescan
  std::string path_env;  // the PATH variable
};

// What the default grids depend on: the machine scalescan runs on.
struct grid_defaults {
  double usable_cpus = 1;  // the CPUs the scan may use
  // The deepest complete treefan tree of a branching factor that the
  // machine's limits leave room for (-1: not even the root thread); nothing
  // when no limit bounds it. Unset: no limit is known.
  std::function<std::optional<std::int64_t>(std::int64_t branch)> deepest_tree;
  // The deepest complete tree of a branching factor within half the free
  // room of the limits (-1: not even the root), with the limit that set it;
  // nothing when no limit bounds it. Unset: no limit is known.
  std::function<std::optional<std::pair<std::int64_t, std::string>>(std::int64_t branch)>
      deepest_tree_within_room;
};

// Reads argv. Help and version go to `out` (status 0); a usage error is one
// line on `err` (status 2), except that no arguments at all give a usage
// naming every subcommand, one line each (status 2). The default worker list
// is default_workers(defaults.usable_cpus), of the --cpus count when that is
// fewer; --cpus is checked against the CPUs this process may use
// (this_process_cpus). The default depths of every branch are
// depths_within of its deepest tree within half the limits' free room
// (deepest_tree_within_room), or with --to-limit default_depths of the
// deepest tree the limits allow (2, 4, 8, 16 when no limit bounds it), all
// branches sharing one list, each cut after its own deepest
// (max_depth_of_branch); depths_bound says which limit ended them.
[[nodiscard]] cli_outcome parse_command_line(int argc, const char* const* argv,
                                             std::ostream& out, std::ostream& err,
                                             const grid_defaults& defaults,
                                             const program_search& search);

// The program named `name` beside scalescan, else on PATH; empty if neither.
[[nodiscard]] std::string find_program(const std::string& name, const program_search& search);

// Checks that a path names an executable regular file; returns why not, or "".
[[nodiscard]] std::string check_executable(const std::string& path);

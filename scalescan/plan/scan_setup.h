#pragma once

// The scan as the stages need it, read once from its settings
// (settings/setup.h): its program and grid points in order, how its runs are
// made, the CPUs they go to and the directory they are recorded in. plan,
// run, record, analyze and render take this and the workload of its program,
// never the settings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plan/grid.h"
#include "plan/placement.h"
#include "settings/cli.h"

// The grid as the command line gave it; each workload reads its own axes.
struct grid_axes {
  // chunkrace: modes, then worker counts; digits per run, or per worker
  // with chunk_size (weak scaling).
  std::vector<std::string> modes;
  std::vector<std::int64_t> workers;
  std::int64_t digits = 0;
  std::optional<std::int64_t> chunk_size;
  // treefan: branches, then depths, each branch's cut after its own
  // deepest (max_depth_of_branch); what bounded the default depths.
  std::vector<std::int64_t> branches;
  std::vector<std::int64_t> depths;
  std::map<std::int64_t, std::int64_t> max_depth_of_branch;
  std::int64_t hold_s = 0;
  bool to_limit = false;
  std::vector<std::string> depths_bound;
  // command: workers (above) and threads (empty: no second axis); the
  // program made absolute, then its arguments, placeholders still in; the
  // variables that get the worker count; the commands before and after each
  // run; "strong" or "weak"; "wall" or "rate" and the expression of the
  // rate; "keep" or "discard" standard output; the series' name; the
  // program file's SHA-256 ("" when it could not be read).
  std::vector<std::string> command_argv;
  std::vector<std::string> env_names;
  std::vector<std::int64_t> threads;
  std::vector<std::vector<std::string>> prepare, cleanup;
  std::string scaling, metric, rate_from, output, label;
  std::string program_sha256;
};

// How the runs are made, and how many (settings/cli.h says each).
struct run_options {
  int repeat = 0;
  bool repeat_fixed = true;
  double precision_pct = 0;
  int max_repeat = 0;
  std::optional<double> max_time_s;
  int warmup = 0;
  double timeout_s = 0;
  double max_foreign_load = 0;
  double mode_threshold = 0;
  progress_mode progress = progress_mode::automatic;
  bool quiet = false;
};

struct scan_setup {
  program_kind program{};
  std::string program_path;        // absolute path of the measured program
  grid_axes grid;
  std::vector<grid_point> points;  // in the order summary.csv lists them
  run_options run;
  std::vector<int> cpus;           // --cpus (empty: the CPUs this process may use)
  placement_policy placement = placement_policy::none;
  std::string out_dir;             // the scan directory
  std::string tag;
  std::optional<std::uint64_t> seed;  // unset: chosen from the clock
  bool resume = false;
  bool force = false;
  std::string command_line;  // as typed, quoted for a shell
};

/*
 * Copies the parsed settings field by field into one record, grouping them into the grid, the run
 * options and the scan's own fields, and then derives the points to measure. dry_run, out_given
 * and colour_out are not carried over, so a stage that needs them must take them from the
 * settings.
 */
#include "settings/setup.h"

#include "base/digest.h"
#include "workload/workload.h"

scan_setup read_setup(const scan_settings& s) {
  scan_setup u;
  u.program = s.program;
  u.program_path = s.program_path;
  u.grid.modes = s.modes;
  u.grid.workers = s.workers;
  u.grid.digits = s.digits;
  u.grid.chunk_size = s.chunk_size;
  u.grid.branches = s.branches;
  u.grid.depths = s.depths;
  u.grid.max_depth_of_branch = s.max_depth_of_branch;
  u.grid.hold_s = s.hold_s;
  u.grid.to_limit = s.to_limit;
  u.grid.depths_bound = s.depths_bound;
  u.grid.command_argv = s.command_argv;
  u.grid.env_names = s.env_names;
  u.grid.threads = s.threads;
  u.grid.prepare = s.prepare;
  u.grid.cleanup = s.cleanup;
  u.grid.scaling = s.scaling;
  u.grid.metric = s.metric;
  u.grid.rate_from = s.rate_from;
  u.grid.output = s.output;
  u.grid.label = s.label;
  // The program file as this scan runs it: part of its identity, so that a
  // resume of another build is refused.
  if (s.program == program_kind::command)
    u.grid.program_sha256 = sha256_file(s.program_path).value_or("");
  // Must come after every grid field is set, since the workload derives the points from the grid
  // as it stands here. For a command scan whose program cannot be hashed, program_sha256 is empty
  // and setup still goes on.
  u.points = workload_of(s.program).grid_points(u.grid);
  u.run.repeat = s.repeat;
  u.run.repeat_fixed = s.repeat_fixed;
  u.run.precision_pct = s.precision_pct;
  u.run.max_repeat = s.max_repeat;
  u.run.max_time_s = s.max_time_s;
  u.run.warmup = s.warmup;
  u.run.timeout_s = s.timeout_s;
  u.run.max_foreign_load = s.max_foreign_load;
  u.run.mode_threshold = s.mode_threshold;
  u.run.progress = s.progress;
  u.run.quiet = s.quiet;
  u.cpus = s.cpus;
  u.placement = s.placement;
  u.out_dir = s.out_dir;
  u.tag = s.tag;
  u.seed = s.seed;
  u.resume = s.resume;
  u.force = s.force;
  u.command_line = s.command_line;
  return u;
}

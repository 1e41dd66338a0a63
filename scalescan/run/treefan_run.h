#pragma once

// One treefan run of a scan: started with the point's tree, then judged from
// the report it prints (threads created and wall time) against the tree's
// size.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "plan/grid.h"
#include "run/run_context.h"

// What treefan's report says: the tree it grew (its banner), the threads it
// created and its wall time.
struct treefan_report {
  std::optional<std::int64_t> branch, depth, hold_s;  // the banner's
  std::optional<std::int64_t> created;  // "total_created_threads: N"
  std::optional<double> wall_s;         // "wall_time: Xs"
};

// Reads the report from treefan's standard output: the banner "Treefan
// scaling: branch=B, max_depth=D, hold_seconds=H" (whole integers, on a
// line of its own), the value after "total_created_threads: " (a whole
// integer) and after "wall_time: " (a number followed by just "s"), anywhere
// on a line; the last well-formed one of each wins. Each is nothing when no
// line holds it well formed.
[[nodiscard]] treefan_report read_treefan_report(const std::string& stdout_text);

// Threads created per second of creating them: created over the wall time
// less the hold, since the last leaf made holds for hold_s seconds before
// the tree ends (wall = time to make the last thread + the hold + the
// joins). Nothing when either is missing or the creation time is not above 0
// (a wall within the hold, as a clock or sleep can give).
[[nodiscard]] std::optional<double> creation_rate(std::optional<std::int64_t> created,
                                                  std::optional<double> wall_s,
                                                  std::int64_t hold_s);

// Runs treefan for point p in run_dir (its command line in command.txt
// there) and judges it: the row of runs.csv with status, reason (how the
// process ended; "stdout.txt is not a regular file" and the like,
// read_run_file; "report unreadable" when the banner, the count or the
// time is missing; "reported branch 3, ran with 2" when the banner names
// another tree; "count below estimate") and, for a
// failure other than a timeout, the limit it met; the status is run_status
// of the two ("limit" for a failure at a named limit). A warm-up run is not
// judged; an interrupted run is only marked so.
[[nodiscard]] run_record run_treefan(run_context& ctx, const grid_point& p, int repeat,
                                     std::size_t seq, const std::filesystem::path& run_dir,
                                     bool warmup);

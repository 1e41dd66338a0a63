#pragma once

// Scans of the nodes of a fleet, made in memory for the tests of the fleet
// analysis and of its sections on the page.

#include <string>
#include <vector>

#include "analyze/fleet.h"

// The columns of the rows below, as runs.csv names them.
inline const csv_record chunk_header = {"scan_id",         "mode",   "workers", "plan_digits",
                                        "plan_chunk_size", "status", "wall_s"};

// One chunkrace run of 4000 digits in chunks of 1000.
inline csv_record chunk_row(const std::string& mode, const std::string& workers,
                            const std::string& status, const std::string& wall) {
  return {"s", mode, workers, "4000", "1000", status, wall};
}

// The scan of a node whose thread runs with one worker took `one` seconds
// and with two workers `two` seconds (three good runs each, spread 0.01); it
// has no machine record, so its directory's name (the node) names it.
inline scan_files chunk_node(const std::string& node, double one, double two) {
  scan_files s;
  s.dir = node;
  s.program = "chunkrace";
  s.runs.header = chunk_header;
  for (double d : {-0.01, 0.0, 0.01}) {
    s.runs.rows.push_back(chunk_row("thread", "1", "ok", std::to_string(one + d)));
    s.runs.rows.push_back(chunk_row("thread", "2", "ok", std::to_string(two + d)));
  }
  return s;
}

// The columns of a command scan's rows below, as runs.csv names them.
inline const csv_record command_header = {"scan_id", "label",      "mode",   "workers",
                                          "worker_arg", "thread_arg", "status", "wall_s"};

// One run of a command scan: the series `mode`, W `workers`, the values
// {workers} and {threads} got (thread_arg "" without --threads).
inline csv_record command_row(const std::string& mode, const std::string& workers,
                              const std::string& worker_arg, const std::string& thread_arg,
                              const std::string& wall) {
  return {"c", "xz", mode, workers, worker_arg, thread_arg, "ok", wall};
}

// A command scan of a node (label "xz", no machine record): three good runs
// (spread 0.01) of each point, a point {series, W, {workers}, {threads},
// wall}.
struct command_point {
  std::string mode, workers, worker_arg, thread_arg;
  double wall;
};
inline scan_files command_node(const std::string& node, const std::vector<command_point>& points) {
  scan_files s;
  s.dir = node;
  s.program = "command";
  s.runs.header = command_header;
  for (const command_point& p : points)
    for (double d : {-0.01, 0.0, 0.01})
      s.runs.rows.push_back(
          command_row(p.mode, p.workers, p.worker_arg, p.thread_arg, std::to_string(p.wall + d)));
  return s;
}

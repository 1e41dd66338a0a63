#pragma once

// Where a scan writes when no --out is given: a new directory of its own
// under ./scalescan_out for every scan, and the link scalescan_out/latest to
// the newest one, so that running the default twice never refuses and never
// overwrites, and --resume finds the last scan.

#include <filesystem>
#include <string>
#include <string_view>

#include "record/slurm.h"

// The directory the scans without --out go under, relative to the working
// directory.
inline constexpr std::string_view default_out_root = "scalescan_out";
// The link in it to the directory of the newest scan.
inline constexpr std::string_view latest_link_name = "latest";

// The name of a new scan's directory under the root: the scan's id. Inside
// a job step the step's ("<job id>.<step id>"), the same for all its tasks,
// which then write DIR/<node>/ each (task_out_dir), as with --out DIR.
[[nodiscard]] std::string default_scan_name(const std::string& scan_id, const slurm_context& job);

// Points root/latest at `name`, a relative link: made under a temporary name
// beside it (".latest." and `unique`, which no other scan may use at the
// same time) and renamed over the old link, so that a reader finds the old
// link or the new one, never none. Returns "" or why it could not (the
// temporary link is removed then).
[[nodiscard]] std::string point_latest(const std::filesystem::path& root, const std::string& name,
                                       const std::string& unique);

// What root/latest points at: `target` as the link holds it, or an error
// saying why there is none to follow: "no such link", "it is not a link",
// "it cannot be read (...)".
struct latest_target {
  std::string target;
  std::string error;
};
[[nodiscard]] latest_target read_latest(const std::filesystem::path& root);

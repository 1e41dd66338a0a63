#pragma once

// The digits of a chunkrace run: the size of pi_digits.txt against the plan,
// and its digest against the first good run of the same plan.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "plan/grid.h"
#include "record/run_row.h"
#include "run/verdict.h"

// The digest of the first good run of a plan and that run's seq.
struct plan_digest {
  std::string digest;
  std::size_t seq = 0;
};

// The digests of a scan by plan key (see digest_plan_key).
using plan_digests = std::map<std::string, plan_digest>;

// The key of a plan among the digests: "WORKERS/CHUNK_SIZE/DIGITS" as the
// runs.csv columns workers, plan_chunk_size and plan_digits write them.
[[nodiscard]] std::string digest_plan_key(const std::string& workers,
                                          const std::string& chunk_size,
                                          const std::string& digits);

// Checks run_dir/pi_digits.txt of the run numbered seq of point p, then
// removes it. It is read as read_run_file reads (no link, nothing but a
// regular file, at most run_file_limit). f gets digits_sha256; v a fault
// for a missing or refused file ("pi_digits.txt is not a regular file"), a size
// other than the plan's (or than final_output_bytes of results.csv, when
// known) or, while the run is still good, a digest other than the first good
// run's of the plan (then f's message names that run). The first good digest
// of a plan is kept in `digests`.
void check_digits(const std::filesystem::path& run_dir, const grid_point& p, std::size_t seq,
                  std::optional<std::int64_t> output_bytes, plan_digests& digests,
                  run_fields& f, run_verdict& v);

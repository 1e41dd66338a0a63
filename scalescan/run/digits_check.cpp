/*
 * Judges the digits a run left behind: the file is hashed, its size is held against the plan and
 * its digest against the one stored under the same plan key. A file that cannot be read ends the
 * check at once with a fault. The file is removed on both ways out, so nothing may need it
 * afterwards.
 */
#include "run/digits_check.h"

#include "base/digest.h"
#include "plan/workmodel.h"
#include "record/file_io.h"

namespace fs = std::filesystem;

std::string digest_plan_key(const std::string& workers, const std::string& chunk_size,
                            const std::string& digits) {
  return workers + "/" + chunk_size + "/" + digits;
}

void check_digits(const fs::path& run_dir, const grid_point& p, std::size_t seq,
                  std::optional<std::int64_t> output_bytes, plan_digests& digests,
                  run_fields& f, run_verdict& v) {
  const std::int64_t expected = plan_output_digits(p.workers, p.chunk_size, p.digits);
  const fs::path digits_file = run_dir / "pi_digits.txt";
  // Not through a link, never waiting on a FIFO, never beyond the limit.
  read_limits limits;
  limits.follow_links = false;
  limits.max_bytes = run_file_limit;
  const file_digest digest = sha256_regular_file(digits_file.string(), limits);
  std::error_code ec;
  if (digest.problem != read_problem::none) {
    v.fault(read_problem_text("pi_digits.txt", digest.problem, digest.error, limits.max_bytes));
    fs::remove(digits_file, ec);
    return;
  }
  const auto size = static_cast<std::int64_t>(digest.bytes);
  // Recorded before the size is judged, so a file of the wrong size still has its digest in the
  // row.
  if (digest.hex) f["digits_sha256"] = *digest.hex;
  if (size != expected || (output_bytes && *output_bytes != size))
    v.fault("pi_digits.txt has " + std::to_string(size) + " bytes, " + std::to_string(expected) +
            " expected");
  const std::string plan_key = digest_plan_key(
      std::to_string(p.workers), std::to_string(p.chunk_size), std::to_string(p.digits));
  // v also carries faults found before this call, so a run already judged bad neither sets the
  // reference digest nor is compared with it.
  if (v.good() && digest.hex) {
    auto it = digests.find(plan_key);
    if (it == digests.end()) {
      digests[plan_key] = {*digest.hex, seq};
    } else if (it->second.digest != *digest.hex) {
      v.fault("digits differ");
      f["message"] = "digest differs from run " + std::to_string(it->second.seq);
    }
  }
  fs::remove(digits_file, ec);
}

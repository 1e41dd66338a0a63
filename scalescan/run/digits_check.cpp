#include "run/digits_check.h"

#include "base/digest.h"
#include "plan/workmodel.h"

namespace fs = std::filesystem;

std::string digest_plan_key(const std::string& workers, const std::string& chunk_size,
                            const std::string& digits) {
  return workers + "/" + chunk_size + "/" + digits;
}

void check_digits(const fs::path& run_dir, const grid_point& p, std::size_t seq,
                  std::optional<std::int64_t> output_bytes, plan_digests& digests,
                  run_fields& f, run_verdict& v) {
  const std::int64_t expected = plan_output_digits(p.workers, p.chunk_size, p.digits);
  std::error_code ec;
  const fs::path digits_file = run_dir / "pi_digits.txt";
  if (!fs::exists(digits_file, ec)) {
    v.fault("missing pi_digits.txt");
    return;
  }
  auto size = static_cast<std::int64_t>(fs::file_size(digits_file, ec));
  auto digest = sha256_file(digits_file.string());
  if (digest) f["digits_sha256"] = *digest;
  if (size != expected || (output_bytes && *output_bytes != size))
    v.fault("pi_digits.txt has " + std::to_string(size) + " bytes, " + std::to_string(expected) +
            " expected");
  const std::string plan_key = digest_plan_key(
      std::to_string(p.workers), std::to_string(p.chunk_size), std::to_string(p.digits));
  if (v.good() && digest) {
    auto it = digests.find(plan_key);
    if (it == digests.end()) {
      digests[plan_key] = {*digest, seq};
    } else if (it->second.digest != *digest) {
      v.fault("digits differ");
      f["message"] = "digest differs from run " + std::to_string(it->second.seq);
    }
  }
  fs::remove(digits_file, ec);
}

/*
 * Fits the line in two passes: the first finds the means and the distinct worker counts, the
 * second the centred sums behind slope and intercept.
 */
#include "analyze/memory_slope.h"

#include <cmath>
#include <set>

std::optional<memory_line> marginal_memory(const std::vector<workers_pss>& runs) {
  std::set<std::int64_t> counts;
  double n = 0, sum_w = 0, sum_p = 0;
  for (const workers_pss& r : runs) {
    if (!std::isfinite(r.pss_kb)) continue;
    counts.insert(r.workers);
    n += 1;
    sum_w += static_cast<double>(r.workers);
    sum_p += r.pss_kb;
  }
  // One distinct count fixes no slope, and no usable run would leave n at 0 for the means.
  if (counts.size() < 2) return std::nullopt;
  // Centred sums, so that large counts and sizes keep their digits.
  const double mean_w = sum_w / n, mean_p = sum_p / n;
  double sww = 0, swp = 0;
  for (const workers_pss& r : runs) {
    if (!std::isfinite(r.pss_kb)) continue;
    const double dw = static_cast<double>(r.workers) - mean_w;
    sww += dw * dw;
    swp += dw * (r.pss_kb - mean_p);
  }
  memory_line out;
  // Runs (1, 100) and (3, 180) give sww 2 and swp 80: slope 40, intercept 60.
  out.kb_per_worker = swp / sww;
  out.intercept_kb = mean_p - out.kb_per_worker * mean_w;
  out.runs = static_cast<std::size_t>(n);
  return out;
}

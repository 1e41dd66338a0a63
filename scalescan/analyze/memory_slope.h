#pragma once

// What one more worker costs in memory: the straight line through the
// aggregate PSS of a mode's good runs against their worker counts.

#include <cstdint>
#include <optional>
#include <vector>

// One good run: its worker count and its aggregate PSS (agg_pss_kb).
struct workers_pss {
  std::int64_t workers = 0;
  double pss_kb = 0;
};

struct memory_line {
  double kb_per_worker = 0;  // slope: kB each added worker costs
  double intercept_kb = 0;   // the line at 0 workers
  std::size_t runs = 0;      // pairs the line was fitted to
};

// Ordinary least squares of pss_kb on workers over all pairs whose pss_kb
// is finite. Nothing with fewer than two distinct worker counts among them.
[[nodiscard]] std::optional<memory_line> marginal_memory(const std::vector<workers_pss>& runs);

/*
 * Splits digits into chunks and weighs each by the square of its end position, so later chunks
 * cost more than earlier ones of the same size. The totals, the shortest path and the efficiency
 * bound are all built on that one weight.
 */
#include "plan/workmodel.h"

#include <algorithm>

std::vector<chunk> chunk_plan(std::int64_t workers, std::int64_t chunk_size,
                              std::int64_t digits) {
  std::vector<chunk> plan;
  plan.reserve(static_cast<std::size_t>(workers));
  // For 4 workers, chunk size 4 and 10 digits the starts are 0, 4, 8 and 10 and the sizes 4, 4, 2
  // and 0; the idle worker keeps its entry, so the plan has one chunk per worker.
  for (std::int64_t i = 0; i < workers; ++i) {
    chunk c;
    // i x chunk_size may pass digits long before it could overflow: stop the
    // product at digits.
    c.start = (i > 0 && chunk_size > digits / i) ? digits : i * chunk_size;
    if (c.start < digits) c.size = std::min(chunk_size, digits - c.start);
    plan.push_back(c);
  }
  return plan;
}

double chunk_work(const chunk& c) {
  if (c.size <= 0) return 0.0;
  // Converted to double before squaring, because the square of a large end would overflow 64 bits.
  const double end = static_cast<double>(c.start + c.size);
  return 10.0 / 3.0 * end * end;
}

double plan_work(const std::vector<chunk>& plan) {
  double total = 0;
  for (const chunk& c : plan) total += chunk_work(c);
  return total;
}

std::int64_t plan_output_digits(std::int64_t workers, std::int64_t chunk_size,
                                std::int64_t digits) {
  // Dividing first keeps the product below from overflowing: it is only formed when it cannot
  // exceed digits. Workers must not be 0 here.
  if (chunk_size > digits / workers) return digits;
  return std::min(workers * chunk_size, digits);
}

double plan_shortest_work(const std::vector<chunk>& plan, double cpus) {
  double total = 0, largest = 0;
  for (const chunk& c : plan) {
    const double w = chunk_work(c);
    total += w;
    largest = std::max(largest, w);
  }
  const double lanes = std::min(static_cast<double>(plan.size()), std::max(cpus, 1.0));
  if (total <= 0 || lanes <= 0) return 0;
  return std::max(largest, total / lanes);
}

double plan_efficiency_bound(const std::vector<chunk>& plan, double cpus) {
  const double shortest = plan_shortest_work(plan, cpus);
  if (shortest <= 0) return 0;
  // Must count lanes as plan_shortest_work does, or the ratio could pass 1. Three equal chunks
  // weigh 1, 4 and 9 parts, so on 3 CPUs the bound is 14 / (3 x 9), about 0.52.
  const double lanes = std::min(static_cast<double>(plan.size()), std::max(cpus, 1.0));
  return plan_work(plan) / (lanes * shortest);
}

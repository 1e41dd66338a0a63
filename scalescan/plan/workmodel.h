#pragma once

// How much work a chunkrace run does. A worker computes pi from its start to
// the end of its chunk, so a chunk that ends at digit e costs about
// 10/3 x e^2 cell updates of the spigot, whatever its start.

#include <cstdint>
#include <vector>

struct chunk {
  std::int64_t start = 0;
  std::int64_t size = 0;  // 0: an empty chunk (the worker starts at or past the end)
};

// The chunk plan chunkrace follows for `workers` workers of `chunk_size`
// digits out of `digits`: worker i starts at i x chunk_size, cut short at
// digits. All arguments must be positive.
[[nodiscard]] std::vector<chunk> chunk_plan(std::int64_t workers, std::int64_t chunk_size,
                                            std::int64_t digits);

// Cell updates of one chunk: 10/3 x end^2, 0 for an empty chunk.
[[nodiscard]] double chunk_work(const chunk& c);

// Cell updates of a whole plan: the sum over its chunks.
[[nodiscard]] double plan_work(const std::vector<chunk>& plan);

// The work of the longest path through a plan on `cpus` CPUs when every
// cell update costs the same: the larger of its largest chunk's work and its
// work spread evenly over min(workers, cpus) CPUs (at least one). A run's
// shortest possible wall time is this work at the one-CPU rate. 0 for an
// empty plan.
[[nodiscard]] double plan_shortest_work(const std::vector<chunk>& plan, double cpus);

// The best parallel efficiency a plan allows on `cpus` CPUs when every cell
// update costs the same: its work over min(workers, cpus) times the shortest
// possible wall time, which is at least the largest chunk's work and at
// least the work spread evenly over the CPUs. 1 for a balanced plan; about
// 1/3 for many workers of equal chunks, since the last chunk costs most.
// 0 for an empty plan.
[[nodiscard]] double plan_efficiency_bound(const std::vector<chunk>& plan, double cpus);

// Digits the joined digit file holds: min(workers x chunk_size, digits).
[[nodiscard]] std::int64_t plan_output_digits(std::int64_t workers, std::int64_t chunk_size,
                                              std::int64_t digits);

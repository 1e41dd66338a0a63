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

// Digits the joined digit file holds: min(workers x chunk_size, digits).
[[nodiscard]] std::int64_t plan_output_digits(std::int64_t workers, std::int64_t chunk_size,
                                              std::int64_t digits);

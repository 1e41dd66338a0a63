#pragma once

// The windowed spigot digit writer.

#include <cstdint>
#include <cstdio>

// Writes pi's digits start .. start+count-1 (digit 0 is the 3; a negative
// start is taken as 0) to out as ASCII. Returns 0, or -1 when the cells
// cannot be allocated, the window lies beyond the writer's range, or a write
// to out failed or came up short. Neither flushes nor closes out.
[[nodiscard]] int write_pi_chunk(std::FILE* out, std::int64_t start, std::int64_t count);

// The largest window end write_pi_chunk accepts.
[[nodiscard]] std::int64_t pi_chunk_max_end();

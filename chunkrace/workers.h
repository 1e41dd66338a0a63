#pragma once

// The worker table's records: the chunk plan and the per-worker report.

#include <cstdint>

#include "records.h"

// The first digit and size of worker i's chunk; saturating, never wrapping.
void chunk_plan(std::int64_t index, std::int64_t chunk_size, std::int64_t pi_digits,
                std::int64_t* chunk_start, std::int64_t* size);

// Fills worker i's id and its chunk by the chunk plan.
void plan_worker(worker_state* worker, std::int64_t index, const run_settings& settings);

// Writes the per-worker report: a header and one row per record, with
// mode_word in every row. Silently does nothing when it cannot be opened.
void write_workers_csv(const char* path, const worker_state* workers, std::int64_t count,
                       const char* mode_word);

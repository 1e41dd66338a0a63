// The chunk plan and the per-worker report.

#include "workers.h"

#include <cstdio>

#include "guards.h"

void chunk_plan(std::int64_t index, std::int64_t chunk_size, std::int64_t pi_digits,
                std::int64_t* chunk_start, std::int64_t* size) {
  std::int64_t start = 0;
  // An overflowing product becomes INT64_MAX, which no pi_digits can exceed, so the test below
  // gives that worker an empty chunk.
  if (__builtin_mul_overflow(index, chunk_size, &start)) start = INT64_MAX;
  *chunk_start = start;
  if (start >= pi_digits) {
    *size = 0;
  } else {
    // The last chunk may be short: with 10 digits in chunks of 4, worker 2 starts at 8 and gets 2,
    // while worker 3 starts at 12 and gets 0.
    const std::int64_t left = pi_digits - start;
    *size = chunk_size <= left ? chunk_size : left;
  }
}

// Sets only the id and chunk fields; the rest of the record keeps its values.
void plan_worker(worker_state* worker, std::int64_t index, const run_settings& settings) {
  worker->worker_id = static_cast<std::int32_t>(index);
  chunk_plan(index, settings.chunk_size, settings.pi_digits, &worker->chunk_start,
             &worker->chunk_size);
}

void write_workers_csv(const char* path, const worker_state* workers, std::int64_t count,
                       const char* mode_word) {
  unique_file out(std::fopen(path, "w"));
  if (!out.valid()) return;
  std::fputs("worker_id,mode,chunk_start,chunk_size,duration_s,exit_code\n", out.get());
  for (std::int64_t i = 0; i < count; ++i) {
    const worker_state& w = workers[i];
    // The id column is the table index, not the stored worker_id.
    std::fprintf(out.get(), "%ld,%s,%ld,%ld,%.6f,%d\n", static_cast<long>(i), mode_word,
                 static_cast<long>(w.chunk_start), static_cast<long>(w.chunk_size),
                 w.end_s - w.start_s, w.exit_code);
  }
  (void)out.close();  // the report's write errors do not change the run
}

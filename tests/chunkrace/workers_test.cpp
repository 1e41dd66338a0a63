// The chunk plan, the per-worker paths and the per-worker report.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_names.h"
#include "workers.h"
#include "run_program.h"

namespace {

TEST(ChunkPlan, Cases) {
  // The first three fields are the inputs of chunk_plan, the last two the expected outputs. start
  // is index * chunk_size, held at INT64_MAX, and size is what remains up to pi_digits, at most
  // chunk_size. Index 3 with chunks of 500 starts at 1500, so 1800 digits leave 300. Index 2 with
  // INT64_MAX / 2 starts at INT64_MAX - 1, which leaves 1.
  struct plan_case {
    std::int64_t index, chunk_size, pi_digits;
    std::int64_t start, size;
  };
  const plan_case cases[] = {
      {0, 500, 2000, 0, 500},
      {3, 500, 2000, 1500, 500},
      {3, 500, 1800, 1500, 300},       // cut short at pi_digits
      {4, 500, 2000, 2000, 0},         // past the end: empty
      {5, 500, 2000, 2500, 0},
      {0, 5000, 2000, 0, 2000},        // one chunk larger than the whole run
      {1, 5000, 2000, 5000, 0},
      {3, 300, 2000, 900, 300},
      {1, INT64_MAX, 2000, INT64_MAX, 0},              // saturates instead of wrapping
      {3, INT64_MAX / 2, INT64_MAX, INT64_MAX, 0},
      {2, INT64_MAX / 2, INT64_MAX, INT64_MAX - 1, 1},
      {1, 1, INT64_MAX, 1, 1},
  };
  for (const auto& c : cases) {
    std::int64_t start = -1;
    std::int64_t size = -1;
    chunk_plan(c.index, c.chunk_size, c.pi_digits, &start, &size);
    EXPECT_EQ(start, c.start) << c.index << "/" << c.chunk_size << "/" << c.pi_digits;
    EXPECT_EQ(size, c.size) << c.index << "/" << c.chunk_size << "/" << c.pi_digits;
    EXPECT_GE(size, 0);
  }
}

TEST(PlanWorker, IdAndChunk) {
  run_settings s{};
  s.chunk_size = 500;
  s.pi_digits = 2000;
  worker_state w{};
  plan_worker(&w, 17, s);
  EXPECT_EQ(w.worker_id, 17);
  // 17 * 500 = 8500 lies past the 2000 digits, so the worker gets an empty chunk but keeps its
  // computed start.
  EXPECT_EQ(w.chunk_start, 8500);
  EXPECT_EQ(w.chunk_size, 0);
}

TEST(WorkerPaths, DigitAndMemoryFile) {
  char path[path_capacity];
  ASSERT_EQ(format_worker_path(path, "out/worker_tmp", 17, scratch_kind::digits), 0);
  EXPECT_STREQ(path, "out/worker_tmp/worker_000017.txt");
  ASSERT_EQ(format_worker_path(path, "out/worker_tmp", 17, scratch_kind::memory), 0);
  EXPECT_STREQ(path, "out/worker_tmp/worker_000017.stat");
  // Six digits is the least width, not a limit: a longer id is written in full, so ids stay
  // distinct.
  ASSERT_EQ(format_worker_path(path, "d", 1234567, scratch_kind::digits), 0);
  EXPECT_STREQ(path, "d/worker_1234567.txt");
}

TEST(WorkerPaths, PathThatWouldNotFitIsRefused) {
  // The suffix has 19 characters, so the directory gets 4076 and the whole path 4095, which with
  // its terminator fills 4096 bytes.
  const std::string fits(4095 - std::strlen("/worker_000000.stat"), 't');
  char path[path_capacity];
  EXPECT_EQ(format_worker_path(path, fits.c_str(), 0, scratch_kind::memory), 0);
  const std::string too_long = fits + "t";
  EXPECT_EQ(format_worker_path(path, too_long.c_str(), 0, scratch_kind::digits), 0);  // .txt is one byte shorter
  EXPECT_EQ(format_worker_path(path, too_long.c_str(), 0, scratch_kind::memory), -1);
  // The previous call left a valid path in the buffer; a refusal must clear it so that it cannot
  // be used by mistake.
  EXPECT_STREQ(path, "");
}

TEST(WorkersCsv, HeaderAndRows) {
  temp_dir dir;
  // worker_id stays 0 in all three entries, so the ids 0, 1 and 2 expected below come from the
  // position in the array.
  worker_state w[3]{};
  for (int i = 0; i < 3; ++i) {
    w[i].chunk_start = i * 500;
    w[i].chunk_size = i == 2 ? 0 : 500;
    w[i].start_s = 100.0;
    // Multiples of 0.25 are exact in binary, so the durations print as 0.250000 and 0.500000
    // without rounding.
    w[i].end_s = 100.0 + 0.25 * i;
    w[i].exit_code = i == 1 ? 1 : 0;
  }
  const std::string path = dir.path + "/workers.csv";
  write_workers_csv(path.c_str(), w, 3, "process");
  EXPECT_EQ(read_file(path),
            "worker_id,mode,chunk_start,chunk_size,duration_s,exit_code\n"
            "0,process,0,500,0.000000,0\n"
            "1,process,500,500,0.250000,1\n"
            "2,process,1000,0,0.500000,0\n");
  // A directory in the way: nothing written, nothing reported, no crash.
  write_workers_csv(dir.path.c_str(), w, 3, "thread");
}

}  // namespace

// The digit writer against an independent reference copy of pi's digits.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "digits.h"
#include "run_program.h"

namespace {

const std::string& reference() {
  static const std::string digits = read_file(std::string(TEST_DATA_DIR) + "/pi_reference.txt");
  return digits;
}

// A memory stream that records the size of every write it is handed and can
// be told to fail once a given number of bytes has been accepted.
struct recording_sink {
  std::string bytes;
  std::vector<std::size_t> writes;
  std::size_t fail_after = static_cast<std::size_t>(-1);
};

ssize_t sink_write(void* cookie, const char* buf, std::size_t size) {
  auto* sink = static_cast<recording_sink*>(cookie);
  sink->writes.push_back(size);
  if (sink->bytes.size() >= sink->fail_after) return -1;
  const std::size_t room = sink->fail_after - sink->bytes.size();
  const std::size_t taken = size < room ? size : room;
  sink->bytes.append(buf, taken);
  return static_cast<ssize_t>(taken);
}

std::FILE* open_sink(recording_sink* sink) {
  cookie_io_functions_t io{};
  io.write = sink_write;
  std::FILE* f = fopencookie(sink, "w", io);
  if (f != nullptr) setvbuf(f, nullptr, _IONBF, 0);  // every fwrite reaches the sink as is
  return f;
}

struct window_result {
  int rc;
  std::string bytes;
};

window_result run_window(std::int64_t start, std::int64_t count) {
  recording_sink sink;
  std::FILE* f = open_sink(&sink);
  const int rc = write_pi_chunk(f, start, count);
  std::fclose(f);
  return {rc, sink.bytes};
}

std::string expected(std::int64_t start, std::int64_t count) {
  const std::int64_t end = start + count;
  if (count <= 0 || end <= 0) return "";
  const std::int64_t from = start < 0 ? 0 : start;
  return reference().substr(static_cast<std::size_t>(from), static_cast<std::size_t>(end - from));
}

TEST(DigitWriter, ReferenceIsPi) {
  ASSERT_EQ(reference().size(), 25000u);
  EXPECT_EQ(reference().substr(0, 32), "31415926535897932384626433832795");
}

struct window_case {
  std::int64_t start;
  std::int64_t count;
  const char* bytes;
};

TEST(DigitWriter, KnownWindows) {
  const window_case cases[] = {
      {0, 1, "3"},
      {0, 10, "3141592653"},
      {5, 5, "92653"},
      {5, 1, "9"},                    // a single 9 at the window's end
      {0, 6, "314159"},               // the window ends in a 9
      {-5, 10, "31415"},              // negative start: digits 0 to 4
      {763, 10, "9999983729"},        // starts inside the run of six nines
      {763, 2, "99"},                 // only nines
      {762, 6, "999999"},             // exactly the run of nines
      {0, 32, "31415926535897932384626433832795"},  // a carry arrives from beyond the end
      {0, 0, ""},
      {0, -3, ""},
      {-10, 5, ""},
      {-10, 10, ""},
  };
  for (const auto& c : cases) {
    const window_result r = run_window(c.start, c.count);
    EXPECT_EQ(r.rc, 0) << c.start << "/" << c.count;
    EXPECT_EQ(r.bytes, c.bytes) << c.start << "/" << c.count;
  }
}

TEST(DigitWriter, FirstTwoThousandDigitsExact) {
  const window_result r = run_window(0, 2000);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.bytes, reference().substr(0, 2000));
}

// Every window end from 1 to 1000 from the start: covers the run of nines at
// 762..767 and every carry in that range.
TEST(DigitWriter, EveryPrefixUpTo1000) {
  for (std::int64_t end = 1; end <= 1000; ++end) {
    const window_result r = run_window(0, end);
    ASSERT_EQ(r.rc, 0) << end;
    ASSERT_EQ(r.bytes, expected(0, end)) << "window 0/" << end;
  }
}

// Windows that begin, end or lie inside the run of nines.
TEST(DigitWriter, WindowsAroundRunOfNines) {
  for (std::int64_t start = 755; start <= 770; ++start) {
    for (std::int64_t count = 1; count <= 16; ++count) {
      const window_result r = run_window(start, count);
      ASSERT_EQ(r.rc, 0);
      ASSERT_EQ(r.bytes, expected(start, count)) << "window " << start << "/" << count;
    }
  }
}

TEST(DigitWriter, RandomWindows) {
  const unsigned seed = 20261222u;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int64_t> end_of(1, 6000);
  for (int k = 0; k < 8; ++k) {
    const std::int64_t end = end_of(rng);
    std::uniform_int_distribution<std::int64_t> start_of(-20, end - 1);
    const std::int64_t start = start_of(rng);
    const window_result r = run_window(start, end - start);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.bytes, expected(start, end - start))
        << "seed " << seed << " window " << start << "/" << (end - start);
  }
}

// Tiled windows joined in order give pi exactly, whatever the tile size.
TEST(DigitWriter, TilesJoinToPi) {
  for (std::int64_t tile : {1, 7, 31, 32, 33, 97, 254, 763}) {
    const std::int64_t span = tile == 1 ? 800 : 1600;
    std::string joined;
    for (std::int64_t start = 0; start < span; start += tile) {
      const window_result r = run_window(start, tile);
      ASSERT_EQ(r.rc, 0);
      joined += r.bytes;
    }
    const std::size_t covered = static_cast<std::size_t>(((span + tile - 1) / tile) * tile);
    EXPECT_EQ(joined, reference().substr(0, covered)) << "tile " << tile;
  }
}

TEST(DigitWriter, WritesWholeBlocksThenOneShortWrite) {
  struct block_case {
    std::int64_t count;
    std::vector<std::size_t> writes;
  };
  const block_case cases[] = {
      {4095, {4095}},
      {4096, {4096}},
      {4097, {4096, 1}},
      {8193, {4096, 4096, 1}},
  };
  for (const auto& c : cases) {
    recording_sink sink;
    std::FILE* f = open_sink(&sink);
    EXPECT_EQ(write_pi_chunk(f, 0, c.count), 0);
    std::fclose(f);
    EXPECT_EQ(sink.writes, c.writes) << c.count;
    EXPECT_EQ(sink.bytes, reference().substr(0, static_cast<std::size_t>(c.count)));
  }
}

// A write that fails or comes up short, in a full block or in the last
// partial one, is a failure of the call.
TEST(DigitWriter, FailedWritesAreReported) {
  struct fail_case {
    std::int64_t count;
    std::size_t fail_after;
  };
  const fail_case cases[] = {{100, 0}, {100, 50}, {5000, 0}, {5000, 4000}, {5000, 4096}, {5000, 4999}};
  for (const auto& c : cases) {
    recording_sink sink;
    sink.fail_after = c.fail_after;
    std::FILE* f = open_sink(&sink);
    EXPECT_EQ(write_pi_chunk(f, 0, c.count), -1) << c.count << " failing after " << c.fail_after;
    std::fclose(f);
    EXPECT_LE(sink.bytes.size(), c.fail_after);
  }
}

TEST(DigitWriter, WindowsBeyondRangeAreRefused) {
  const std::int64_t max_end = pi_chunk_max_end();
  EXPECT_GT(max_end, 16'000'000);
  EXPECT_LE(max_end, 16'519'104);
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {max_end, 1},
      {0, max_end + 1},
      {INT64_MAX, 1},          // start + count leaves the 64-bit range
      {INT64_MAX - 5, 10},
      {INT64_MAX / 2, INT64_MAX / 2 + 2},
  };
  for (const auto& [start, count] : cases) {
    const window_result r = run_window(start, count);
    EXPECT_EQ(r.rc, -1) << start << "/" << count;
    EXPECT_EQ(r.bytes, "");
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// With too little address space for the cells the call fails and writes nothing.
TEST(DigitWriter, CellsThatCannotBeAllocated) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit rl{};
    getrlimit(RLIMIT_AS, &rl);
    rl.rlim_cur = 64L << 20;  // 64 MiB: far less than the 213 MB of cells below
    setrlimit(RLIMIT_AS, &rl);
    recording_sink sink;
    std::FILE* f = open_sink(&sink);
    const int rc = write_pi_chunk(f, 0, 16'000'000);
    std::fclose(f);
    _exit(rc == -1 && sink.writes.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace

// The memory and CPU probes and the worker memory file.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "probes.h"
#include "run_program.h"

namespace {

// One status text with the two kB figures the probe must report for it. A figure whose line is
// missing or holds no number is expected as 0, not as a failure.
struct status_case {
  const char* text;
  std::int64_t rss;
  std::int64_t vsz;
};

TEST(StatusProbe, Fixtures) {
  const status_case cases[] = {
      {"Name:\tx\nVmSize:\t  960 kB\nVmRSS:\t     812 kB\n", 812, 960},
      {"VmSize:\t960 kB\n", 0, 960},                    // no VmRSS line
      {"VmRSS:\nVmSize: 5 kB\n", 0, 5},                 // VmRSS without a number
      {"VmRSS: 1\nVmRSS: 2\nVmSize: 3\nVmSize: 4\n", 2, 4},  // the last one wins
      {" VmRSS: 7\nxVmSize: 8\n", 0, 0},               // only at the start of a line
      {"VmRSS:-12 kB\nVmSize:+3\n", -12, 3},
      {"VmHWM: 99\nVmRSSX: 5\n", 0, 0},
      {"", 0, 0},
  };
  temp_dir dir;
  const std::string path = dir.path + "/status";
  // The cases share one path, so write_file must replace the old text: if it appended, the empty
  // last case would still find the VmRSS and VmSize lines of earlier ones.
  for (const auto& c : cases) {
    write_file(path, c.text);
    // Starting at -1 gives an expected 0 its meaning: it can then come only from the probe storing
    // it.
    std::int64_t rss = -1;
    std::int64_t vsz = -1;
    EXPECT_EQ(read_status_file_kb(path.c_str(), &rss, &vsz), 0);
    EXPECT_EQ(rss, c.rss) << c.text;
    EXPECT_EQ(vsz, c.vsz) << c.text;
  }
  std::int64_t rss = -1;
  std::int64_t vsz = -1;
  // A missing file gives -1, yet both outputs are still set to 0, so a caller never keeps stale
  // figures.
  EXPECT_EQ(read_status_file_kb((dir.path + "/absent").c_str(), &rss, &vsz), -1);
  EXPECT_EQ(rss, 0);
  EXPECT_EQ(vsz, 0);
}

TEST(StatusProbe, LongLinesAreReadInPieces) {
  temp_dir dir;
  const std::string path = dir.path + "/status";
  // A 300-byte line: its second piece begins with VmRSS: and counts as a line.
  write_file(path, std::string(255, 'x') + "VmRSS: 44\nVmSize: 1\n");
  std::int64_t rss = 0;
  std::int64_t vsz = 0;
  EXPECT_EQ(read_status_file_kb(path.c_str(), &rss, &vsz), 0);
  // Holds only if a read ends right after the 255 x's, so that VmRSS: opens the next piece. A
  // change to the reader's piece length needs a matching change to that count.
  EXPECT_EQ(rss, 44);
  EXPECT_EQ(vsz, 1);
}

TEST(StatusProbe, OwnProcess) {
  std::int64_t rss = 0;
  std::int64_t vsz = 0;
  ASSERT_EQ(read_self_status_kb(&rss, &vsz), 0);
  EXPECT_GT(rss, 0);
  EXPECT_GT(vsz, rss);
  EXPECT_GT(read_self_pss_kb(), 0);
}

TEST(PssProbe, OnlyPssLinesCount) {
  temp_dir dir;
  const std::string path = dir.path + "/smaps";
  write_file(path,
             "00400000-00452000 r-xp 00000000 08:02 173521 /bin/x\n"
             "Rss:                 12 kB\n"
             "Pss:                  4 kB\n"
             "Pss_Anon:           100 kB\n"
             "SwapPss:            200 kB\n"
             "Pss:                  6 kB\n");
  // 4 + 6 = 10. A looser match on the name would also add the 100 of Pss_Anon or the 200 of
  // SwapPss.
  EXPECT_EQ(read_smaps_pss_kb(path.c_str()), 10);
  // Figures beyond the 64-bit range hold at its limits instead of wrapping.
  write_file(path, "Pss: 9223372036854775807 kB\nPss: 1 kB\nPss: 5 kB\n");
  // The first line already reaches the limit, and the total must stay there through two more
  // additions.
  EXPECT_EQ(read_smaps_pss_kb(path.c_str()), INT64_MAX);
  write_file(path, "Pss: -9223372036854775807 kB\nPss: -9 kB\n");
  // The first figure is one above INT64_MIN, so adding -9 would pass the limit by 8.
  EXPECT_EQ(read_smaps_pss_kb(path.c_str()), INT64_MIN);
  write_file(path, "");
  EXPECT_EQ(read_smaps_pss_kb(path.c_str()), 0);
  EXPECT_EQ(read_smaps_pss_kb((dir.path + "/absent").c_str()), 0);
}

TEST(CpuProbe, CountsOwnTime) {
  double user = -1;
  double sys = -1;
  // volatile makes the compiler carry out the additions, so the loop really uses CPU time before
  // the probe is read.
  volatile double sink = 0;
  for (int i = 0; i < 20'000'000; ++i) sink = sink + i * 0.5;
  read_cpu_seconds(&user, &sys);
  EXPECT_GT(user + sys, 0.0);
  EXPECT_GE(sys, 0.0);
}

TEST(MemoryFile, RoundTripAndFormat) {
  temp_dir dir;
  const std::string path = dir.path + "/worker_000000.stat";
  ASSERT_EQ(write_memory_file(path.c_str(), 812, 960, 405), 0);
  EXPECT_EQ(read_file(path), "812,960,405\n");
  std::int64_t f[3] = {0, 0, 0};
  ASSERT_TRUE(read_memory_file(path.c_str(), f));
  EXPECT_EQ(f[0], 812);
  EXPECT_EQ(f[1], 960);
  EXPECT_EQ(f[2], 405);
  EXPECT_EQ(write_memory_file(dir.path.c_str(), 1, 2, 3), -1);  // a directory
  EXPECT_FALSE(read_memory_file((dir.path + "/absent").c_str(), f));
}

TEST(MemoryFile, ParseRules) {
  struct parse_case {
    const char* text;
    bool ok;
    std::int64_t a, b, c;
  };
  const parse_case cases[] = {
      {"812,960,405\n", true, 812, 960, 405},
      {"1,2,3 trailing text", true, 1, 2, 3},
      {"1,2,3,4", true, 1, 2, 3},
      {" 1, 2,\n3", true, 1, 2, 3},   // white space before a number is skipped
      {"-1,+2,0", true, -1, 2, 0},
      {"1,2", false, 0, 0, 0},         // two numbers do not count
      {"1,2,", false, 0, 0, 0},
      {"1 ,2,3", false, 0, 0, 0},      // a comma must follow the number at once
      {"1;2;3", false, 0, 0, 0},
      {"x,2,3", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"99999999999999999999,1,1", true, INT64_MAX, 1, 1},
  };
  for (const auto& c : cases) {
    // The 7s mark slots the parser has not touched.
    std::int64_t f[3] = {7, 7, 7};
    EXPECT_EQ(parse_memory_text(c.text, f), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(f[0], c.a) << c.text;
      EXPECT_EQ(f[1], c.b) << c.text;
      EXPECT_EQ(f[2], c.c) << c.text;
    } else {
      // For "1,2" the first number parses well, yet f[0] must still be 7: figures may be stored
      // only once all three have been read.
      EXPECT_EQ(f[0], 7) << "a failed parse leaves the figures alone: " << c.text;
    }
  }
}

}  // namespace

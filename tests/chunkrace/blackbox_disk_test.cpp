// Black-box tests of chunkrace when its files cannot be fully written: a file
// size limit (RLIMIT_FSIZE, with SIGXFSZ ignored so that writes fail with
// EFBIG) and a full file system (a 64 KiB tmpfs, when the test may mount one).
// A worker whose digit file comes up short must fail; a short pi_digits.txt
// fails the run; a short results.csv is reported and changes nothing else.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "blackbox_common.h"

namespace {

using namespace blackbox;

class BlackboxDisk : public blackbox_test {};

// Exit codes of the workers as the log and workers.csv report them.
std::vector<int> logged_exit_codes(const program_result& r, const std::string& mode) {
  std::vector<int> codes;
  for (const auto& w : worker_completes(event_messages(r.out), mode)) codes.push_back(w.exit_code);
  return codes;
}

TEST_F(BlackboxDisk, FileSizeLimitFailsShortDigitFilesAndAShortFinalOutput) {
  const struct {
    const char* label;
    const char* mode;
    env_list env;
    long limit;
    std::vector<int> exit_codes;
    expected_end end;
    std::int64_t digits;       // pi_digits.txt holds the reference's first digits
    bool results_complete;     // otherwise results.csv is cut at the limit
  } cases[] = {
      {"pi_digits.txt over the limit", "thread", {}, 1500, {0, 0, 0, 0},
       {1, "write final output: File too large\n", false}, 1500, true},
      {"digit files over the limit", "thread",
       {{"THREAD_COUNT", "4"}, {"CHUNK_SIZE", "1000"}, {"PI_DIGITS", "3500"}}, 800, {1, 1, 1, 0},
       {1, "write final output: File too large\n", false}, 800, true},
      {"digit files of children over the limit", "process",
       {{"PROCESS_COUNT", "4"}, {"CHUNK_SIZE", "1000"}, {"PI_DIGITS", "3500"}}, 800, {1, 1, 1, 0},
       {1, "write final output: File too large\n", false}, 800, true},
      {"a digit file of more than one block cut in its last block", "thread",
       {{"THREAD_COUNT", "1"}, {"CHUNK_SIZE", "4200"}, {"PI_DIGITS", "4200"}}, 4100, {1},
       {0, "", true}, 4100, true},
      {"results.csv over the limit", "thread",
       {{"THREAD_COUNT", "4"}, {"CHUNK_SIZE", "25"}, {"PI_DIGITS", "100"}}, 250, {0, 0, 0, 0},
       {0, "write results_csv: File too large\n", true}, 100, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string cwd = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    program_options o = chunkrace_options(cwd, c.env);
    o.rlimit_fsize_bytes = c.limit;
    const program_result r = run_piped(chunkrace_argv({"--mode", c.mode}), o);
    expect_end(r, c.mode, c.end);
    EXPECT_EQ(logged_exit_codes(r, c.mode), c.exit_codes);
    const std::string out = cwd + "/pi_digits_run";
    const auto rows = read_csv(out + "/workers.csv");
    ASSERT_EQ(rows.size(), c.exit_codes.size() + 1);
    for (std::size_t i = 0; i < c.exit_codes.size(); ++i) {
      EXPECT_EQ(rows[i + 1].back(), std::to_string(c.exit_codes[i])) << "row " << i;
    }
    EXPECT_EQ(read_file(out + "/pi_digits.txt"), ref_digits(0, c.digits));
    const std::string results = read_file(out + "/results.csv");
    if (c.results_complete) {
      const auto lines = read_csv(out + "/results.csv");
      ASSERT_EQ(lines.size(), 2u);
      ASSERT_EQ(lines[1].size(), 20u);
      EXPECT_EQ(lines[1][8], std::to_string(c.end.status));
      EXPECT_EQ(lines[1][19], std::to_string(c.digits));
    } else {
      EXPECT_EQ(results.size(), static_cast<std::size_t>(c.limit));
      EXPECT_EQ(results.substr(0, 7), "run_id,");
    }
    const auto messages = event_messages(r.out);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().substr(messages.back().rfind(' ') + 1),
              "output_bytes=" + std::to_string(c.digits) + ")");
    EXPECT_FALSE(file_exists(out + "/worker_tmp"));
  }
}

// A 64 KiB tmpfs (16 pages of 4 KiB) filled so that a chosen number of pages
// is left: every file of up to 4096 bytes takes exactly one page, a
// directory takes none.
class BlackboxFullDisk : public BlackboxDisk {
 protected:
  void TearDown() override {
    for (const auto& m : mounts_) umount2(m.c_str(), MNT_DETACH);
    BlackboxDisk::TearDown();
  }

  // Mounts a fresh tmpfs at name and leaves free_pages pages free. Sets
  // skip_reason_ when that is not possible here.
  std::string mount_small_disk(const std::string& name, int free_pages) {
    const std::string mnt = path(name);
    if (mkdir(mnt.c_str(), 0755) != 0) return {};
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
      skip_reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return {};
    }
    mounts_.push_back(mnt);
    struct statvfs fs {};
    if (statvfs(mnt.c_str(), &fs) != 0 || fs.f_bsize != 4096 || fs.f_blocks != 16) {
      skip_reason_ = "the tmpfs does not have 16 blocks of 4096 bytes";
      return {};
    }
    write_file(mnt + "/filler", std::string(static_cast<std::size_t>(16 - free_pages) * 4096, 'x'));
    if (statvfs(mnt.c_str(), &fs) != 0 || fs.f_bavail != static_cast<unsigned long>(free_pages)) {
      ADD_FAILURE() << "could not leave exactly " << free_pages << " pages free";
      return {};
    }
    return mnt;
  }

  std::vector<std::string> mounts_;
  std::string skip_reason_;
};

TEST_F(BlackboxFullDisk, FullFileSystemNeverYieldsASuccessfulShortFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  struct disk_case {
    const char* label;
    const char* mode;
    int free_pages;
    std::int64_t chunk;      // 4 workers of chunk digits, each digit file one page
    int successes;           // workers that must report exit code 0
    expected_end end;
    bool workers_csv;        // workers.csv written in full (else it is empty)
    bool results_csv;        // results.csv written in full (else it is empty)
  };
  const std::string no_space_final = "write final output: No space left on device\n";
  const disk_case cases[] = {
      // Threads: four digit pages, then workers.csv, then pi_digits.txt, then
      // results.csv once the scratch pages are free again.
      {"no page left", "thread", 0, 500, 0,
       {0, "write results_csv: No space left on device\n", true}, false, false},
      {"room for two digit files", "thread", 2, 500, 2, {1, no_space_final, false}, false, true},
      {"no room for pi_digits.txt", "thread", 5, 500, 4, {1, no_space_final, false}, true, true},
      {"just enough room", "thread", 6, 500, 4, {0, "", true}, true, true},
      // Children: the pid file takes a page first, then each child a digit
      // page and a memory page.
      {"room for the pid file and one digit file", "process", 2, 1000, 0,
       {1, no_space_final, false}, false, true},
      {"room for every child but not for pi_digits.txt", "process", 9, 1000, 4,
       {1, no_space_final, false}, false, true},
      {"just enough room", "process", 11, 1000, 4, {0, "", true}, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ": " + c.label);
    const std::string mnt = mount_small_disk("disk" + std::to_string(n++), c.free_pages);
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_FALSE(mnt.empty());
    const std::string out = mnt + "/out";
    const std::string count_var = std::string(c.mode) == "thread" ? "THREAD_COUNT" : "PROCESS_COUNT";
    const program_result r = run_chunkrace(
        dir(), {"--mode", c.mode, "--out-dir", out},
        {{count_var, "4"}, {"CHUNK_SIZE", std::to_string(c.chunk)},
         {"PI_DIGITS", std::to_string(4 * c.chunk)}});
    expect_end(r, c.mode, c.end);

    const auto codes = logged_exit_codes(r, c.mode);
    ASSERT_EQ(codes.size(), 4u) << r.out;
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), c.successes);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0) + std::count(codes.begin(), codes.end(), 1), 4);

    if (c.workers_csv) {
      const auto rows = read_csv(out + "/workers.csv");
      ASSERT_EQ(rows.size(), 5u);
      for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[i + 1].back(), std::to_string(codes[i]));
    } else {
      EXPECT_EQ(file_size(out + "/workers.csv"), 0);
    }
    const std::string digits = read_file(out + "/pi_digits.txt");
    if (c.end.aggregation_complete) {
      // Every digit file that was joined is complete: the exit-0 workers' chunks.
      std::string expected;
      for (std::size_t i = 0; i < 4; ++i) {
        if (codes[i] == 0) expected += ref_digits(static_cast<std::int64_t>(i) * c.chunk, c.chunk);
      }
      EXPECT_EQ(digits, expected);
    } else {
      EXPECT_EQ(digits, "");  // not a single page was left for it
    }
    if (c.results_csv) {
      const auto results = read_csv(out + "/results.csv");
      ASSERT_EQ(results.size(), 2u);
      ASSERT_EQ(results[1].size(), 20u);
      EXPECT_EQ(results[1][8], std::to_string(c.end.status));
      EXPECT_EQ(results[1][19], std::to_string(digits.size()));
    } else {
      EXPECT_EQ(file_size(out + "/results.csv"), 0);
    }
    EXPECT_FALSE(file_exists(out + "/worker_tmp"));
    EXPECT_FALSE(file_exists(out + "/workers.pids"));
  }
}

}  // namespace

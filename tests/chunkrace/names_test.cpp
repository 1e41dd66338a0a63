// The early length check and the path builders read the same file names:
// an output directory passes the check exactly when every path the run will
// build from it fits.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "driver.h"
#include "file_names.h"
#include "guards.h"
#include "run_program.h"

namespace {

// Whether every path a run with these settings builds can be built.
bool every_path_fits(const std::string& out_dir, std::int64_t workers, bool memory_files) {
  run_paths paths{};
  if (build_run_paths(out_dir.c_str(), &paths) != 0) return false;
  char path[path_capacity];
  // The longest scratch names belong to the last worker.
  if (format_worker_path(path, paths.tmp_dir, workers - 1, scratch_kind::digits) != 0) return false;
  if (memory_files &&
      format_worker_path(path, paths.tmp_dir, workers - 1, scratch_kind::memory) != 0) {
    return false;
  }
  return true;
}

TEST(FileNames, LengthCheckAgreesWithThePathBuilders) {
  const std::int64_t counts[] = {1, 4, 999999, 1000000, 1000001, 10000000, 123456789012};
  int accepted = 0;
  int refused = 0;
  for (const std::int64_t workers : counts) {
    for (const bool memory_files : {false, true}) {
      // Every length around the point where the longest path stops fitting.
      const std::size_t longest = longest_derived_path(0, workers, memory_files);
      for (std::size_t length = 4095 - longest - 3; length <= 4095 - longest + 3; ++length) {
        const std::string dir(length, 'd');
        const bool fits = every_path_fits(dir, workers, memory_files);
        errno = 0;
        const int rc = check_out_dir(dir.c_str(), workers, memory_files);
        EXPECT_EQ(rc == 0, fits) << length << "/" << workers << "/" << memory_files;
        if (rc != 0) {
          EXPECT_EQ(errno, ENAMETOOLONG);
          ++refused;
        } else {
          ++accepted;
        }
      }
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

TEST(Guards, ExplicitCloseReportsAndTheOwnerClosesOnce) {
  temp_dir dir;
  // A stream whose buffered bytes cannot be written: the close says so.
  {
    unique_file full(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(full.valid());
    ASSERT_GE(std::fputs("buffered", full.get()), 0);  // held in the stream buffer
    errno = 0;
    EXPECT_EQ(full.close(), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(full.valid());
    EXPECT_EQ(full.close(), 0);  // nothing left to close
  }
  {
    unique_file good(std::fopen((dir.path + "/f").c_str(), "w"));
    ASSERT_TRUE(good.valid());
    ASSERT_GE(std::fputs("kept", good.get()), 0);
    EXPECT_EQ(good.close(), 0);
    EXPECT_EQ(read_file(dir.path + "/f"), "kept");
  }
  // A descriptor is closed by its owner's end, and by an explicit close only once.
  int raw = -1;
  {
    unique_fd fd(open((dir.path + "/f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    raw = fd.get();
    EXPECT_NE(fcntl(raw, F_GETFD), -1);
  }
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  unique_fd fd(open((dir.path + "/f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  raw = fd.get();
  EXPECT_EQ(fd.close(), 0);
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(fd.close(), 0);
  // Moving hands the descriptor over without closing it.
  unique_fd first(open((dir.path + "/f").c_str(), O_RDONLY | O_CLOEXEC));
  raw = first.get();
  unique_fd second(std::move(first));
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(second.get(), raw);
  EXPECT_NE(fcntl(raw, F_GETFD), -1);
}

}  // namespace

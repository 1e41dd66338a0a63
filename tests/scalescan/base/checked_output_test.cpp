// Standard output that keeps its first write error: a full device and a
// working one, small and large writes, and the exit status that follows.

#include "base/checked_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <sstream>
#include <string>

namespace {

struct fd_guard {
  int fd;
  ~fd_guard() {
    if (fd >= 0) close(fd);
  }
};

TEST(CheckedOutput, TheFirstFailureIsKeptAndDecidesTheStatus) {
  const std::string big(100000, 'x');
  const struct {
    const char* name;
    const char* device;
    std::string text;
    int status, expected;
    int error;
  } cases[] = {
      {"small table, working device", "/dev/null", "table\n", 0, 0, 0},
      {"large table, working device", "/dev/null", big, 1, 1, 0},
      {"small table, full device", "/dev/full", "table\n", 0, 3, ENOSPC},
      {"large table, full device", "/dev/full", big, 0, 3, ENOSPC},
      {"a worse verdict, full device", "/dev/full", "table\n", 1, 3, ENOSPC},
      {"a usage error stays", "/dev/full", "help\n", 2, 2, ENOSPC},
      {"a signal's status stays", "/dev/full", big, 143, 143, ENOSPC},
      {"nothing written, full device", "/dev/full", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    fd_guard fd{open(c.device, O_WRONLY | O_CLOEXEC)};
    ASSERT_GE(fd.fd, 0) << c.device;
    fd_output_buffer buffer(fd.fd);
    std::ostream out(&buffer);
    out << c.text;
    // Neither more output nor calls that set errno after the failure hide it.
    if (!c.text.empty()) {
      (void)close(dup(fd.fd));
      errno = ENOENT;
      out << "more\n";
    }
    std::ostringstream err;
    EXPECT_EQ(status_after_output(c.status, out, buffer, err), c.expected) << c.name;
    EXPECT_EQ(buffer.error, c.error) << c.name;
    if (c.error != 0) {
      EXPECT_EQ(err.str(), "scalescan: cannot write standard output: No space left on device\n")
          << c.name;
    } else {
      EXPECT_EQ(err.str(), "") << c.name;
    }
  }
}

}  // namespace

// Files opened for reading without blocking and only when regular: what
// each kind of thing left at a path gives, with and without links followed,
// within and beyond a size limit, for a whole read and for a digest.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/digest.h"
#include "base/regular_file.h"
#include "run_program.h"

namespace {

// A socket bound at path, closed (and its name removed) when it goes.
struct bound_socket {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  std::string path;
  explicit bound_socket(std::string p) : path(std::move(p)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) path.clear();
  }
  ~bound_socket() {
    close(fd);
    if (!path.empty()) unlink(path.c_str());
  }
  bound_socket(const bound_socket&) = delete;
  bound_socket& operator=(const bound_socket&) = delete;
};

TEST(RegularFile, WhatEachKindOfPathGives) {
  temp_dir dir;
  const std::string d = dir.path;
  write_file(d + "/file", "0123456789");
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("file", (d + "/link").c_str()), 0);
  ASSERT_EQ(symlink("fifo", (d + "/link_to_fifo").c_str()), 0);
  ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0);
  // A socket's path must be short; the temporary directory's usually is.
  bound_socket sock(d + "/sock");
  const bool have_socket = !sock.path.empty();

  struct kind_case {
    const char* name;
    std::string path;
    read_limits limits;
    read_problem problem;
    std::string text;  // for none
  };
  auto limits = [](bool follow, std::uint64_t max, bool head) {
    read_limits l;
    l.follow_links = follow;
    l.max_bytes = max;
    l.head_only = head;
    return l;
  };
  std::vector<kind_case> cases = {
      {"regular", d + "/file", {}, read_problem::none, "0123456789"},
      {"at_the_limit", d + "/file", limits(true, 10, false), read_problem::none, "0123456789"},
      {"beyond_the_limit", d + "/file", limits(true, 9, false), read_problem::too_large, ""},
      {"head_only", d + "/file", limits(true, 4, true), read_problem::none, "0123"},
      {"empty_head", d + "/file", limits(true, 0, true), read_problem::none, ""},
      {"missing", d + "/none", {}, read_problem::missing, ""},
      {"fifo", d + "/fifo", {}, read_problem::not_regular, ""},
      {"fifo_head_only", d + "/fifo", limits(false, 4, true), read_problem::not_regular, ""},
      {"directory", d + "/dir", {}, read_problem::not_regular, ""},
      {"link_followed", d + "/link", {}, read_problem::none, "0123456789"},
      {"link_refused", d + "/link", limits(false, UINT64_MAX, false), read_problem::not_regular, ""},
      {"link_to_fifo_followed", d + "/link_to_fifo", {}, read_problem::not_regular, ""},
      {"device", "/dev/zero", {}, read_problem::not_regular, ""},
      {"not_a_directory", d + "/file/x", {}, read_problem::failed, ""},
  };
  if (have_socket) cases.push_back({"socket", sock.path, {}, read_problem::not_regular, ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const file_read r = read_regular_file(c.path, c.limits);
    EXPECT_EQ(r.problem, c.problem);
    EXPECT_EQ(r.text.has_value(), c.problem == read_problem::none);
    if (r.text) {
      EXPECT_EQ(*r.text, c.text);
    }
    // The digest opens the same way.
    read_limits digest_limits = c.limits;
    digest_limits.head_only = false;
    const file_digest digest = sha256_regular_file(c.path, digest_limits);
    if (c.problem == read_problem::none && !c.limits.head_only) {
      EXPECT_EQ(digest.problem, read_problem::none);
      EXPECT_EQ(digest.hex, sha256_hex(c.text));
      EXPECT_EQ(digest.bytes, c.text.size());
    } else if (!c.limits.head_only) {
      EXPECT_EQ(digest.problem, c.problem);
      EXPECT_FALSE(digest.hex);
    }
  }
}

// A file that grows beyond the limit while it is read is refused (or cut)
// at the limit, whatever its size was when it was opened: /proc/self/maps
// says 0 bytes to fstat and has more.
TEST(RegularFile, TheLimitHoldsForWhatIsReadNotForWhatFstatSaid) {
  read_limits l;
  l.max_bytes = 8;
  EXPECT_EQ(read_regular_file("/proc/self/maps", l).problem, read_problem::too_large);
  EXPECT_EQ(sha256_regular_file("/proc/self/maps", l).problem, read_problem::too_large);
  l.head_only = true;
  const file_read head = read_regular_file("/proc/self/maps", l);
  ASSERT_TRUE(head.text);
  EXPECT_EQ(head.text->size(), 8u);
}

TEST(RegularFile, ProblemsAsReasons) {
  struct reason_case {
    read_problem problem;
    int error;
    std::uint64_t max;
    std::string reason;
  };
  const reason_case cases[] = {
      {read_problem::none, 0, 1, ""},
      {read_problem::missing, ENOENT, 1, "missing results.csv"},
      {read_problem::not_regular, 0, 1, "results.csv is not a regular file"},
      {read_problem::too_large, 0, std::uint64_t{64} << 20, "results.csv is larger than 64 MiB"},
      {read_problem::too_large, 0, 1000, "results.csv is larger than 1000 bytes"},
      {read_problem::failed, EACCES, 1, std::string("results.csv unreadable: ") + std::strerror(EACCES)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_problem_text("results.csv", c.problem, c.error, c.max), c.reason);
}

}  // namespace

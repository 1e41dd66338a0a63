#include "base/textfile.h"

#include "base/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct fd_guard {
  int fd = -1;
  ~fd_guard() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::optional<std::string> read_text_file(const std::string& path, std::string* error) {
  file_read r = read_regular_file(path);
  if (r.problem == read_problem::none) return std::move(r.text);
  if (error != nullptr)
    *error = r.problem == read_problem::not_regular ? "not a regular file" : std::strerror(r.error);
  return std::nullopt;
}

bool replace_text_file(const std::string& path, const std::string& text, std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  const std::string tmp = path + ".tmp";
  fd_guard g{open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (g.fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(g.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      std::remove(tmp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = fsync(g.fd) == 0;
  const int sync_errno = errno;
  const bool closed = close(g.fd) == 0;
  g.fd = -1;
  if (!synced || !closed) {
    why = std::strerror(synced ? errno : sync_errno);
    std::remove(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    why = std::strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

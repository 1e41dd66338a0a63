/*
 * Reads regular files under a size limit, whole or in pieces, and replaces files so that a failed
 * write leaves the old contents in place. Both readers leave opening and the first checks to
 * base/regular_file and word its problems through one helper. The writer keeps a fixed order:
 * exclusive temporary, write, fsync, close, rename; a failure at any step after creation removes
 * the temporary.
 */
#include "base/textfile.h"

#include "base/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Closes the descriptor on the early returns. Code that closes it by hand must set fd to -1
// afterwards, or the destructor would close the same number a second time.
struct fd_guard {
  int fd = -1;
  ~fd_guard() {
    if (fd >= 0) close(fd);
  }
};

// Atomic, so that threads naming temporaries at the same moment get different counts.
std::atomic<unsigned long> temporaries{0};

// Why a read failed, as the readers here say it.
std::string read_problem_why(read_problem problem, int error, std::size_t max_bytes) {
  if (problem == read_problem::not_regular) return "not a regular file";
  if (problem == read_problem::too_large)
    return "larger than " + size_text(max_bytes) + ", the most scalescan reads";
  return std::strerror(error);
}

}  // namespace

bool read_file_pieces(const std::string& path,
                      const std::function<bool(std::string_view)>& on_piece, std::string* error,
                      std::size_t max_bytes, bool* too_large) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  if (too_large != nullptr) *too_large = false;
  read_limits limits;
  limits.max_bytes = max_bytes;
  const regular_file f = open_regular_file(path, limits);
  if (f.problem != read_problem::none) {
    why = read_problem_why(f.problem, f.error, max_bytes);
    if (too_large != nullptr) *too_large = f.problem == read_problem::too_large;
    return false;
  }
  char buf[65536];
  std::size_t taken = 0;
  for (;;) {
    const ssize_t n = read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    // A file that grows while it is read is held to the limit all the same.
    taken += static_cast<std::size_t>(n);
    // Checked before this piece is handed on, but earlier pieces have been by then, so a caller
    // must drop what it gathered when the result is false.
    if (taken > max_bytes) {
      why = read_problem_why(read_problem::too_large, 0, max_bytes);
      if (too_large != nullptr) *too_large = true;
      return false;
    }
    if (!on_piece(std::string_view(buf, static_cast<std::size_t>(n)))) return true;
  }
}

std::optional<std::string> read_text_file(const std::string& path, std::string* error,
                                          std::size_t max_bytes, bool* too_large) {
  read_limits limits;
  limits.max_bytes = max_bytes;
  file_read r = read_regular_file(path, limits);
  if (too_large != nullptr) *too_large = r.problem == read_problem::too_large;
  if (r.problem == read_problem::none) return std::move(r.text);
  if (error != nullptr) *error = read_problem_why(r.problem, r.error, max_bytes);
  return std::nullopt;
}

std::string temporary_name(const std::string& path) {
  return path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(++temporaries);
}

bool is_temporary_of(std::string_view name, std::string_view base) {
  // The size check leaves room for the four characters of .tmp. For base runs.csv, the name
  // runs.csv.tmp passes by the first test below and runs.csv.tmp.12.3 by the second, while
  // runs.csv.tmpx fails both.
  if (name.size() < base.size() + 4 || name.substr(0, base.size()) != base) return false;
  const std::string_view rest = name.substr(base.size());
  return rest == ".tmp" || rest.substr(0, 5) == ".tmp.";
}

bool replace_text_file(const std::string& path, const std::string& text, std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  std::string tmp;
  fd_guard g;
  // A name left by another writer (or a process of the same id before) is
  // never taken over: the next count is tried.
  for (int attempt = 0; attempt < 100 && g.fd < 0; ++attempt) {
    tmp = temporary_name(path);
    g.fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (g.fd < 0 && errno != EEXIST) break;
  }
  if (g.fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the rest is offered again from done on.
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
  // Saved because close may overwrite errno before the message is made.
  const int sync_errno = errno;
  const bool closed = close(g.fd) == 0;
  g.fd = -1;
  if (!synced || !closed) {
    why = std::strerror(synced ? errno : sync_errno);
    std::remove(tmp.c_str());
    return false;
  }
  // The old file stays untouched up to this call, which swaps the name in one step.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    why = std::strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

/*
 * Holds a directory for one scan through a non-blocking flock on its lock file, kept for as long
 * as the descriptor stays open.
 */
#include "record/scan_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

scan_lock::~scan_lock() {
  if (fd >= 0) close(fd);
}

std::string scan_lock::take(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / scan_lock_name;
  error = 0;
  fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = errno;
    return std::string("cannot open ") + scan_lock_name + ": " + std::strerror(errno);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saves errno before close can overwrite it; fd goes back to -1 so held() reports no lock.
    const int e = errno;
    error = e;
    close(fd);
    fd = -1;
    if (e == EWOULDBLOCK) return "another scalescan is running a scan in this directory";
    return std::string("cannot lock ") + scan_lock_name + ": " + std::strerror(e);
  }
  return "";
}

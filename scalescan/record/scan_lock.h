#pragma once

// The lock that keeps a second scan out of a scan directory in use.

#include <filesystem>
#include <string>

// The lock file's name inside the scan directory.
inline constexpr const char* scan_lock_name = "scan.lock";

// An exclusive lock on DIR/scan.lock, held while the scan runs and let go
// when the process ends, however it ends.
struct scan_lock {
  int fd = -1;  // the locked file, -1 while the lock is not held
  int error = 0;  // errno of the last take that failed: EWOULDBLOCK when another holds it

  scan_lock() = default;
  scan_lock(const scan_lock&) = delete;
  scan_lock& operator=(const scan_lock&) = delete;
  // Closes the file, which lets the lock go.
  ~scan_lock();

  // Takes the lock without waiting; returns why it cannot, or "". The file
  // is created when missing and is never followed as a symbolic link.
  [[nodiscard]] std::string take(const std::filesystem::path& dir);
  // Whether the lock is held.
  [[nodiscard]] bool held() const { return fd >= 0; }
};

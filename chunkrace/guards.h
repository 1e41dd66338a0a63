#pragma once

// Owners of open descriptors and streams. The explicit close() returns the
// result the caller checks; an owner that was not closed explicitly closes
// on destruction and the result is lost, which is right only on paths that
// have already failed.

#include <unistd.h>

#include <cerrno>
#include <cstdio>

// An open file descriptor, or none (-1).
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { (void)close(); }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) {
      (void)close();
      fd_ = other.release();
    }
    return *this;
  }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor (nothing when there is none). Returns 0, or -1
  // with errno from close(2); the descriptor is gone either way.
  int close() {
    if (fd_ < 0) return 0;
    const int fd = release();
    return ::close(fd) == 0 ? 0 : -1;
  }

 private:
  int fd_ = -1;
};

// An open standard stream, or none.
class unique_file {
 public:
  unique_file() = default;
  explicit unique_file(std::FILE* file) : file_(file) {}
  ~unique_file() { (void)close(); }
  unique_file(const unique_file&) = delete;
  unique_file& operator=(const unique_file&) = delete;

  [[nodiscard]] std::FILE* get() const { return file_; }
  [[nodiscard]] bool valid() const { return file_ != nullptr; }
  // Flushes and closes the stream (nothing when there is none). Returns 0,
  // or -1 with errno when a buffered write or the close failed; the stream
  // is gone either way.
  int close() {
    if (file_ == nullptr) return 0;
    std::FILE* file = file_;
    file_ = nullptr;
    return std::fclose(file) == 0 ? 0 : -1;
  }

 private:
  std::FILE* file_ = nullptr;
};

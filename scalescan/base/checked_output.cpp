/*
 * Sends stream output to a file descriptor and remembers the first write error, so that a program
 * can report lost output in its exit status. Text gathers in buffer_ until it fills or is flushed;
 * once error is set, later output is refused. checked_standard_output puts such a buffer under
 * std::cout for its lifetime, and status_after_output has to be called within it.
 */
#include "base/checked_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

// Writes all of data to fd, retrying after EINTR and waiting while a
// non-blocking descriptor is full; 0, or the errno of the write that failed.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        // Waits without a time limit; a signal during the wait just leads back to write.
        if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return errno;
    }
    // Retrying a write that takes nothing could loop forever, so it counts as an I/O error.
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

fd_output_buffer::fd_output_buffer(int descriptor) : fd(descriptor) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

fd_output_buffer::~fd_output_buffer() { (void)drain(); }

bool fd_output_buffer::drain() {
  // Counted before setp moves pptr back to the start. Pending bytes are dropped after an error,
  // not kept for another try.
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_, buffer_ + sizeof buffer_);
  if (error != 0) return false;
  if (pending > 0) error = write_all(fd, buffer_, pending);
  return error == 0;
}

fd_output_buffer::int_type fd_output_buffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  // An eof argument asks only for a flush, and not_eof reports its success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize fd_output_buffer::xsputn(const char* s, std::streamsize n) {
  if (error != 0) return 0;
  const std::streamsize room = epptr() - pptr();
  if (n <= room) {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // Text too long for the room left bypasses the buffer, after what was buffered earlier so that
  // the order holds.
  if (!drain()) return 0;
  error = write_all(fd, s, static_cast<std::size_t>(n));
  return error == 0 ? n : 0;
}

int fd_output_buffer::sync() { return drain() ? 0 : -1; }

checked_standard_output::checked_standard_output() : saved(std::cout.rdbuf(&buffer)) {}

checked_standard_output::~checked_standard_output() {
  // Flushes while std::cout still points at this buffer. Setting the old one back also clears the
  // stream's error flags.
  std::cout.flush();
  std::cout.rdbuf(saved);
}

int status_after_output(int status, std::ostream& out, const fd_output_buffer& buffer,
                        std::ostream& err) {
  out.flush();
  if (buffer.error == 0 && out.good()) return status;
  err << "scalescan: cannot write standard output: "
      << std::strerror(buffer.error != 0 ? buffer.error : EIO) << "\n";
  // Only 0 and 1 turn into 3; a status such as 2 is kept.
  return status == 0 || status == 1 ? 3 : status;
}

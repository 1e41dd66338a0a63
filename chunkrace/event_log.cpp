// The event log of chunkrace.

#include "event_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>

void format_local_stamp(char (&stamp)[stamp_capacity]) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) stamp[0] = '\0';
}

void log_event(const char* format, ...) {
  char stamp[stamp_capacity];
  format_local_stamp(stamp);
  // The line is built on the stack and written with one write(2): no stream
  // buffer is dirtied, and in process mode nothing unwritten is ever copied
  // into a child. The messages are short; one longer than the buffer would
  // be cut.
  char line[512];
  const int head = std::snprintf(line, sizeof line, "[%s] ", stamp);
  va_list args;
  va_start(args, format);
  const int text = std::vsnprintf(line + head, sizeof line - static_cast<std::size_t>(head), format, args);
  va_end(args);
  std::size_t size = static_cast<std::size_t>(head) + (text > 0 ? static_cast<std::size_t>(text) : 0);
  if (size > sizeof line - 1) size = sizeof line - 1;
  line[size++] = '\n';
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = write(STDOUT_FILENO, line + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;  // write errors are ignored: the run goes on
    done += static_cast<std::size_t>(put);
  }
}

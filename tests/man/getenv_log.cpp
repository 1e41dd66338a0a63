// A library preloaded into a program under test. It answers getenv and
// secure_getenv from the environment, as the C library does, and appends the
// name asked for to the file named by GETENV_LOG_FILE, one name per line.
// The tests use it to learn which variables a program reads without copying
// a list out of its source. The C library's own lookups (TZ, say) do not go
// through these symbols and are not recorded.
#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr const char* log_variable = "GETENV_LOG_FILE";

// The value of `name` in the environment, or nullptr.
char* lookup(const char* name) {
  const std::size_t length = std::strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
      return *entry + length + 1;
    }
  }
  return nullptr;
}

// Appends `name` and a newline to the log with one write, so that lines from
// threads and forked children do not interleave. Keeps errno as it was.
void record(const char* name) {
  const char* path = lookup(log_variable);
  if (path == nullptr || std::strcmp(name, log_variable) == 0) return;
  const int saved_errno = errno;
  char line[256];
  const std::size_t length = strnlen(name, sizeof line - 1);
  std::memcpy(line, name, length);
  line[length] = '\n';
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, line, length + 1) < 0) {
      // Nothing to do: a lost line only makes the test fail.
    }
    close(fd);
  }
  errno = saved_errno;
}

}  // namespace

extern "C" char* getenv(const char* name) noexcept {
  record(name);
  return lookup(name);
}

extern "C" char* secure_getenv(const char* name) noexcept {
  record(name);
  return getauxval(AT_SECURE) != 0 ? nullptr : lookup(name);
}

// A library preloaded into a program under test. It answers getenv and
// secure_getenv from the environment, as the C library does, and appends the
// name asked for to the file named by GETENV_LOG_FILE, one name per line.
// The tests use it to learn which variables a program reads without copying
// a list out of its source. Only the lookups made by the program's own code
// are recorded: a call whose return address lies in the main executable. The
// shared libraries it loads (libcrypto reads OPENSSL_CONF_INCLUDE where the
// machine's configuration file includes another) read variables of their
// own, which their own manuals document; and the C library's own lookups
// (TZ, say) do not go through these symbols at all.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

// Whether `address` lies in a loaded segment of the main executable, found
// from its program headers (the auxiliary vector's AT_PHDR and AT_PHNUM) and
// its load bias (where PT_PHDR says the headers should be, against where they
// are). Reads no lock and allocates nothing, so it is safe before main.
bool in_main_executable(const void* address) {
  const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
  const auto count = static_cast<std::size_t>(getauxval(AT_PHNUM));
  if (headers == nullptr || count == 0) return true;  // nothing to tell by: keep the lookup
  std::uintptr_t bias = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (headers[i].p_type == PT_PHDR) {
      bias = reinterpret_cast<std::uintptr_t>(headers) - headers[i].p_vaddr;
    }
  }
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t i = 0; i < count; ++i) {
    if (headers[i].p_type != PT_LOAD) continue;
    const std::uintptr_t start = bias + headers[i].p_vaddr;
    if (at >= start && at - start < headers[i].p_memsz) return true;
  }
  return false;
}

}  // namespace

extern "C" char* getenv(const char* name) noexcept {
  if (in_main_executable(__builtin_return_address(0))) record(name);
  return lookup(name);
}

extern "C" char* secure_getenv(const char* name) noexcept {
  if (in_main_executable(__builtin_return_address(0))) record(name);
  return getauxval(AT_SECURE) != 0 ? nullptr : lookup(name);
}

// Looks up one variable with getenv and one with secure_getenv and prints
// their values, so that the tests can check the getenv_log recorder on a
// program whose lookups are known before trusting it on the real programs.
// A third lookup, GETENV_PROBE_LIBRARY, is made by a shared library the
// probe loads: the recorder must not count it as the program's.
#include <cstdio>
#include <cstdlib>

extern "C" const char* getenv_probe_library_lookup();

int main() {
  const char* library = getenv_probe_library_lookup();
  const char* plain = std::getenv("GETENV_PROBE_PLAIN");
  const char* secure = secure_getenv("GETENV_PROBE_SECURE");
  std::printf("%s %s %s\n", plain != nullptr ? plain : "(unset)", secure != nullptr ? secure : "(unset)",
              library);
  return 0;
}

// Looks up one variable with getenv and one with secure_getenv and prints
// their values, so that the tests can check the getenv_log recorder on a
// program whose lookups are known before trusting it on the real programs.
#include <cstdio>
#include <cstdlib>

int main() {
  const char* plain = std::getenv("GETENV_PROBE_PLAIN");
  const char* secure = secure_getenv("GETENV_PROBE_SECURE");
  std::printf("%s %s\n", plain != nullptr ? plain : "(unset)", secure != nullptr ? secure : "(unset)");
  return 0;
}

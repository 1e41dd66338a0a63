// A shared library of the getenv probe: it looks up one variable of its own,
// which the getenv_log recorder must leave out, since the manuals document
// the variables a program's own code reads, not its libraries'.
#include <cstdlib>

// The value of GETENV_PROBE_LIBRARY, or "(unset)"; looked up from this
// library (the value is used here, so the call is no tail call whose return
// would lead into the probe's own code).
extern "C" const char* getenv_probe_library_lookup() {
  const char* value = std::getenv("GETENV_PROBE_LIBRARY");
  return value != nullptr ? value : "(unset)";
}

/*
 * Holds the last recorded stop signal and puts signal numbers into words.
 */
#include "run/stop_signal.h"

volatile std::sig_atomic_t scan_stop_signal = 0;

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

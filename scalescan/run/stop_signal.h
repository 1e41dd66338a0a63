#pragma once

// The signal that asks a scan to stop, as its handler records it.

#include <csignal>

// Set by the SIGINT/SIGTERM/SIGHUP handler: the signal that asked the scan
// to stop, 0 while none has.
extern volatile std::sig_atomic_t scan_stop_signal;

// The name of a signal that stops a scan ("SIGINT", "SIGTERM", "SIGHUP"),
// "a signal" for any other.
[[nodiscard]] const char* signal_name(int sig);

#pragma once

// The event log: timestamped progress lines on standard output.

#include "records.h"

// The local wall-clock time as "%Y-%m-%dT%H:%M:%S%z" (empty if it cannot be
// formatted).
void format_local_stamp(char (&stamp)[stamp_capacity]);

// One event line "[timestamp] message\n" on standard output, written with
// one write(2) at once. Write errors are ignored. Main thread only.
void log_event(const char* format, ...) __attribute__((format(printf, 1, 2)));

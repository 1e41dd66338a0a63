#pragma once

// Progress of a scan on standard error: the point, the repeat, runs done of
// runs total, and an estimate of the time left.

#include <cstddef>
#include <string>

#include "settings/cli.h"

// Whether progress is shown, given the option and whether standard error is
// a terminal.
[[nodiscard]] bool progress_enabled(progress_mode mode, bool stderr_is_tty);

// Seconds as "45s", "3m05s" or "1h02m".
[[nodiscard]] std::string format_duration(double seconds);

// One progress line: "[12/60] thread workers=4 repeat 2, about 1m20s left".
// `seconds_per_run` is the mean of the runs so far (0: no estimate yet).
[[nodiscard]] std::string progress_line(std::size_t done, std::size_t total,
                                        const std::string& point, int repeat,
                                        double seconds_per_run);

// Shows a line: on a terminal it replaces the previous one, elsewhere it is
// a line of its own.
void progress_show(const std::string& line, bool tty);

// Clears the terminal line before other output.
void progress_clear(bool tty);

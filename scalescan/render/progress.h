#pragma once

// Progress of a scan on standard error: the point, the repeat, runs done of
// runs total, and an estimate of the time left.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "settings/cli.h"

// Whether progress is shown, given the option and whether standard error is
// a terminal.
[[nodiscard]] bool progress_enabled(progress_mode mode, bool stderr_is_tty);

// Seconds as "45s", "3m05s" or "1h02m".
[[nodiscard]] std::string format_duration(double seconds);

// One progress line: "[12/60] thread workers=4 repeat 2, about 1m20s left"
// (repeat 0: "warm-up" instead of the repeat). `seconds_left` is the
// estimate of the runs from this one to the last (run/time_left.h); without
// one, or one that is not a finite number of 0 or more, the line ends after
// the repeat.
[[nodiscard]] std::string progress_line(std::size_t done, std::size_t total,
                                        const std::string& point, int repeat,
                                        std::optional<double> seconds_left);

// Columns of the terminal on fd: its window size (TIOCGWINSZ) when fd is a
// terminal that knows it, else $COLUMNS when that is a whole number from 1
// to 100000, else 80.
[[nodiscard]] std::size_t terminal_columns(int fd);

// The line as it fits on one row of a terminal `columns` wide: at most
// columns - 1 columns (text_width: characters, not bytes, the wide ones of
// East Asian scripts taking two), so that the cursor stays on the row (a
// terminal may move it on after the last column); cut by shorten_end
// (between whole characters, with an ellipsis) when longer. At least one
// column is kept.
[[nodiscard]] std::string fit_progress_line(std::string_view line, std::size_t columns);

// Shows a line: on a terminal it replaces the previous one, fitted to the
// terminal's width (terminal_columns of standard error, asked each time, so
// that a resized window is followed) so that no part of it wraps onto a row
// of its own that the next line would leave behind; elsewhere it is a line
// of its own, whole. Either way it is shown printable (base/printable).
void progress_show(const std::string& line, bool tty);

// Clears the terminal line before other output.
void progress_clear(bool tty);

#pragma once

// Seconds of the system's monotonic clock, as a double. The origin is
// arbitrary; only the difference of two readings means anything, and it does
// not follow changes of the wall-clock time.
[[nodiscard]] double now_wall();

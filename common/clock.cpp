/*
 * Turns a monotonic clock reading into seconds with a fractional part.
 */
#include "clock.h"

#include <time.h>

double now_wall() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_nsec) / 1e9 + static_cast<double>(ts.tv_sec);
}

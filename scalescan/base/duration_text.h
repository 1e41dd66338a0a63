#pragma once

// Durations as people read them: "0.25 s", "48 s", "3 min 20 s", "10 h 5 min".

#include <string>

// Seconds in the largest two units that fit, rounded to the smaller one:
// under 1 s with two decimals ("0.25 s"; "under 0.01 s" for less), under
// 10 s with one decimal ("2.4 s"), under a minute whole seconds
// ("48 s"), then minutes and seconds ("3 min 20 s", "5 min"), hours and
// minutes ("10 h 5 min"), days and hours ("2 d 3 h"). Negative, infinite or
// NaN seconds give "?".
[[nodiscard]] std::string duration_text(double seconds);

#pragma once

// The time of day in UTC as the scan files write it.

#include <string>

// The current time in UTC as "2024-05-01T12:00:00Z".
[[nodiscard]] std::string utc_now_iso();

// The current time in UTC as "20240501T120000Z", the stem of a scan id.
[[nodiscard]] std::string utc_now_compact();

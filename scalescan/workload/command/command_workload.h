#pragma once

// The command workload: any program over worker counts (and thread counts),
// its count given by the placeholders {workers} and {threads} or by
// variables (scalescan command).

#include <cstdint>
#include <string>

#include "workload/workload.h"

// The one command workload.
[[nodiscard]] const workload& command_workload();

// The name of a command scan's series: the label, or with a thread axis
// "LABEL, T threads each" ("…, 1 thread each").
[[nodiscard]] std::string command_series(const std::string& label, std::int64_t threads);

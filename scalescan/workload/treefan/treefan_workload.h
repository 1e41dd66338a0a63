#pragma once

// The treefan workload: thread trees over branching factors and depths.

#include "workload/workload.h"

// The one treefan workload.
[[nodiscard]] const workload& treefan_workload();

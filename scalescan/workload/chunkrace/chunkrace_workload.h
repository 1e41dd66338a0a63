#pragma once

// The chunkrace workload: the pi benchmark over modes and worker counts.

#include "workload/workload.h"

// The one chunkrace workload.
[[nodiscard]] const workload& chunkrace_workload();

#include "workload/workload.h"

#include "analyze/scaling.h"
#include "record/scan_files.h"

// What a workload answers where it has nothing of its own: no scaling
// analysis.

scan_scaling workload::scaling(const scan_files&) const { return {}; }

std::optional<scaling_reading> workload::scaling_plans(
    const std::vector<grid_point>&,
    const std::function<std::string(std::size_t, const char*)>&) const {
  return std::nullopt;
}

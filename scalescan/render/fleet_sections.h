#pragma once

// The fleet part of the report page: the nodes compared and those that
// stand out, the machine settings that differ, and the nodes whose scan is
// missing.

#include <vector>

#include "analyze/fleet.h"
#include "render/html.h"

// The sections for the top of the report page: the nodes compared with the
// method and the outliers per grid point, the machine settings that differ,
// and the missing nodes with their reasons. Nothing when there are fewer
// than two nodes and none is missing.
[[nodiscard]] std::vector<page_section> fleet_sections(const std::vector<fleet_scan>& scans,
                                                       const std::vector<missing_node>& missing);

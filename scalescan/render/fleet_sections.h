#pragma once

// The fleet part of the report page: the nodes compared and those that
// stand out, the machine settings that differ, and the nodes whose scan is
// missing.

#include <vector>

#include "analyze/analysed_scan.h"
#include "analyze/fleet.h"
#include "render/html.h"

// The sections for the top of the report page from the fleet part of an
// analysis: the nodes compared with the method and the outliers per grid
// point, the machine settings that differ, and the missing nodes with their
// reasons. Nothing when there are fewer than two nodes and none is missing.
[[nodiscard]] std::vector<page_section> fleet_sections(const fleet_analysis& fleet,
                                                       const std::vector<missing_node>& missing);

// The fleet part of the page of an analysed scan: fleet_sections of its
// fleet analysis and missing nodes; nothing when it has no fleet part.
[[nodiscard]] std::vector<page_section> fleet_sections(const analysed_scan& scan);

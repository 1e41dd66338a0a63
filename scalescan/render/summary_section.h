#pragma once

// The summary section of the report page: the merged summary as a table,
// one row per scan and grid point.

#include "analyze/analysed_scan.h"
#include "render/html.h"

// The section "summary": the medians, intervals and counts of the merged
// summary's rows (with a scan column when there are several scans, and a
// digits column when the rows differ in digits), a row's figures
// highlighted when some of its runs failed or reached a limit; columns no
// row has a value for are left out. A paragraph instead when the scans
// share no grid point.
[[nodiscard]] page_section summary_section(const analysed_scan& scan);


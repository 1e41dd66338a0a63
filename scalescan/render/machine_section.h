#pragma once

// The machine section of the report page: each scan's machine record side
// by side, the limits its runs reached highlighted.

#include "analyze/analysed_scan.h"
#include "render/html.h"

// The section "machine": one row per setting of the records' "before"
// machine (host, kernel, CPUs, quota, SMT, governor, CPU clock, memory,
// load, cgroup and kernel limits, rlimits) and of the scan (scalescan's
// version and build type, the latest session's command line), one column
// per scan; a limit that a run of the scan
// reached is highlighted and marked "(reached)", and the paragraph under
// the table says whether any was. With several scans, a setting in which
// they differ (the limit of a cgroup, not its use; the host and the load are
// not compared) is marked: its cells carry html_cell::differs and its name
// starts with "≠ ", which a paragraph explains.
[[nodiscard]] page_section machine_section(const analysed_scan& scan);

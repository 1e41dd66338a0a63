#pragma once

// The warnings a scan gives before its first run: too few repeats for a
// confidence interval, a busy machine, a limit the widest point would meet.

#include <ostream>
#include <vector>

#include "plan/grid.h"
#include "record/machine.h"
#include "settings/cli.h"

// Writes the warnings that apply to settings s on machine m with these grid
// points to err, one line each.
void warn_before_runs(const scan_settings& s, const machine_record& m,
                      const std::vector<grid_point>& points, std::ostream& err);

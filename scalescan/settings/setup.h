#pragma once

// The settings of a scan read once into what its stages take.

#include <string>

#include "plan/scan_setup.h"
#include "settings/cli.h"

// The setup of a scan with these settings: their program, grid and its
// points (the workload's grid_points), run options, CPUs, seed and texts;
// out_dir is s.out_dir; a command scan's grid has its program file's SHA-256.
[[nodiscard]] scan_setup read_setup(const scan_settings& s);

#pragma once

// What tells two sets of grid points apart, in words: for scans that share
// no grid point, the settings in which their grids differ.

#include <string>
#include <vector>

// A grid point as the values of its point columns (point_columns order).
using point_values = std::vector<std::string>;

// The settings of program's grid points in which `one` differs from
// `other`, as "workers 1,2 against 8,16; digits 4000 against 6000": one's
// values first, numbers in ascending order (texts in alphabetical order),
// comma-joined, the settings joined by "; ". The settings are chunkrace's
// mode, workers and its workload (digits when all points share one
// plan_digits, else chunk size when they share one plan_chunk_size, else
// both lists), treefan's branch, depth and hold. When every setting has the
// same values on both sides (they combine into other points), "the same
// settings in other combinations".
[[nodiscard]] std::string grid_difference(const std::string& program,
                                          const std::vector<point_values>& one,
                                          const std::vector<point_values>& other);

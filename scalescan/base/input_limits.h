#pragma once

// The most scalescan reads of a file, so that a damaged or hostile file
// (a CSV line of millions of fields, a JSON document nested thousands of
// levels deep) is refused with a message instead of taking all memory or
// the stack. Every limit lies far above a scan's usual files (a runs.csv
// of 100,000 runs is about 40 MB); the manual page (FILES) names them.

#include <cstddef>

inline constexpr std::size_t mib = std::size_t{1} << 20;

// A CSV file (runs.csv, summary.csv, a run's results.csv and workers.csv):
// its bytes, and what parse_csv takes of its text.
inline constexpr std::size_t csv_max_file_bytes = 256 * mib;
struct csv_limits {
  std::size_t lines;
  std::size_t fields_per_line;
  std::size_t field_bytes;
  std::size_t fields;  // in all lines together
};
inline constexpr csv_limits csv_read_limits{
    std::size_t{1} << 23,  // 8388608 lines
    4096,                  // fields in a line
    1 * mib,               // bytes in a field
    std::size_t{1} << 25,  // 33554432 fields in all
};

// A JSON file (machine.json).
inline constexpr std::size_t json_max_file_bytes = 16 * mib;
inline constexpr std::size_t json_max_depth = 64;  // nested arrays and objects

// Any other text file read whole (a chart's SVG for the page).
inline constexpr std::size_t text_max_file_bytes = 256 * mib;


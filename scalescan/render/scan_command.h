#pragma once

// The command line that repeats a scan's grid, made from what its machine
// record holds: for records made before the command line itself was kept.

#include <string>

#include <nlohmann/json.hpp>

// A text as one word of a POSIX shell: as it is when it holds only letters,
// digits and any of _ , . / : = + - (and is not empty), else in single
// quotes with each single quote written '\''.
[[nodiscard]] std::string shell_word(const std::string& text);

// "scalescan chunkrace --modes thread,process --workers 1,2,4 --digits 4000
// --repeat 5 --warmup 1 --timeout 600 --seed 42" from the record's "grid"
// (modes, workers and digits or --chunk-size for chunkrace; --branch,
// --depths and --hold for treefan; repeat, or precision and max-repeat for
// runs until precise; seed, and --tag when not empty)
// and, when recorded, the warm-up rounds and timeout of its "grid_detail".
// "" when the record has no grid of a known program.
[[nodiscard]] std::string repeat_command(const nlohmann::json& machine);

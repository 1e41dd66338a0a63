#pragma once

// The identity of a scan's plan: the settings and seed that a resumed scan
// must share with the scan it continues, as machine.json records them.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "settings/cli.h"

// The settings that make a scan's identity (program, points, workload,
// repeats, seed, tag), as recorded in machine.json; a resumed scan must match.
[[nodiscard]] nlohmann::json grid_identity(const scan_settings& s, std::uint64_t seed);

// The first difference between two identities, "" when equal: a key of
// `wanted` that `stored` lacks, or the first whose values differ.
[[nodiscard]] std::string grid_difference(const nlohmann::json& stored,
                                          const nlohmann::json& wanted);

// The seed of a new scan's run order: --seed when given, else one drawn
// from the random device and the clock.
[[nodiscard]] std::uint64_t new_scan_seed(const scan_settings& s);

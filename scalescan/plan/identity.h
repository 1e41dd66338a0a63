#pragma once

// The identity of a scan's plan: the settings and seed that a resumed scan
// must share with the scan it continues, as machine.json records them.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "plan/scan_setup.h"

// Where a scan's runs go, as its identity records it: the CPUs in effect
// (--cpus, else every CPU this process may use, as "0-3,8") and the host.
struct scan_place {
  std::string cpus;
  std::string host;
};

// The settings that make a scan's identity, as recorded in machine.json's
// "grid"; a resumed scan must match them all. They are the settings that
// decide which runs the plan holds, under which seq number and in which
// order, and the place its runs are measured on: the program, its points in their order (modes as listed, then the
// sorted worker counts; sorted branches, then sorted depths, and for
// default depths of several branches that end at different depths the
// deepest of each, max_depth_of_branch), the workload (digits or chunk
// size; hold_s), repeat (a fixed count) or precision_pct and max_repeat (the
// rounds until precise), warmup_rounds (the warm-up shuffles draw on the
// same generator as the recorded rounds), the seed; the tag, written on
// every row; and where the runs go: "cpus", the CPU set in effect (the
// one written out whether --cpus gave it or not, so that a resume under
// another affinity is told from one under the same), "host", and
// --placement. The timeout, the progress display and the path of the
// measured program do not change the plan and are not part of it.
[[nodiscard]] nlohmann::json grid_identity(const scan_setup& s, std::uint64_t seed,
                                           const scan_place& place);

// Why a resume on `here` cannot continue a scan whose identity `stored`
// records another place: "it ran on host \"a\", this is host \"b\"" or
// "it ran on CPUs 0-14, this resume would run on 0-1" (a stored cpus that
// is not a list, as from a scalescan that recorded null for all CPUs,
// reads as "an unrecorded set"); "" when host and CPUs are the same.
[[nodiscard]] std::string place_difference(const nlohmann::json& stored, const scan_place& here);

// The identity stored in a machine.json document `doc`: its "grid", with
// warmup_rounds taken from "grid_detail" when "grid" lacks it (scalescan
// 1.0.0 recorded the warm-up rounds there only, and wrote grid_detail
// before the first run). A key neither holds stays missing.
[[nodiscard]] nlohmann::json stored_grid_identity(const nlohmann::json& doc);

// The first difference between two identities, "" when equal: the program
// first, then a fixed count against runs until precise ("repeat 10 there (a
// fixed count: resume with --repeat 10), runs until precise here", or
// "runs until precise there, repeat 3 here"), then, in key order, a key of `wanted` that `stored` lacks ("KEY is
// not recorded there"), or whose values differ ("KEY V there, W here"), then
// a key of `stored` that `wanted` lacks ("KEY is recorded there, unknown
// here"), so that neither a missing nor an unknown key is taken as equal.
[[nodiscard]] std::string grid_difference(const nlohmann::json& stored,
                                          const nlohmann::json& wanted);

// The seed of a new scan's run order: --seed when given, else one drawn
// from the random device and the clock.
[[nodiscard]] std::uint64_t new_scan_seed(const scan_setup& s);

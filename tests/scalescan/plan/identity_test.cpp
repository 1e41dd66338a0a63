// The identity of a scan's plan as machine.json records it, as an earlier
// record is read back, and the first difference a resumed scan is refused
// with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan/grid.h"
#include "plan/identity.h"
#include "settings/setup.h"

namespace {

scan_settings settings() {
  scan_settings s;
  s.modes = {"thread", "process"};
  s.workers = {1, 2};
  s.digits = 100;
  s.repeat = 2;
  s.warmup = 2;
  s.tag = "t";
  return s;
}

// The fault the warm-up rounds belong to the identity for: with another
// count of them the same seed files the recorded runs under other points.
TEST(GridIdentity, WarmupRoundsChangeTheRecordedOrder) {
  auto recorded = [](int warmup) {
    std::vector<std::size_t> points;
    for (const plan_entry& e : interleaved_plan(6, 3, warmup, 7))
      if (e.repeat > 0) points.push_back(e.point);
    return points;
  };
  EXPECT_NE(recorded(1), recorded(2));
  EXPECT_EQ(recorded(2), recorded(2));
  const nlohmann::json id = grid_identity(read_setup(settings()), 7, {"0-3", "vm"});
  EXPECT_EQ(id["warmup_rounds"], 2);
  EXPECT_EQ(id["seed"], 7);
  EXPECT_EQ(id["repeat"], 2);
  EXPECT_EQ(id["modes"], (std::vector<std::string>{"thread", "process"}));
}

TEST(GridIdentity, StoredIdentityOfEarlierRecords) {
  const nlohmann::json grid = {{"program", "chunkrace"}, {"seed", 7}};
  struct stored_case {
    const char* name;
    nlohmann::json doc;
    nlohmann::json identity;
  };
  const stored_case cases[] = {
      {"this_version",
       {{"grid", {{"program", "chunkrace"}, {"seed", 7}, {"warmup_rounds", 3}}},
        {"grid_detail", {{"warmup_rounds", 1}}}},
       {{"program", "chunkrace"}, {"seed", 7}, {"warmup_rounds", 3}}},
      {"warmup_in_grid_detail_only",
       {{"grid", grid}, {"grid_detail", {{"warmup_rounds", 1}}}},
       {{"program", "chunkrace"}, {"seed", 7}, {"warmup_rounds", 1}}},
      {"warmup_recorded_nowhere", {{"grid", grid}, {"grid_detail", {{"points", 4}}}}, grid},
      {"no_grid_detail", {{"grid", grid}}, grid},
      {"grid_detail_not_an_object", {{"grid", grid}, {"grid_detail", 3}}, grid},
      {"no_grid", {{"grid_detail", {{"warmup_rounds", 1}}}}, {{"warmup_rounds", 1}}},
      {"not_an_object", nlohmann::json::array(), nlohmann::json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_grid_identity(c.doc), c.identity) << c.name;
}

TEST(GridIdentity, FirstDifference) {
  const nlohmann::json here = grid_identity(read_setup(settings()), 7, {"0-3", "vm"});
  auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json j = here;
    j[key] = std::move(value);
    return j;
  };
  auto without = [&](const char* key) {
    nlohmann::json j = here;
    j.erase(key);
    return j;
  };
  scan_settings tree;
  tree.program = program_kind::treefan;
  struct difference_case {
    const char* name;
    nlohmann::json stored;
    nlohmann::json wanted;
    std::string difference;
  };
  const difference_case cases[] = {
      {"equal", here, here, ""},
      {"warmup", with("warmup_rounds", 1), here, "warmup_rounds 1 there, 2 here"},
      {"modes_order", with("modes", {"process", "thread"}), here,
       "modes [\"process\",\"thread\"] there, [\"thread\",\"process\"] here"},
      {"seed", with("seed", 8), here, "seed 8 there, 7 here"},
      {"cpus", with("cpus", "0-1"), here, "cpus \"0-1\" there, \"0-3\" here"},
      {"cpus_null", with("cpus", nullptr), here, "cpus null there, \"0-3\" here"},
      {"host", with("host", "other"), here, "host \"other\" there, \"vm\" here"},
      {"placement", with("placement", "spread"), here,
       "placement \"spread\" there, \"none\" here"},
      {"missing_there", without("warmup_rounds"), here, "warmup_rounds is not recorded there"},
      // (placement is a key of the identity now; another name stands for a
      // key that a later scalescan records and this one does not know.)
      {"unknown_here", with("pinning", "spread"), here,
       "pinning is recorded there, unknown here"},
      {"program_first", grid_identity(read_setup(tree), 7, {"0-3", "vm"}), here,
       "program \"treefan\" there, \"chunkrace\" here"},
      {"not_an_object", nlohmann::json::array(), here, "no grid is recorded there"},
      {"number_types", nlohmann::json::parse(here.dump()), here, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(grid_difference(c.stored, c.wanted), c.difference) << c.name;
}

// Runs until precise are identified by their precision and most runs, and
// told from a fixed count in the words of the options.
TEST(GridIdentity, RunsUntilPrecise) {
  scan_settings s = settings();
  s.repeat_fixed = false;
  s.repeat = 6;
  const nlohmann::json precise = grid_identity(read_setup(s), 7, {"0-3", "vm"});
  EXPECT_FALSE(precise.contains("repeat"));
  EXPECT_EQ(precise["precision_pct"], 2.0);
  EXPECT_EQ(precise["max_repeat"], 30);
  scan_settings looser = s;
  looser.precision_pct = 5;
  looser.max_time_s = 60;  // bounds a session, not the plan
  const nlohmann::json other = grid_identity(read_setup(looser), 7, {"0-3", "vm"});
  EXPECT_EQ(grid_difference(precise, other), "precision_pct 2.0 there, 5.0 here");
  scan_settings longer = s;
  longer.max_time_s = 60;
  EXPECT_EQ(grid_difference(precise, grid_identity(read_setup(longer), 7, {"0-3", "vm"})), "");
  const nlohmann::json fixed = grid_identity(read_setup(settings()), 7, {"0-3", "vm"});
  EXPECT_EQ(grid_difference(fixed, precise), "repeat " + fixed["repeat"].dump() +
                                                 " there (a fixed count: resume with --repeat " +
                                                 fixed["repeat"].dump() +
                                                 "), runs until precise here");
  EXPECT_EQ(grid_difference(precise, fixed),
            "runs until precise there, repeat " + fixed["repeat"].dump() + " here");
}

// The CPU set in effect is recorded whether --cpus gave it or not, so that a
// resume under another affinity is seen; a resume elsewhere is refused
// naming both places, and a record of the default set as null (as an
// earlier scalescan wrote it) is no set to go on with.
TEST(GridIdentity, PlaceOfTheRuns) {
  scan_settings given = settings();
  given.cpus = {0, 1};
  // --cpus naming the set the process has anyway is the same place.
  EXPECT_EQ(grid_identity(read_setup(settings()), 7, {"0-1", "vm"}), grid_identity(read_setup(given), 7, {"0-1", "vm"}));
  EXPECT_EQ(grid_identity(read_setup(settings()), 7, {"0-14", "vm"})["cpus"], "0-14");
  EXPECT_EQ(grid_identity(read_setup(settings()), 7, {"0-14", "vm"})["host"], "vm");
  const nlohmann::json stored = grid_identity(read_setup(settings()), 7, {"0-14", "vm"});
  auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json j = stored;
    j[key] = std::move(value);
    return j;
  };
  struct place_case {
    const char* name;
    nlohmann::json stored;
    scan_place here;
    std::string difference;
  };
  const place_case cases[] = {
      {"same", stored, {"0-14", "vm"}, ""},
      {"fewer_cpus", stored, {"0-1", "vm"}, "it ran on CPUs 0-14, this resume would run on CPUs 0-1"},
      {"more_cpus", with("cpus", "0-1"), {"0-14", "vm"},
       "it ran on CPUs 0-1, this resume would run on CPUs 0-14"},
      {"other_host", stored, {"0-14", "box"}, "it ran on host \"vm\", this is host \"box\""},
      {"host_before_cpus", stored, {"0-1", "box"}, "it ran on host \"vm\", this is host \"box\""},
      {"cpus_null", with("cpus", nullptr), {"0-14", "vm"},
       "it ran on an unrecorded set of CPUs, this resume would run on CPUs 0-14"},
      {"host_missing", nlohmann::json{{"cpus", "0-14"}}, {"0-14", "vm"},
       "it ran on an unrecorded host, this is host \"vm\""},
      {"not_an_object", nlohmann::json::array(), {"0-14", "vm"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(place_difference(c.stored, c.here), c.difference) << c.name;
}

}  // namespace

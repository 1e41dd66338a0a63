// The directories of scans without --out: the name of a new one, the link
// scalescan_out/latest replaced whole, and what --resume finds through it.

#include "record/default_out.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

slurm_context step(const std::string& job, const std::string& step_id) {
  slurm_context s;
  s.in_job = true;
  s.in_step = true;
  s.job_id = job;
  s.step_id = step_id;
  s.node_name = "n1";
  return s;
}

TEST(DefaultOut, TheScanIdElseTheJobStep) {
  slurm_context batch;
  batch.in_job = true;
  batch.job_id = "77";
  const struct {
    const char* name;
    slurm_context job;
    std::string expected;
  } cases[] = {
      {"outside a job", {}, "20261225T010203Z-1234"},
      {"a batch script", batch, "20261225T010203Z-1234"},
      {"a job step", step("77", "3"), "77.3"},
      {"a job step without a step id", step("77", ""), "77.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(default_scan_name("20261225T010203Z-1234", c.job), c.expected) << c.name;
}

TEST(DefaultOut, LatestIsARelativeLinkReplacedWhole) {
  temp_dir root;
  fs::create_directory(root.path + "/first");
  fs::create_directory(root.path + "/second");
  EXPECT_EQ(point_latest(root.path, "first", "a"), "");
  EXPECT_EQ(fs::read_symlink(root.path + "/latest"), "first");
  EXPECT_EQ(read_latest(root.path).target, "first");
  // A temporary link a crash left under the same name is no obstacle.
  ASSERT_EQ(symlink("stale", (root.path + "/.latest.b").c_str()), 0);
  EXPECT_EQ(point_latest(root.path, "second", "b"), "");
  EXPECT_EQ(fs::read_symlink(root.path + "/latest"), "second");
  EXPECT_TRUE(fs::is_directory(root.path + "/latest"));
  // Only the link and the two directories: no temporary link stays.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root.path)) ++entries;
  EXPECT_EQ(entries, 3u);
  // The whole directory moved elsewhere still finds its scans: the link is relative.
  const std::string moved = root.path + "-moved";
  fs::rename(root.path, moved);
  EXPECT_TRUE(fs::is_directory(moved + "/latest"));
  fs::rename(moved, root.path);
}

TEST(DefaultOut, WhatLatestCannotBe) {
  temp_dir root;
  EXPECT_EQ(read_latest(root.path).error, "no such link");
  fs::create_directory(root.path + "/latest");
  EXPECT_EQ(read_latest(root.path).error, "it is not a link");
  // A directory in its place cannot be replaced by the link: said, and the
  // temporary link is gone.
  EXPECT_NE(point_latest(root.path, "x", "c"), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.path + "/.latest.c")));
  // No root at all.
  EXPECT_NE(point_latest(root.path + "/none", "x", "d"), "");
  EXPECT_EQ(read_latest(root.path + "/none").error, "no such link");
}

}  // namespace

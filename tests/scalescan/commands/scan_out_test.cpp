// Where a scan writes: --out as given, a new directory under scalescan_out
// without it, the one scalescan_out/latest names for --resume, and the
// task's own directory inside a job step; the refusals, each one line.

#include "commands/scan_out.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// Runs a test in a fresh working directory, back to the old one after.
struct in_temp_dir {
  // Member order counts: old reads the working directory before the constructor body moves into
  // dir. The destructor body moves back before dir itself is destroyed, so the process no longer
  // stands in the temporary directory by then.
  temp_dir dir;
  fs::path old = fs::current_path();
  in_temp_dir() { fs::current_path(dir.path); }
  ~in_temp_dir() { fs::current_path(old); }
  in_temp_dir(const in_temp_dir&) = delete;
  in_temp_dir& operator=(const in_temp_dir&) = delete;
};

// A task of step 0 of job 44, which is where the 44.0 in the expected paths comes from. Both flags
// are set together; the fields not set here keep their defaults.
slurm_context step_on(std::string node) {
  slurm_context s;
  s.in_job = s.in_step = true;
  s.job_id = std::string(2, '4');
  s.step_id = std::string(1, '0');
  s.node_name = std::move(node);
  return s;
}

// out_dir is filled only along with out_given, so an expected path that starts with "mine" can
// only come from --out.
scan_settings settings(bool out_given, bool resume, bool force) {
  scan_settings s;
  s.out_given = out_given;
  s.out_dir = out_given ? "mine" : "";
  s.resume = resume;
  s.force = force;
  return s;
}

TEST(ScanOut, TheDirectoryOfEveryCase) {
  const in_temp_dir here;
  fs::create_directories("scalescan_out/20261224T000000Z-7");
  // The link holds a bare name, relative to scalescan_out, so the expected directory for --resume
  // is scalescan_out/ plus that target. Its id differs from the one handed in below, which tells a
  // resumed scan from a new one.
  ASSERT_EQ(symlink("20261224T000000Z-7", "scalescan_out/latest"), 0);
  const std::string id = "20261225T010203Z-1234";
  const std::string under_root = std::string("scalescan_out/").append(id);
  const struct {
    const char* name;
    scan_settings s;
    slurm_context job;
    // latest is the name the link should get, empty when it is to stay as it is: with --out and
    // with --resume. In a job step it is the step's 44.0, not 44.0/n1, because the nodes of the
    // step share one link.
    std::string dir, latest;
    bool from_latest;
  } cases[] = {
      {"--out", settings(true, false, false), {}, "mine", "", false},
      {"--out --force", settings(true, false, true), {}, "mine", "", false},
      {"--out --resume", settings(true, true, false), {}, "mine", "", false},
      {"default", settings(false, false, false), {}, under_root, id, false},
      {"--resume: the latest", settings(false, true, false), {}, "scalescan_out/20261224T000000Z-7",
       "", true},
      {"job step, --out", settings(true, false, false), step_on("n1"), "mine/n1", "", false},
      {"job step, default", settings(false, false, false), step_on("n1"),
       "scalescan_out/44.0/n1", "44.0", false},
      {"job step, --resume", settings(false, true, false), step_on("n2"),
       "scalescan_out/20261224T000000Z-7/n2", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const scan_out where = choose_scan_out(c.s, c.job, id);
    EXPECT_EQ(where.error, "");
    EXPECT_EQ(where.dir, c.dir);
    EXPECT_EQ(where.latest, c.latest);
    EXPECT_EQ(where.from_latest, c.from_latest);
    // The id comes back unchanged in every case, also when a node directory is added or an older
    // scan is resumed.
    EXPECT_EQ(where.scan_id, id);
  }
}

TEST(ScanOut, Refusals) {
  const in_temp_dir here;
  const struct {
    const char* name;
    scan_settings s;
    slurm_context job;
    const char* latest_as;  // "link", "dir" or "" (none)
    std::string error;
  } cases[] = {
      {"--force without --out", settings(false, false, true), {}, "link",
       "--force needs --out: without it every scan gets a new directory under scalescan_out, "
       "with nothing to replace"},
      {"--resume without a latest", settings(false, true, false), {}, "",
       "--resume without --out continues the scan scalescan_out/latest links to: no such link; "
       "name the scan with --out DIR"},
      {"--resume with a directory for latest", settings(false, true, false), {}, "dir",
       "--resume without --out continues the scan scalescan_out/latest links to: it is not a "
       "link; name the scan with --out DIR"},
      {"a node name that names no directory", settings(false, false, false), step_on(".."), "",
       "SLURMD_NODENAME \"..\" cannot name a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one working directory, so the root is rebuilt for each; otherwise the link
    // of the first case would still be there for the one that needs none.
    fs::remove_all("scalescan_out");
    fs::create_directory("scalescan_out");
    // The target x does not exist. The --force case has a link present, so its refusal cannot be
    // put down to a missing one.
    if (std::string(c.latest_as) == "link") fs::create_directory_symlink("x", "scalescan_out/latest");
    if (std::string(c.latest_as) == "dir") fs::create_directory("scalescan_out/latest");
    const scan_out where = choose_scan_out(c.s, c.job, "20261225T010203Z-1234");
    EXPECT_EQ(where.error, c.error);
    // A refusal leaves both paths empty, so a caller has nothing to create or link by mistake.
    EXPECT_EQ(where.dir, "");
    EXPECT_EQ(where.latest, "");
  }
}

}  // namespace

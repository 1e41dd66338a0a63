// Scans taken together: their labels, the points they share and those left
// out, and what cannot be merged.

#include "analyze/merge.h"
#include "analyze/point_key.h"

#include "run_program.h"
#include "../scan_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Feeds small made-up scans to the labelling and merging code and compares the exact labels,
// messages and row order that come back. The label tests build scan_files in memory from a tag, a
// host and a machine record. The merge tests write fixture scans to a temporary directory and load
// them back, because refusals quote their paths. check_mergeable goes before merge_summaries: an
// empty string means the scans fit together, other text is the reason they do not. In the first
// table only equal labels get a number, and two scans tagged t become "t #1" and "t #2" although
// their hosts differ.
TEST(ReportLabels, TagElseHostMadeUnique) {
  const struct {
    std::vector<std::pair<std::string, std::string>> tag_host;
    std::vector<std::string> labels;
  } cases[] = {
      {{{"old", "a"}, {"new", "a"}}, {"old", "new"}},
      {{{"", "a"}, {"", "b"}}, {"a", "b"}},
      {{{"", "a"}, {"", "a"}, {"x", "a"}}, {"a #1", "a #2", "x"}},
      {{{"t", "a"}, {"t", "b"}}, {"t #1", "t #2"}},
  };
  for (const auto& c : cases) {
    std::vector<scan_files> scans;
    for (const auto& [tag, host] : c.tag_host) {
      scan_files s;
      s.tag = tag;
      s.host = host;
      scans.push_back(s);
    }
    EXPECT_EQ(scan_labels(scans), c.labels);
  }
}

// Labels are unique whatever the tags: a tag that reads like a numbered
// label is never given to a second scan.
TEST(ReportLabels, UniqueWhateverTheTags) {
  // Numbering skips a label that some input already holds: with "new #2" taken, the two plain
  // "new" become #1 and #3, whichever order they come in. When "x #1" itself occurs twice, both
  // copies get a further number, which leaves "x #1" free for the first plain "x".
  const struct {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"new", "new", "new #2"}, {"new #1", "new #3", "new #2"}},
      {{"new #2", "new", "new"}, {"new #2", "new #1", "new #3"}},
      {{"new #1", "new", "new"}, {"new #1", "new #2", "new #3"}},
      {{"a", "b"}, {"a", "b"}},
      {{"x", "x", "x"}, {"x #1", "x #2", "x #3"}},
      // Two equal numbered tags and two equal plain ones that number into them.
      {{"x #1", "x #1", "x", "x"}, {"x #1 #1", "x #1 #2", "x #1", "x #2"}},
      {{"x", "x", "x #1", "x #1"}, {"x #1", "x #2", "x #1 #1", "x #1 #2"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> out = unique_labels(c.in);
    EXPECT_EQ(out, c.out);
    // A set drops duplicates, so the sizes match only if the labels all differ. This would also
    // catch a table row whose expected labels repeat.
    std::set<std::string> distinct(out.begin(), out.end());
    EXPECT_EQ(distinct.size(), out.size());
  }
  // Through scan_labels, from three scans' tags.
  std::vector<scan_files> scans(3);
  // The same names as the first row of the table, so scan_labels has to number them just as
  // unique_labels does.
  scans[0].tag = "new";
  scans[1].tag = "new";
  scans[2].tag = "new #2";
  EXPECT_EQ(scan_labels(scans), (std::vector<std::string>{"new #1", "new #3", "new #2"}));
}

// An untagged scan goes by its host and when it started, so that two
// scans of one machine read apart; a Slurm node names its place in a fleet
// alone; a tag wins; equal labels are still numbered.
TEST(ReportLabels, UntaggedScansByHostAndStart) {
  // The start ends up in the first entry of the machine record's sessions, the node under slurm.
  struct one {
    std::string tag, host, started, node;  // "" none
  };
  // The label cuts the start to the minute and does not round: 10:05:59Z reads 10:05Z. Two starts
  // within one minute therefore collide and fall back to numbers, and a start that cannot be read
  // as a time leaves the host alone.
  const struct {
    const char* name;
    std::vector<one> scans;
    std::vector<std::string> labels;
  } cases[] = {
      {"two scans of one host",
       {{"", "vm", "2026-01-01T10:05:59Z", ""}, {"", "vm", "2026-01-02T09:00:00Z", ""}},
       {"vm 2026-01-01 10:05Z", "vm 2026-01-02 09:00Z"}},
      {"started in the same minute",
       {{"", "vm", "2026-01-01T10:05:00Z", ""}, {"", "vm", "2026-01-01T10:05:30Z", ""}},
       {"vm 2026-01-01 10:05Z #1", "vm 2026-01-01 10:05Z #2"}},
      {"a tag wins",
       {{"new", "vm", "2026-01-01T10:05:00Z", ""}, {"", "vm", "2026-01-02T09:00:00Z", ""}},
       {"new", "vm 2026-01-02 09:00Z"}},
      {"Slurm nodes alone",
       {{"", "vm", "2026-01-01T10:05:00Z", "n1"}, {"", "vm", "2026-01-01T10:05:00Z", "n2"}},
       {"n1", "n2"}},
      {"no start recorded", {{"", "vm", "", ""}, {"", "vm", "", ""}}, {"vm #1", "vm #2"}},
      {"a start that is not a UTC time", {{"", "vm", "yesterday", ""}}, {"vm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<scan_files> scans;
    for (const one& o : c.scans) {
      scan_files s;
      s.tag = o.tag;
      s.host = o.host;
      s.machine = nlohmann::json::object();
      // An empty start leaves the key out altogether, so the "no start recorded" case covers a
      // machine record without sessions, not one with an empty text in it.
      if (!o.started.empty())
        s.machine["sessions"] = nlohmann::json::array({{{"started", o.started}}});
      if (!o.node.empty()) s.machine["slurm"] = {{"node_name", o.node}};
      scans.push_back(s);
    }
    EXPECT_EQ(scan_labels(scans), c.labels);
  }
  // A null record, an empty session list and a start that is a number all have to give empty text,
  // not an exception.
  EXPECT_EQ(scan_start_text(nlohmann::json()), "");
  EXPECT_EQ(scan_start_text({{"sessions", nlohmann::json::array()}}), "");
  EXPECT_EQ(scan_start_text({{"sessions", {{{"started", 7}}}}}), "");
}

TEST(ReportLabels, PointLabels) {
  csv_table t;
  // One header carries the columns of both programs, and each row fills only those of its own. The
  // program name passed to point_label decides which settings are read.
  t.header = {"mode", "workers", "plan_digits", "plan_chunk_size", "branch", "depth", "hold_s"};
  EXPECT_EQ(point_label("chunkrace", t, {"thread", "1", "4000", "4000", "", "", ""}),
            "thread, 1 worker, 4000 digits, chunk 4000");
  EXPECT_EQ(point_label("chunkrace", t, {"process", "8", "4000", "500", "", "", ""}),
            "process, 8 workers, 4000 digits, chunk 500");
  EXPECT_EQ(point_label("treefan", t, {"", "", "", "", "3", "4", "0"}), "branch 3, depth 4, hold 0 s");
  // An empty cell among the program's own settings shows as "?" and keeps its place, while a hold
  // of "0" is a value and is printed.
  EXPECT_EQ(point_label("treefan", t, {"", "", "", "", "", "4", "0"}), "branch ?, depth 4, hold 0 s");
}

// Each shared point is listed twice in shared, once for the row of either scan. The chunk size in
// left_out follows from the workers: 4000 digits give chunk 4000 for one worker and 500 for eight.
struct merge_case {
  const char* name;
  std::vector<long> workers_a, workers_b;
  std::vector<std::string> modes_a, modes_b;
  std::vector<std::string> shared;    // "mode/workers" in merged order
  std::vector<std::string> left_out;  // expected left_out lines
};

TEST(ReportMerge, SharedPointsPointByPointAndTheRestListed) {
  const merge_case cases[] = {
      {"same grid", {1, 2}, {1, 2}, {"thread"}, {"thread"},
       {"thread/1", "thread/1", "thread/2", "thread/2"}, {}},
      {"wider grid", {1, 2, 4}, {2, 4, 8}, {"thread"}, {"thread"},
       {"thread/2", "thread/2", "thread/4", "thread/4"},
       {"thread, 1 worker, 4000 digits, chunk 4000: only in A",
        "thread, 8 workers, 4000 digits, chunk 500: only in B"}},
      {"one mode more", {1}, {1}, {"thread", "process"}, {"thread"}, {"thread/1", "thread/1"},
       {"process, 1 worker, 4000 digits, chunk 4000: only in A"}},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    fixture_scan a, b;
    a.tag = "A";
    b.tag = "B";
    // Scan a keeps the fixture's default id. b needs another one, or check_mergeable would refuse
    // the pair as the same scan.
    b.scan_id = "20260101T000000Z-2";
    a.runs = grid_runs(c.modes_a, c.workers_a, 2, 1.0);
    b.runs = grid_runs(c.modes_b, c.workers_b, 2, 1.0);
    write_fixture_scan(dir.path + "/a", a);
    write_fixture_scan(dir.path + "/b", b);
    const std::vector<scan_files> scans{load_fixture_scan(dir.path + "/a"),
                                        load_fixture_scan(dir.path + "/b")};
    ASSERT_EQ(check_mergeable(scans), "") << c.name;
    const merged_summary m = merge_summaries(scans);
    std::vector<std::string> got;
    const auto mode = csv_column(m.summary.header, "mode");
    const auto workers = csv_column(m.summary.header, "workers");
    const auto tag = csv_column(m.summary.header, "tag");
    // The column positions are optional and are dereferenced in the loop below, so the test has to
    // stop here if one is absent.
    ASSERT_TRUE(mode && workers && tag);
    for (std::size_t i = 0; i < m.summary.rows.size(); ++i) {
      const auto& row = m.summary.rows[i];
      got.push_back(row[*mode] + "/" + row[*workers]);
      // Even and odd rows stand for A and B because there are exactly two scans and each shared
      // point has one row from both: rows 0 and 1 are the first point, 2 and 3 the second.
      EXPECT_EQ(row[*tag], i % 2 == 0 ? "A" : "B") << c.name;  // scan by scan within a point
    }
    EXPECT_EQ(got, c.shared) << c.name;
    EXPECT_EQ(m.left_out, c.left_out) << c.name;
  }
}

TEST(ReportMerge, RefusesScansThatCannotShareAPage) {
  temp_dir dir;
  fixture_scan chunk, tree, twin;
  chunk.runs = grid_runs({"thread"}, {1}, 2, 1.0);
  tree.program = "treefan";
  tree.scan_id = "20260101T000000Z-3";
  tree.runs = {fixture_run{}};
  // The copy includes the scan id, so only the directory differs. The refusal must come from the
  // id, not from the path.
  twin = chunk;
  write_fixture_scan(dir.path + "/chunk", chunk);
  write_fixture_scan(dir.path + "/tree", tree);
  write_fixture_scan(dir.path + "/twin", twin);
  const auto c = load_fixture_scan(dir.path + "/chunk");
  const auto t = load_fixture_scan(dir.path + "/tree");
  const auto w = load_fixture_scan(dir.path + "/twin");
  EXPECT_EQ(check_mergeable({c, t}), dir.path + "/tree/summary.csv: a treefan scan, but " +
                                         dir.path + "/chunk holds a chunkrace scan");
  EXPECT_EQ(check_mergeable({c, w}), dir.path + "/twin: the same scan as " + dir.path +
                                         "/chunk (scan id " + chunk.scan_id + ")");
  // Changed after loading, so it still carries twin's directory, which is why the message names
  // /twin. The new id gets it past the same-scan check, and dropping the last header column leaves
  // the columns as the difference.
  scan_files narrower = w;
  narrower.scan_id = "other";
  narrower.summary.header.pop_back();
  EXPECT_EQ(check_mergeable({c, narrower}), dir.path + "/twin/summary.csv: its columns differ from those of " +
                                                dir.path + "/chunk/summary.csv");
  EXPECT_EQ(check_mergeable({c}), "");
}

// Scans that share no grid point make no report: the first scan that
// leaves none in common is named, with the settings that tell it apart
// from the points of the scans before it.
TEST(ReportMerge, ScansWithoutACommonPointAreRefusedNamingWhatDiffers) {
  temp_dir dir;
  // b, c and d each change one setting of a, while e overlaps a at 2 workers. The chunk size of c
  // differs from a's as well, since it follows from the workers, yet the expected message names
  // the workers only.
  const struct {
    const char* name;
    std::vector<std::string> modes;
    std::vector<long> workers;
    long digits;
  } scans[] = {
      {"a", {"thread"}, {1, 2}, 4000},
      {"b", {"thread"}, {1, 2}, 6000},
      {"c", {"thread"}, {8, 16}, 4000},
      {"d", {"process"}, {1, 2}, 4000},
      {"e", {"thread"}, {2, 4}, 4000},
  };
  std::map<std::string, scan_files> loaded;
  int id = 0;
  for (const auto& s : scans) {
    fixture_scan f;
    // Counting up gives each scan its own id, so no pair is refused as the same scan.
    f.scan_id = "20260101T000000Z-" + std::to_string(++id);
    f.digits = s.digits;
    f.runs = grid_runs(s.modes, s.workers, 2, 1.0);
    write_fixture_scan(dir.path + "/" + s.name, f);
    loaded[s.name] = load_fixture_scan(dir.path + "/" + s.name);
  }
  const std::string& d = dir.path;
  // In the last case the points in common shrink scan by scan: {1,2} and {2,4} leave {2}, and
  // {8,16} leaves nothing. The message therefore sets 8,16 against 2, not against 1,2,4, and lists
  // both earlier files.
  const struct {
    std::vector<std::string> order;
    std::string message;  // "" when they can be merged
  } cases[] = {
      {{"a", "b"}, d + "/b/summary.csv: no grid point in common with " + d +
                       "/a/summary.csv (digits 6000 against 4000), so the scans cannot be merged"},
      {{"a", "c"}, d + "/c/summary.csv: no grid point in common with " + d +
                       "/a/summary.csv (workers 8,16 against 1,2), so the scans cannot be merged"},
      {{"a", "d"}, d + "/d/summary.csv: no grid point in common with " + d +
                       "/a/summary.csv (mode process against thread), so the scans cannot be "
                       "merged"},
      {{"a", "e"}, ""},  // 2 workers in both
      // a and e share 2 workers only; c has none of it.
      {{"a", "e", "c"}, d + "/c/summary.csv: no grid point in common with " + d +
                            "/a/summary.csv, " + d +
                            "/e/summary.csv (workers 8,16 against 2), so the scans cannot be "
                            "merged"},
  };
  for (const auto& c : cases) {
    std::vector<scan_files> chosen;
    // Indexing the map with an unknown name would quietly add an empty scan, so each name in order
    // must be in the table above. The scans are copied, which lets several cases use a.
    for (const auto& n : c.order) chosen.push_back(loaded[n]);
    EXPECT_EQ(check_mergeable(chosen), c.message) << c.order.back();
  }
}

}  // namespace

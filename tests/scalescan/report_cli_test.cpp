// The built scalescan run as a user runs it, in fresh temporary
// directories: `compare` on scans with known distributions (verdicts, exit
// statuses, one-line errors), `report` over several scans, and the charts
// and page every scan ends with, with and without gnuplot.

#include "run_program.h"
#include "scan_fixture.h"
#include "terminal_run.h"
#include "tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Path of the built program, taken from a build-time macro. run() puts it in front of its
// arguments; the terminal test builds its own argv from it, as it does not go through run().
const std::string scalescan = SCALESCAN_BIN;

// Runs scalescan with `args` (without the program's own name) in `cwd`, with `env` set for it. The
// fixtures lie in fresh directories, so callers pass relative paths and can compare messages that
// quote those paths word for word. Callers look at `exited` first, since an exit status means
// something only for a program that ended by itself.
program_result run(const std::vector<std::string>& args, const std::string& cwd,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
  std::vector<std::string> argv{scalescan};
  argv.insert(argv.end(), args.begin(), args.end());
  program_options o;
  o.cwd = cwd;
  o.set_env = std::move(env);
  o.timeout_s = 240;
  return run_program(argv, o);
}

// Names in a directory without "." and "..", sorted because readdir promises no order. A directory
// that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The table line of a point, by its label.
std::string line_of(const std::string& out, const std::string& label) {
  // rfind(label, 0) can match at position 0 only, so this is a test for a prefix; the same idiom
  // serves throughout these tests. The first match wins, and no match gives "", which callers must
  // rule out before they take the line apart.
  for (const auto& l : split_lines(out))
    if (l.rfind(label, 0) == 0) return l;
  return "";
}

// One comparison: the new scan's wall times are the base's times `factor`, each point has `runs`
// runs scattered by `spread`, and `extra` goes after the two directories. `status` and `verdict`
// are what both grid points must then give.
struct compare_case {
  const char* name;
  double factor;
  double spread;
  int runs;
  std::vector<std::string> extra;
  int status;
  const char* verdict;
};

TEST(CompareCli, VerdictsAndExitStatuses) {
  // Only "slower" makes the exit status 1; "faster", "no change" and "too few runs" leave it 0.
  // The rows isolate one cause each: the 20% shift that is slower by default is no change at a
  // threshold of 30, a 10% shift drowns in a spread of 0.3, and a 50% shift still gets no verdict
  // from 4 runs. Walls 1.2 times as long must read "slower" by work_rate too, a figure that falls
  // when things get worse.
  const compare_case cases[] = {
      {"equal", 1.0, 0.05, 6, {}, 0, "no change"},
      {"shifted by 20%", 1.2, 0.05, 6, {}, 1, "slower"},
      {"faster by 20%", 1 / 1.2, 0.05, 6, {}, 0, "faster"},
      {"noisy with overlap", 1.1, 0.3, 6, {}, 0, "no change"},
      {"shifted, threshold 30", 1.2, 0.05, 6, {"--threshold", "30"}, 0, "no change"},
      {"shifted, work rate", 1.2, 0.05, 6, {"--metric", "work_rate"}, 1, "slower"},
      {"4 runs", 1.5, 0.05, 4, {}, 0, "too few runs"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    fixture_scan base, fresh;
    base.tag = "old";
    fresh.tag = "new";
    fresh.scan_id = "20260101T000000Z-2";
    // Both scans get the same two worker counts, so that both points are shared and the JSON holds
    // exactly two.
    for (long w : {1, 2}) {
      for (const auto& r : spread_runs("thread", w, 1.0, c.runs, c.spread)) base.runs.push_back(r);
      for (const auto& r : spread_runs("thread", w, c.factor, c.runs, c.spread))
        fresh.runs.push_back(r);
    }
    write_fixture_scan(dir.path + "/base", base);
    write_fixture_scan(dir.path + "/new", fresh);
    std::vector<std::string> args{"compare", "base", "new"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const program_result r = run(args, dir.path);
    ASSERT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    // The chunk in a label is the digits divided by the workers: 4000 / 1 = 4000 and 4000 / 2 =
    // 2000.
    for (const char* label : {"thread, 1 worker, 4000 digits, chunk 4000",
                              "thread, 2 workers, 4000 digits, chunk 2000"}) {
      const std::string line = line_of(r.out, label);
      ASSERT_FALSE(line.empty()) << c.name << ": " << label << "\n" << r.out;
      // The verdict is the last column, so it is compared with the tail of the line of the same
      // length: for "slower", the last 6 characters.
      EXPECT_EQ(line.substr(line.size() - std::string(c.verdict).size()), c.verdict)
          << c.name << ": " << line;
    }
    // No case passes --seed, so this is the default seed; the JSON below must report the same one.
    EXPECT_NE(r.out.find("seed 1"), std::string::npos) << r.out;

    // The same comparison again with only the format changed: verdicts and exit status must not
    // depend on how the result is printed.
    args.push_back("--json");
    const program_result j = run(args, dir.path);
    ASSERT_TRUE(j.exited);
    EXPECT_EQ(j.exit_status, c.status) << c.name;
    const auto doc = nlohmann::json::parse(j.out);
    ASSERT_EQ(doc["points"].size(), 2u);
    for (const auto& p : doc["points"]) {
      EXPECT_EQ(p["verdict"], c.verdict) << c.name;
      EXPECT_EQ(p["base_runs"], c.runs);
      EXPECT_EQ(p["point"]["mode"], "thread");
      // The interval has to enclose the ratio it belongs to, and a p-value has to lie in 0 to 1.
      // The exact figures are left open here.
      EXPECT_LE(p["ci_low"].get<double>(), p["ratio"].get<double>());
      EXPECT_GE(p["ci_high"].get<double>(), p["ratio"].get<double>());
      EXPECT_GE(p["p_value"].get<double>(), 0.0);
      EXPECT_LE(p["p_value"].get<double>(), 1.0);
    }
    EXPECT_EQ(doc["bootstrap"]["seed"], 1);
    // "worse" is the JSON's form of exit status 1, so a script can read either.
    EXPECT_EQ(doc["worse"], c.status == 1);
    EXPECT_EQ(doc["base"]["tag"], "old");
  }
}

TEST(CompareCli, TheSeedMakesTheIntervalAndIsReported) {
  temp_dir dir;
  fixture_scan base, fresh;
  fresh.scan_id = "20260101T000000Z-2";
  // Seven uneven walls on one grid point. The added 0.01 keeps the ratio from being the same for
  // every pair: 1.0 becomes 1.05 (ratio 1.05), 1.3 becomes 1.362 (about 1.048) and 0.88 becomes
  // 0.9252 (about 1.051). With a constant ratio and no scatter there would be little for a seed to
  // change.
  for (double w : {1.0, 1.13, 0.91, 1.02, 0.97, 1.3, 0.88}) {
    fixture_run r;
    r.wall_s = w;
    base.runs.push_back(r);
    r.wall_s = w * 1.04 + 0.01;
    fresh.runs.push_back(r);
  }
  write_fixture_scan(dir.path + "/base", base);
  write_fixture_scan(dir.path + "/new", fresh);
  // Gives the two ends of the first point's interval for a seed, after checking that the JSON
  // reports the seed and the resample count it was given. The ends are compared exactly, as one
  // seed must repeat the same draws to the last digit.
  auto run_seed = [&](const std::string& seed) {
    const program_result r = run(
        {"compare", "base", "new", "--json", "--seed", seed, "--resamples", "100"}, dir.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["bootstrap"]["resamples"], 100);
    EXPECT_EQ(doc["bootstrap"]["seed"].get<std::uint64_t>(), std::stoull(seed));
    return std::make_pair(doc["points"][0]["ci_low"].get<double>(),
                          doc["points"][0]["ci_high"].get<double>());
  };
  // Few resamples, so that the interval's ends fall between resampled ratios
  // that another seed draws otherwise.
  EXPECT_EQ(run_seed("7"), run_seed("7"));
  const auto seven = run_seed("7");
  // Two seeds may land on the same interval by chance, so one difference among three other seeds
  // is enough.
  EXPECT_TRUE(run_seed("8") != seven || run_seed("9") != seven || run_seed("10") != seven);
}

TEST(CompareCli, ErrorsAreOneLineNamingTheFile) {
  temp_dir dir;
  // `chunk` and `tree` differ in program, and `chunk` (thread, 1 worker) and `other` (process, 4
  // workers) share a program but no grid point. Each pair thus meets one refusal of its own.
  fixture_scan chunk, tree, other;
  chunk.runs = spread_runs("thread", 1, 1.0, 5, 0.01);
  tree.program = "treefan";
  tree.scan_id = "20260101T000000Z-2";
  tree.runs = {fixture_run{}};
  other.scan_id = "20260101T000000Z-3";
  other.runs = spread_runs("process", 4, 1.0, 5, 0.01);
  write_fixture_scan(dir.path + "/chunk", chunk);
  write_fixture_scan(dir.path + "/tree", tree);
  write_fixture_scan(dir.path + "/other", other);
  // This directory exists but has no runs.csv, so the error names the file inside it, while
  // "missing" is refused by its own name. Were the mkdir to fail, "empty" would meet the other
  // message, hence the assertion.
  ASSERT_EQ(mkdir((dir.path + "/empty").c_str(), 0755), 0);
  // Of the thresholds, "0x10", " 5" and "nan" are forms that strtod accepts: a hexadecimal number,
  // a leading blank and a not-a-number. They must be refused all the same, as must a negative
  // percentage.
  const struct {
    std::vector<std::string> args;
    std::string message;  // part of the one line
  } cases[] = {
      {{"compare", "missing", "chunk"}, "missing: no such scan directory or runs file"},
      {{"compare", "chunk", "empty"}, "empty/runs.csv: No such file or directory"},
      {{"compare", "chunk", "tree"}, "tree/runs.csv: a treefan scan, but chunk/runs.csv is a chunkrace scan"},
      {{"compare", "chunk", "other"}, "other/runs.csv: no grid point in common with chunk/runs.csv"},
      {{"compare", "tree", "tree", "--metric", "cpu_pct"}, "tree/runs.csv: treefan scans do not record cpu_pct"},
      {{"compare", "chunk", "chunk", "--metric", "speed"}, "--metric must be wall_s, work_rate, cpu_pct or pss"},
      {{"compare", "chunk", "chunk", "--threshold", "five"}, "--threshold must be a percentage"},
      {{"compare", "chunk", "chunk", "--threshold", "-1"}, "--threshold must be a percentage"},
      {{"compare", "chunk", "chunk", "--threshold", "0x10"}, "--threshold must be a percentage"},
      {{"compare", "chunk", "chunk", "--threshold", " 5"}, "--threshold must be a percentage"},
      {{"compare", "chunk", "chunk", "--threshold", "nan"}, "--threshold must be a percentage"},
      {{"compare", "chunk"}, "NEW is required"},
      {{"compare", "chunk", "chunk", "--bogus"}, "--bogus"},
  };
  // Status 2 keeps errors apart from status 1, which means a slower point. Standard output stays
  // empty so that nobody reads a partial table, and exactly one newline means one whole, ended
  // line.
  for (const auto& c : cases) {
    const program_result r = run(c.args, dir.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 2) << c.message << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("scalescan compare: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The accepted counterparts of the refusals above: a scan may be named by its directory or by
  // its runs.csv, and a threshold may carry a percent sign. Five runs a side are enough for a
  // verdict, so the one point counts as "no change" and not as "too few runs".
  const program_result same = run({"compare", "chunk", "chunk/runs.csv", "--threshold", "5%"}, dir.path);
  EXPECT_EQ(same.exit_status, 0) << same.err;
  EXPECT_NE(same.out.find("1 points: 0 slower, 0 faster, 1 no change, 0 too few runs"),
            std::string::npos)
      << same.out;
}

// A report of two scans: scaling.json has each scan by its label, in the
// order given, and summary.md names each row's scan and each verdict's.
TEST(ReportCli, ScalingOfEachScanByItsLabel) {
  temp_dir dir;
  fixture_scan a, b;
  a.tag = "kernel-6.1";
  b.tag = "kernel-6.6";
  // scaling.json is keyed by scan id, so the two scans need different ids to keep an entry each.
  b.scan_id = "20260101T000000Z-2";
  a.runs = grid_runs({"thread", "process"}, {1, 2}, 5, 1.0);
  b.runs = grid_runs({"thread", "process"}, {1, 2}, 5, 0.9);
  write_fixture_scan(dir.path + "/b", b);
  write_fixture_scan(dir.path + "/a", a);
  // b comes before a although its tag sorts after a's. A report that sorted its scans by directory
  // or label would therefore fail the order checks below.
  const program_result r = run({"report", "b", "a", "--out", "both"}, dir.path);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;

  // ordered_json keeps the keys as they stand in the file. Plain nlohmann::json would sort them,
  // and the check of the order would say nothing about the report.
  const auto scaling = nlohmann::ordered_json::parse(read_file(dir.path + "/both/scaling.json"));
  // Keyed by scan id, in the order given, each with its label.
  std::vector<std::string> ids, labels;
  std::map<std::string, nlohmann::ordered_json> by_label;
  for (auto it = scaling["scans"].begin(); it != scaling["scans"].end(); ++it) {
    ids.push_back(it.key());
    labels.push_back(it.value()["label"]);
    by_label[it.value()["label"]] = it.value();
  }
  EXPECT_EQ(ids, (std::vector<std::string>{b.scan_id, a.scan_id}));
  EXPECT_EQ(labels, (std::vector<std::string>{"kernel-6.6", "kernel-6.1"}));
  EXPECT_EQ(by_label["kernel-6.6"]["scan_id"], b.scan_id);
  EXPECT_EQ(by_label["kernel-6.1"]["scan_id"], a.scan_id);
  for (const char* label : {"kernel-6.6", "kernel-6.1"}) {
    const auto& modes = by_label[label]["modes"];
    EXPECT_EQ(modes.size(), 2u) << label;
    // Only the start is fixed, because the worker count that follows comes from the figures. The
    // full text is taken from here further down and looked for in summary.md.
    EXPECT_EQ(modes["thread"]["verdict"].get<std::string>().rfind("threads: scaling holds to ", 0),
              0u)
        << label;
    EXPECT_EQ(by_label[label]["threads_vs_processes"].size(), 2u) << label;
  }

  const auto md = split_lines(read_file(dir.path + "/both/summary.md"));
  // The checks below go by fixed positions: 0 and 1 name the scans, 3 and 4 are the table's head,
  // 5 to 12 hold its 8 rows (2 modes x 2 worker counts x 2 scans), 13 is blank and the verdicts
  // start at 14. Asserted first, since a shorter file would be read past its end.
  ASSERT_GE(md.size(), 14u);
  EXPECT_EQ(md[0].rfind("- kernel-6.6: chunkrace on ", 0), 0u) << md[0];
  EXPECT_EQ(md[1].rfind("- kernel-6.1: chunkrace on ", 0), 0u) << md[1];
  EXPECT_EQ(md[3].rfind("| scan | mode | workers | good |", 0), 0u) << md[3];
  EXPECT_EQ(md[4].rfind("|---|---|--:|", 0), 0u) << md[4];
  // Point by point, scan by scan.
  EXPECT_EQ(md[5].rfind("| kernel-6.6 | thread | 1 |", 0), 0u) << md[5];
  EXPECT_EQ(md[6].rfind("| kernel-6.1 | thread | 1 |", 0), 0u) << md[6];
  EXPECT_EQ(md[12].rfind("| kernel-6.1 | process | 2 |", 0), 0u) << md[12];
  EXPECT_EQ(md[13], "");
  // Each scan's verdicts, each followed by why its scaling stops where it
  // does, and its contrast (of which the start is known), after its label.
  struct line {
    std::string text;
    bool start_only;
  };
  std::vector<line> expected;
  for (const char* label : {"kernel-6.6", "kernel-6.1"}) {
    const std::string prefix = std::string("- ") + label + ": ";
    for (const char* mode : {"thread", "process"}) {
      const auto& m = by_label[label]["modes"][mode];
      expected.push_back({prefix + m["verdict"].get<std::string>(), false});
      // The reason is optional, so the number of lines per scan varies: two verdicts, up to two
      // reasons and one contrast make 3 to 5. `m` is const, and a const json does not add a key on
      // lookup, so "why" has to be in the file even when it is null.
      if (m["why"].is_string()) expected.push_back({prefix + m["why"].get<std::string>(), false});
    }
    expected.push_back({prefix + "threads vs processes (median wall time): ", true});
  }
  // Equality, not "at least": a line after the last expected one is an error too. It also keeps
  // md[14 + i] below within the file.
  ASSERT_EQ(md.size(), 14 + expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].start_only) {
      EXPECT_EQ(md[14 + i].rfind(expected[i].text, 0), 0u) << md[14 + i];
    } else {
      EXPECT_EQ(md[14 + i], expected[i].text);
    }
  }
}

// Colour on a terminal only, none with NO_COLOR: a worse verdict red and a
// better one green; -q leaves the counts line (the JSON stays whole), with
// the same exit status.
TEST(CompareCli, ColourOnATerminalAndQuiet) {
  temp_dir dir;
  fixture_scan base, fresh;
  fresh.scan_id = "20260101T000000Z-2";
  // One point gets slower (1.3) and the other faster (0.7), so a single comparison shows both
  // colours. One slower point is enough for exit status 1, which is why every case expects 1.
  for (const auto& r : spread_runs("thread", 1, 1.0, 6, 0.02)) base.runs.push_back(r);
  for (const auto& r : spread_runs("thread", 2, 1.0, 6, 0.02)) base.runs.push_back(r);
  for (const auto& r : spread_runs("thread", 1, 1.3, 6, 0.02)) fresh.runs.push_back(r);   // slower
  for (const auto& r : spread_runs("thread", 2, 0.7, 6, 0.02)) fresh.runs.push_back(r);   // faster
  write_fixture_scan(dir.path + "/base", base);
  write_fixture_scan(dir.path + "/new", fresh);
  // The whole coloured word with its reset. A verdict without the closing \033[0m would not match,
  // and would colour whatever the terminal shows next.
  const std::string red = "\033[31mslower\033[0m", green = "\033[32mfaster\033[0m";
  const struct {
    const char* name;
    bool terminal;
    const char* no_color;  // nullptr: unset
    std::vector<std::string> extra;
    bool colour;
  } cases[] = {
      {"terminal", true, nullptr, {}, true},
      {"terminal, NO_COLOR empty", true, "", {}, true},
      {"terminal, NO_COLOR", true, "1", {}, false},
      {"file", false, nullptr, {}, false},
      {"terminal, JSON", true, nullptr, {"--json"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{scalescan, "compare", "base", "new"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    std::string shown;
    int status = -1;
    if (c.terminal) {
      terminal_options o;
      o.cwd = dir.path;
      // This tests the pointer, not the text: "" sets NO_COLOR to an empty value, which counts as
      // not asking for plain output. For nullptr the variable is removed, as one inherited from
      // the tester's own environment would turn the colours off and fail the plain terminal case.
      if (c.no_color) o.set_env = {{"NO_COLOR", c.no_color}};
      else o.unset_env = {"NO_COLOR"};
      const terminal_result r = run_on_terminal(argv, o);
      ASSERT_TRUE(r.exited) << r.shown;
      status = r.exit_status;
      shown = r.shown;
    } else {
      // run() adds the program's path itself, so it is dropped from argv here.
      const program_result r = run({argv.begin() + 1, argv.end()}, dir.path);
      ASSERT_TRUE(r.exited);
      status = r.exit_status;
      // A terminal shows both streams as one text, so the piped case joins them too and the same
      // checks fit both.
      shown = r.out + r.err;
    }
    EXPECT_EQ(status, 1) << shown;
    EXPECT_EQ(shown.find(red) != std::string::npos, c.colour) << shown;
    EXPECT_EQ(shown.find(green) != std::string::npos, c.colour) << shown;
    // Beyond the two verdicts, no escape sequence of any kind may remain, in the JSON on a
    // terminal either.
    if (!c.colour) {
      EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;
    }
  }
  const program_result quiet = run({"compare", "base", "new", "-q"}, dir.path);
  EXPECT_EQ(quiet.exit_status, 1);
  EXPECT_EQ(quiet.out, "2 points: 1 slower, 1 faster, 0 no change, 0 too few runs\n");
  EXPECT_EQ(quiet.err, "");
  const program_result table = run({"compare", "base", "new"}, dir.path);
  // The quiet line must be the very line that ends the full table. split_lines takes off the
  // newline, so it is put back for the comparison.
  EXPECT_EQ(split_lines(table.out).back() + "\n", quiet.out);
  const program_result json = run({"compare", "base", "new", "--quiet", "--json"}, dir.path);
  EXPECT_EQ(json.exit_status, 1);
  EXPECT_EQ(nlohmann::json::parse(json.out)["points"].size(), 2u);
}

TEST(ReportCli, MergesScansOverTheirSharedPoints) {
  temp_dir dir;
  fixture_scan a, b;
  a.tag = "kernel-6.1";
  a.host = "alpha";
  b.tag = "kernel-6.6";
  b.host = "beta";
  b.scan_id = "20260101T000000Z-2";
  // Workers 1 and 2 are in both scans, 4 only in a and 8 only in b. The report must keep the first
  // two and name the others as left out, each with the scan that has it. The walls fall as 1 /
  // workers, and b's are 10% shorter.
  for (long w : {1, 2, 4})
    for (const auto& r : spread_runs("thread", w, 1.0 / static_cast<double>(w), 3, 0.02))
      a.runs.push_back(r);
  for (long w : {1, 2, 8})
    for (const auto& r : spread_runs("thread", w, 0.9 / static_cast<double>(w), 3, 0.02))
      b.runs.push_back(r);
  write_fixture_scan(dir.path + "/a", a);
  write_fixture_scan(dir.path + "/b", b);

  const program_result r = run({"report", "a", "b", "--out", "both"}, dir.path);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto lines = split_lines(r.out);
  // Two scans, two points left out and the line that names the page. Asserted because the lines
  // are then read by index.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0].rfind("kernel-6.1: chunkrace on alpha, scan " + a.scan_id, 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("kernel-6.6: chunkrace on beta, scan " + b.scan_id, 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "left out: thread, 4 workers, 4000 digits, chunk 1000: only in kernel-6.1");
  EXPECT_EQ(lines[3], "left out: thread, 8 workers, 4000 digits, chunk 500: only in kernel-6.6");
  EXPECT_EQ(lines[4], "report: both/report.html, 2 shared points");

  const auto summary = split_lines(read_file(dir.path + "/both/summary.csv"));
  ASSERT_EQ(summary.size(), 5u);  // header and 2 points x 2 scans
  // The merged table has the header of a single scan's summary.csv, so one reader can take both.
  EXPECT_EQ(summary[0], split_lines(read_file(dir.path + "/a/summary.csv"))[0]);
  const char* expect[] = {"kernel-6.1,alpha,chunkrace,thread,1,", "kernel-6.6,beta,chunkrace,thread,1,",
                          "kernel-6.1,alpha,chunkrace,thread,2,", "kernel-6.6,beta,chunkrace,thread,2,"};
  for (std::size_t i = 0; i < 4; ++i) {
    // Rows go point by point and, within a point, scan by scan in the order given. The comparison
    // starts at the second field: label, host, program, mode and workers. The comma at the end of
    // `head` keeps 1 worker from matching 10.
    const auto fields = split_csv(summary[i + 1]);
    const std::string head = fields[1] + "," + fields[2] + "," + fields[3] + "," + fields[4] + "," +
                             fields[5] + ",";
    EXPECT_EQ(head, expect[i]) << summary[i + 1];
  }
  const std::string page = read_file(dir.path + "/both/report.html");
  EXPECT_NE(page.find("Points left out"), std::string::npos);
  EXPECT_NE(page.find("thread, 8 workers, 4000 digits, chunk 500: only in kernel-6.6"),
            std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // No network resource: nothing is loaded from anywhere (the SVG namespace
  // names are names, not loads).
  for (const char* load : {"src=", "<link", "@import", "url(http", "href=\"http", "href='http"})
    EXPECT_EQ(page.find(load), std::string::npos) << load;

  // The report never lands in a scan, and replaces an earlier one only when asked.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } refusals[] = {
      {{"report", "a", "b", "--out", "a"}, "--out a is the scan directory a"},
      {{"report", "a", "b", "--out", "both"}, "--out both is not empty; replace its report with --force"},
      {{"report", "a", "missing"}, "missing: not a scan directory"},
      {{"report", "a", "a", "--out", "twice"}, "a: the same scan as a"},
      {{"report"}, "DIR is required"},
  };
  for (const auto& c : refusals) {
    const program_result x = run(c.args, dir.path);
    ASSERT_TRUE(x.exited);
    EXPECT_EQ(x.exit_status, 2) << c.message;
    EXPECT_EQ(std::count(x.err.begin(), x.err.end(), '\n'), 1) << x.err;
    EXPECT_NE(x.err.find(c.message), std::string::npos) << x.err;
  }
  // Checked after all the refusals: none may have put a page into the scan a, nor written one to
  // "twice" before noticing that both scans are the same.
  EXPECT_FALSE(file_exists(dir.path + "/a/report.html"));
  EXPECT_FALSE(file_exists(dir.path + "/twice/report.html"));
  // The arguments of the refused row with --force added, so the non-empty directory was the only
  // thing in the way.
  const program_result again = run({"report", "a", "b", "--out", "both", "--force"}, dir.path);
  EXPECT_EQ(again.exit_status, 0) << again.err;

  // -q: only the line that names the page, and the same files.
  const program_result quiet = run({"report", "a", "b", "--out", "quiet", "-q"}, dir.path);
  EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "report: quiet/report.html, 2 shared points\n");
  EXPECT_EQ(read_file(dir.path + "/quiet/summary.csv"), read_file(dir.path + "/both/summary.csv"));
  EXPECT_TRUE(file_exists(dir.path + "/quiet/report.html"));
}

// A locale for a test: the system's when it has the name, else one made by
// localedef from the C library's locale sources under `dir` (found there
// through LOCPATH); `why` says why there is neither.
struct test_locale {
  // Exactly one of `name` and `why` is set: a caller that finds `why` empty can use the name, and
  // has to pass `locpath` on as LOCPATH when that is set.
  std::string name;
  std::string locpath;  // empty: the system's
  std::string why;
};

test_locale locale_for_test(const std::string& source, const std::string& dir) {
  const std::string name = source + ".UTF-8";
  // newlocale serves as a probe: it returns null when the system lacks the locale. The object is
  // freed at once, since only the child process will run in that locale; the test keeps its own.
  if (locale_t l = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr))) {
    freelocale(l);
    return {name, "", ""};
  }
  const auto localedef = find_tool("localedef");
  if (!localedef) return {"", "", "no " + name + " locale and no localedef to make one"};
  if (!file_exists("/usr/share/i18n/locales/" + source))
    return {"", "", "no " + name + " locale and no sources to make one (Debian: locales)"};
  // The result is ignored because the directory is there already once an earlier locale has been
  // made in it. A real failure shows below, when the compiled files are missing.
  mkdir(dir.c_str(), 0755);
  // The slash in the output path makes localedef write a directory there and leave the system's
  // locale archive alone. Success is judged by the LC_NUMERIC file, which holds the decimal sign,
  // and not by the exit status: localedef can return 1 for mere warnings although it wrote the
  // locale.
  const program_result r = run_program({*localedef, "-i", source, "-f", "UTF-8", dir + "/" + name});
  if (!file_exists(dir + "/" + name + "/LC_NUMERIC"))
    return {"", "", "localedef could not make " + name + ": " + r.err.substr(0, 200)};
  return {name, dir, ""};
}

// The regular files under a directory, by their paths below it.
std::map<std::string, std::string> files_under(const std::string& dir, const std::string& below = "") {
  // Keys start with a slash and leave out `dir`, as in "/summary.csv", so the maps of two reports
  // in different places can be compared directly. An entry that stat cannot read is skipped and
  // has no key.
  std::map<std::string, std::string> out;
  for (const std::string& name : entries(dir + below)) {
    const std::string path = below + "/" + name;
    struct stat st {};
    if (stat((dir + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The recursive call keeps `dir` and only lengthens `below`. Its keys are therefore already
      // relative to the top directory and cannot clash with those gathered here.
      for (auto& [p, bytes] : files_under(dir, path)) out[p] = std::move(bytes);
    } else if (S_ISREG(st.st_mode)) {
      out[path] = read_file(dir + path);
    }
  }
  return out;
}

// scalescan reads and writes figures, names and case the same way whatever
// the user's locale: a report of one scan made in a locale whose decimal
// sign is a comma, or whose capital I is not the capital of i, writes the
// same bytes (tables, figures, charts, page) as one made in the C locale.
TEST(ReportCli, TheSameFilesInEveryLocale) {
  struct locale_case {
    const char* source;
    const char* what;
  };
  const locale_case cases[] = {
      {"de_DE", "decimal comma, full stop between thousands"},
      {"tr_TR", "dotless i: I is not the capital of i"},
      {"sv_SE", "decimal comma, blank between thousands, its own collation"},
  };
  temp_dir dir;
  fixture_scan scan;
  scan.runs = grid_runs({"thread", "process"}, {1, 2, 4}, 6, 2.0);
#if defined(__SANITIZE_ADDRESS__)
  // The C library's newlocale keeps the path list it builds from LOCPATH
  // (glibc 2.36: __argz_add_sep, the frame LeakSanitizer's fast unwind
  // reaches in the C library), which is reported at exit; scalescan asks it
  // once for a UTF-8 locale for gnuplot. Only that leak is left out.
  const std::string suppressions = dir.path + "/lsan-suppressions";
  write_file(suppressions, "leak:__argz_add_sep\n");
#endif
  // Each locale gets a working directory of its own but the same relative names, "a" and "r". That
  // keeps the paths in the output alike, so that output, errors and files can be compared byte for
  // byte.
  auto report_in = [&](const std::string& name,
                       std::vector<std::pair<std::string, std::string>> env) {
    const std::string cwd = dir.path + "/" + name;
    mkdir(cwd.c_str(), 0755);
    write_fixture_scan(cwd + "/a", scan);
#if defined(__SANITIZE_ADDRESS__)
    env.emplace_back("LSAN_OPTIONS", "suppressions=" + suppressions + ":print_suppressions=0");
#endif
    return run({"report", "a", "--out", "r"}, cwd, std::move(env));
  };
  const program_result plain = report_in("C", {{"LC_ALL", "C"}});
  ASSERT_TRUE(plain.exited);
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  const auto expected = files_under(dir.path + "/C/r");
  // Makes sure there is something to compare: with an empty map the loop over the expected files
  // would pass without a check.
  ASSERT_TRUE(expected.count("/summary.csv") && expected.count("/report.html"));
  // One usable locale is enough for the test to count. It is skipped only when none of the three
  // could be had, and then gives the reason for each.
  int tried = 0;
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + ": " + c.what);
    const test_locale l = locale_for_test(c.source, dir.path + "/locales");
    if (!l.why.empty()) {
      skipped += l.why + "; ";
      continue;
    }
    ++tried;
    // LC_ALL outranks LANG and the single LC_ variables, so nothing in the tester's environment
    // can bring another locale back. LOCPATH is added only for a locale made here, which the C
    // library would not find otherwise.
    std::vector<std::pair<std::string, std::string>> env = {{"LC_ALL", l.name}, {"LANG", l.name}};
    if (!l.locpath.empty()) env.emplace_back("LOCPATH", l.locpath);
    const program_result r = report_in(c.source, env);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, plain.err);
    const auto got = files_under(dir.path + "/" + c.source + "/r");
    for (const auto& [path, bytes] : expected) {
      const auto it = got.find(path);
      if (it == got.end()) {
        ADD_FAILURE() << path << " is missing";
      } else {
        // A bare comparison inside EXPECT_TRUE, since EXPECT_EQ would print both files whole,
        // pages and charts included, on a difference.
        EXPECT_TRUE(it->second == bytes) << path << " differs from the C locale's";
      }
    }
    // The loop finds missing and differing files; equal counts then rule out extra ones.
    EXPECT_EQ(got.size(), expected.size());
  }
  if (tried == 0) GTEST_SKIP() << skipped;
}

TEST(ReportCli, AFleetOfNodesHeadsThePageWithTheOddOneAndTheMissing) {
  temp_dir dir;
  std::vector<std::string> dirs;
  for (const char* node : {"n1", "n2", "n3", "n4"}) {
    fixture_scan f;
    f.host = node;
    f.scan_id = std::string("20260101T000000Z-") + node;
    const double wall = std::string(node) == "n3" ? 2.0 : 1.0;  // n3 is twice as slow
    // node[1] is the digit of the name. The walls come to 0.99 for n1, 1.0 for n2, 2.02 for n3
    // (2.0 x 1.01) and 1.01 for n4: three nodes that differ slightly, and one far off them.
    const double jitter = node[1] == '1' ? 0.99 : node[1] == '2' ? 1.0 : 1.01;
    f.runs = spread_runs("thread", 1, wall * jitter, 5, 0.01);
    write_fixture_scan(dir.path + "/" + node, f);
    dirs.push_back(node);
  }
  std::vector<std::string> args{"report"};
  args.insert(args.end(), dirs.begin(), dirs.end());
  // --missing may be given more than once. "n6=" has the sign but no text after it, which is
  // allowed and reported as "no reason given"; a name without the sign is refused, as the end of
  // this test shows.
  for (const char* a : {"--out", "fleet", "--missing", "n5=its task ended with status 137",
                        "--missing", "n6="})
    args.emplace_back(a);
  const program_result r = run(args, dir.path);
  // Missing nodes are reported but do not make the report itself fail.
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("missing: n5: its task ended with status 137\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("missing: n6: no reason given\n"), std::string::npos) << r.out;
  const std::string page = read_file(dir.path + "/fleet/report.html");
  const std::size_t fleet = page.find("<section id=\"fleet-outliers\">");
  const std::size_t gone = page.find("<section id=\"fleet-missing\">");
  const std::size_t scans = page.find("<section id=\"scans\">");
  ASSERT_NE(fleet, std::string::npos);
  ASSERT_NE(gone, std::string::npos);
  ASSERT_NE(scans, std::string::npos);
  EXPECT_LT(fleet, scans);  // the fleet part comes first
  EXPECT_LT(gone, scans);
  // Cut down to the one section, because every node is also named elsewhere on the page and a
  // search of the whole would prove nothing about the outliers.
  const std::string outliers = page.substr(fleet, page.find("</section>", fleet) - fleet);
  EXPECT_NE(outliers.find("<td class=\"reached\">n3</td>"), std::string::npos) << outliers;
  EXPECT_EQ(outliers.find("<td class=\"reached\">n1</td>"), std::string::npos);
  const std::string missing = page.substr(gone, page.find("</section>", gone) - gone);
  EXPECT_NE(missing.find("its task ended with status 137"), std::string::npos) << missing;

  // Refused before anything is written: the output directory gets no page.
  const program_result bad = run({"report", "n1", "--out", "x", "--missing", "n5"}, dir.path);
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_EQ(bad.err, "scalescan report: --missing wants NODE=REASON, not \"n5\"\n");
  EXPECT_FALSE(file_exists(dir.path + "/x"));
}

// A real chunkrace scan of a few tiny runs in dir/name.
program_result tiny_chunkrace_scan(const std::string& dir, const std::string& name,
                                   std::vector<std::pair<std::string, std::string>> env) {
  // Few digits, two repeats and no warm-up keep the scan short. The tag "tiny" is looked for later
  // in the text of each chart. `env` lets a caller change what the scan finds around it, such as
  // gnuplot.
  return run({"chunkrace", "--chunkrace", CHUNKRACE_BIN, "--workers", "1,2,4", "--digits", "300",
              "--repeat", "2", "--warmup", "0", "--progress", "never", "--tag", "tiny", "--out",
              name},
             dir, std::move(env));
}

TEST(ScanCharts, EveryScanEndsWithChartsAndAPage) {
  if (!find_tool("gnuplot")) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  temp_dir dir;
  const program_result r = tiny_chunkrace_scan(dir.path, "scan", {});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find("charts skipped"), std::string::npos) << r.err;
  const std::string d = dir.path + "/scan";
  for (const char* name :
       {"effective_cpus", "wall_time", "work_rate", "efficiency", "memory_per_worker"}) {
    const std::string svg = d + "/" + name + ".svg";
    ASSERT_TRUE(file_exists(svg)) << name;
    // `checked` is false when the file could not be examined at all. That is no verdict on the
    // chart, so well-formedness is asserted only when it is true.
    const xml_check x = check_xml(svg);
    if (x.checked) {
      EXPECT_TRUE(x.well_formed) << name << ": " << x.message;
    }
    // Each chart leaves its gnuplot script and its data in plots/, which is what makes the
    // redrawing below possible.
    EXPECT_TRUE(file_exists(d + "/plots/" + name + ".gp")) << name;
    EXPECT_TRUE(file_exists(d + "/plots/" + name + ".dat")) << name;
    const std::string svg_text = read_file(svg);
    EXPECT_NE(svg_text.find("tag tiny"), std::string::npos) << name;
  }
  const std::string page = read_file(d + "/report.html");
  EXPECT_NE(page.find("<figure id=\"chart-wall-time\">"), std::string::npos);
  EXPECT_NE(page.find("<figure id=\"chart-memory-per-worker\">"), std::string::npos);

  // The kept script draws the chart again, as the user would re-run it (a
  // user without an init file, ~/.gnuplot, of their own).
  std::remove((d + "/wall_time.svg").c_str());
  program_options o;
  // The script is run from the scan directory, where its chart has to appear again. Setting HOME
  // to that directory, which has no .gnuplot, keeps the tester's own settings out of the drawing.
  o.cwd = d;
  o.set_env = {{"HOME", d}};
  const program_result g = run_program({*find_tool("gnuplot"), "plots/wall_time.gp"}, o);
  EXPECT_EQ(g.exit_status, 0) << g.err;
  EXPECT_NE(read_file(d + "/wall_time.svg").find("</svg>"), std::string::npos);

  // --force replaces the charts and page with the rest of the scan.
  write_file(d + "/keep.txt", "mine");
  const program_result again = run({"chunkrace", "--chunkrace", CHUNKRACE_BIN, "--workers", "1",
                                     "--digits", "100", "--repeat", "1", "--warmup", "0",
                                     "--progress", "never", "--force", "--out", "scan"},
                                    dir.path);
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(read_file(d + "/keep.txt"), "mine");
  EXPECT_TRUE(file_exists(d + "/report.html"));
}

TEST(ScanCharts, WithoutGnuplotTheTablesAndPageStillComeAndOneLineSaysSo) {
  temp_dir dir;
  const program_result r =
      tiny_chunkrace_scan(dir.path, "scan", {{"GNUPLOT", dir.path + "/no-such-gnuplot"}});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto err_lines = split_lines(r.err);
  // Counted by line, since the notice must come once for the whole scan and not once for each
  // chart.
  const auto said = std::count_if(err_lines.begin(), err_lines.end(), [](const std::string& l) {
    return l.find("charts skipped") != std::string::npos;
  });
  EXPECT_EQ(said, 1) << r.err;
  EXPECT_NE(r.err.find("install gnuplot-nox"), std::string::npos) << r.err;
  const std::string d = dir.path + "/scan";
  const auto files = entries(d);
  for (const char* f : {"machine.json", "plots", "report.html", "runs", "runs.csv", "summary.csv"})
    EXPECT_NE(std::find(files.begin(), files.end(), f), files.end()) << f;
  // entries() does not descend, so this covers the scan's top directory, where the charts would
  // be.
  for (const auto& f : files) EXPECT_EQ(f.find(".svg"), std::string::npos) << f;
  // The scripts are written even when nothing can draw them, so the charts can still be made later
  // without measuring again.
  EXPECT_TRUE(file_exists(d + "/plots/wall_time.gp"));
  const std::string page = read_file(d + "/report.html");
  EXPECT_NE(page.find("Charts were not drawn: gnuplot was not found"), std::string::npos);
  EXPECT_EQ(page.find("<svg"), std::string::npos);
  EXPECT_NE(page.find("<td>thread</td>"), std::string::npos);
}

TEST(ScanCharts, AScanWithoutAGoodRunStillGetsItsPageWithTheFailures) {
  temp_dir dir;
  const std::string fails = dir.path + "/fails";
  // A program in chunkrace's place that says one line on standard error and fails with status 3.
  // Every run thus fails in a known way, and both the status and the line must reach the page.
  write_file(fails, "#!/bin/sh\necho 'cannot go on' >&2\nexit 3\n");
  chmod(fails.c_str(), 0755);
  const program_result r = run({"chunkrace", "--chunkrace", fails, "--workers", "1,2", "--repeat",
                                "1", "--warmup", "0", "--progress", "never", "--out", "scan"},
                               dir.path);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 1) << r.err;  // as without the charts: some runs failed
  const auto lines = split_lines(r.err);
  // The whole line is compared, and it must come exactly once. The next check makes sure that
  // having nothing to draw is not also reported as charts that could not be drawn.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "scalescan: no charts: no grid point has a good run to draw"),
            1)
      << r.err;
  EXPECT_EQ(r.err.find("not drawn"), std::string::npos) << r.err;
  const std::string page = read_file(dir.path + "/scan/report.html");
  EXPECT_NE(page.find("No chart: no grid point has a good run to draw."), std::string::npos);
  const std::size_t failures = page.find("<section id=\"failures\">");
  ASSERT_NE(failures, std::string::npos);
  // Only the failures section is searched, so the point's label in another table cannot satisfy
  // the checks.
  const std::string section = page.substr(failures, page.find("</section>", failures) - failures);
  // No --digits is passed, so the label shows the default of 4000 and, for 2 workers, a chunk of
  // 4000 / 2 = 2000.
  EXPECT_NE(section.find("<td>thread, 2 workers, 4000 digits, chunk 2000</td>"), std::string::npos)
      << section;
  EXPECT_NE(section.find("<td>exit status 3</td>"), std::string::npos) << section;
  EXPECT_NE(section.find("<td>cannot go on</td>"), std::string::npos) << section;
}

TEST(ScanCharts, TreefanScanDrawsItsTwoCharts) {
  if (!find_tool("gnuplot")) GTEST_SKIP() << "gnuplot not found (Debian: gnuplot-nox)";
  temp_dir dir;
  const program_result r = run({"treefan", "--treefan", TREEFAN_BIN, "--depths", "1..4", "--repeat",
                                "2", "--warmup", "0", "--progress", "never", "--out", "tree"},
                               dir.path);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const char* name : {"threads_created", "creation_rate"}) {
    const std::string svg = dir.path + "/tree/" + name + ".svg";
    ASSERT_TRUE(file_exists(svg)) << name;
    const xml_check x = check_xml(svg);
    if (x.checked) {
      EXPECT_TRUE(x.well_formed) << x.message;
    }
  }
  // Reads the chart's own labels, since a well-formed file could still lack its legend or its axis
  // title. "branch 2" comes from the default, as the command line names no branch.
  const auto texts = xml_texts(dir.path + "/tree/threads_created.svg", "text");
  for (const char* want : {"branch 2", "created = estimate", "estimated threads of the tree"}) {
    if (texts.empty()) break;  // no xmllint to read them
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
  }
  // A treefan scan has charts of its own; the wall time chart of a chunkrace scan must not turn up
  // here.
  EXPECT_FALSE(file_exists(dir.path + "/tree/wall_time.svg"));
}

}  // namespace

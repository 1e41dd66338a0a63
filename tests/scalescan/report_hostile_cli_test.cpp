// The built scalescan run as an attacker and a careless user would run
// report and compare, in fresh temporary directories: figures that are not
// numbers, ratios beyond the range of a double, scans that share no grid
// point, two reports into one directory at once, --force over an earlier
// report, and standard output on a full device.

#include "run_program.h"
#include "scan_fixture.h"
#include "tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string scalescan = SCALESCAN_BIN;

// Puts the binary's own path in front of the arguments and runs it in the given directory, so the
// tests can name scans by short relative names such as "base" or "r". Only the test of two
// simultaneous reports bypasses this, because it has to start both programs before it waits for
// either.
program_result run(const std::vector<std::string>& args, const std::string& cwd,
                   stdout_target out = stdout_target::capture,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
  std::vector<std::string> argv{scalescan};
  argv.insert(argv.end(), args.begin(), args.end());
  program_options o;
  o.cwd = cwd;
  o.out = out;
  o.set_env = std::move(env);
  o.timeout_s = 240;
  return run_program(argv, o);
}

// The table line of a point, by its label.
std::string line_of(const std::string& out, const std::string& label) {
  // The label has to stand at the very start of the line, and the first match wins. When nothing
  // matches the result is an empty string, which then fails the caller's comparison with a verdict
  // and prints as an empty line.
  for (const auto& l : split_lines(out))
    if (l.rfind(label, 0) == 0) return l;
  return "";
}

// Whether a text says nan or inf, in any case, as a word of its own.
bool says_non_number(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Each hit counts only if neither neighbour is a letter: "info" is passed over because an "o"
  // follows, while "-nan" and "inf," are found, since signs, digits, commas and the ends of the
  // text all count as boundaries.
  for (const char* word : {"nan", "inf"}) {
    for (std::size_t at = lower.find(word); at != std::string::npos;
         at = lower.find(word, at + 1)) {
      // The cast matters: std::isalpha is undefined for a negative value, which a plain char can
      // hold for bytes above 127.
      const bool start = at == 0 || !std::isalpha(static_cast<unsigned char>(lower[at - 1]));
      const std::size_t end = at + 3;
      const bool stop = end >= lower.size() || !std::isalpha(static_cast<unsigned char>(lower[end]));
      if (start && stop) return true;
    }
  }
  return false;
}

// Every entry under dir with its contents (directories as "<dir>", links
// as "-> target"), so that a test can tell that nothing was touched.
std::map<std::string, std::string> snapshot(const std::string& dir, const std::string& rel = "") {
  // Keys are paths below dir with a leading slash, such as "/plots/wall_time.gp". The recursion
  // keeps dir fixed and only lengthens rel, so nested results merge without renaming. A directory
  // that cannot be opened gives an empty map.
  std::map<std::string, std::string> out;
  DIR* d = opendir((dir + rel).c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string path = dir + rel + "/" + n;
    struct stat st{};
    // lstat describes a link itself. With stat, a link would be recorded as whatever it points to,
    // and a link to a directory would be walked into.
    lstat(path.c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t len = readlink(path.c_str(), target, sizeof target);
      // readlink does not terminate its result, so the returned length bounds the string; a failed
      // call gives an empty target.
      out[rel + "/" + n] = "-> " + std::string(target, len > 0 ? static_cast<std::size_t>(len) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      out[rel + "/" + n] = "<dir>";
      for (const auto& [k, v] : snapshot(dir, rel + "/" + n)) out[k] = v;
    } else {
      // The modification time, down to nanoseconds, is part of the value, so a file rewritten with
      // the very same bytes still makes two snapshots differ.
      out[rel + "/" + n] = read_file(path) + " @" + std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec);
    }
  }
  closedir(d);
  return out;
}

// BASE: six runs of two thread points at 1 s and 0.5 s; NEW the same
// shifted by `factor`, with the wall_s of the runs at `bad` (0-based
// positions among NEW's twelve rows) written as the texts given.
void write_pair(const std::string& dir, double factor,
                const std::vector<std::pair<int, std::string>>& bad_new,
                const std::vector<std::pair<int, std::string>>& bad_base = {}) {
  fixture_scan base, fresh;
  base.tag = "old";
  fresh.tag = "new";
  fresh.scan_id = "20260101T000000Z-2";
  // The order of these loops fixes the row numbers the tests rely on: positions 0 to 5 are the
  // runs with one worker, 6 to 11 those with two. Dividing by w gives the 1 s and 0.5 s of BASE,
  // and factor times that for NEW.
  for (long w : {1, 2}) {
    for (const auto& r : spread_runs("thread", w, 1.0 / static_cast<double>(w), 6, 0.02))
      base.runs.push_back(r);
    for (const auto& r : spread_runs("thread", w, factor / static_cast<double>(w), 6, 0.02))
      fresh.runs.push_back(r);
  }
  // Replaces only the written text of the time. The index is not checked, so a position has to lie
  // between 0 and 11.
  for (const auto& [i, text] : bad_new) fresh.runs[static_cast<std::size_t>(i)].wall_text = text;
  for (const auto& [i, text] : bad_base) base.runs[static_cast<std::size_t>(i)].wall_text = text;
  write_fixture_scan(dir + "/base", base);
  write_fixture_scan(dir + "/new", fresh);
}

// Starts of table lines, looked up by line_of. The chunk is the digits divided by the workers:
// 4000 / 1 = 4000 and 4000 / 2 = 2000. A change to the fixture's digits or to the table's wording
// has to be carried over here.
const std::string one_worker = "thread, 1 worker, 4000 digits, chunk 4000";
const std::string two_workers = "thread, 2 workers, 4000 digits, chunk 2000";

// Each case spoils some wall times, then checks the same outcome twice, in the table and in the
// JSON. Unusable runs are left out and listed, and the verdict rests on the remaining ones: five
// of six runs left still give "slower", while two or three left give "too few runs".
TEST(HostileCompare, FiguresThatAreNotPositiveDecimalsAreNamedNeverJudged) {
  // Covers all six NEW runs with two workers, so no ordinary time is left at that point. Since
  // 1e308 is itself a valid double, these runs count as usable; it is 1e308 / 0.5 = 2e308 that
  // exceeds the largest double, about 1.8e308.
  const std::vector<std::pair<int, std::string>> huge_at_two = {
      {6, "1e308"}, {7, "1e308"}, {8, "1e308"}, {9, "1e308"}, {10, "1e308"}, {11, "1e308"}};
  const struct {
    const char* name;
    double factor;
    std::vector<std::pair<int, std::string>> bad_new, bad_base;
    // Expected lengths of the two lists in the JSON. The table names the same runs by seq, which
    // is the position in the case plus one: position 6 appears as seq 7.
    std::size_t new_unusable, base_unusable;
    // The expected status is 1 when at least one point is slower and 0 otherwise. Neither unusable
    // runs nor a point without a ratio raise it.
    int status;
    std::vector<std::string> lines;  // lines the table must hold
    std::string one_verdict, two_verdict;
  } cases[] = {
      {"NEW: -1, 0, 0x10 and \" 5\" at 1 worker", 1.2,
       {{0, "-1"}, {1, "0"}, {2, "0x10"}, {3, " 5"}}, {}, 4, 0, 1,
       {"4 runs of NEW have no usable wall_s: seq 1, 2, 3, 4",
        "2 points: 1 slower, 0 faster, 0 no change, 1 too few runs"},
       "too few runs", "slower"},
      {"NEW: nan and inf, one at each point", 1.2, {{0, "nan"}, {6, "inf"}}, {}, 2, 0, 1,
       {"2 runs of NEW have no usable wall_s: seq 1, 7",
        "2 points: 2 slower, 0 faster, 0 no change, 0 too few runs"},
       "slower", "slower"},
      {"BASE: a word, 1e999 and -0 at 2 workers", 1.0, {}, {{6, "slow"}, {7, "1e999"}, {8, "-0"}},
       0, 3, 0,
       {"3 runs of BASE have no usable wall_s: seq 7, 8, 9",
        "2 points: 0 slower, 0 faster, 1 no change, 1 too few runs"},
       "no change", "too few runs"},
      // 1e308 s against 0.5 s: the ratio is beyond a double.
      {"NEW at 1e308 s with 2 workers", 1.0, huge_at_two, {}, 0, 0, 0,
       {"2 points: 0 slower, 0 faster, 1 no change, 0 too few runs, 1 no ratio"}, "no change",
       "no ratio (out of range)"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_pair(dir.path, c.factor, c.bad_new, c.bad_base);
    const program_result r = run({"compare", "base", "new", "--resamples", "2000"}, dir.path);
    ASSERT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.out << r.err;
    // Unusable runs are part of the result on standard output, not an error, so standard error has
    // to stay empty.
    EXPECT_EQ(r.err, "") << c.name;
    const auto out_lines = split_lines(r.out);
    // Compares whole lines, so extra text before or after an expected line also fails the test.
    for (const auto& l : c.lines)
      EXPECT_NE(std::find(out_lines.begin(), out_lines.end(), l), out_lines.end())
          << c.name << ": no line \"" << l << "\"\n" << r.out;
    const std::string one = line_of(r.out, one_worker), two = line_of(r.out, two_workers);
    // Compares the end of the line with the verdict; for "slower" that is the last six characters.
    // std::min keeps the subtraction from wrapping around when the line is shorter than the
    // verdict or was not found.
    EXPECT_EQ(one.substr(one.size() - std::min(one.size(), c.one_verdict.size())), c.one_verdict)
        << c.name << ": " << one;
    EXPECT_EQ(two.substr(two.size() - std::min(two.size(), c.two_verdict.size())), c.two_verdict)
        << c.name << ": " << two;
    // Also covers the case whose input holds "nan" and "inf": the output may name those runs by
    // seq but must not repeat their text.
    EXPECT_FALSE(says_non_number(r.out)) << c.name << "\n" << r.out;

    const program_result j =
        run({"compare", "base", "new", "--resamples", "2000", "--json"}, dir.path);
    EXPECT_EQ(j.exit_status, c.status) << c.name;
    // parse throws on malformed JSON, so a bare nan or inf written as a number would already fail
    // the test here.
    const auto doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["unusable_runs"]["new"].size(), c.new_unusable) << c.name;
    EXPECT_EQ(doc["unusable_runs"]["base"].size(), c.base_unusable) << c.name;
    // Relies on the order of the points: one worker first, two workers second.
    EXPECT_EQ(doc["points"][0]["verdict"], c.one_verdict) << c.name;
    EXPECT_EQ(doc["points"][1]["verdict"], c.two_verdict) << c.name;
    for (const auto& p : doc["points"]) {
      if (p["verdict"] == "no ratio (out of range)") {
        // JSON has no way to write infinity as a number, so the ratio and both ends of its
        // interval have to be null.
        EXPECT_TRUE(p["ratio"].is_null() && p["ci_low"].is_null() && p["ci_high"].is_null());
      }
    }
    EXPECT_FALSE(says_non_number(j.out)) << c.name;
  }
}

// Runs compare on two scans with equal times, so the status is 0 for each metric and the note is
// the only thing that varies: exactly one line in the table and a "note" key in the JSON for pss,
// and neither for the other three.
TEST(HostileCompare, PssComparisonsSayWhatPssFollows) {
  temp_dir dir;
  write_pair(dir.path, 1.0, {});
  const std::string note_start = "note: PSS divides every shared page among the processes";
  for (const char* metric : {"wall_s", "work_rate", "cpu_pct", "pss"}) {
    const program_result r = run({"compare", "base", "new", "--metric", metric}, dir.path);
    EXPECT_EQ(r.exit_status, 0) << metric << r.err;
    const auto lines = split_lines(r.out);
    const auto notes = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(note_start, 0) == 0;
    });
    EXPECT_EQ(notes, std::string(metric) == "pss" ? 1 : 0) << metric << "\n" << r.out;
    const program_result j = run({"compare", "base", "new", "--metric", metric, "--json"}, dir.path);
    const auto doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc.contains("note"), std::string(metric) == "pss") << metric;
  }
}

// Scans that share no grid point: report and compare agree, with status 2
// and the settings that differ, and the report writes nothing.
TEST(HostileReport, ScansWithoutACommonPointAreRefusedByReportAndCompareAlike) {
  temp_dir dir;
  // Scan b differs from a only in its digits and c only in its workers, so each message can name a
  // single setting.
  const struct {
    const char* name;
    long digits;
    std::vector<long> workers;
  } scans[] = {{"a", 4000, {1, 2}}, {"b", 6000, {1, 2}}, {"c", 4000, {8, 16}}};
  int id = 0;
  for (const auto& s : scans) {
    fixture_scan f;
    f.scan_id = "20260101T000000Z-" + std::to_string(++id);
    f.digits = s.digits;
    f.runs = grid_runs({"thread"}, s.workers, 5, 1.0);
    write_fixture_scan(dir.path + "/" + s.name, f);
  }
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"report", "a", "b", "--out", "r"},
       "scalescan: b/summary.csv: no grid point in common with a/summary.csv (digits 6000 "
       "against 4000), so the scans cannot be merged\n"},
      {{"report", "a", "c", "--out", "r"},
       "scalescan: c/summary.csv: no grid point in common with a/summary.csv (workers 8,16 "
       "against 1,2), so the scans cannot be merged\n"},
      {{"compare", "a", "b"},
       "scalescan compare: b/runs.csv: no grid point in common with a/runs.csv (digits 6000 "
       "against 4000)\n"},
      {{"compare", "a", "c"},
       "scalescan compare: c/runs.csv: no grid point in common with a/runs.csv (workers 8,16 "
       "against 1,2)\n"},
  };
  // The two commands word the refusal differently: report names summary.csv and adds that the
  // scans cannot be merged, compare names runs.csv. The status is 2 for both.
  for (const auto& c : cases) {
    const program_result r = run(c.args, dir.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("no good run"), std::string::npos);
    // The refusal comes before the output directory is made. That is also why both report cases
    // can use the name r without --force.
    EXPECT_FALSE(file_exists(dir.path + "/r"));
  }
}

// No figure of the page or the text reads nan or inf: a summary that holds
// one is refused, and runs of absurd size leave a blank, not "inf".
TEST(HostileReport, NoCellSaysNanOrInf) {
  // A named object, so it lives until the test ends; an unnamed temporary would be destroyed at
  // the end of this statement.
  const gnuplot_set_to none("/nonexistent/gnuplot");
  temp_dir dir;
  fixture_scan f;
  f.runs = grid_runs({"thread"}, {1, 2}, 3, 1.0);
  write_fixture_scan(dir.path + "/s", f);
  // A good run's wall time that is no number: runs.csv, the source of every
  // figure, is refused naming the run; summary.csv, an output, is not read.
  for (const char* bad : {"nan", "inf", "-nan", "0x1p3"}) {
    // Starts from the good scan on each pass, so only one bad time is present at once, and writes
    // over the same directory s.
    fixture_scan edited = f;
    edited.runs[0].wall_text = bad;
    write_fixture_scan(dir.path + "/s", edited);
    const program_result r = run({"report", "s", "--out", "r"}, dir.path);
    EXPECT_EQ(r.exit_status, 2) << bad;
    EXPECT_EQ(r.err, "scalescan: s/runs.csv: run 1 is good but its wall_s is \"" + std::string(bad) +
                         "\", not a number\n");
    EXPECT_FALSE(file_exists(dir.path + "/r"));
  }
  // Puts the good runs back. The last pass left "0x1p3" in runs.csv, and the report below would be
  // refused because of it.
  write_fixture_scan(dir.path + "/s", f);
  const std::string summary = read_file(dir.path + "/s/summary.csv");
  {
    const auto lines = split_lines(summary);
    auto fields = split_csv(lines[1]);
    const auto header = split_csv(lines[0]);
    // Finds the column by its heading, so the test does not depend on the order of the columns in
    // summary.csv.
    const auto col = std::find(header.begin(), header.end(), "wall_s_median") - header.begin();
    fields[static_cast<std::size_t>(col)] = "nan";
    std::string edited = lines[0] + "\n";
    for (std::size_t i = 0; i < fields.size(); ++i) edited += (i ? "," : "") + fields[i];
    // The scan has two grid points, hence two rows after the heading; the second is copied
    // unchanged.
    edited += "\n" + lines[2] + "\n";
    write_file(dir.path + "/s/summary.csv", edited);
    const program_result r = run({"report", "s", "--out", "r"}, dir.path);
    // Success shows that the edited summary.csv was not used, and the next check that the nan did
    // not travel into the report's own summary.
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(says_non_number(read_file(dir.path + "/r/summary.csv")));
  }

  // Three nodes, one with runs of 1e308 s: the others' band overflows.
  std::vector<std::string> args{"report"};
  for (const char* node : {"n1", "n2", "n3"}) {
    fixture_scan n;
    n.host = node;
    n.scan_id = std::string("20260101T000000Z-") + node;
    // The second character tells the nodes apart: n1 runs at about 1 s, n2 at about 1.1 s, and n3
    // gets its times replaced by 1e308 below.
    n.runs = spread_runs("thread", 1, node[1] == '2' ? 1.1 : 1.0, 5, 0.01);
    if (node[1] == '3')
      for (auto& r : n.runs) r.wall_text = "1e308";
    write_fixture_scan(dir.path + "/" + node, n);
    args.emplace_back(node);
  }
  // Writes to a directory of its own, since r already holds the report made above.
  for (const char* a : {"--out", "fleet"}) args.emplace_back(a);
  const program_result r = run(args, dir.path);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(says_non_number(r.out)) << r.out;
  const std::string page = read_file(dir.path + "/fleet/report.html");
  // Takes each table cell from "<td" up to its "</td>", attributes included, so a failure prints
  // just the cell concerned and not the whole page.
  for (std::size_t at = page.find("<td"); at != std::string::npos; at = page.find("<td", at + 1)) {
    const std::string cell = page.substr(at, page.find("</td>", at) - at);
    EXPECT_FALSE(says_non_number(cell)) << cell;
  }
  EXPECT_FALSE(says_non_number(read_file(dir.path + "/fleet/summary.csv")));
}

// A report holds its directory's lock while it writes: another scalescan
// holding it makes a report refuse, untouched; two reports at once never
// mix their files and never fail with 3.
TEST(HostileReport, ALockedDirectoryIsRefusedAndTwoReportsNeverMix) {
  const gnuplot_set_to none("/nonexistent/gnuplot");
  temp_dir dir;
  for (const char* s : {"a", "b"}) {
    fixture_scan f;
    f.tag = s;
    f.scan_id = std::string("20260101T000000Z-") + s;
    f.runs = grid_runs({"thread", "process"}, {1, 2, 4}, 6, 1.0);
    write_fixture_scan(dir.path + "/" + s, f);
  }
  ASSERT_EQ(run({"report", "a", "--out", "r"}, dir.path).exit_status, 0);
  // Taken after a finished report; both refused attempts below are measured against it.
  const auto before = snapshot(dir.path + "/r");
  {
    // Held as a scan or a report holds it.
    const int fd = open((dir.path + "/r/scan.lock").c_str(), O_RDWR | O_CLOEXEC);
    // The file is opened without O_CREAT, so this also checks that a finished report leaves its
    // scan.lock in place. O_CLOEXEC keeps the descriptor from programs started later; an inherited
    // copy would hold the lock on after the close below.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    // The empty string stands for no option at all. Both attempts must end with 2 and change
    // nothing, but only with --force is the exact message checked.
    for (const char* force : {"--force", ""}) {
      std::vector<std::string> args{"report", "b", "--out", "r"};
      if (*force) args.emplace_back(force);
      const program_result r = run(args, dir.path);
      EXPECT_EQ(r.exit_status, 2) << force;
      EXPECT_EQ(r.out, "");
      if (*force) {
        EXPECT_EQ(r.err,
                  "scalescan: --out r is in use: another scalescan holds its scan.lock; nothing "
                  "was written\n");
      }
      EXPECT_EQ(snapshot(dir.path + "/r"), before) << force;
    }
    // Closing the descriptor releases the lock. If it stayed held, both reports of each round
    // below would be refused and none would be written.
    close(fd);
  }
  // Whether the two reports really overlap depends on scheduling, so a round may end with one
  // refused or with both done one after the other. Both outcomes are accepted, and repeating the
  // round gives an overlap more chances to occur.
  for (int round = 0; round < 8; ++round) {
    std::vector<started_program> both;
    for (const char* s : {"a", "b"}) {
      program_options o;
      o.cwd = dir.path;
      o.timeout_s = 240;
      // Both programs are started before either is waited for; waiting in this loop would run them
      // one after the other.
      both.push_back(start_program({scalescan, "report", s, "--out", "r", "--force"}, o));
    }
    int written = 0;
    for (auto& p : both) {
      const program_result r = finish_program(p);
      ASSERT_TRUE(r.exited);
      EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 2) << r.exit_status << ": " << r.err;
      if (r.exit_status == 0) ++written;
      if (r.exit_status == 2) {
        EXPECT_EQ(r.err,
                  "scalescan: --out r is in use: another scalescan holds its scan.lock; nothing "
                  "was written\n");
      }
    }
    // A refusal is only right while the other report holds the lock, so at least one of the two
    // has to succeed.
    EXPECT_GE(written, 1);
    // The page and the summary are of one report.
    const auto rows = split_lines(read_file(dir.path + "/r/summary.csv"));
    ASSERT_GE(rows.size(), 2u);
    // The first column of the first row holds the scan's id, which ends in "-a" or "-b". If the
    // page came from one report and the summary from the other, the page would lack this id.
    const std::string id = split_csv(rows[1])[0];
    EXPECT_NE(read_file(dir.path + "/r/report.html").find(id), std::string::npos) << id;
    // No name with ".tmp" in it may be left behind, whether the report was written or refused.
    for (const auto& [name, what] : snapshot(dir.path + "/r"))
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

// --force over an earlier report removes what it wrote, and only that.
TEST(HostileReport, ForceRemovesTheEarlierReportAndNothingElse) {
  temp_dir dir;
  fixture_scan chunk, tree;
  chunk.runs = grid_runs({"thread"}, {1, 2}, 3, 1.0);
  tree.program = "treefan";
  tree.scan_id = "20260101T000000Z-2";
  for (long d : {2, 4}) {
    fixture_run r;
    r.depth = d;
    tree.runs.push_back(r);
  }
  write_fixture_scan(dir.path + "/chunk", chunk);
  write_fixture_scan(dir.path + "/tree", tree);
  // The test works with or without gnuplot: the .gp files are expected either way, the .svg files
  // only when the tool is found.
  const bool drawn = find_tool("gnuplot").has_value();
  ASSERT_EQ(run({"report", "chunk", "--out", "r"}, dir.path).exit_status, 0);
  EXPECT_TRUE(file_exists(dir.path + "/r/plots/wall_time.gp"));
  EXPECT_EQ(file_exists(dir.path + "/r/wall_time.svg"), drawn);
  // Two files the report did not write, one beside its files and one inside plots, where the whole
  // directory must not simply be deleted.
  write_file(dir.path + "/r/notes.txt", "mine");
  write_file(dir.path + "/r/plots/mine.gp", "mine too");
  write_file(dir.path + "/outside.svg", "<svg>not the report's</svg>");
  // symlink fails if the name is already taken, so the drawn file has to go first. The result is
  // ignored because without gnuplot there is no such file.
  std::remove((dir.path + "/r/work_rate.svg").c_str());
  ASSERT_EQ(symlink((dir.path + "/outside.svg").c_str(), (dir.path + "/r/work_rate.svg").c_str()),
            0);

  // The second report is of another program whose plots have other names, so the first report's
  // plots would stay behind if they were merely overwritten and not removed.
  const program_result r = run({"report", "tree", "--out", "r", "--force"}, dir.path);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto after = snapshot(dir.path + "/r");
  // The snapshot records links themselves, so "/work_rate.svg" missing here means that the link
  // was removed, not just that its target is gone.
  for (const char* gone : {"/wall_time.svg", "/work_rate.svg", "/efficiency.svg",
                           "/memory_per_worker.svg", "/plots/wall_time.gp", "/plots/wall_time.dat",
                           "/plots/efficiency.gp", "/plots/memory_per_worker.dat"})
    EXPECT_EQ(after.count(gone), 0u) << gone;
  for (const char* kept : {"/notes.txt", "/plots/mine.gp", "/plots/threads_created.gp",
                           "/report.html", "/summary.csv"})
    EXPECT_EQ(after.count(kept), 1u) << kept;
  EXPECT_EQ(file_exists(dir.path + "/r/threads_created.svg"), drawn);
  // The link was deleted without being followed: the file it pointed to still has its text.
  EXPECT_EQ(read_file(dir.path + "/outside.svg"), "<svg>not the report's</svg>");
  EXPECT_EQ(read_file(dir.path + "/r/notes.txt"), "mine");
  EXPECT_NE(read_file(dir.path + "/r/summary.csv").find("treefan"), std::string::npos);
}

// Every subcommand's standard output on a full device: status 3 and one
// line saying so, and a scan or report still writes its files.
TEST(HostileOutput, EverySubcommandOnAFullDeviceEndsWithThree) {
  const gnuplot_set_to none("/nonexistent/gnuplot");
  temp_dir dir;
  write_pair(dir.path, 1.2, {});
  const struct {
    const char* name;
    std::vector<std::string> args;
    // Applies only to the run with captured output. On the full device 3 takes its place, even for
    // a compare that would otherwise end with 1 because a point is slower.
    int status;           // with a working standard output
    const char* written;  // a file the command writes even so, or nullptr
  } cases[] = {
      {"help", {"--help"}, 0, nullptr},
      {"version", {"--version"}, 0, nullptr},
      {"scan help", {"chunkrace", "--help"}, 0, nullptr},
      {"report help", {"report", "--help"}, 0, nullptr},
      {"compare help", {"compare", "--help"}, 0, nullptr},
      {"compare, slower", {"compare", "base", "new"}, 1, nullptr},
      {"compare, no change", {"compare", "base", "base/runs.csv"}, 0, nullptr},
      {"compare --json", {"compare", "base", "new", "--json"}, 1, nullptr},
      {"report", {"report", "base", "new", "--out", "OUT"}, 0, "/report.html"},
      {"chunkrace scan",
       {"chunkrace", "--chunkrace", CHUNKRACE_BIN, "--workers", "1", "--digits", "50", "--repeat",
        "1", "--warmup", "0", "--progress", "never", "--out", "OUT"},
       0, "/report.html"},
      {"treefan scan",
       {"treefan", "--treefan", TREEFAN_BIN, "--depths", "1", "--repeat", "1", "--warmup", "0",
        "--progress", "never", "--out", "OUT"},
       0, "/report.html"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Runs each command twice. The captured run first shows that it does print something and ends
    // as usual; a command that printed nothing would have no write to fail on the full device.
    for (const stdout_target target : {stdout_target::capture, stdout_target::dev_full}) {
      std::vector<std::string> args = c.args;
      // The counter rises with every run, not with every case, so the second run of a report or
      // scan does not meet the directory filled by the first.
      const std::string out_dir = "out" + std::to_string(++n);
      for (auto& a : args)
        if (a == "OUT") a = out_dir;
      const program_result r = run(args, dir.path, target);
      ASSERT_TRUE(r.exited) << c.name;
      if (target == stdout_target::capture) {
        EXPECT_EQ(r.exit_status, c.status) << c.name << ": " << r.err;
        EXPECT_FALSE(r.out.empty()) << c.name;
        continue;
      }
      EXPECT_EQ(r.exit_status, 3) << c.name << ": " << r.err;
      const auto lines = split_lines(r.err);
      // Standard error may hold other lines too, but this one has to appear exactly once. A write
      // to a full device fails with ENOSPC, whose system message is the text after the second
      // colon.
      EXPECT_EQ(std::count(lines.begin(), lines.end(),
                           "scalescan: cannot write standard output: No space left on device"),
                1)
          << c.name << ": " << r.err;
      // Losing standard output must not cost the user the files: the page has to exist although
      // the status is 3.
      if (c.written != nullptr) {
        EXPECT_TRUE(file_exists(dir.path + "/" + out_dir + c.written)) << c.name;
      }
    }
  }
}

// What report and compare say of bad arguments is one line: the text it
// quotes (a directory, a value) shown escaped, an unknown option named
// first with the nearest one.
TEST(HostileReport, MessagesAreOneLineWithTheirOutsideTextEscaped) {
  temp_dir dir;
  fixture_scan f;
  f.runs = spread_runs("thread", 1, 1.0, 5, 0.01);
  write_fixture_scan(dir.path + "/chunk", f);
  // A regular file whose name contains a line break, so that --out meets something that exists but
  // is no directory and has to quote that name in its message.
  write_file(dir.path + "/f\nx", "a file\n");
  // In the expected texts the line break appears as \x0a, the value of its byte, so a name holding
  // one cannot split the message in two.
  const struct {
    std::vector<std::string> args;
    std::string line;  // the whole line, without its end
  } cases[] = {
      {{"report", "mis\nsing"}, "scalescan: mis\\x0asing: not a scan directory (no such directory)"},
      {{"report", "chunk", "--out", "f\nx"}, "scalescan: --out f\\x0ax exists and is not a directory"},
      {{"report", "chunk", "--ouy", "r"}, "scalescan report: unknown option --ouy (did you mean --out?)"},
      {{"report", "chunk", "--forse"}, "scalescan report: unknown option --forse (did you mean --force?)"},
      {{"compare", "mis\nsing", "chunk"},
       "scalescan compare: mis\\x0asing: no such scan directory or runs file"},
      {{"compare", "chunk", "chunk", "--metric", "wall\ns"},
       "scalescan compare: --metric must be wall_s, work_rate, cpu_pct or pss, not \"wall\\x0as\""},
      {{"compare", "chunk", "chunk", "--thresold", "5"},
       "scalescan compare: unknown option --thresold (did you mean --threshold?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const program_result r = run(c.args, dir.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    // Exact equality with one added line end also proves that nothing else, such as a usage text,
    // is printed.
    EXPECT_EQ(r.err, c.line + "\n");
  }
}

}  // namespace

// Outside text that is not UTF-8 or holds control characters, and files
// beyond what scalescan reads, against the built scalescan: where such text
// enters (an option, the environment, the host name, a path, what a run
// wrote, a cell or a string of a scan's files) it is refused with status 2
// before anything is made, or kept escaped while the scan goes on; what
// scalescan shows is printable, every file it writes valid UTF-8; and a
// hostile file (nested thousands of levels deep, lines of thousands of
// fields, fields or files of many MiB) is refused with status 2 naming the
// file and the limit, leaving the scan as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "blackbox_common.h"

namespace fs = std::filesystem;

namespace {

// Whether text is what a terminal may be given: valid UTF-8 without a
// control character (C0 but the newline, DEL, C1).
bool shown_safely(const std::string& text) {
  if (!is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7f) return false;
    if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return false;
  }
  return true;
}

// Names of the entries of a directory, sorted.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string> small_scan = {"chunkrace", "--modes",  "thread", "--workers",
                                             "1",         "--repeat", "1",      "--warmup",
                                             "0",         "--digits", "50",     "--progress",
                                             "never"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Every file of a finished scan that scalescan wrote is valid UTF-8, and
// machine.json is JSON.
void expect_files_valid(const scan_dir& d, const std::string& out) {
  for (const char* f : {"runs.csv", "summary.csv", "machine.json", "report.html"}) {
    const std::string path = d.path(out + "/" + f);
    ASSERT_TRUE(file_exists(path)) << path;
    EXPECT_TRUE(is_valid_utf8(read_file(path))) << path;
  }
  EXPECT_TRUE(nlohmann::json::accept(read_file(d.path(out + "/machine.json"))));
}

// ---------------------------------------------------------------------------
// Where outside text enters a scan.

struct entry_case {
  const char* name;
  std::vector<std::string> args;  // after the small scan's; "@bin" names a chunkrace copy
  std::vector<std::pair<std::string, std::string>> env;
  std::string host_name;          // set: the scan runs with this host name
  int status;
  std::string message;            // a line of standard error holds it
  // A finished scan: the first row's column holds value, and so does the
  // machine.json value at the JSON pointer.
  std::string column = "", value = "", pointer = "", pointer_value = "";
};

// Named in test listings by its name, not its bytes.
void PrintTo(const entry_case& c, std::ostream* os) { *os << c.name; }

class OutsideText : public ::testing::TestWithParam<entry_case> {};

TEST_P(OutsideText, RefusedBeforeAnythingOrKeptEscaped) {
  const entry_case& c = GetParam();
  scan_dir d;
  // A chunkrace copy in a directory whose name is not UTF-8.
  const std::string bin_dir = d.path("bin\xff");
  fs::create_directory(bin_dir);
  fs::copy_file(chunkrace_bin, bin_dir + "/chunkrace");
  program_options o;
  o.set_env = c.env;
  if (!c.host_name.empty()) {
    std::string why;
    if (!can_set_host_name(&why)) GTEST_SKIP() << "no host name of its own: " << why;
    o.host_name = c.host_name;
  }
  std::vector<std::string> args = small_scan;
  for (std::string a : c.args) args.push_back(a == "@bin" ? bin_dir + "/chunkrace" : a);
  if (std::find(c.args.begin(), c.args.end(), "--out") == c.args.end())
    args = with(args, {"--out", "out"});
  const auto before = entries_of(d.dir.path);
  const program_result r = d.scan(args, o);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_TRUE(shown_safely(r.err)) << r.err;
  EXPECT_TRUE(shown_safely(r.out)) << r.out;
  if (c.status == 2) {
    EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("scalescan: ", 0), 0u) << r.err;
    EXPECT_EQ(entries_of(d.dir.path), before) << "nothing made";
    return;
  }
  std::string out = "out";
  for (std::size_t i = 0; i + 1 < c.args.size(); ++i)
    if (c.args[i] == "--out") out = c.args[i + 1];
  expect_files_valid(d, out);
  const csv_file runs = read_csv(d.path(out + "/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 1u) << runs.error;
  if (!c.column.empty()) {
    EXPECT_EQ(runs.at(0, c.column), c.value);
  }
  if (!c.pointer.empty()) {
    const auto machine = nlohmann::json::parse(read_file(d.path(out + "/machine.json")));
    EXPECT_EQ(machine.at(nlohmann::json::json_pointer(c.pointer)), c.pointer_value);
  }
}

std::vector<std::pair<std::string, std::string>> job_step(const std::string& var,
                                                          const std::string& value) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"SLURM_JOB_ID", "7"}, {"SLURM_STEP_ID", "0"}, {"SLURMD_NODENAME", "n1"},
      {"SLURM_JOB_NODELIST", "n1"}, {"SLURM_PROCID", "0"}, {"SLURM_LOCALID", "0"}};
  for (auto& [k, v] : env)
    if (k == var) v = value;
  if (std::none_of(env.begin(), env.end(), [&](const auto& kv) { return kv.first == var; }))
    env.emplace_back(var, value);
  return env;
}

INSTANTIATE_TEST_SUITE_P(
    Where, OutsideText,
    ::testing::Values(
        entry_case{"tag_not_utf8", {"--tag", "caf\xe9"}, {}, "", 2, "scalescan: --tag is not valid UTF-8"},
        entry_case{"tag_cut_character", {"--tag", "ab\xe2\x82"}, {}, "", 2, "--tag is not valid UTF-8"},
        entry_case{"tag_escape_sequence", {"--tag", "a\x1b[2J"}, {}, "", 2,
                   "--tag must be one line of printable text"},
        entry_case{"tag_c1_control", {"--tag", "a\xc2\x9b" "31m"}, {}, "", 2,
                   "--tag must be one line of printable text"},
        // Characters that change how the text around them reads: the
        // bidirectional overrides, embeddings and isolates, and the line
        // and paragraph separators.
        entry_case{"tag_right_to_left_override", {"--tag", "ab\xe2\x80\xae" "cd"}, {}, "", 2,
                   "--tag must be one line of printable text"},
        entry_case{"tag_left_to_right_embedding", {"--tag", "\xe2\x80\xaa" "ab"}, {}, "", 2,
                   "--tag must be one line of printable text"},
        entry_case{"tag_first_strong_isolate", {"--tag", "a\xe2\x81\xa8" "b"}, {}, "", 2,
                   "--tag must be one line of printable text"},
        entry_case{"tag_pop_directional_isolate", {"--tag", "a\xe2\x81\xa9"}, {}, "", 2,
                   "--tag must be one line of printable text"},
        entry_case{"tag_line_separator", {"--tag", "a\xe2\x80\xa8" "b"}, {}, "", 2,
                   "--tag must be one line of printable text"},
        entry_case{"tag_paragraph_separator", {"--tag", "a\xe2\x80\xa9" "b"}, {}, "", 2,
                   "--tag must be one line of printable text"},
        // Right-to-left text itself is text.
        entry_case{"tag_hebrew", {"--tag", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 1"}, {}, "", 0,
                   "0 failed", "tag", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 1", "/grid/tag",
                   "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 1"},
        // A new line in --out: the scan goes on, its last line escaped.
        entry_case{"out_dir_with_newline", {"--out", "o\nx"}, {}, "", 0,
                   "0 failed; report: o\\x0ax/report.html\n"},
        entry_case{"node_name_not_utf8", {}, job_step("SLURMD_NODENAME", "n\xff" "1"), "", 2,
                   "scalescan: SLURMD_NODENAME is not valid UTF-8"},
        entry_case{"nodelist_not_utf8", {}, job_step("SLURM_JOB_NODELIST", "n[1-2]\xff"), "", 2,
                   "scalescan: SLURM_JOB_NODELIST is not valid UTF-8"},
        entry_case{"bind_list_not_utf8", {}, job_step("SLURM_CPU_BIND_LIST", "0x\xfe"), "", 2,
                   "SLURM_CPU_BIND_LIST is not valid UTF-8"},
        entry_case{"error_quotes_escape_sequence", {"--timeout", "1\x1b[2J"}, {}, "", 2,
                   "--timeout must be a positive number of seconds, not \"1\\x1b[2J\""},
        entry_case{"error_quotes_bytes_not_utf8", {"--seed", "\xff\xc2\x9b"}, {}, "", 2,
                   "--seed must be a number from 0 to 18446744073709551615, not \"\\xff\\u009b\""},
        entry_case{"tag_utf8", {"--tag", "caf\xc3\xa9 \xe6\xbc\xa2"}, {}, "", 0, "0 failed",
                   "tag", "caf\xc3\xa9 \xe6\xbc\xa2", "/grid/tag", "caf\xc3\xa9 \xe6\xbc\xa2"},
        entry_case{"host_not_utf8", {}, {}, "h\xffst", 0,
                   "scalescan: warning: the host name is not valid UTF-8; the scan records it as "
                   "\"h\\xffst\"",
                   "host", "h\\xffst", "/before/host", "h\\xffst"},
        // Valid UTF-8 is data: runs.csv and machine.json keep it as it is.
        entry_case{"host_escape_sequence", {}, {}, "h\x1b]0;x\x07", 0, "0 failed", "host",
                   "h\x1b]0;x\x07", "/before/host", "h\x1b]0;x\x07"},
        entry_case{"program_path_not_utf8", {"--chunkrace", "@bin"}, {}, "", 0,
                   "scalescan: warning: the path of chunkrace is not valid UTF-8; machine.json "
                   "records it as \"",
                   "", "", "", ""},
        entry_case{"out_dir_not_utf8", {"--out", "o\xff\x1b"}, {}, "", 0,
                   "0 failed; report: o\\xff\\x1b/report.html\n"}),
    [](const ::testing::TestParamInfo<entry_case>& p) { return std::string(p.param.name); });

// The program path as machine.json records it: its bytes that are not
// UTF-8 escaped, the rest as it is.
TEST(OutsideText, ProgramPathRecordedEscaped) {
  scan_dir d;
  const std::string bin_dir = d.path("bin\xff");
  fs::create_directory(bin_dir);
  fs::copy_file(chunkrace_bin, bin_dir + "/chunkrace");
  const program_result r = d.scan(with(small_scan, {"--chunkrace", bin_dir + "/chunkrace", "--out", "out"}));
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto machine = nlohmann::json::parse(read_file(d.path("out/machine.json")));
  EXPECT_EQ(machine["programs"]["chunkrace"]["path"], d.path("bin\\xff/chunkrace"));
}

// The dry run names --out on standard output, printable, and makes nothing.
TEST(OutsideText, DryRunShowsOutPrintable) {
  scan_dir d;
  const program_result r = d.scan(with(small_scan, {"--dry-run", "--out", "o\x1b[2J\xff"}));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(shown_safely(r.out)) << r.out;
  EXPECT_NE(r.out.find("nothing is run and o\\x1b[2J\\xff is not created"), std::string::npos)
      << r.out;
  EXPECT_EQ(entries_of(d.dir.path), std::vector<std::string>{});
}

// What a run wrote on standard error, as the message of its row: one line
// of printable UTF-8, and the scan goes on to its end.
TEST(OutsideText, RunMessageKeptPrintable) {
  scan_dir d;
  const std::string fake = d.script(
      "fake-chunkrace", "printf 'bad \\377 byte \\033[2J\\302\\233 end\\nsecond line\\n' >&2\nexit 1\n");
  const program_result r = d.scan(with(small_scan, {"--chunkrace", fake, "--out", "out"}));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_TRUE(shown_safely(r.err)) << r.err;
  EXPECT_TRUE(shown_safely(r.out)) << r.out;
  expect_files_valid(d, "out");
  const csv_file runs = read_csv(d.path("out/runs.csv"));
  ASSERT_EQ(runs.table.rows.size(), 1u);
  EXPECT_EQ(runs.at(0, "message"), "bad \\xff byte  [2J  end");
  EXPECT_EQ(runs.at(0, "reason"), "exit status 1");
}

// Replaces every `from` in the file by `to`.
void replace_in(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = read_file(path);
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  write_file(path, text);
}

// ---------------------------------------------------------------------------
// A finished scan shared by the cases below: edited copies of it are read
// back by report, compare and --resume.

class ScanCopies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new scan_dir;
    const program_result r = base_->scan(with(small_scan, {"--tag", "base", "--out", "base"}));
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }
  // A copy of the scan as dir in d, under a scan id of its own (so that
  // report takes it beside the original).
  static void copy_to(const scan_dir& d, const std::string& dir) {
    fs::copy(base_->path("base"), d.path(dir), fs::copy_options::recursive);
    const std::string id =
        nlohmann::json::parse(read_file(base_->path("base/machine.json")))["scan_id"];
    for (const char* f : {"runs.csv", "summary.csv", "machine.json"})
      replace_in(d.path(dir + "/" + f), id, id + "-copy");
  }
  static std::string base_path() { return base_->path("base"); }

 private:
  static scan_dir* base_;
};

scan_dir* ScanCopies::base_ = nullptr;

// machine.json of the copy edited: the value at a JSON pointer set.
void set_in_machine(const std::string& dir, const std::string& pointer, const nlohmann::json& v) {
  auto doc = nlohmann::json::parse(read_file(dir + "/machine.json"));
  doc[nlohmann::json::json_pointer(pointer)] = v;
  write_file(dir + "/machine.json", doc.dump(2));
}

struct read_back_case {
  const char* name;
  std::string files;  // "runs", "summary" or "both": where "base" (the tag) is replaced
  std::string tag;    // the tag written there instead
  std::string shown;  // how compare and report show it
};

// Named in test listings by its name, not its bytes.
void PrintTo(const read_back_case& c, std::ostream* os) { *os << c.name; }

class ReadBackText : public ScanCopies, public ::testing::WithParamInterface<read_back_case> {};

TEST_P(ReadBackText, HandEditedCellsShownPrintableAndWrittenValid) {
  const read_back_case& c = GetParam();
  scan_dir d;
  copy_to(d, "edited");
  for (const char* f : {"runs", "summary"})
    if (c.files == "both" || c.files == f) replace_in(d.path(std::string("edited/") + f + ".csv"), ",base,", "," + c.tag + ",");

  const program_result cmp = d.scan({"compare", base_path(), "edited"});
  ASSERT_TRUE(cmp.exited);
  EXPECT_EQ(cmp.exit_status, 0) << cmp.err;
  EXPECT_TRUE(shown_safely(cmp.out)) << cmp.out;
  if (c.files != "summary") {
    EXPECT_NE(cmp.out.find("NEW  edited/runs.csv (tag " + c.shown + ", host "), std::string::npos)
        << cmp.out;
  }

  const program_result json = d.scan({"compare", base_path(), "edited", "--json"});
  ASSERT_TRUE(json.exited);
  EXPECT_EQ(json.exit_status, 0) << json.err;
  EXPECT_TRUE(shown_safely(json.out)) << json.out;
  nlohmann::json parsed;
  ASSERT_NO_THROW(parsed = nlohmann::json::parse(json.out)) << json.out;

  const program_result rep = d.scan({"report", base_path(), "edited", "--out", "rep"});
  ASSERT_TRUE(rep.exited);
  EXPECT_EQ(rep.exit_status, 0) << rep.err;
  EXPECT_TRUE(shown_safely(rep.out)) << rep.out;
  EXPECT_TRUE(shown_safely(rep.err)) << rep.err;
  const std::string page = read_file(d.path("rep/report.html"));
  EXPECT_TRUE(is_valid_utf8(page));
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
  EXPECT_TRUE(is_valid_utf8(read_file(d.path("rep/summary.csv"))));
  // The report takes the scan from runs.csv; summary.csv is an output it
  // does not read back.
  if (c.files != "summary") {
    EXPECT_NE(rep.out.find(c.shown + ": chunkrace on "), std::string::npos) << rep.out;
  } else {
    EXPECT_EQ(rep.out.find(c.shown), std::string::npos) << rep.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, ReadBackText,
    ::testing::Values(read_back_case{"latin1_tag", "both", "caf\xe9", "caf\\xe9"},
                      read_back_case{"byte_ff_in_summary", "summary", "x\xff", "x\\xff"},
                      read_back_case{"escape_sequence_tag", "both", "\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07"},
                      read_back_case{"c1_tag", "runs", "\xc2\x9b" "31m", "\\u009b31m"},
                      read_back_case{"quoted_newline_tag", "both", "\"a\nb\"", "a\\x0ab"}),
    [](const ::testing::TestParamInfo<read_back_case>& p) { return std::string(p.param.name); });

// A machine.json string holding terminal controls (valid JSON): the page
// and every output stay printable.
TEST_F(ScanCopies, MachineStringsWithControlsStayPrintable) {
  scan_dir d;
  copy_to(d, "edited");
  set_in_machine(d.path("edited"), "/before/host", "\x1b]0;pwned\x07host\xc2\x9b");
  set_in_machine(d.path("edited"), "/before/cpu_model", "\x1b[31mred\x7f");
  set_in_machine(d.path("edited"), "/slurm", {{"node_name", "n\x1b[2J"}});
  replace_in(d.path("edited/runs.csv"), ",base,", ",,");
  const program_result rep = d.scan({"report", base_path(), "edited", "--out", "rep"});
  ASSERT_TRUE(rep.exited);
  EXPECT_EQ(rep.exit_status, 0) << rep.err;
  EXPECT_TRUE(shown_safely(rep.out)) << rep.out;
  EXPECT_NE(rep.out.find("n\\x1b[2J: chunkrace on "), std::string::npos) << rep.out;
  const std::string page = read_file(d.path("rep/report.html"));
  EXPECT_TRUE(is_valid_utf8(page));
  for (const char ch : {'\x1b', '\x07', '\x7f'}) EXPECT_EQ(page.find(ch), std::string::npos);
  EXPECT_EQ(page.find("\xc2\x9b"), std::string::npos);
}

// A missing node and its reason as --missing gives them (the fleet script
// passes the last line a node's scan wrote): kept escaped, shown printable.
TEST_F(ScanCopies, MissingNodeTextKeptEscaped) {
  scan_dir d;
  const program_result rep = d.scan(
      {"report", base_path(), "--missing", "n\xff\x1b[2J=ended: \xc2\x9b" "31m", "--out", "rep"});
  ASSERT_TRUE(rep.exited);
  EXPECT_EQ(rep.exit_status, 0) << rep.err;
  EXPECT_TRUE(shown_safely(rep.out)) << rep.out;
  EXPECT_NE(rep.out.find("missing: n\\xff\\x1b[2J: ended: \\u009b31m\n"), std::string::npos)
      << rep.out;
  const std::string page = read_file(d.path("rep/report.html"));
  EXPECT_TRUE(is_valid_utf8(page));
  EXPECT_NE(page.find("n\\xff [2J"), std::string::npos) << "escaped, the control as a space";
}

// ---------------------------------------------------------------------------
// Files beyond what scalescan reads, made here: each refused by report,
// compare and --resume with status 2 and one line naming the file and the
// limit; nothing of the scan changes.

struct hostile_case {
  const char* name;
  const char* file;  // in the scan directory
  std::string (*make)(const std::string& original);  // the hostile text from the original
  std::string message;
  bool sparse_size = false;  // make gives the original; the file is then grown (sparse)
  std::size_t grow_to = 0;
};

// Named in test listings by its name, not its bytes.
void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.name; }

std::string deep_arrays(const std::string& machine) {
  const std::size_t at = machine.find("\"before\"");
  return machine.substr(0, at) + "\"deep\": " + std::string(20000, '[') + std::string(20000, ']') +
         ", " + machine.substr(at);
}

std::string deep_objects_inside_before(const std::string& machine) {
  const std::size_t at = machine.find("\"before\": {") + 11;
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "{\"a\":";
  deep += "1" + std::string(20000, '}');
  return machine.substr(0, at) + "\"deep\": " + deep + ", " + machine.substr(at);
}

std::string huge_string(const std::string& machine) {
  const std::size_t at = machine.find("\"before\"");
  return machine.substr(0, at) + "\"huge\": \"" + std::string(17 << 20, 'x') + "\", " +
         machine.substr(at);
}

std::string huge_field(const std::string& csv) {
  const std::size_t at = csv.find(",base,");
  return csv.substr(0, at) + ",\"" + std::string(2 << 20, 'x') + "\"," + csv.substr(at + 6);
}

std::string many_columns(const std::string& csv) {
  const std::size_t nl = csv.find('\n');
  return csv.substr(0, nl) + std::string(5000, ',') + "\n";
}

std::string as_it_is(const std::string& text) { return text; }

class HostileFiles : public ScanCopies, public ::testing::WithParamInterface<hostile_case> {};

TEST_P(HostileFiles, RefusedWithStatusTwoNamingFileAndLimit) {
  const hostile_case& c = GetParam();
  scan_dir d;
  copy_to(d, "h");
  const std::string path = d.path(std::string("h/") + c.file);
  write_file(path, c.make(read_file(path)));
  if (c.sparse_size) {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.grow_to)), 0);
  }
  // What the scan holds before: its files, compared whole unless sparse.
  const auto runs_size = fs::file_size(d.path("h/runs.csv"));
  const std::string runs_before = c.sparse_size ? "" : read_file(d.path("h/runs.csv"));
  const std::string machine_before = read_file(d.path("h/machine.json"));

  const std::string named = "h/" + std::string(c.file) + ": ";
  struct command {
    const char* name;
    std::vector<std::string> args;
    bool reads_summary;  // a report: would meet summary.csv, if it read it
  };
  const command commands[] = {
      {"report", {"report", "h", "--out", "rep"}, true},
      {"fleet report", {"report", base_path(), "h", "--out", "rep2"}, true},
      {"compare", {"compare", base_path(), "h"}, false},
      {"resume", with(small_scan, {"--tag", "base", "--out", "h", "--resume"}), false},
  };
  for (const command& cmd : commands) {
    if (std::string(c.file) == "summary.csv") {
      // summary.csv is an output: report makes the figures from runs.csv and
      // does not read it back, however large.
      if (!cmd.reads_summary) continue;
      const program_result r = d.scan(cmd.args);
      EXPECT_EQ(r.exit_status, 0) << cmd.name << ": " << r.err;
      continue;
    }
    const program_result r = d.scan(cmd.args);
    ASSERT_TRUE(r.exited) << cmd.name << ": signal " << r.term_signal;
    EXPECT_EQ(r.exit_status, 2) << cmd.name << ": " << r.err;
    EXPECT_EQ(split_lines(r.err).size(), 1u) << cmd.name << ": " << r.err;
    EXPECT_NE(r.err.find(named), std::string::npos) << cmd.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message + ", the most scalescan reads\n"), std::string::npos)
        << cmd.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(d.path("rep")) || fs::exists(d.path("rep2"))) << cmd.name;
  }
  if (std::string(c.file) == "summary.csv") {
    EXPECT_TRUE(fs::exists(d.path("rep/report.html")));
    EXPECT_TRUE(fs::exists(d.path("rep2/report.html")));
  }
  // Compared without printing them: they may be many MiB.
  EXPECT_EQ(fs::file_size(d.path("h/runs.csv")), runs_size) << "nothing lost";
  if (!c.sparse_size) {
    EXPECT_TRUE(read_file(d.path("h/runs.csv")) == runs_before) << "runs.csv changed";
  }
  EXPECT_TRUE(read_file(d.path("h/machine.json")) == machine_before) << "machine.json changed";
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileFiles,
    ::testing::Values(
        hostile_case{"deep_arrays", "machine.json", deep_arrays,
                     "arrays and objects nested more than 64 levels deep"},
        hostile_case{"deep_objects", "machine.json", deep_objects_inside_before,
                     "arrays and objects nested more than 64 levels deep"},
        hostile_case{"huge_string", "machine.json", huge_string, "larger than 16 MiB"},
        hostile_case{"huge_csv_field", "runs.csv", huge_field, "line 2: a field longer than 1 MiB"},
        hostile_case{"too_many_columns", "runs.csv", many_columns, "line 1: more than 4096 fields"},
        hostile_case{"summary_too_many_columns", "summary.csv", many_columns,
                     "line 1: more than 4096 fields"},
        hostile_case{"runs_larger_than_256_mib", "runs.csv", as_it_is, "larger than 256 MiB", true,
                     (std::size_t{256} << 20) + 1}),
    [](const ::testing::TestParamInfo<hostile_case>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// machine.json values of another type than scalescan writes: taken as
// unknown by report and compare; --resume goes on or refuses with status 2,
// never an exception.

struct type_case {
  const char* name;
  std::string pointer;
  nlohmann::json value;
  int resume_status;
  std::string resume_message;  // with status 2
};

// Named in test listings by its name, not its bytes.
void PrintTo(const type_case& c, std::ostream* os) { *os << c.name; }

class MachineValueTypes : public ScanCopies, public ::testing::WithParamInterface<type_case> {};

TEST_P(MachineValueTypes, UnknownNotAnException) {
  const type_case& c = GetParam();
  scan_dir d;
  copy_to(d, "m");
  set_in_machine(d.path("m"), c.pointer, c.value);
  const program_result rep = d.scan({"report", "m", base_path(), "--out", "rep"});
  ASSERT_TRUE(rep.exited);
  EXPECT_EQ(rep.exit_status, 0) << rep.err;
  const program_result cmp = d.scan({"compare", "m", base_path(), "--json"});
  ASSERT_TRUE(cmp.exited);
  EXPECT_EQ(cmp.exit_status, 0) << cmp.err;
  const program_result res = d.scan(with(small_scan, {"--tag", "base", "--out", "m", "--resume"}));
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(res.exit_status, c.resume_status) << res.err;
  if (c.resume_status == 2) {
    EXPECT_EQ(split_lines(res.err).size(), 1u) << res.err;
    EXPECT_NE(res.err.find(c.resume_message), std::string::npos) << res.err;
  } else {
    EXPECT_TRUE(nlohmann::json::accept(read_file(d.path("m/machine.json"))));
  }
}

const char* const not_a_record = "m/machine.json is not a scan record of this version";

INSTANTIATE_TEST_SUITE_P(
    Edits, MachineValueTypes,
    ::testing::Values(
        type_case{"smt_active_text", "/before/smt/active", "yes", 0, ""},
        type_case{"before_a_list", "/before", nlohmann::json::array({1, 2}), 0, ""},
        type_case{"load_average_text", "/before/load_average", "high", 0, ""},
        type_case{"digest_null", "/programs/chunkrace/sha256", nullptr, 0, ""},
        type_case{"digest_number", "/programs/chunkrace/sha256", 5, 0, ""},
        type_case{"seed_text", "/grid/seed", "abc", 2, "holds a scan of another grid (seed \"abc\" there"},
        type_case{"scan_id_number", "/scan_id", 5, 2, not_a_record},
        type_case{"schema_version_text", "/schema_version", "1", 2, not_a_record},
        type_case{"sessions_object", "/sessions", nlohmann::json::object(), 2, not_a_record},
        type_case{"programs_text", "/programs", "x", 2, not_a_record},
        type_case{"grid_list", "/grid", nlohmann::json::array(), 2, not_a_record}),
    [](const ::testing::TestParamInfo<type_case>& p) { return std::string(p.param.name); });

}  // namespace

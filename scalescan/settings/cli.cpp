/*
 * Turns the command line into checked settings, or into a message and an exit status.
 * parse_command_line lets CLI11 gather each subcommand's options as raw text, and then
 * check_common, check_command and set_default_depths turn that text into scan_settings. A check
 * refuses a value by throwing usage_error, which ends as one line on err and status 2.
 * check_common has to run before the worker counts are settled, since their default depends on the
 * CPUs it stores. The run flag is set only after the checks have passed, so a caller can tell a
 * scan to start from help, version or refused input.
 */
#include "settings/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string_view>
#include <utility>

#include "base/printable.h"
#include "base/utf8.h"
#include "settings/subcommand.h"
#include "settings/word_list.h"
#include "plan/cpu_list.h"
#include "plan/grid.h"
#include "scalescan_version.h"

namespace {

// Raw text of the options, checked after parsing so that every message has
// the same form.
struct raw_options {
  // A default written here goes through the same checks as typed text, so it has to be valid
  // itself. An empty string may mean that the option is absent or that it was given as "", and the
  // _given flags or sub->count tell the two apart where it matters.
  std::string repeat, warmup = "1", timeout = "600", seed, tag, out;
  std::string precision, max_repeat, max_time;
  // Which of them were on the command line.
  bool repeat_given = false, precision_given = false, max_repeat_given = false,
       max_time_given = false;
  std::string progress = "auto";
  bool resume = false, force = false, dry_run = false, quiet = false;
  bool out_given = false;  // --out was on the command line
  std::string modes = "thread,process", workers, digits, chunk_size, program;
  std::string branches = "2", depths, hold = std::to_string(default_hold_s);
  std::string cpus, placement = "none", max_foreign_load = "0.1", mode_threshold = "5";
  bool cpus_given = false;
  // command
  std::vector<std::string> env, prepare, cleanup, program_words;
  std::string threads, scaling = "strong", metric = "wall", rate_from, output = "keep", label;
};

// Carries the text of a refusal from the check that finds it up to parse_command_line. It does not
// derive from std::exception, so a handler for that type would miss it.
struct usage_error {
  std::string message;
};

// The whole text has to be the number: from_chars skips no space and takes no plus sign, so " 5",
// "+5" and "5x" are refused. A number too large for 64 bits sets ec and so gets the first message,
// while one that fits but is above max gets the second. Callers that cast the result to int rely
// on max to keep it in range.
std::int64_t positive(const std::string& option, const std::string& text, std::int64_t max) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v <= 0)
    throw usage_error{option + " must be a positive count, not \"" + text + "\""};
  if (v > max) throw usage_error{option + " must be at most " + std::to_string(max) + ", not " + text};
  return v;
}

// Like positive, but 0 is a valid answer, as for no warm-up rounds or no hold. from_chars does
// read a minus sign, so the test on v is what refuses "-3".
std::int64_t non_negative(const std::string& option, const std::string& text, std::int64_t max) {
  if (text == "0") return 0;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 0)
    throw usage_error{option + " must be a count of 0 or more, not \"" + text + "\""};
  if (v > max) throw usage_error{option + " must be at most " + std::to_string(max) + ", not " + text};
  return v;
}

// Turns the parser's error text into a usage_error that names the option. Callers take the last
// value as the largest, so they need the list in ascending order.
std::vector<std::int64_t> count_list(const std::string& option, const std::string& text,
                                     std::int64_t max) {
  auto r = parse_count_list(text, max);
  if (!r.error.empty()) throw usage_error{option + ": " + r.error};
  return r.values;
}

// Binds the shared options to the members of o, which CLI11 fills during the parse, so o has to
// outlive it. The names are repeated as strings in the sub->count calls of parse_command_line, and
// CLI11 throws when asked for a name that was never added, so rename both together. With modes
// false, --mode-threshold is not offered and its default text still goes through check_common.
void add_common(CLI::App* sub, raw_options& o, bool modes = true) {
  sub->add_option("--repeat", o.repeat,
                  "a fixed count of recorded runs of every grid point, instead of runs until "
                  "precise")
      ->type_name("N");
  sub->add_option("--precision", o.precision,
                  "more runs, round by round, while a point's 95% interval is wider than plus or "
                  "minus PCT percent (default 2)")
      ->type_name("PCT");
  sub->add_option("--max-repeat", o.max_repeat,
                  "the most runs of a point the rounds give (default 30)")
      ->type_name("N");
  sub->add_option("--max-time", o.max_time,
                  "the longest the runs may take in all, as 90, 90s, 15min or 1.5h (default: no "
                  "bound)")
      ->type_name("DURATION");
  sub->add_option("--warmup", o.warmup, "unrecorded rounds before them (default 1)")
      ->type_name("N");
  sub->add_option("--out", o.out,
                  "scan directory (default: a new one in ./scalescan_out, named after the scan)")
      ->type_name("DIR");
  sub->add_option("--tag", o.tag, "text recorded on every row")->type_name("TEXT");
  sub->add_option("--seed", o.seed, "seed of the run order (default: from the clock, recorded)")
      ->type_name("N");
  sub->add_option("--timeout", o.timeout, "seconds a run may take before it is stopped (default 600)")
      ->type_name("N");
  // CLI11 itself refuses other words here, as a parse error rather than a usage_error.
  // check_common can therefore treat whatever is neither always nor never as automatic.
  sub->add_option("--progress", o.progress, "progress on standard error")
      ->type_name("WHEN")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  sub->add_option("--cpus", o.cpus,
                  "CPUs every run may use, as 0-3,8 (default: all this process may use)")
      ->type_name("CPUS");
  sub->add_option("--placement", o.placement, "CPUs of a run of W workers")
      ->type_name("POLICY")
      ->check(CLI::IsMember({"none", "compact", "spread"}));
  sub->add_option("--max-foreign-load", o.max_foreign_load,
                  "share of a run's CPUs others may take before it is disturbed (default 0.1)")
      ->type_name("X");
  if (modes)
    sub->add_option("--mode-threshold", o.mode_threshold,
                    "percent by which threads and processes must differ to name one faster "
                    "(default 5)")
        ->type_name("PCT");
  sub->add_flag("--resume", o.resume,
                "continue the interrupted scan in --out (default: ./scalescan_out/latest)");
  sub->add_flag("--force", o.force, "replace the scan files in a non-empty --out");
  sub->add_flag("--dry-run", o.dry_run,
                "show the grid, the runs and the expected time, then exit without running");
  sub->add_flag("-q,--quiet", o.quiet,
                "only errors, warnings about the figures and the last line: no progress, notes "
                "or closing table");
}

// A duration as a user writes it: seconds, or a number with s, min or h
// ("90", "90s", "15min", "1.5h"); nothing when it does not read as a
// positive finite one.
std::optional<double> duration_seconds(const std::string& text) {
  // strtod leaves end at the first character it did not read, and the rest is taken as the unit.
  // "1.5h" gives 1.5 and "h", so 1.5 * 3600 = 5400 seconds; "15min" gives 15 * 60 = 900. With no
  // digits end stays at the start, and "inf" and "nan" read as numbers but fail the finite test.
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || !std::isfinite(v) || !(v > 0)) return std::nullopt;
  const std::string_view unit(end);
  const double scale = unit.empty() || unit == "s"     ? 1
                       : unit == "min" || unit == "m" ? 60
                       : unit == "h"                   ? 3600
                                                       : 0;
  // A scale of 0 marks an unknown unit, as in "5days". The leading space needs its own test,
  // because strtod skips it silently.
  if (scale == 0 || text[0] == ' ') return std::nullopt;
  return v * scale;
}

// The count of runs: --repeat, else the rounds of --precision, --max-repeat
// and --max-time.
void check_repeats(const raw_options& o, scan_settings& s) {
  if (o.repeat_given) {
    // The options are tested in this order and the first one given is named, so a command line
    // with several of them gets one message, not a list.
    for (const auto& [given, name] : {std::pair{o.precision_given, "--precision"},
                                      std::pair{o.max_repeat_given, "--max-repeat"},
                                      std::pair{o.max_time_given, "--max-time"}})
      if (given)
        throw usage_error{std::string("--repeat gives a fixed count of runs; it excludes ") +
                          name};
    s.repeat = static_cast<int>(positive("--repeat", o.repeat, 1'000'000));
    s.repeat_fixed = true;
    return;
  }
  // Without --repeat the count starts at the fewest runs that give an interval, and repeat_fixed =
  // false marks it as open to more rounds. Precision, max_repeat and max_time_s are overwritten
  // only when given, so their defaults in scan_settings otherwise stand.
  s.repeat = min_precise_runs;
  s.repeat_fixed = false;
  if (o.precision_given) {
    char* end = nullptr;
    const double pct = std::strtod(o.precision.c_str(), &end);
    // The comparisons are negated so that "nan" is refused too, since every comparison with it is
    // false. *end must be the terminator, which refuses "2%" although strtod reads the 2.
    if (o.precision.empty() || *end != '\0' || !(pct > 0) || !(pct < 100) || o.precision[0] == ' ')
      throw usage_error{"--precision must be a percentage above 0 and below 100, not \"" +
                        o.precision + "\""};
    s.precision_pct = pct;
  }
  if (o.max_repeat_given) {
    s.max_repeat = static_cast<int>(positive("--max-repeat", o.max_repeat, 1'000'000));
    // A cap below min_precise_runs would contradict the starting count set above, so it is refused
    // instead of being raised quietly.
    if (s.max_repeat < min_precise_runs)
      throw usage_error{"--max-repeat must be at least " + std::to_string(min_precise_runs) +
                        ", the runs an interval needs, not " + o.max_repeat +
                        " (--repeat N gives a fixed count)"};
  }
  if (o.max_time_given) {
    s.max_time_s = duration_seconds(o.max_time);
    if (!s.max_time_s)
      throw usage_error{"--max-time must be a positive duration in s, min or h (90, 90s, 15min, "
                        "1.5h), not \"" + o.max_time + "\""};
  }
}

// Checks and stores what the subcommands share. It throws at the first bad value, with s filled
// only up to that point, so s must not be used after a throw. The checks of options against each
// other come last, because they need the values already read.
void check_common(const raw_options& o, scan_settings& s) {
  check_repeats(o, s);
  s.warmup = static_cast<int>(non_negative("--warmup", o.warmup, 1'000'000));
  // An absent --out also leaves the text empty, so only out_given can tell it from --out "", which
  // is refused. Later code gets the same flag in s.
  if (o.out_given && o.out.empty()) throw usage_error{"--out must not be empty"};
  s.out_dir = o.out;
  s.out_given = o.out_given;
  // The tag is the user's own label, on every row and in every title: text
  // that is not UTF-8 is refused rather than recorded escaped.
  if (!is_valid_utf8(o.tag)) throw usage_error{"--tag is not valid UTF-8"};
  if (!is_plain_line(o.tag))
    throw usage_error{"--tag must be one line of printable text, without control characters, "
                      "bidirectional overrides or line and paragraph separators"};
  s.tag = o.tag;
  if (!o.seed.empty()) {
    // Reading into an unsigned type makes from_chars refuse a minus sign, so "-1" does not wrap
    // round to a huge seed. The range in the message is that of 64 unsigned bits.
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(o.seed.data(), o.seed.data() + o.seed.size(), v);
    if (ec != std::errc() || end != o.seed.data() + o.seed.size())
      throw usage_error{"--seed must be a number from 0 to 18446744073709551615, not \"" + o.seed + "\""};
    s.seed = v;
  }
  // end is shared by the strtod calls below, and each of them sets it anew before it is tested.
  // Infinity needs its own test here because, unlike the load and the threshold, a timeout has no
  // upper bound that would exclude it.
  char* end = nullptr;
  double t = std::strtod(o.timeout.c_str(), &end);
  if (o.timeout.empty() || *end != '\0' || !(t > 0) || !std::isfinite(t))
    throw usage_error{"--timeout must be a positive number of seconds, not \"" + o.timeout + "\""};
  s.timeout_s = t;
  s.progress = o.progress == "always"  ? progress_mode::always
               : o.progress == "never" ? progress_mode::never
                                       : progress_mode::automatic;
  // Decided by the flag and not by the text, so that --cpus "" reaches the check. Without the
  // option this code leaves s.cpus alone, and the default worker counts read an empty list as no
  // restriction.
  if (o.cpus_given) {
    const cpu_list_result allowed = this_process_cpus();
    if (!allowed.error.empty()) throw usage_error{"--cpus: " + allowed.error};
    const cpu_list_result cpus = check_cpus_option(o.cpus, allowed.cpus);
    // A list that does not read, or is empty, names the CPUs allowed too.
    const cpu_list_result parsed = parse_cpu_list_text(o.cpus);
    if (!cpus.error.empty() && (!parsed.error.empty() || parsed.cpus.empty()))
      throw usage_error{cpus.error + "; this process may use CPUs " +
                        format_cpu_list(allowed.cpus)};
    if (!cpus.error.empty()) throw usage_error{cpus.error};
    s.cpus = cpus.cpus;
  }
  // CLI11 has already limited a typed policy to the three names of add_common, so the fallback to
  // none is not how a misspelt policy is handled.
  s.placement = parse_placement_policy(o.placement).value_or(placement_policy::none);
  double load = std::strtod(o.max_foreign_load.c_str(), &end);
  if (o.max_foreign_load.empty() || *end != '\0' || !(load > 0) || !(load <= 1))
    throw usage_error{"--max-foreign-load must be a number above 0 and at most 1, not \"" +
                      o.max_foreign_load + "\""};
  s.max_foreign_load = load;
  // 0 is allowed here, unlike for the load above. The option is in percent but the setting is a
  // fraction, so the default 5 is stored as 0.05.
  const double pct = std::strtod(o.mode_threshold.c_str(), &end);
  if (o.mode_threshold.empty() || *end != '\0' || !(pct >= 0) || !(pct < 100))
    throw usage_error{"--mode-threshold must be a percentage from 0 to below 100, not \"" +
                      o.mode_threshold + "\""};
  s.mode_threshold = pct / 100;
  if (o.resume && o.force) throw usage_error{"--resume and --force exclude each other"};
  if (o.resume && o.dry_run)
    throw usage_error{"--dry-run describes a new scan; it excludes --resume"};
  // Only an explicit "always" clashes with --quiet; "auto" and "never" leave nothing contradictory
  // and pass.
  if (o.quiet && s.progress == progress_mode::always)
    throw usage_error{"--quiet and --progress always exclude each other"};
  s.quiet = o.quiet;
  s.resume = o.resume;
  s.force = o.force;
  s.dry_run = o.dry_run;
}

// The default depths of the branches on this machine: each branch's own
// list joined into one, and the deepest of each branch whose own list ends
// before the joined one does. A branch's own list stays within half the
// limits' free room (depths_within of the deepest tree there), or with
// --to-limit goes to the deepest tree the limits allow and one past it
// (default_depths); 2, 4, 8, 16 when no limit bounds it.
void set_default_depths(scan_settings& s, const grid_defaults& defaults) {
  // Each branch keeps its own list here until the joined one is known, since only then can it be
  // seen which branches end early.
  std::map<std::int64_t, std::vector<std::int64_t>> own;
  std::vector<std::int64_t> joined;
  s.depths_bound.clear();
  for (std::int64_t b : s.branches) {
    const std::string branch = "branch " + std::to_string(b);
    if (s.to_limit) {
      // The callback may be unset, and it may also know no limit for this branch. Both cases give
      // nothing and lead to the fixed list 2, 4, 8, 16, for which no note is added to
      // depths_bound.
      const std::optional<std::int64_t> deepest =
          defaults.deepest_tree ? defaults.deepest_tree(b) : std::nullopt;
      // default_depths goes one past the depth it is given. Capping that depth at max_tree_depth -
      // 1 keeps the extra one within max_tree_depth, the bound that --depths is held to as well.
      own[b] = deepest ? default_depths(std::min(*deepest, max_tree_depth - 1))
                       : std::vector<std::int64_t>{2, 4, 8, 16};
      if (deepest)
        s.depths_bound.push_back(branch + " to depth " + std::to_string(own[b].back()) +
                                 ", one past the deepest tree the limits allow (--to-limit)");
    } else {
      const auto within =
          defaults.deepest_tree_within_room ? defaults.deepest_tree_within_room(b) : std::nullopt;
      // within->first is the depth and within->second the wording of the limit behind it, which is
      // used only in the note below. The note quotes the last depth of the finished list, so it
      // stays true when the cap applied.
      own[b] = within ? depths_within(std::min(within->first, max_tree_depth - 1))
                      : std::vector<std::int64_t>{2, 4, 8, 16};
      if (within)
        s.depths_bound.push_back(branch + " to depth " + std::to_string(own[b].back()) +
                                 ", the deepest tree within half the free room of " +
                                 within->second);
    }
    joined.insert(joined.end(), own[b].begin(), own[b].end());
  }
  // Sorting has to come first, because std::unique drops only neighbours that are equal. Lists of
  // 2, 4, 8 and 2, 4, 5 join to 2, 4, 5, 8.
  std::sort(joined.begin(), joined.end());
  joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
  s.depths = joined;
  // With those two lists the joined one ends at 8, so the branch that ends at 5 gets the entry 5
  // and the other gets none. Without the entry the shorter branch would be taken to depth 8,
  // beyond its own list. Both back() calls need lists that are not empty.
  s.max_depth_of_branch.clear();
  for (const auto& [b, depths] : own)
    if (depths.back() < joined.back()) s.max_depth_of_branch[b] = depths.back();
}

// The subcommands and what each does, as --help and a bare "scalescan"
// list them.
struct subcommand_line {
  std::string_view name, what;
};
// The order is part of the contract: parse_command_line picks the descriptions by index, 0 for
// chunkrace up to 4 for compare. An entry moved or inserted here has to be matched there.
constexpr subcommand_line subcommand_lines[] = {
    {"chunkrace", "scan chunkrace over modes and worker counts"},
    {"treefan", "scan treefan over branching factors and depths"},
    {"command", "scan any program over worker counts: scalescan command -- PROGRAM ARGS"},
    {"report", "merge finished scans into one page, charts and summary.csv"},
    {"compare", "compare two scans point by point (exit 1 when one is worse)"},
};

// The usage of a bare "scalescan": every subcommand, one line each.
void write_subcommand_usage(std::ostream& err) {
  err << "scalescan: a subcommand is required (scalescan SUBCOMMAND --help shows its options):\n";
  // Names are padded to a column of 11, so "chunkrace" gets 2 spaces and "report" 5. A name longer
  // than 11 would make the unsigned subtraction wrap to a huge count, so widen the column before
  // adding one.
  for (const auto& [name, what] : subcommand_lines)
    err << "  scalescan " << name << std::string(11 - name.size(), ' ') << what << "\n";
}
// Uses the path given with the option, or searches by name when that is empty. A path that was
// found is checked again along with a given one, so both fail with the same wording.
std::string resolve_program(const std::string& option, const std::string& given,
                            const std::string& name, const program_search& search) {
  std::string path = given;
  if (path.empty()) {
    path = find_program(name, search);
    if (path.empty())
      throw usage_error{"no " + name + " beside scalescan or on PATH; name it with " + option};
  }
  std::string why = check_executable(path);
  if (!why.empty()) throw usage_error{option + " " + path + ": " + why};
  // A run works in its own directory, where a relative path would point elsewhere, so it is
  // anchored to the current directory now. path[0] exists because check_executable has refused an
  // empty path.
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  return path;
}

// The most workers (their product with --threads) a command point may have.
constexpr std::int64_t max_command_workers = 1'000'000;

// Whether text holds the placeholder in any of the words from `first` on.
bool holds(const std::vector<std::string>& words, std::string_view placeholder,
           std::size_t first = 0) {
  // The placeholder may sit anywhere inside a word, so "-j{workers}" counts. Callers pass first =
  // 1 for the scanned program to skip its own name, and leave it at 0 for prepare and cleanup
  // commands.
  for (std::size_t i = first; i < words.size(); ++i)
    if (words[i].find(placeholder) != std::string::npos) return true;
  return false;
}

// A program named as execvp finds it, without a shell: a name with a slash
// is a path (made absolute against the working directory), any other is
// looked for in each directory of PATH in turn (an empty entry is the
// working directory; no PATH at all is /bin:/usr/bin), the first executable
// regular file of that name winning.
std::string find_command_program(const std::string& name, const program_search& search) {
  if (name.empty()) throw usage_error{"the program to scan is an empty word"};
  // Used on both ways out, so that the stored path no longer depends on the directory a run works
  // in. Normalising tidies the result: "./run.sh" given in /w becomes /w/run.sh.
  const auto absolute = [](const std::string& path) {
    if (path[0] == '/') return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) != nullptr
               ? (std::filesystem::path(cwd) / path).lexically_normal().string()
               : path;
  };
  if (name.find('/') != std::string::npos) {
    const std::string why = check_executable(name);
    if (!why.empty()) throw usage_error{"the program " + name + ": " + why};
    return absolute(name);
  }
  const std::string path = search.path_env.empty() ? "/bin:/usr/bin" : search.path_env;
  std::size_t start = 0;
  // Walks the entries by hand because the empty ones count here. "/a::/b" tries /a, then the
  // working directory, then /b, and a trailing colon yields one last empty entry. The loop ends
  // after the entry that no colon follows, which substr takes up to the end.
  for (;;) {
    const std::size_t colon = path.find(':', start);
    const std::string dir = path.substr(start, colon == std::string::npos ? colon : colon - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (check_executable(candidate).empty()) return absolute(candidate);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  throw usage_error{"the program " + name + " is not found on PATH (nor executable there)"};
}

// The words of each --prepare or --cleanup command, its program found as
// the scanned program is (find_command_program).
std::vector<std::vector<std::string>> command_list(const std::string& option,
                                                   const std::vector<std::string>& texts,
                                                   const program_search& search) {
  std::vector<std::vector<std::string>> commands;
  for (const std::string& text : texts) {
    word_list w = split_word_list(text);
    if (!w.error.empty()) throw usage_error{option + " \"" + text + "\": " + w.error};
    if (w.words.empty()) throw usage_error{option + ": an empty command"};
    // The lookup knows nothing of the option it serves, so its error is caught and thrown again
    // with the option in front. Otherwise a bad --prepare would read like a fault of the scanned
    // program.
    try {
      w.words.front() = find_command_program(w.words.front(), search);
    } catch (const usage_error& e) {
      throw usage_error{option + ": " + e.message};
    }
    commands.push_back(std::move(w.words));
  }
  return commands;
}

// A variable name as --env takes it: a letter or _, then letters, digits or _.
bool is_variable_name(std::string_view name) {
  // The cast matters: passing a negative char to isdigit or isalnum is undefined, and bytes of
  // 0x80 and above are negative where char is signed.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '_' || std::isalnum(static_cast<unsigned char>(c)) != 0;
  });
}

// The options of scalescan command into s: the program and its arguments,
// how the worker count reaches it, the second axis, the commands around
// each run, the scaling, the metric, the output and the label.
void check_command(const raw_options& o, CLI::App* sub, scan_settings& s,
                   const grid_defaults& defaults, const program_search& search) {
  // Also reached when -- was given with nothing after it, since parse_command_line then puts an
  // empty list here. The front() calls below depend on this test.
  if (o.program_words.empty())
    throw usage_error{"no program to scan: name it after --, as in scalescan command --workers "
                      "1,2,4 -- PROGRAM -j{workers}"};
  s.command_argv = o.program_words;
  s.program_path = find_command_program(o.program_words.front(), search);
  // Word 0 becomes the absolute path, so the command line that is run and program_path name the
  // same file. The placeholder searches below start at word 1 for that reason: braces in a path
  // are not a place for a count.
  s.command_argv.front() = s.program_path;
  for (const std::string& name : o.env) {
    if (!is_variable_name(name))
      throw usage_error{"--env \"" + name + "\" is not a variable name (letters, digits and _, "
                        "not starting with a digit)"};
    if (std::find(s.env_names.begin(), s.env_names.end(), name) != s.env_names.end())
      throw usage_error{"--env " + name + " is given twice"};
    s.env_names.push_back(name);
  }
  // One way for the count to arrive is enough, an argument or a variable. Placeholders in
  // --prepare or --cleanup do not satisfy this test, because they do not reach the measured
  // program.
  if (!holds(s.command_argv, "{workers}", 1) && s.env_names.empty())
    throw usage_error{"the worker count reaches the program nowhere: put {workers} in an "
                      "argument (as -j{workers}) or name a variable with --env NAME"};
  if (sub->count("--workers")) {
    s.workers = count_list("--workers", o.workers, max_command_workers);
    s.workers_default = false;
  } else {
    // The smaller of the two bounds applies. With 3.5 usable CPUs and --cpus 0-7 the range is
    // built for 3.5, and with 16 usable ones for 8. The cast is there because std::min needs both
    // arguments to be of one type.
    s.workers = default_workers(
        s.cpus.empty() ? defaults.usable_cpus
                       : std::min(defaults.usable_cpus, static_cast<double>(s.cpus.size())));
  }
  s.prepare = command_list("--prepare", o.prepare, search);
  s.cleanup = command_list("--cleanup", o.cleanup, search);
  // Looks wider than the test for --threads below: a {threads} in a prepare or cleanup command
  // also demands the option, as there would be no count to put in its place.
  const bool threads_used = holds(s.command_argv, "{threads}", 1) ||
                            std::any_of(s.prepare.begin(), s.prepare.end(),
                                        [](const auto& c) { return holds(c, "{threads}"); }) ||
                            std::any_of(s.cleanup.begin(), s.cleanup.end(),
                                        [](const auto& c) { return holds(c, "{threads}"); });
  if (sub->count("--threads")) {
    s.threads = count_list("--threads", o.threads, max_command_workers);
    if (!holds(s.command_argv, "{threads}", 1))
      throw usage_error{"--threads needs {threads} in an argument of the program, where the "
                        "thread count goes"};
    // Dividing the limit avoids a product that could overflow. With 4 threads the quotient is
    // 250,000, so 250,001 workers are refused. Testing the last of each list is enough when they
    // ascend, since that pair has the largest product.
    if (s.workers.back() > max_command_workers / s.threads.back())
      throw usage_error{"--workers " + std::to_string(s.workers.back()) + " by --threads " +
                        std::to_string(s.threads.back()) + " is more than " +
                        std::to_string(max_command_workers) + " workers"};
  } else if (threads_used) {
    throw usage_error{"{threads} is in an argument, but no --threads gives its counts"};
  }
  if (o.scaling != "strong" && o.scaling != "weak")
    throw usage_error{"--scaling must be strong or weak, not \"" + o.scaling + "\""};
  if (o.metric != "wall" && o.metric != "rate")
    throw usage_error{"--metric must be wall or rate, not \"" + o.metric + "\""};
  if (o.output != "keep" && o.output != "discard")
    throw usage_error{"--output must be keep or discard, not \"" + o.output + "\""};
  s.scaling = o.scaling;
  s.metric = o.metric;
  s.output = o.output;
  const bool rate_given = sub->count("--rate-from") > 0;
  if (s.metric == "rate" && !rate_given)
    throw usage_error{"--metric rate needs --rate-from REGEX, whose one group captures the "
                      "rate in standard output"};
  if (s.metric != "rate" && rate_given)
    throw usage_error{"--rate-from reads the rate of --metric rate; give --metric rate too"};
  if (rate_given) {
    // The expression is compiled here only to validate it and count its groups; the settings keep
    // the text. "rate: ([0-9.]+)" has one group and passes, "(a|b) ([0-9]+)" has two and is
    // refused, and "(?:a|b) ([0-9]+)" passes again because (?:) does not capture.
    std::size_t groups = 0;
    try {
      groups = std::regex(o.rate_from, std::regex::ECMAScript).mark_count();
    } catch (const std::regex_error& e) {
      throw usage_error{"--rate-from \"" + o.rate_from + "\" is not a regular expression: " +
                        e.what()};
    }
    if (groups != 1)
      throw usage_error{"--rate-from must have exactly one capture group, the number, not " +
                        std::to_string(groups)};
    s.rate_from = o.rate_from;
  }
  if (s.metric == "rate" && s.scaling == "weak")
    throw usage_error{"a rate is compared with the one-worker rate times the CPUs: --scaling "
                      "does not apply to --metric rate"};
  if (sub->count("--label")) {
    if (!is_valid_utf8(o.label)) throw usage_error{"--label is not valid UTF-8"};
    if (o.label.empty() || !is_plain_line(o.label))
      throw usage_error{"--label must be one non-empty line of printable text, without control "
                        "characters, bidirectional overrides or line and paragraph separators"};
    s.label = o.label;
  } else {
    // The program's own name, shown escaped where it is not UTF-8.
    s.label = escape_invalid_utf8(std::filesystem::path(s.program_path).filename().string());
    // Escaping deals only with bytes that are not UTF-8, so a file name holding a control
    // character is still no plain line. A default must not fail the scan, so such a name is
    // replaced, whereas a typed --label is refused.
    if (!is_plain_line(s.label)) s.label = "command";
  }
}

}  // namespace

// Returns the reason as text, or "" when the file can be run. stat follows symbolic links, so a
// link to a regular file passes. The type is tested before the permission because a directory
// usually has execute permission as well and would pass that test. The answer holds for the moment
// of the call only.
std::string check_executable(const std::string& path) {
  struct stat st{};
  if (path.empty()) return "empty path";
  if (stat(path.c_str(), &st) != 0) return "no such file";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (access(path.c_str(), X_OK) != 0) return "not executable";
  return "";
}

// The directory of scalescan itself comes first, so a program placed beside it wins over one of
// the same name on PATH. Empty PATH entries are skipped here, whereas find_command_program reads
// them as the working directory. "" means not found, and resolve_program turns it into the
// message.
std::string find_program(const std::string& name, const program_search& search) {
  if (!search.self_dir.empty()) {
    std::string beside = search.self_dir + "/" + name;
    if (check_executable(beside).empty()) return beside;
  }
  std::istringstream in(search.path_env);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (check_executable(candidate).empty()) return candidate;
  }
  return "";
}

cli_outcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                               std::ostream& err, const grid_defaults& defaults,
                               const program_search& search) {
  cli_outcome result;
  // Each subcommand has its own set, because CLI11 writes through references to these members and
  // the subcommands share option names. One common set would also share values that mean different
  // things, as the two kinds of --workers do.
  raw_options chunk_opts, tree_opts, command_opts;
  bool tree_to_limit = false;  // --to-limit
  CLI::App app{"Runs chunkrace, treefan or any program over a grid of settings, repeats every point, "
               "and writes runs.csv, summary.csv and machine.json.",
               "scalescan"};
  app.set_version_flag("--version", std::string("scalescan ") + scalescan_version);
  app.require_subcommand(1, 1);
  app.fallthrough(false);

  CLI::App* cr = app.add_subcommand("chunkrace", std::string(subcommand_lines[0].what));
  cr->add_option("--modes", chunk_opts.modes,
                 "comma list of thread, process (or threads, processes; default both)")
      ->type_name("LIST");
  cr->add_option("--workers", chunk_opts.workers,
                 "worker counts: comma list and ranges A..B, doubling from A and ending at B "
                 "(default 1, 2, 4, ... up to twice the usable CPUs, with the CPU count and "
                 "twice it)")
      ->type_name("LIST");
  auto* digits = cr->add_option("--digits", chunk_opts.digits,
                                "digits of every run, split among its workers (default 4000)")
                     ->type_name("N");
  auto* chunk = cr->add_option("--chunk-size", chunk_opts.chunk_size,
                               "digits per worker instead: each run computes workers x N digits")
                    ->type_name("N");
  // CLI11 reports the two given together as a parse error, so the checks after the parse need not
  // consider that case.
  digits->excludes(chunk);
  cr->add_option("--chunkrace", chunk_opts.program,
                 "chunkrace to run (default: the one beside scalescan, else on PATH)")
      ->type_name("PATH");
  add_common(cr, chunk_opts);

  CLI::App* tf = app.add_subcommand("treefan", std::string(subcommand_lines[1].what));
  tf->add_option("--branch", tree_opts.branches, "branching factors: comma list and ranges (default 2)")
      ->type_name("LIST");
  tf->add_option("--depths", tree_opts.depths,
                 "depths: comma list and ranges A..B (default: 2, 4, 8, ... up to the deepest "
                 "tree within half the free room of the machine's limits)")
      ->type_name("LIST");
  // Checked below rather than by CLI11's excludes, whose note in --help
  // would read like a value of the flag.
  tf->add_flag("--to-limit", tree_to_limit,
               "default depths up to the deepest tree the limits allow and one past it, to "
               "find the limit (other users' forks may fail meanwhile); not with --depths");
  tf->add_option("--hold", tree_opts.hold,
                 "seconds the leaves hold (default " + std::to_string(default_hold_s) + ")")
      ->type_name("N");
  tf->add_option("--treefan", tree_opts.program,
                 "treefan to run (default: the one beside scalescan, else on PATH)")
      ->type_name("PATH");
  add_common(tf, tree_opts);

  CLI::App* cm = app.add_subcommand("command", std::string(subcommand_lines[2].what));
  cm->add_option("--workers", command_opts.workers,
                 "worker counts, {workers} in the program's arguments: comma list and ranges "
                 "A..B (default 1, 2, 4, ... up to twice the usable CPUs)")
      ->type_name("LIST");
  cm->add_option("--env", command_opts.env,
                 "a variable that gets the worker count too, as OMP_NUM_THREADS (repeatable)")
      ->type_name("NAME");
  cm->add_option("--threads", command_opts.threads,
                 "thread counts of a second axis, {threads} in an argument: each point runs "
                 "workers x threads")
      ->type_name("LIST");
  cm->add_option("--prepare", command_opts.prepare,
                 "a command run before every run, untimed, in its directory; split into words "
                 "as a shell would, without one (repeatable)")
      ->type_name("CMD");
  cm->add_option("--cleanup", command_opts.cleanup,
                 "a command run after every run, untimed (repeatable)")
      ->type_name("CMD");
  cm->add_option("--scaling", command_opts.scaling,
                 "strong: every run does the same work (default); weak: every worker does")
      ->type_name("KIND");
  cm->add_option("--metric", command_opts.metric,
                 "wall: wall time (default); rate: the program's own rate, read by --rate-from")
      ->type_name("METRIC");
  cm->add_option("--rate-from", command_opts.rate_from,
                 "with --metric rate: a regular expression whose one group captures the rate in "
                 "standard output (the last match counts)")
      ->type_name("REGEX");
  cm->add_option("--output", command_opts.output,
                 "keep (default, the first and last MiB) or discard the program's standard "
                 "output")
      ->type_name("WHAT");
  cm->add_option("--label", command_opts.label,
                 "the name of the series (default: the program's base name)")
      ->type_name("NAME");
  // Takes the words of a command line without --, and also catches stray words in front of one,
  // which are then refused by name further down.
  cm->add_option("program", command_opts.program_words,
                 "the program and its arguments, after --")
      ->type_name("PROGRAM [ARGS...]");
  add_common(cm, command_opts, false);
  // Read by main before this parser; listed here for --help.
  app.add_subcommand("report", std::string(subcommand_lines[3].what));
  app.add_subcommand("compare", std::string(subcommand_lines[4].what));

  // The subcommand comes first; CLI11 would only say that one is required.
  if (argc < 2) {
    write_subcommand_usage(err);
    result.status = 2;
    return result;
  }
  // A first word with a dash, such as --help or --version, is left to CLI11. Any other word is
  // tested here first, so that a misspelt subcommand gets a message that lists the valid ones.
  if (argv[1][0] != '-' && std::string_view(argv[1]) != "chunkrace" &&
      std::string_view(argv[1]) != "treefan" && std::string_view(argv[1]) != "command") {
    err << "scalescan: unknown subcommand \"" << argv[1]
        << "\": use chunkrace, treefan, command, report or compare (see scalescan --help)\n";
    result.status = 2;
    return result;
  }
  // What follows the first -- of scalescan command is the program's, word
  // for word: the options' parser sees only what comes before it.
  std::vector<const char*> own(argv, argv + argc);
  std::vector<std::string> after_dashes;
  bool dashes = false;
  if (std::string_view(argv[1]) == "command") {
    // Only the first -- divides the line; later ones belong to the program. "command --workers 1,2
    // -- make -- x" leaves the options' parser everything before the first --, and after_dashes
    // holds make, -- and x.
    const auto at = std::find_if(own.begin(), own.end(),
                                 [](const char* a) { return std::string_view(a) == "--"; });
    if (at != own.end()) {
      // Copied before the erase, which invalidates the iterator and removes these words from own.
      // dashes then records that a -- was there, even when nothing followed it.
      for (auto it = at + 1; it != own.end(); ++it) after_dashes.emplace_back(*it);
      own.erase(at, own.end());
      dashes = true;
    }
  }
  try {
    // The help and version requests arrive as exceptions derived from ParseError, so their
    // handlers must stay ahead of the general one or they would be reported as errors with status
    // 2.
    app.parse(static_cast<int>(own.size()), own.data());
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return result;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return result;
  } catch (const CLI::CallForVersion&) {
    out << "scalescan " << scalescan_version << "\n";
    return result;
  } catch (const CLI::ParseError& e) {
    err << "scalescan: " << parse_error_line(app, e) << "\n";
    result.status = 2;
    return result;
  }

  chunk_opts.cpus_given = cr->count("--cpus") > 0;
  tree_opts.cpus_given = tf->count("--cpus") > 0;
  command_opts.cpus_given = cm->count("--cpus") > 0;
  // A reference into result, so after a refusal the settings returned are only partly filled. The
  // caller has to go by run and status and not by their content.
  scan_settings& s = result.settings;
  try {
    chunk_opts.out_given = cr->count("--out") > 0;
    tree_opts.out_given = tf->count("--out") > 0;
    command_opts.out_given = cm->count("--out") > 0;
    // The flags are collected for all three subcommands, though only one was parsed; for the
    // others the counts are 0. The pairs hold pointers, so copying them in the loop still changes
    // the original sets.
    for (auto [opts, sub] : {std::pair{&chunk_opts, cr}, std::pair{&tree_opts, tf},
                             std::pair{&command_opts, cm}}) {
      opts->repeat_given = sub->count("--repeat") > 0;
      opts->precision_given = sub->count("--precision") > 0;
      opts->max_repeat_given = sub->count("--max-repeat") > 0;
      opts->max_time_given = sub->count("--max-time") > 0;
    }
    if (cr->parsed()) {
      s.program = program_kind::chunkrace;
      // Has to come before the worker counts, because their default is limited by s.cpus, which
      // this call fills.
      check_common(chunk_opts, s);
      s.modes.clear();
      std::istringstream in(chunk_opts.modes);
      std::string m;
      // Also guards the back() call after the loop, which needs a text that is not empty.
      if (chunk_opts.modes.empty()) throw usage_error{"--modes: empty list"};
      while (std::getline(in, m, ',')) {
        // The plural, as the verdicts name the modes, is the same mode.
        if (m == "threads") m = "thread";
        if (m == "processes") m = "process";
        if (m != "thread" && m != "process")
          throw usage_error{"--modes: \"" + m + "\" is not thread or process"};
        // Compared after the plurals have been reduced, so "thread,threads" counts as listed
        // twice.
        for (const auto& seen : s.modes)
          if (seen == m) throw usage_error{"--modes: " + m + " is listed twice"};
        s.modes.push_back(m);
      }
      // getline yields no item after a final comma: "thread," gives just "thread". The last
      // character is therefore tested separately, while an empty item in the middle, as in
      // "thread,,process", is already refused in the loop.
      if (s.modes.empty() || chunk_opts.modes.back() == ',')
        throw usage_error{"--modes: empty item in \"" + chunk_opts.modes + "\""};
      if (cr->count("--workers")) {
        s.workers = count_list("--workers", chunk_opts.workers, max_window_end);
        s.workers_default = false;
      } else {
        // The default worker range follows the CPUs the runs may use.
        s.workers = default_workers(
            s.cpus.empty() ? defaults.usable_cpus
                           : std::min(defaults.usable_cpus, static_cast<double>(s.cpus.size())));
      }
      if (cr->count("--chunk-size")) {
        s.chunk_size = positive("--chunk-size", chunk_opts.chunk_size, max_window_end);
        const std::int64_t widest = s.workers.back();
        // Division keeps the test free of overflow. Were the limit 100 with 8 workers, the
        // quotient would be 12, so a chunk of 13 is refused, as 8 * 13 = 104 would pass the end.
        if (*s.chunk_size > max_window_end / widest)
          throw usage_error{"--chunk-size " + std::to_string(*s.chunk_size) + " with " +
                            std::to_string(widest) + " workers ends past digit " +
                            std::to_string(max_window_end) + ", the most chunkrace computes"};
      } else if (cr->count("--digits")) {
        s.digits = positive("--digits", chunk_opts.digits, max_window_end);
      }
      s.program_path = resolve_program("--chunkrace", chunk_opts.program, "chunkrace", search);
    } else if (cm->parsed()) {
      s.program = program_kind::command;
      // Words on both sides of -- would leave it unclear which is the program, so they are refused
      // before the list is replaced by what followed the --.
      if (dashes && !command_opts.program_words.empty())
        throw usage_error{"the program comes after --, its arguments with it: \"" +
                          command_opts.program_words.front() + "\" is before --"};
      if (dashes) command_opts.program_words = after_dashes;
      check_common(command_opts, s);
      check_command(command_opts, cm, s, defaults, search);
    } else {
      s.program = program_kind::treefan;
      check_common(tree_opts, s);
      s.branches = count_list("--branch", tree_opts.branches, 1'000'000);
      s.to_limit = tree_to_limit;
      // Refused here because an explicit list would otherwise win silently: set_default_depths,
      // which acts on to_limit, is called only when --depths is absent.
      if (s.to_limit && tf->count("--depths"))
        throw usage_error{"--to-limit sets the default depths; it excludes --depths"};
      if (tf->count("--depths")) {
        s.depths = count_list("--depths", tree_opts.depths, max_tree_depth);
        s.depths_default = false;
      } else {
        set_default_depths(s, defaults);
      }
      s.hold_s = non_negative("--hold", tree_opts.hold, 86'400);
      s.program_path = resolve_program("--treefan", tree_opts.program, "treefan", search);
    }
  } catch (const usage_error& e) {
    // One line: the values the message quotes are outside text, and no
    // message of scalescan's own holds a control character.
    err << "scalescan: " << printable(e.message) << "\n";
    result.status = 2;
    return result;
  }
  // Reached only when no check has thrown; the returns above for help, version and errors leave
  // run as it was.
  result.run = true;
  return result;
}

/*
 * Runs one comparison of two scans from command line to exit status. Option values stay texts
 * while CLI11 parses them, then are checked and converted into settings before either scan is
 * loaded. The base scan is loaded first, then the new one, and the pair is checked for the chosen
 * metric before the figures are compared and written to out. After parsing, the first step that
 * fails says why on err and ends the command with status 2, with nothing written to out.
 */
#include "commands/compare_cmd.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <optional>
#include <string>

#include "analyze/compare.h"
#include "base/number_text.h"
#include "base/printable.h"
#include "record/compare_scan.h"
#include "render/compare_json.h"
#include "render/compare_table.h"
#include "settings/subcommand.h"

namespace {

// The command line as given, before it is checked.
struct compare_args {
  std::string base_path, new_path;
  // Numbers are held as texts too, so that a bad value meets the checks and messages of
  // read_settings; the defaults pass through the same checks.
  std::string threshold = "5", metric_name = "wall_s", seed = "1", resamples = "10000";
  bool as_json = false;
  bool quiet = false;
};

// Binds the options to the fields of a by reference, so a must outlive the parse; an option that
// is not given leaves its field's default.
void add_options(CLI::App& app, compare_args& a) {
  app.add_option("BASE", a.base_path, "scan directory (or its runs.csv) to compare against")
      ->required()
      ->type_name("DIR");
  app.add_option("NEW", a.new_path, "scan directory (or its runs.csv) to judge")
      ->required()
      ->type_name("DIR");
  app.add_option("--threshold", a.threshold,
                 "percent a ratio's whole interval must lie beyond to count as a change (default 5)")
      ->type_name("PCT");
  // The set in the type name lets help readers (completion) offer the values;
  // the value itself is checked below, with a message of our own.
  app.add_option("--metric", a.metric_name, "the figure compared (default wall_s)")
      ->type_name("METRIC:{wall_s,work_rate,cpu_pct,pss}");
  app.add_flag("--json", a.as_json, "print JSON instead of the table");
  app.add_flag("-q,--quiet", a.quiet,
               "print only the counts of the verdicts (with --json: the whole document)");
  app.add_option("--seed", a.seed, "seed of the bootstrap (default 1)")->type_name("N");
  app.add_option("--resamples", a.resamples, "bootstrap resamples (default 10000)")->type_name("N");
}

// --threshold as a fraction: a decimal percentage (as parse_number reads
// it) from 0 to below 100, "%" allowed after it.
std::optional<double> read_threshold(const std::string& text) {
  std::string_view t = text;
  // At most one "%" is dropped: "5%" and "5" both end as 0.05.
  if (!t.empty() && t.back() == '%') t.remove_suffix(1);
  const auto v = parse_number(t);
  if (!v || *v < 0 || *v >= 100) return std::nullopt;
  return *v / 100;
}

// A whole number that is all of text.
template <typename T>
bool read_whole_number(const std::string& text, T& value) {
  // from_chars skips no leading blanks, takes no plus sign and reports overflow through ec. It
  // stops at the first character that does not fit: "10k" reads as 10 with end at the k, so the
  // comparison of end refuses it.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The settings of the comparison; nothing (one line on err) for a value
// out of its range.
std::optional<compare_settings> read_settings(const compare_args& a, std::ostream& err) {
  // The checks stop at the first bad value, so a command line with two of them gets one message.
  compare_settings s;
  const auto metric = find_metric(a.metric_name);
  if (!metric) {
    err << "scalescan compare: --metric must be wall_s, work_rate, cpu_pct or pss, not \""
        << printable(a.metric_name) << "\"\n";
    return std::nullopt;
  }
  s.metric = *metric;
  const auto threshold = read_threshold(a.threshold);
  if (!threshold) {
    err << "scalescan compare: --threshold must be a percentage from 0 to below 100, not \""
        << printable(a.threshold) << "\"\n";
    return std::nullopt;
  }
  s.threshold = *threshold;
  // No bounds test is needed here: a number too large for s.seed already fails in
  // read_whole_number.
  if (!read_whole_number(a.seed, s.seed)) {
    err << "scalescan compare: --seed must be a number from 0 to 18446744073709551615, not \""
        << printable(a.seed) << "\"\n";
    return std::nullopt;
  }
  // The parse stands first, so the bounds are tested only on a number that was read; 100 and
  // 1000000 themselves pass.
  if (!read_whole_number(a.resamples, s.resamples) || s.resamples < 100 ||
      s.resamples > 1'000'000) {
    err << "scalescan compare: --resamples must be a count from 100 to 1000000, not \""
        << printable(a.resamples) << "\"\n";
    return std::nullopt;
  }
  return s;
}

// One side of the comparison; nothing (said on err) when it cannot be read.
std::optional<compare_scan> load_side(const std::string& where, std::ostream& err) {
  std::string why;
  auto scan = load_compare_scan(where, &why);
  if (!scan) err << "scalescan compare: " << printable(why) << "\n";
  return scan;
}

}  // namespace

int compare_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                    const output_colour& colour) {
  CLI::App app{"Compares two scans point by point: the ratio NEW/BASE of the medians of a metric "
               "with a bootstrap interval, a Mann-Whitney U p-value and a verdict. Exit status 0 "
               "when no point is worse beyond the threshold, 1 when one is, 2 for errors.",
               "scalescan compare"};
  compare_args args;
  add_options(app, args);
  // A status here ends the command at once; without one, args is filled and the run goes on.
  if (const auto status = parse_subcommand(app, argc, argv, "scalescan compare", out, err))
    return *status;
  const auto settings = read_settings(args, err);
  if (!settings) return 2;
  const auto base = load_side(args.base_path, err);
  if (!base) return 2;
  const auto fresh = load_side(args.new_path, err);
  if (!fresh) return 2;
  // An empty text means the pair can be compared; compare_scans is reached only then.
  if (const std::string problem = check_comparable(*base, *fresh, settings->metric);
      !problem.empty()) {
    err << "scalescan compare: " << printable(problem) << "\n";
    return 2;
  }
  const comparison c = compare_scans(*base, *fresh, *settings);
  if (args.as_json)
    out << comparison_json(c, *settings, *base, *fresh);
  else if (args.quiet)
    out << comparison_counts(c, *settings);
  else
    out << comparison_table(c, *settings, *base, *fresh, colour.out);
  out.flush();
  // The status rests on the count of worse points alone, whichever form was printed: one worse
  // point among many better ones still gives 1.
  return c.worse > 0 ? 1 : 0;
}

/*
 * Runs a CLI11 parse and reduces it to an exit status, or to nothing when the caller should carry
 * on. A failed parse becomes one labelled line on the error stream; for an unknown option, that
 * line is built from the leftover arguments and the closest name among the options registered on
 * the app and its parsed subcommands.
 */
#include "settings/subcommand.h"

// With -fsanitize=thread, GCC's -Wnull-dereference flags a std::string move
// inside CLI11's list splitting (inlined into the parse call here) whose
// pointer is never null; the rest of this file keeps the warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <string>

#include "base/printable.h"

namespace {

// Single-character insertions, deletions and substitutions from a to b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row is enough: after pass i, row[j] is the distance from a's first i characters to b's
  // first j. diagonal keeps the previous pass's row[j - 1], which has already been overwritten.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The option names of app and of the subcommands it parsed, with dashes.
void collect_options(const CLI::App& app, std::vector<std::string>& names) {
  for (const CLI::Option* opt : app.get_options()) {
    for (const std::string& l : opt->get_lnames()) names.push_back("--" + l);
    for (const std::string& s : opt->get_snames()) names.push_back("-" + s);
  }
  for (const CLI::App* sub : app.get_subcommands()) collect_options(*sub, names);
}

}  // namespace

std::string nearest_option(std::string_view given, const std::vector<std::string>& known) {
  // A longer name that starts with the typed text wins before any distance is measured, so "--dig"
  // finds "--digits". The size check keeps a bare "--" from matching every long option.
  if (given.size() > 2)
    for (const std::string& k : known)
      if (k.size() > given.size() && k.compare(0, given.size(), given) == 0) return k;
  std::string best;
  std::size_t best_distance = 0;
  for (const std::string& k : known) {
    const std::size_t d = edit_distance(given, k);
    // At most three edits, and at most a third of the known name: "--depths" has 8 characters and
    // allows 2, which covers the swapped letters of "--dpeths". On a tie the earlier name stays.
    if (d > 3 || 3 * d > k.size()) continue;
    if (best.empty() || d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

std::string parse_error_line(const CLI::App& app, const CLI::ParseError& e) {
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    const std::vector<std::string> extras = app.remaining(true);
    const auto option = std::find_if(extras.begin(), extras.end(), [](const std::string& a) {
      return a.size() > 1 && a[0] == '-';
    });
    if (option != extras.end()) {
      // Drops an attached value, so "--dpeths=4" is compared as "--dpeths"; without '=' the whole
      // argument is kept.
      const std::string name = option->substr(0, option->find('='));
      std::vector<std::string> known;
      collect_options(app, known);
      const std::string near = nearest_option(name, known);
      return "unknown option " + printable(name) +
             (near.empty() ? std::string() : " (did you mean " + near + "?)");
    }
    if (!extras.empty()) return "unexpected argument \"" + printable(extras.front()) + "\"";
  }
  return printable(e.what());
}

std::optional<int> parse_subcommand(CLI::App& app, int argc, const char* const* argv,
                                    std::string_view label, std::ostream& out,
                                    std::ostream& err) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    err << label << ": " << parse_error_line(app, e) << "\n";
    return 2;
  }
  return std::nullopt;
}

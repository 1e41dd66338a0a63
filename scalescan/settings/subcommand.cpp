#include "settings/subcommand.h"

// With -fsanitize=thread, GCC's -Wnull-dereference flags a std::string move
// inside CLI11's list splitting (inlined into the parse call here) whose
// pointer is never null; the rest of this file keeps the warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop

#include <string>

std::optional<int> parse_subcommand(CLI::App& app, int argc, const char* const* argv,
                                    std::string_view label, std::ostream& out,
                                    std::ostream& err) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    for (char& c : what)
      if (c == '\n') c = ' ';
    err << label << ": " << what << "\n";
    return 2;
  }
  return std::nullopt;
}

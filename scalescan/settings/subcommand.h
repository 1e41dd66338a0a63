#pragma once

// Reading the arguments of a scalescan subcommand (report, compare) with the
// same help and usage-error behaviour for each.

#include <optional>
#include <ostream>
#include <string_view>

namespace CLI {
class App;
}

// Parses argv into app. Nothing when the subcommand should go on and run;
// otherwise its exit status: 0 after writing the help to out (--help), 2
// after one line "LABEL: WHAT" on err for a usage error, WHAT being the
// parser's message with its line ends turned into spaces.
[[nodiscard]] std::optional<int> parse_subcommand(CLI::App& app, int argc,
                                                  const char* const* argv,
                                                  std::string_view label, std::ostream& out,
                                                  std::ostream& err);

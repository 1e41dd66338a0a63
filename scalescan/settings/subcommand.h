#pragma once

// Reading the arguments of a scalescan subcommand (report, compare) with the
// same help and usage-error behaviour for each, and the one-line message of
// a command-line error that every subcommand gives.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

// Parses argv into app. Nothing when the subcommand should go on and run;
// otherwise its exit status: 0 after writing the help to out (--help), 2
// after one line "LABEL: WHAT" on err for a usage error, WHAT being
// parse_error_line's.
[[nodiscard]] std::optional<int> parse_subcommand(CLI::App& app, int argc,
                                                  const char* const* argv,
                                                  std::string_view label, std::ostream& out,
                                                  std::ostream& err);

// The option of `known` (names with their dashes, as "--workers") nearest to
// `given` ("--wokers"): one that begins with it, else the one fewest
// single-character edits away, at most a third of its length and at most 3;
// "" when none is that near. Ties go to the first in `known`.
[[nodiscard]] std::string nearest_option(std::string_view given,
                                         const std::vector<std::string>& known);

// What a command-line error says, in one line with its outside text shown
// printable: for arguments the parser did not expect, the first that looks
// like an option (in the order given) named first, with the nearest option
// of the parsed (sub)commands, as
//   unknown option --wokers (did you mean --workers?)
// or the first unexpected argument, as
//   unexpected argument "4"
// and for any other error the parser's message.
[[nodiscard]] std::string parse_error_line(const CLI::App& app, const CLI::ParseError& e);

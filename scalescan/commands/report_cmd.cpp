#include "commands/report_cmd.h"

// With -fsanitize=thread, GCC's -Wnull-dereference flags a std::string move
// inside CLI11's list splitting (inlined for the list options here) whose
// pointer is never null; the rest of this file keeps the warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop

#include <string>
#include <vector>

#include "analyze/fleet.h"
#include "render/report.h"
#include "settings/subcommand.h"

int report_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Merges finished scans (other hosts, kernels, tags) into one report.html, one set "
               "of charts and one summary.csv, over the grid points they share.",
               "scalescan report"};
  std::vector<std::string> dirs;
  std::string out_dir = "scalescan_report";
  bool force = false;
  std::vector<std::string> missing_text;
  app.add_option("DIR", dirs, "scan directories")->required()->type_name("DIR");
  app.add_option("--out", out_dir, "directory of the report (default ./scalescan_report)")
      ->type_name("DIR");
  app.add_flag("--force", force, "replace the files of a non-empty --out");
  app.add_option("--missing", missing_text,
                 "NODE=REASON: a node of the fleet whose scan is missing, and why (repeatable)")
      ->type_name("MISSING")
      ->take_first()
      ->allow_extra_args(false);
  if (const auto status = parse_subcommand(app, argc, argv, "scalescan report", out, err))
    return *status;
  if (out_dir.empty()) {
    err << "scalescan report: --out must not be empty\n";
    return 2;
  }
  std::vector<missing_node> missing;
  for (const auto& t : missing_text) {
    std::string why;
    auto m = parse_missing_node(t, &why);
    if (!m) {
      err << "scalescan report: " << why << "\n";
      return 2;
    }
    missing.push_back(*m);
  }
  return run_report(dirs, out_dir, force, missing, out, err);
}

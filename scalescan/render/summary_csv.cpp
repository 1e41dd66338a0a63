/*
 * Writes the merged summary as CSV, building the header and rows in memory first so that the file
 * is replaced in one step.
 */
#include "render/summary_csv.h"

#include "base/textfile.h"

bool write_summary_csv(const analysed_scan& scan, output_place& place) {
  const csv_table& summary = scan.merged.summary;
  std::string text = csv_line(summary.header);
  for (const auto& row : summary.rows) text += csv_line(row);
  std::string why;
  if (!replace_text_file(place.dir + "/summary.csv", text, &why)) {
    place.err << "scalescan: cannot write " << place.named << "/summary.csv: " << why << "\n";
    return false;
  }
  return true;
}

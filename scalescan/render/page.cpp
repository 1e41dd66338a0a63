/*
 * Turns an analysed scan and its drawn charts into the sections of one HTML page and writes that
 * page to the output directory. build_page puts a heading on top and then adds the sections in
 * reading order, some built by helpers here and others by the section functions of other headers.
 * Blank values mostly pass through or_dash, so an empty cell shows a dash. The heading and the
 * answer both read the first scan, so build_page returns early when there is none. The charts must
 * have been drawn before the page is written, because their SVG files are read back from the
 * directory.
 */
#include "render/page.h"

#include "record/run_row.h"

#include <algorithm>

#include "analyze/point_key.h"
#include "base/text_join.h"
#include "base/textfile.h"
#include <optional>

#include "render/answer_section.h"
#include "render/chart_files.h"
#include "render/compare_section.h"
#include "render/fleet_sections.h"
#include "render/machine_section.h"
#include "render/measured_section.h"
#include "render/page_cells.h"
#include "render/summary_section.h"
#include "render/text_table.h"
#include "render/treefan_answer.h"
#include "workload/workload.h"

namespace {

// A JSON list of numbers or texts as "1, 2, 4".
std::string list_text(const nlohmann::json& j) {
  // A value that is not a list is written as it stands, so a grid that records a single number
  // still reads well.
  if (!j.is_array()) return json_text(j);
  std::vector<std::string> items;
  // json_text gives texts without their JSON quotes, so the list "a", "b" becomes a, b.
  for (const auto& x : j) items.push_back(json_text(x));
  return join_texts(items, ", ");
}

// How many runs the grid gives: "10 repeats", or for runs until precise
// "6 to 30 repeats until within ±2%".
std::string repeats_text(const nlohmann::json& g) {
  if (!json_at(g, {"repeat"}).is_null()) return json_text(json_at(g, {"repeat"})) + " repeats";
  return "6 to " + json_text(json_at(g, {"max_repeat"})) + " repeats until within ±" +
         json_text(json_at(g, {"precision_pct"})) + "%";
}

// The grid of a scan as its machine record holds it, in one line; "" when
// the record has none.
std::string grid_text(const scan_files& s) {
  const nlohmann::json& g = json_at(s.machine, {"grid"});
  if (g.is_null()) return "";
  // The workload words its own part of the grid and gets list_text as a callback to write lists
  // with; the repeats are the same for every workload and follow after a semicolon.
  return workload_named(s.program).recorded_grid_text(g, list_text) + "; " + repeats_text(g);
}

// The title and the line under it: which scan (its id and grid), or which
// scans over how many shared points.
void add_heading(const analysed_scan& scan, report_page& page) {
  // front() needs at least one scan, which build_page checks before it calls this.
  const scan_files& first = scan.scans.front();
  if (scan.scans.size() == 1) {
    page.title = "scalescan: " + measured_name(first) + " on " + or_dash(first.host) +
                 (first.tag.empty() ? "" : " (" + first.tag + ")");
    const std::string grid = grid_text(first);
    page.lead.push_back("Scan " + first.scan_id + (grid.empty() ? "" : ": " + grid));
    return;
  }
  // Every program measured, once each in the scans' order: two builds of a
  // program, each with its --label, are both named.
  std::vector<std::string> names;
  // A linear search keeps the names in the order of their first appearance, which a sorted set
  // would lose.
  for (const scan_files& s : scan.scans)
    if (std::find(names.begin(), names.end(), measured_name(s)) == names.end())
      names.push_back(measured_name(s));
  // With one name this is the whole text. With a, b and c it starts as c, and the join below makes
  // it "a, b and c".
  std::string measured = names.back();
  if (names.size() > 1)
    measured = join_texts(std::vector<std::string>(names.begin(), names.end() - 1), ", ") +
               " and " + names.back();
  page.title = "scalescan: " + measured + ", " + std::to_string(scan.scans.size()) +
               " scans compared";
  // The merged summary is taken to hold one row per scan for each shared point, so 24 rows of 3
  // scans give 8 points.
  page.lead.push_back("Scans " + join_texts(scan.labels, ", ") + ", over the " +
                      std::to_string(scan.merged.summary.rows.size() / scan.scans.size()) +
                      " grid points they share");
}

// One row of the scans table.
std::vector<html_cell> scan_row(const scan_files& s, const std::string& label) {
  // Any status other than "ok" counts as failed. add_failed_runs uses the same test, so this
  // number matches the rows the scan gets in the failures table.
  std::size_t failed = 0;
  for (const auto& row : s.runs.rows)
    if (csv_value(s.runs, row, "status") != "ok") ++failed;
  const auto& sessions = json_at(s.machine, {"sessions"});
  std::string started;
  // The first session is the start of the scan; later ones do not change it. Without a list of
  // sessions the text stays empty and the cell shows a dash.
  if (sessions.is_array() && !sessions.empty())
    started = json_text(json_at(sessions[0], {"started"}));
  html_cell f = num_cell(std::to_string(failed));
  f.highlight = failed > 0;
  // The order of these nine cells is that of the header in scans_section; change both together.
  return {name_cell(label), text_cell(or_dash(s.tag)), text_cell(or_dash(s.host)),
          text_cell(or_dash(json_text(json_at(s.machine, {"before", "kernel", "release"})))),
          text_cell(s.scan_id), text_cell(or_dash(started)),
          num_cell(std::to_string(s.runs.rows.size())), f, text_cell(or_dash(grid_text(s)))};
}

// What a scan of an earlier release could not have, from the runs.csv
// columns it lacks: "LABEL: its runs.csv was written by an earlier
// scalescan, without the columns ctx_switches_voluntary to disturbed: it
// could not measure ..."; "" for a scan of this version.
std::string earlier_release_note(const scan_files& s, const std::string& label) {
  if (s.missing_columns.empty()) return "";
  bool measures = false, slurm = false;
  // One missing column of a kind is enough to set its flag. rfind with position 0 matches only at
  // the start of the name, so it is a prefix test.
  for (const std::string& c : s.missing_columns) {
    for (const std::string& m : measure_columns()) measures = measures || c == m;
    slurm = slurm || c.rfind("slurm_", 0) == 0;
  }
  std::vector<std::string> could_not;
  if (measures)
    could_not.push_back(
        "what is measured around each run (context switches, page faults, CPU migrations, the "
        "CPU time, the hardware counters, the foreign load and the disturbed runs), so why its "
        "scaling stops cannot be told from them");
  if (slurm) could_not.push_back("the Slurm job, node and task of each run");
  std::string text = label + ": its runs.csv was written by an earlier scalescan, without " +
                     std::to_string(s.missing_columns.size()) + " of this version's columns (" +
                     join_texts(s.missing_columns, ", ") + ")";
  // Reached when the missing columns are neither measures nor Slurm columns.
  if (could_not.empty()) return text + "; it has every figure of the page.";
  return text + "; it could not record " + join_texts(could_not, ", nor ") + ".";
}

// Builds one table row per scan and puts the notes on missing columns above the table as
// paragraphs. labels is read with the index of scans, so it must hold a label for each scan in the
// same order.
page_section scans_section(const analysed_scan& scan) {
  page_section sec;
  sec.id = "scans";
  sec.heading = scan.scans.size() == 1 ? "Scan" : "Scans";
  html_table t;
  t.header = {"scan", "tag", "host", "kernel", "scan id", "started", "runs", "failed", "grid"};
  for (std::size_t i = 0; i < scan.scans.size(); ++i) {
    t.rows.push_back(scan_row(scan.scans[i], scan.labels[i]));
    const std::string note = earlier_release_note(scan.scans[i], scan.labels[i]);
    if (!note.empty()) sec.paragraphs.push_back(note);
  }
  sec.tables.push_back(t);
  return sec;
}

// The chart the answer section shows: the first one of the program.
bool answer_chart(const analysed_scan& scan, const std::string& name) {
  // The first scan's program decides for the whole page, as it does for the answer section in
  // build_page.
  return name == workload_named(scan.scans.front().program).answer_chart();
}

// The drawn charts whose SVG is in dir, those of the answer or the others.
std::vector<page_chart> drawn_charts(const analysed_scan& scan, const std::vector<chart>& charts,
                                     const std::vector<std::string>& drawn,
                                     const std::string& dir, bool of_answer) {
  std::vector<page_chart> out;
  for (const chart& c : charts) {
    // Calls with true and with false split the charts into two disjoint sets, so no chart appears
    // both in the answer and among the other charts.
    if (answer_chart(scan, c.name) != of_answer) continue;
    // An SVG left in dir by an earlier drawing is not shown: only names drawn this time pass.
    if (std::find(drawn.begin(), drawn.end(), c.name) == drawn.end()) continue;
    const auto svg = read_text_file(dir + "/" + c.name + ".svg");
    // A chart whose file cannot be read is dropped without a message, and the page is still built.
    if (!svg) continue;
    out.push_back({c.name, c.caption, *svg});
  }
  return out;
}

// Shows every drawn chart but the answer's. The fallback sentence appears only without a note,
// since a note already says why charts are missing; answer_drawn picks its wording, so that it
// does not deny a chart shown further up.
page_section charts_section(const analysed_scan& scan, const std::vector<chart>& charts,
                            const std::vector<std::string>& drawn,
                            const std::string& dir, const std::string& note,
                            bool answer_drawn) {
  page_section figs;
  figs.id = "charts";
  figs.heading = "Charts";
  if (!note.empty()) figs.paragraphs.push_back(note);
  figs.charts = drawn_charts(scan, charts, drawn, dir, false);
  if (figs.charts.empty() && note.empty())
    figs.paragraphs.push_back(answer_drawn ? "No other chart was drawn." : "No chart was drawn.");
  return figs;
}

// The rows of the failed runs of one scan (its label first when there are
// several scans).
void add_failed_runs(const scan_files& s, const std::string* label, html_table& t) {
  for (const auto& row : s.runs.rows) {
    if (csv_value(s.runs, row, "status") == "ok") continue;
    std::vector<html_cell> r;
    // The label cell must be present exactly when failures_section adds the "scan" header, or the
    // columns shift; both follow from there being several scans.
    if (label != nullptr) r.push_back(name_cell(*label));
    r.push_back(text_cell(point_label(s.program, s.runs, row)));
    r.push_back(num_cell(csv_value(s.runs, row, "repeat")));
    r.push_back(text_cell(csv_value(s.runs, row, "status")));
    r.push_back(text_cell(or_dash(csv_value(s.runs, row, "reason"))));
    html_cell l = text_cell(or_dash(csv_value(s.runs, row, "limit")));
    // The test reads the raw value, because the cell itself already holds a dash when no limit was
    // recorded.
    l.highlight = !csv_value(s.runs, row, "limit").empty();
    r.push_back(l);
    r.push_back(text_cell(or_dash(csv_value(s.runs, row, "message"))));
    t.rows.push_back(r);
  }
}

// Gathers the failed runs of all scans into one table, scan by scan, and falls back to a sentence
// when there are none, so the section is present either way.
page_section failures_section(const analysed_scan& scan) {
  page_section fails;
  fails.id = "failures";
  fails.heading = "Failed runs";
  const bool several = scan.scans.size() > 1;
  html_table t;
  if (several) t.header.push_back("scan");
  for (const char* h : {"grid point", "repeat", "status", "reason", "limit", "message"})
    t.header.emplace_back(h);
  for (std::size_t i = 0; i < scan.scans.size(); ++i)
    add_failed_runs(scan.scans[i], several ? &scan.labels[i] : nullptr, t);
  if (t.rows.empty()) {
    fails.paragraphs.push_back("No run failed.");
  } else {
    fails.tables.push_back(t);
  }
  return fails;
}

// Its opening sentence assumes that some points were left out, so build_page calls it only for a
// non-empty list.
page_section left_out_section(const analysed_scan& scan) {
  page_section left;
  left.id = "left-out";
  left.heading = "Points left out";
  left.paragraphs.push_back("These grid points are not in every scan, so the summary and the "
                            "charts leave them out:");
  html_table t;
  t.header = {"grid point and the scans that have it"};
  for (const auto& l : scan.merged.left_out) t.rows.push_back({text_cell(l)});
  left.tables.push_back(t);
  return left;
}

}  // namespace

report_page build_page(const analysed_scan& scan, const std::vector<chart>& charts,
                       const std::vector<std::string>& drawn, const std::string& dir,
                       const std::string& chart_note) {
  report_page page;
  if (scan.scans.empty()) return page;
  add_heading(scan, page);
  // Read before the answer is built, which embeds them; whether any were found also sets the
  // wording of the charts section below.
  const std::vector<page_chart> answer_charts = drawn_charts(scan, charts, drawn, dir, true);
  page_section answer =
      workload_named(scan.scans.front().program).answer_section(scan, answer_charts);
  // Two scans: compare's verdicts in the answer, and their table right
  // after it, above every other chart.
  std::optional<page_section> compared = compare_section(scan);
  // The highlight is copied, not moved, because the comparison section still shows it itself. This
  // has to happen before either section is moved into the page.
  if (compared && !compared->highlights.empty())
    answer.highlights.push_back(compared->highlights.front());
  page.sections.push_back(std::move(answer));
  if (compared) page.sections.push_back(std::move(*compared));
  for (page_section& s : fleet_sections(scan)) page.sections.push_back(std::move(s));
  page.sections.push_back(measured_section(scan));
  page.sections.push_back(
      charts_section(scan, charts, drawn, dir, chart_note, !answer_charts.empty()));
  page.sections.push_back(summary_section(scan));
  page.sections.push_back(failures_section(scan));
  page.sections.push_back(scans_section(scan));
  page.sections.push_back(machine_section(scan));
  if (!scan.merged.left_out.empty()) page.sections.push_back(left_out_section(scan));
  return page;
}

bool write_report_html(const analysed_scan& scan, output_place& place) {
  const report_page page =
      build_page(scan, place.charts, place.drawn, place.dir, chart_note(place));
  std::string why;
  if (!replace_text_file(place.dir + "/report.html", render_page(page), &why)) {
    place.err << "scalescan: cannot write " << place.dir << "/report.html: " << why << "\n";
    return false;
  }
  return true;
}

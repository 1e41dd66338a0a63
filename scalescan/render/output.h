#pragma once

// The one shape of every output of an analysed scan (summary.csv, the
// closing table, the charts, report.html): a function that writes it from
// the analysed value into a place. render/report.h lists the writers that
// the end of a scan and `scalescan report` run.

#include <ostream>
#include <string>
#include <vector>

#include "analyze/analysed_scan.h"
#include "render/plot.h"

// Where the outputs go, and what a writer leaves for the ones after it.
struct output_place {
  // The directory the files go into, as the messages about the charts and
  // the page name it (at the end of a scan: its absolute path).
  std::string dir;
  // The same directory as the user named it, as the messages about
  // summary.csv name it.
  std::string named;
  std::ostream& out;  // printed tables
  std::ostream& err;  // one-line problems and notes
  // The charts whose SVG the charts writer drew into dir this time: the
  // ones the page shows.
  std::vector<std::string> drawn;
  // Set by the charts writer when a stop signal (SIGINT, SIGTERM, SIGHUP)
  // ended the drawing: the command is to end with 128 + the signal, and
  // the writers after it (the page) are not run.
  bool stopped = false;
  // The charts of the scan with something to draw, made once (by
  // write_outputs, from report_charts) for the writers that need them: the
  // charts writer draws them, the page shows them.
  std::vector<chart> charts = {};
  // The names of the charts without a good run to draw.
  std::vector<std::string> undrawable = {};
  // Whether out is a terminal that gets colour (render/colour.h): the
  // printed tables mark their verdicts.
  bool colour = false;
};

// An output: writes its file(s) or text for scan into place. Returns false,
// with one line on place.err saying what could not be written, when the
// output is missing or incomplete for a reason that must fail the command
// (exit status 3); problems it can do without are said on place.err and
// give true. A writer stopped by a stop signal sets place.stopped and
// returns false without a line; the command says what it left.
using output_writer = bool (*)(const analysed_scan& scan, output_place& place);

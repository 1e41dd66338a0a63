#pragma once

// The report page laid out in headless chromium at a given width (in a
// frame, so that it can be narrower than a window can be) and measured
// there: what a reader at that width gets.

#include <optional>
#include <string>

struct page_layout {
  int width = 0;             // the frame's inner width, as the page saw it
  std::string first;         // id of the first section under the title
  double overflow = 0;       // how far the page reaches past the frame sideways
  double chart_text = 0;     // the smallest chart text as drawn (font size x SVG scale), px
  double caption_text = 0;   // the smallest caption (figcaption or table caption), px
  int answer_figures = 0;    // charts in the answer section
  // The plots of the answer's chart: legend entry ("?" for none), the points
  // its line goes through, and " dashed" when it is, as "entry=points;".
  std::string plots;
  int law_curves = 0;        // dashed curves of 50 points among them (the fitted laws)
  // The first line that answers (the answer section's first highlight):
  // where its box ends below the top of the frame, px; -1 without one.
  double answer_bottom = -1;
  // The start of every paragraph, list item and summary drawn within the
  // first screen (the frame's 900 px) and not inside a closed <details>,
  // each "|"-terminated: what a reader sees before scrolling.
  std::string first_screen;
};

// A value a measuring script wrote on the page's <body> as data-NAME="...",
// read from the DOM chromium dumped; "" when missing.
[[nodiscard]] std::string body_data(const std::string& dom, const std::string& name);

// The page held in html laid out `width` px wide and 900 high (its frame
// page written into dir) and measured; nothing, with *problem set, when
// chromium fails or the page was not measured.
[[nodiscard]] std::optional<page_layout> measure_layout(const std::string& chromium,
                                                        const std::string& html, int width,
                                                        const std::string& dir,
                                                        std::string* problem);

// The points of the plot whose legend entry is `entry`; -1 when none has it.
[[nodiscard]] int plot_points(const std::string& plots, const std::string& entry);

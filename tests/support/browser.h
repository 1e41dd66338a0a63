#pragma once

// Headless chromium for tests: renders a local HTML file to its DOM and to
// a PNG screenshot, and decodes the PNG to count what it shows. Each render
// uses a fresh profile directory and is killed by its pid if it hangs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The chromium to run: $CHROMIUM when set and non-empty (a path or a name
// looked up in PATH), else chromium or chromium-browser from PATH.
[[nodiscard]] std::optional<std::string> find_chromium();

struct browser_render {
  bool ok = false;       // chromium exited with status 0
  std::string problem;   // why not, when !ok
  std::string dom;       // serialized DOM after loading (dump_dom only)
  std::string log;       // chromium's standard error, with its console lines
};

// Loads file_path (absolute) and returns the serialized DOM (--dump-dom).
[[nodiscard]] browser_render dump_dom(const std::string& chromium, const std::string& file_path,
                                      double timeout_s = 120);

// As dump_dom, laid out in a width x height window, so that a script the
// test put in the page can measure the layout and write it into the DOM.
[[nodiscard]] browser_render dump_dom_at(const std::string& chromium, const std::string& file_path,
                                         int width, int height, double timeout_s = 120);

// Prints file_path to a PDF at pdf_path as the browser's print would (no
// header or footer; the page's own @page size).
[[nodiscard]] browser_render print_pdf(const std::string& chromium, const std::string& file_path,
                                       const std::string& pdf_path, double timeout_s = 120);

// Loads file_path in a width x height window and writes a PNG screenshot of
// it to png_path (--screenshot).
[[nodiscard]] browser_render screenshot(const std::string& chromium, const std::string& file_path,
                                        const std::string& png_path, int width = 1280,
                                        int height = 900, double timeout_s = 120);

// Headless chromium keeps its window at least this many CSS pixels wide,
// whatever --window-size asks for (a screenshot of a narrower window is a
// crop of a page laid out at this width).
inline constexpr int narrowest_window = 500;

// An outer page that shows `html` (a whole HTML document) in a frame of
// width x height CSS pixels at its top left corner, so that the document is
// laid out at that width even below narrowest_window, and that runs
// `script` once the frame has loaded, with `frame` the frame's window (the
// frame's document is inline, so of the outer page's origin, and the script
// can measure it and write what it finds into the outer page, which
// dump_dom_at then shows). Screenshot it in a window width wide to see the
// document as a window that narrow would.
[[nodiscard]] std::string framed_page(const std::string& html, int width, int height,
                                      const std::string& script);

// The messages the page itself logged (chromium's CONSOLE lines).
[[nodiscard]] std::vector<std::string> console_lines(const std::string& log);

// The part of a serialized DOM from the first <tag id="id" to the next
// </tag> after it (the closing tag itself left out); empty when either is
// missing. Good for elements that hold no element of their own tag.
[[nodiscard]] std::string element_by_id(const std::string& dom, const std::string& tag,
                                        const std::string& id);

struct png_image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, row by row
};

// Decodes an 8-bit, non-interlaced PNG (grey, grey+alpha, RGB or RGBA, the
// forms a browser screenshot takes). Nothing, with *problem set, for a file
// that cannot be read, is not such a PNG, or fails its zlib stream.
[[nodiscard]] std::optional<png_image> read_png(const std::string& path, std::string* problem);

struct pixel_counts {
  long total = 0;
  long non_white = 0;         // pixels other than pure white
  long distinct_colours = 0;  // different RGB values
};

[[nodiscard]] pixel_counts count_pixels(const png_image& image);

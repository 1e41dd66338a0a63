/*
 * Runs headless Chromium on a local page to get its DOM, a PDF or a screenshot, and takes the
 * results apart for checking. The render functions share one path: a fresh profile directory, the
 * common arguments, the options of the mode, the file URL last, then a run whose ending becomes ok
 * or a problem text. Chromium's stderr is kept as the log, from which the page's console messages
 * can be picked. Screenshots can be decoded to RGBA by a small PNG reader built on zlib, and their
 * pixels counted to tell a drawn page from a blank one.
 */
#include "browser.h"

#include "run_program.h"
#include "tools.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_set>

namespace {

// The resolver rule makes host names fail to resolve, so a page that leans on a remote resource
// shows it instead of depending on the network. Logging to stderr is what brings console messages
// into the log that console_lines reads.
std::vector<std::string> base_arguments(const std::string& chromium, const std::string& profile) {
  std::vector<std::string> argv{chromium,
                                "--headless",
                                "--disable-gpu",
                                "--disable-quic",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--disable-extensions",
                                "--host-resolver-rules=MAP * ~NOTFOUND",
                                "--enable-logging=stderr",
                                "--v=0",
                                "--user-data-dir=" + profile};
  // The sandbox cannot start as root; everyone else keeps it.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  return argv;
}

// Log and DOM are filled in before the ending is judged, so a failed run still carries its output
// for the test's message.
browser_render run_chromium(std::vector<std::string> argv, double timeout_s) {
  program_options options;
  options.timeout_s = timeout_s;
  const program_result r = run_program(argv, options);
  browser_render out;
  out.log = r.err;
  out.dom = r.out;
  // Asked first, so that a run ended for taking too long is reported as that, whatever exit state
  // comes with it.
  if (r.timed_out) {
    out.problem = "chromium did not finish in time";
  } else if (!r.exited) {
    out.problem = "chromium was killed by signal " + std::to_string(r.term_signal);
  } else if (r.exit_status != 0) {
    out.problem = "chromium exited with status " + std::to_string(r.exit_status);
  } else {
    out.ok = true;
  }
  return out;
}

}  // namespace

// A non-empty CHROMIUM decides alone: if find_tool does not find it, the usual names are not tried
// instead. An empty value counts as unset.
std::optional<std::string> find_chromium() {
  const char* env = std::getenv("CHROMIUM");
  if (env != nullptr && *env != '\0') return find_tool(env);
  if (auto found = find_tool("chromium")) return found;
  return find_tool("chromium-browser");
}

browser_render dump_dom(const std::string& chromium, const std::string& file_path,
                        double timeout_s) {
  temp_dir profile;
  std::vector<std::string> argv = base_arguments(chromium, profile.path);
  argv.push_back("--dump-dom");
  argv.push_back("file://" + file_path);
  return run_chromium(argv, timeout_s);
}

// Fixes the window size for layouts that depend on it; scrollbars are hidden so that they take
// nothing from the width.
browser_render dump_dom_at(const std::string& chromium, const std::string& file_path, int width,
                           int height, double timeout_s) {
  temp_dir profile;
  std::vector<std::string> argv = base_arguments(chromium, profile.path);
  argv.push_back("--hide-scrollbars");
  argv.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  argv.push_back("--dump-dom");
  argv.push_back("file://" + file_path);
  return run_chromium(argv, timeout_s);
}

browser_render print_pdf(const std::string& chromium, const std::string& file_path,
                         const std::string& pdf_path, double timeout_s) {
  temp_dir profile;
  std::vector<std::string> argv = base_arguments(chromium, profile.path);
  argv.push_back("--no-pdf-header-footer");
  argv.push_back("--print-to-pdf=" + pdf_path);
  argv.push_back("file://" + file_path);
  browser_render r = run_chromium(argv, timeout_s);
  // Stdout holds no DOM in this mode, so what was captured there is not passed on as one.
  r.dom.clear();
  // Exit status 0 alone does not prove that a PDF was written, so the file must be there too. An
  // earlier problem is kept, since this is asked only of a run that was ok.
  if (r.ok && !file_exists(pdf_path)) {
    r.ok = false;
    r.problem = "chromium wrote no PDF";
  }
  return r;
}

browser_render screenshot(const std::string& chromium, const std::string& file_path,
                          const std::string& png_path, int width, int height, double timeout_s) {
  temp_dir profile;
  std::vector<std::string> argv = base_arguments(chromium, profile.path);
  argv.push_back("--hide-scrollbars");
  argv.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  argv.push_back("--screenshot=" + png_path);
  argv.push_back("file://" + file_path);
  browser_render r = run_chromium(argv, timeout_s);
  r.dom.clear();
  if (r.ok && !file_exists(png_path)) {
    r.ok = false;
    r.problem = "chromium wrote no screenshot";
  }
  return r;
}

// Wraps html in an iframe of the given size and runs script once the outer page, frame included,
// has loaded; the script finds the frame's window as `frame`. It is pasted in unescaped, so it
// must not contain a closing script tag. The newline after it keeps a trailing // comment from
// swallowing the closing brackets.
std::string framed_page(const std::string& html, int width, int height,
                        const std::string& script) {
  std::string inline_doc;
  for (char ch : html) {
    // Inside a double-quoted srcdoc these two characters need escaping: a quote would end the
    // attribute, and an ampersand would be decoded once too early. So title="x&y" becomes
    // title=&quot;x&amp;y&quot;, and the frame parses the original text.
    if (ch == '&') {
      inline_doc += "&amp;";
    } else if (ch == '"') {
      inline_doc += "&quot;";
    } else {
      inline_doc += ch;
    }
  }
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>frame</title>"
         "<style>body{margin:0}iframe{display:block;border:0}</style></head><body>"
         "<iframe id=\"frame\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\" srcdoc=\"" + inline_doc +
         "\"></iframe><script>addEventListener('load', () => {"
         "const frame = document.getElementById('frame').contentWindow;\n" + script +
         "\n});</script></body></html>\n";
}

// Plain text search: id must be the first attribute, and the first closing tag of that name ends
// the element, so a nested one of the same tag cuts it short. The opening tag is included, the
// closing one not: <p id="a">hi</p> gives <p id="a">hi. Empty when either end is missing.
std::string element_by_id(const std::string& dom, const std::string& tag,
                          const std::string& id) {
  const std::size_t start = dom.find("<" + tag + " id=\"" + id + "\"");
  if (start == std::string::npos) return {};
  const std::size_t end = dom.find("</" + tag + ">", start);
  return end == std::string::npos ? std::string() : dom.substr(start, end - start);
}

std::vector<std::string> console_lines(const std::string& log) {
  std::vector<std::string> out;
  for (const std::string& line : split_lines(log)) {
    if (line.find(":CONSOLE") != std::string::npos) out.push_back(line);
  }
  return out;
}

namespace {

// Each byte goes through unsigned char because plain char may be signed, and a byte from 0x80 up
// would then smear ones over the higher bits. Bytes 00 00 01 2C give 300. The caller makes sure
// that four bytes are there.
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// PNG's Paeth predictor: of left, above and upper left, the one nearest to a + b - c. Ties go to
// a, then b, an order the format fixes, so it must not change. For 10, 20, 12 the estimate is 18,
// the distances 8, 2, 6, and the result 20.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::optional<png_image> read_png(const std::string& path, std::string* problem) {
  std::string ignored;
  // Bound to a local when the caller wants no reason, so that the failure paths can assign without
  // asking.
  std::string& why = problem != nullptr ? *problem : ignored;
  const std::string bytes = read_file(path);
  static const char signature[] = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 8 || bytes.compare(0, 8, signature, 8) != 0) {
    why = "not a PNG file";
    return std::nullopt;
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::string idat;
  bool have_header = false;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 + len. A
  // 13-byte IHDR at 8 puts the next chunk at 33.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t len = be32(bytes, at);
    if (at + 12 + len > bytes.size()) {
      why = "truncated chunk";
      return std::nullopt;
    }
    const std::string type = bytes.substr(at + 4, 4);
    const std::size_t data = at + 8;
    if (type == "IHDR" && len >= 13) {
      width = be32(bytes, data);
      height = be32(bytes, data + 4);
      const int bit_depth = static_cast<unsigned char>(bytes[data + 8]);
      const int colour_type = static_cast<unsigned char>(bytes[data + 9]);
      const int interlace = static_cast<unsigned char>(bytes[data + 12]);
      if (bit_depth != 8 || interlace != 0) {
        why = "only 8-bit non-interlaced PNG is read";
        return std::nullopt;
      }
      switch (colour_type) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: why = "palette PNG not read"; return std::nullopt;
      }
      have_header = true;
    } else if (type == "IDAT") {
      // The IDAT chunks are pieces of one zlib stream, cut anywhere, so they are joined before
      // inflating.
      idat.append(bytes, data, len);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + len;
  }
  // Checked before the buffers are sized from these figures, so a damaged header cannot ask for an
  // absurd amount of memory.
  if (!have_header || width == 0 || height == 0 || width > 20000 || height > 20000) {
    why = "no usable IHDR";
    return std::nullopt;
  }
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  // Each row is preceded by its filter byte: 100 RGB pixels make a stride of 300 and 301 bytes in
  // raw.
  std::vector<std::uint8_t> raw((stride + 1) * height);
  uLongf raw_len = static_cast<uLongf>(raw.size());
  // raw_len goes in as the room available and comes back as the bytes produced, so data too short
  // for the image is caught by the comparison after it.
  if (uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef*>(idat.data()),
                 static_cast<uLong>(idat.size())) != Z_OK ||
      raw_len != raw.size()) {
    why = "image data does not inflate to the image size";
    return std::nullopt;
  }
  std::vector<std::uint8_t> pixels(stride * height);
  const std::size_t bpp = static_cast<std::size_t>(channels);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &pixels[y * stride];
    const std::uint8_t* prev = y > 0 ? &pixels[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // The neighbours are bytes already restored, not filtered ones, which is why rows go top
      // down and bytes left to right. Stepping back bpp bytes reaches the same channel of the
      // pixel to the left; beyond the left or top edge a neighbour counts as 0.
      const int a = x >= bpp ? row[x - bpp] : 0;
      const int b = prev != nullptr ? prev[x] : 0;
      const int c = (prev != nullptr && x >= bpp) ? prev[x - bpp] : 0;
      int v = in[x];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: v += paeth(a, b, c); break;
        default: why = "unknown row filter"; return std::nullopt;
      }
      // Filters work modulo 256: 200 + 100 = 300 is stored as 44.
      row[x] = static_cast<std::uint8_t>(v & 0xff);
    }
  }
  png_image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    const std::uint8_t* p = &pixels[i * bpp];
    std::uint8_t* o = &image.rgba[i * 4];
    // One or two channels mean grey, copied to red, green and blue; without an alpha channel the
    // pixel is opaque.
    if (channels <= 2) {
      o[0] = o[1] = o[2] = p[0];
      o[3] = channels == 2 ? p[1] : 255;
    } else {
      o[0] = p[0];
      o[1] = p[1];
      o[2] = p[2];
      o[3] = channels == 4 ? p[3] : 255;
    }
  }
  return image;
}

// Alpha is left out of both counts, so a transparent pixel with white colour values still counts
// as white. A blank white page gives non_white 0 and one distinct colour.
pixel_counts count_pixels(const png_image& image) {
  pixel_counts out;
  std::unordered_set<std::uint32_t> colours;
  const std::size_t n = image.rgba.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &image.rgba[i * 4];
    const std::uint32_t rgb = (static_cast<std::uint32_t>(p[0]) << 16) |
                              (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
    colours.insert(rgb);
    if (rgb != 0xffffffu) ++out.non_white;
  }
  out.total = static_cast<long>(n);
  out.distinct_colours = static_cast<long>(colours.size());
  return out;
}

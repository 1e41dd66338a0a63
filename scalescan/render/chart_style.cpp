/*
 * Sets how charts look on the report page: size, axis tics, colours and dashes per scan and mode,
 * titles and key texts. The tic functions filter their values first, then hand the range to a
 * helper that gives either powers of two or even steps, as the `log` argument says. mode_number
 * gives each mode a fixed place, which modes_in_order sorts by. Titles and keys are cut to a width
 * in columns.
 */
#include "render/chart_style.h"

#include <algorithm>
#include <cmath>

#include "base/text_join.h"

void use_page_size(chart& c) {
  c.width = page_chart_width;
  c.height = page_chart_height;
  c.font_size = page_chart_font;
}

namespace {

// The positive finite values, sorted.
std::vector<double> positive(const std::vector<double>& values) {
  std::vector<double> out;
  for (double v : values)
    if (std::isfinite(v) && v > 0) out.push_back(v);
  std::sort(out.begin(), out.end());
  return out;
}

// Powers of two from the one at or below lo to the one at or above hi,
// every second or fourth of them when there would be more than nine.
std::vector<double> power_tics(double lo, double hi) {
  // The 1e-9 keeps rounding in log2 from pushing an exact power to its neighbour. From 3 to 20 the
  // exponents run from 1 to 5, giving tics 2, 4, 8, 16 and 32.
  const int first = static_cast<int>(std::floor(std::log2(lo) + 1e-9));
  const int last = static_cast<int>(std::ceil(std::log2(hi) - 1e-9));
  int step = 1;
  while ((last - first) / step + 1 > 9) step *= 2;
  std::vector<double> out;
  for (int p = first; p <= last; p += step) out.push_back(std::ldexp(1.0, p));
  return out;
}

// The smallest of 1, 2 or 5 times a power of ten (not below `least`) that
// cuts `span` into at most nine steps.
double nice_step(double span, double least) {
  double step = least;
  for (double scale = least; step * 9 < span; scale *= 10) {
    for (double m : {1.0, 2.0, 5.0}) {
      step = m * scale;
      if (step * 9 >= span) break;
    }
  }
  return step;
}

// Multiples of step from the one at or below lo to the one at or above hi.
std::vector<double> step_tics(double lo, double hi, double step) {
  std::vector<double> out;
  const double first = std::floor(lo / step + 1e-9);
  const double last = std::ceil(hi / step - 1e-9);
  // Each tic is multiplied out from k rather than added to the last, so rounding errors do not
  // pile up.
  for (double k = first; k <= last; ++k) out.push_back(k * step);
  return out;
}

}  // namespace

// Series without a title or points take no room in the key. Call it after use_page_size, which
// would set the height back.
void fit_height_to_key(chart& c) {
  std::size_t entries = c.x_mark ? 1 : 0;
  std::size_t widest = c.x_mark ? text_width(c.x_mark_title) : 0;
  for (const chart_series& s : c.series) {
    if (s.title.empty() || s.points.empty()) continue;
    ++entries;
    widest = std::max(widest, text_width(s.title));
  }
  const std::size_t per_row = widest <= page_key_pair_columns ? 2 : 1;
  // Rounded up: five entries at two per row take three rows.
  const std::size_t rows = (entries + per_row - 1) / per_row;
  // A legend row takes 1.5 lines of text; the drawing above it about 25 lines.
  const double row = 1.5 * page_chart_font;
  const int height = static_cast<int>(25 * page_chart_font + row * static_cast<double>(rows));
  c.height = std::max(page_chart_height, height);
}

bool log_axis(const std::vector<double>& values) {
  if (doubling_series(values)) return true;
  const std::vector<double> p = positive(values);
  // Other values need to be all positive and finite and to spread at least eightfold: 1, 3, 9
  // qualifies, while a single 0 keeps the axis linear.
  return p.size() == values.size() && !p.empty() && p.back() / p.front() >= 8;
}

std::vector<double> count_tics(const std::vector<double>& values, bool log) {
  const std::vector<double> p = positive(values);
  if (p.empty()) return {};
  if (log) return power_tics(p.front(), p.back());
  const double lo = std::floor(p.front());
  const double hi = std::ceil(p.back());
  return step_tics(lo, hi, nice_step(hi - lo, 1));
}

// Puts tics at the measured counts themselves, unless there are none, more than ten or fractional
// ones. Counts too close to one already kept are left out: under a ratio of 1.3 on a log axis,
// under a tenth of the span on a linear one. For 1, 2, 4, 8, 16 on a linear axis the limit is 1.5,
// so 2 is dropped beside 1.
std::vector<double> workers_tics(const std::vector<double>& values, bool log) {
  std::vector<double> grid = positive(values);
  grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
  const bool whole =
      std::all_of(grid.begin(), grid.end(), [](double v) { return v == std::round(v); });
  if (grid.empty() || grid.size() > 10 || !whole) return count_tics(values, log);
  auto power_of_two = [](double v) { return std::exp2(std::round(std::log2(v))) == v; };
  // Powers of two go first, so in a crowded pair they win: on a log axis 14 gives way to 16.
  std::vector<double> order;
  for (double v : grid)
    if (power_of_two(v)) order.push_back(v);
  for (double v : grid)
    if (!power_of_two(v)) order.push_back(v);
  const double span = grid.back() - grid.front();
  std::vector<double> kept;
  for (double v : order) {
    const bool crowded = std::any_of(kept.begin(), kept.end(), [&](double k) {
      return log ? std::max(v, k) / std::min(v, k) < 1.3 : std::abs(v - k) < span / 10;
    });
    if (!crowded) kept.push_back(v);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::vector<double> kb_tics(const std::vector<double>& values, bool log) {
  std::vector<double> finite;
  for (double v : values)
    if (std::isfinite(v)) finite.push_back(v);
  if (finite.empty()) return {};
  const double hi = *std::max_element(finite.begin(), finite.end());
  if (log) {
    const std::vector<double> p = positive(finite);
    if (p.empty()) return {};
    return power_tics(p.front(), p.back());
  }
  if (hi <= 0) return {0};
  // From 10 up no step is finer than 1; below, the finest is a tenth of the leading power of ten.
  // For a highest value of 3 that is 0.1, and nice_step then picks 0.5.
  const double least = hi >= 10 ? 1 : std::pow(10.0, std::floor(std::log10(hi)) - 1);
  return step_tics(0, hi, nice_step(hi, least));
}

series_look mode_look(std::size_t scan, std::size_t scans, std::size_t mode) {
  series_look look;
  look.colour = static_cast<int>(scans > 1 ? scan : mode);
  // Threads: solid lines and filled circles; processes: dash-dot lines and
  // open squares, which leave a circle drawn at the same place in view.
  look.dash = mode == 0 ? 0 : 4;
  look.marker = mode == 0 ? 7 : 4;
  // Earlier scans get heavier lines, so a later one drawn over them leaves their edges in view:
  // three scans weigh 1.4, 1.2 and 1. With one scan the division would be by zero.
  if (scans > 1)
    look.weight = 1 + 0.4 * static_cast<double>(scans - 1 - scan) / static_cast<double>(scans - 1);
  return look;
}

// Neither dash is one that mode_look gives, so a reference line differs from the measured ones.
int mode_reference_dash(std::size_t mode) { return mode == 0 ? 2 : 3; }

std::size_t mode_number(const std::string& mode) {
  if (mode == "thread") return 0;
  return mode == "process" ? 1 : 2;
}

// The pointers point into s.modes, so s must outlive them unchanged. The stable sort leaves modes
// other than thread and process last, in the order they came.
std::vector<const mode_scaling*> modes_in_order(const scan_scaling& s) {
  std::vector<const mode_scaling*> out;
  for (const mode_scaling& m : s.modes) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [](const mode_scaling* a, const mode_scaling* b) {
    return mode_number(a->mode) < mode_number(b->mode);
  });
  return out;
}

void apply_look(chart_series& s, const series_look& look) {
  s.colour = look.colour;
  s.dash = look.dash;
  s.marker = look.marker;
  s.weight = look.weight;
}

std::string mode_reader_name(const std::string& mode) {
  if (mode == "thread") return "threads";
  if (mode == "process") return "processes";
  return mode;
}

std::string scans_in_title(const std::vector<scan_files>& scans,
                           const std::vector<std::string>& labels) {
  if (scans.empty()) return "";
  if (scans.size() == 1) {
    const scan_files& s = scans.front();
    std::string t = s.tag.empty() ? std::string() : "tag " + s.tag + ", ";
    return " (" + t + "host " + (s.host.empty() ? std::string("?") : s.host) + ")";
  }
  return " (" + join_texts(labels, " vs ") + ")";
}

// `who` must be empty or have the form " (...)" that scans_in_title gives, since the cut strips
// two characters in front and one behind. An empty one always fits and never gets there. Room is
// at least 3, which keeps the unsigned room - 3 from wrapping.
std::string page_chart_title(const std::string& what, const std::string& who) {
  const std::size_t room =
      page_title_columns > text_width(what) + 3 ? page_title_columns - text_width(what) : 3;
  if (text_width(who) <= room) return what + who;
  // The brackets stay; what is between them is shortened in the middle.
  return what + " (" + shorten_middle(who.substr(2, who.size() - 3), room - 3) + ")";
}

std::string page_key(const std::string& label, const std::string& what) {
  if (label.empty()) return shorten_middle(what, page_key_columns);
  // `what` is kept whole and the label gives way: it gets the columns left after `what` and the
  // two of ": ", but never fewer than 4.
  const std::size_t room =
      page_key_columns > text_width(what) + 6 ? page_key_columns - text_width(what) - 2 : 4;
  return shorten_middle(label, room) + ": " + what;
}

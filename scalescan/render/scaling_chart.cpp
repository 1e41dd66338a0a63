/*
 * Turns the scans' scaling figures into one chart description and its caption; nothing is drawn or
 * written to disk here. effective_cpus_chart first gathers the worker counts and the distinct
 * usable CPUs over the scans, because the axis, the choice of ideal lines and the early exit
 * depend on them, and only then adds series scan by scan. Within a mode the measured points come
 * before the fitted curve, and the ideals follow after the modes. Points without an effective CPUs
 * figure are left out throughout, and law_text supplies the coefficients that close the caption.
 */
#include "render/scaling_chart.h"

#include <algorithm>
#include <cmath>

#include "analyze/figure_text.h"
#include "analyze/scaling_law.h"
#include "base/number_text.h"
#include "render/chart_style.h"

namespace {

// The worker counts of a mode's points with an effective CPUs figure.
std::vector<double> measured_workers(const mode_scaling& m) {
  // Applies the same test as measured_series, so the axis range and the drawn points rest on the
  // same points. An empty result tells the caller to skip the mode.
  std::vector<double> out;
  for (const point_scaling& p : m.points)
    if (p.effective_cpus) out.push_back(static_cast<double>(p.workers));
  return out;
}

// n points from lo to hi, evenly spaced on a logarithmic or linear axis.
std::vector<double> samples(double lo, double hi, bool log, int n) {
  std::vector<double> out;
  // From 1 to 16 with n = 5, the logarithmic axis gives 1, 2, 4, 8, 16 and the linear one 1, 4.75,
  // 8.5, 12.25, 16. n must be at least 1, and the logarithmic form needs lo above 0.
  for (int i = 0; i < n; ++i) {
    const double t = n > 1 ? static_cast<double>(i) / (n - 1) : 0;
    out.push_back(log ? lo * std::pow(hi / lo, t) : lo + (hi - lo) * t);
  }
  // Rounding in pow or the sum can miss hi by a little, so the end is set exactly.
  out.back() = hi;
  return out;
}

// The measured points of a mode: the median run, bars to the slowest and
// the fastest.
chart_series measured_series(const mode_scaling& m, const std::string& title) {
  chart_series s{title, series_style::bars, 0, {}};
  for (const point_scaling& p : m.points) {
    if (!p.effective_cpus) continue;
    const double y = *p.effective_cpus;
    // A missing bound falls back to the median, which gives a bar of no length on that side.
    s.points.push_back({static_cast<double>(p.workers), y, p.effective_cpus_low.value_or(y),
                        p.effective_cpus_high.value_or(y)});
  }
  return s;
}

chart_series law_series(const scaling_law_fit& law, const std::vector<double>& xs,
                        const std::string& title) {
  chart_series s{title, series_style::dashed, 0, {}};
  for (double w : xs) {
    // By the caption's formula, σ = 0.1 and κ = 0 at W = 10 give 10 / 1.9, about 5.26 CPUs.
    const double y = scaling_law_cpus(w, law.sigma, law.kappa);
    s.points.push_back({w, y, y, y});
  }
  return s;
}

// min(W, usable) through the points and its knee.
chart_series ideal_series(double usable, std::vector<double> xs, const std::string& title,
                          int colour) {
  // Without the knee among the points the line would cut the corner between two samples: with 6
  // usable CPUs it rises to (6, 6) and runs flat from there. xs must arrive ascending and not
  // empty, since its ends are read before the sort; it is a copy, so the caller's samples stay as
  // they are.
  if (usable > xs.front() && usable < xs.back()) xs.push_back(usable);
  std::sort(xs.begin(), xs.end());
  chart_series s{title, series_style::dashed, colour, {}};
  s.dash = 1;  // solid
  for (double w : xs) {
    const double y = std::min(w, usable);
    s.points.push_back({w, y, y, y});
  }
  return s;
}

std::string interval_text(const law_interval& i) {
  return three_significant(i.low) + " to " + three_significant(i.high);
}

}  // namespace

std::string law_text(const scaling_law_fit& law) {
  // A level of 0.95 is written as 95%. It is named once, beside σ, and κ's interval follows in
  // brackets without it.
  const std::string level = three_significant(law.level * 100) + "% within-scan interval ";
  std::string t = "\u03c3 = " + three_significant(law.sigma) + " (" + level +
                  interval_text(law.sigma_interval) + ")";
  if (law.kappa_fitted) {
    t += ", \u03ba = " + three_significant(law.kappa) + " (" + interval_text(law.kappa_interval) +
         ")";
  } else {
    t += ", \u03ba held at 0";
  }
  return t + ", r\u00b2 = " + three_significant(law.r_squared);
}

// labels must run parallel to scans: labels[i] is read for each series when there are several
// scans, and for each ideal when the usable CPUs differ.
std::optional<chart> effective_cpus_chart(const std::vector<scan_files>& scans,
                                          const std::vector<std::string>& labels,
                                          const std::vector<scan_scaling>& scaling,
                                          const effective_chart_words& words) {
  const std::size_t n = std::min(scans.size(), scaling.size());
  std::vector<double> all_workers;
  std::vector<double> usable;
  for (std::size_t i = 0; i < n; ++i) {
    for (const mode_scaling& m : scaling[i].modes)
      for (double w : measured_workers(m)) all_workers.push_back(w);
    // Keeps each distinct figure once, by exact comparison, so a size of 1 later means that the
    // scans with a figure agree. Scans without one (0) don't count against that.
    if (scaling[i].usable_cpus > 0 &&
        std::find(usable.begin(), usable.end(), scaling[i].usable_cpus) == usable.end())
      usable.push_back(scaling[i].usable_cpus);
  }
  if (all_workers.empty()) return std::nullopt;
  // lo and hi are iterators into all_workers, which must not change from here on.
  const auto [lo, hi] = std::minmax_element(all_workers.begin(), all_workers.end());
  chart c;
  use_page_size(c);
  c.name = "effective_cpus";
  c.title = page_chart_title(words.title, scans_in_title(scans, labels));
  c.x_label = words.x_label;
  c.y_label = "effective CPUs";
  // One axis for the chart, chosen from the worker counts of all scans; the curves below are
  // sampled to match it.
  c.log_x = log_axis(all_workers);
  c.x_tics = workers_tics(all_workers, c.log_x);
  c.y_from = 0;
  const bool several = scans.size() > 1;
  std::string laws;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string label = several ? labels[i] : std::string();
    const std::vector<const mode_scaling*> modes = modes_in_order(scaling[i]);
    for (std::size_t k = 0; k < modes.size(); ++k) {
      const mode_scaling& m = *modes[k];
      const std::vector<double> ws = measured_workers(m);
      if (ws.empty()) continue;
      // The same number picks the look of the points and the dash of the law's curve, so the two
      // stay matched. It is the place in modes_in_order when series go by order, else the mode's
      // own number.
      const std::size_t kind = words.series_by_order ? k : mode_number(m.mode);
      const series_look look = mode_look(i, scans.size(), kind);
      // Named as the other charts name the mode.
      const std::string name = m.mode;
      chart_series points = measured_series(m, page_key(label, name));
      apply_look(points, look);
      c.series.push_back(std::move(points));
      if (!m.law) continue;
      // The law was fitted up to the usable CPUs: drawn there only.
      const double w_lo = *std::min_element(ws.begin(), ws.end());
      // With worker counts 1 to 16 and a law fitted up to 8 CPUs, the curve runs from 1 to 8.
      // Without a limit 1e300 leaves the largest worker count to decide. A mode measured at a
      // single count gets no curve, as w_hi is then not above w_lo.
      const double w_hi = std::min(*std::max_element(ws.begin(), ws.end()),
                                   m.law_read.up_to_cpus > 0 ? m.law_read.up_to_cpus : 1e300);
      if (w_hi > w_lo) {
        // With several scans the curves go unnamed (the caption says how to
        // read them), so that the legend stays short.
        chart_series curve = law_series(*m.law, samples(w_lo, w_hi, c.log_x, law_curve_points),
                                        several ? std::string() : page_key(label, name + ": law"));
        curve.colour = look.colour;
        curve.dash = mode_reference_dash(kind);
        curve.weight = look.weight;
        c.series.push_back(std::move(curve));
      }
      // Outside the test above, so a law is still given in the caption when its curve has no
      // length to draw.
      laws += " " + (label.empty() ? std::string() : label + ", ") + mode_reader_name(m.mode) +
              ": " + law_text(*m.law) + ".";
    }
  }
  // Tested before the ideals are added, so that a chart never holds ideals alone.
  if (c.series.empty()) return std::nullopt;
  const std::vector<double> xs = samples(*lo, *hi, c.log_x, law_curve_points);
  if (usable.size() == 1) {
    c.series.push_back(ideal_series(
        usable.front(), xs, "ideal: min(W, " + format_general(usable.front(), 6) + ")", -1));
    // The mark is set only inside the measured range; the ideal line itself is added either way.
    if (usable.front() >= *lo && usable.front() <= *hi) {
      c.x_mark = usable.front();
      c.x_mark_title = "usable CPUs: " + format_general(usable.front(), 6);
    }
  } else {
    // Also reached when no scan has a usable CPUs figure, and then adds nothing.
    for (std::size_t i = 0; i < n; ++i)
      if (scaling[i].usable_cpus > 0)
        c.series.push_back(
            ideal_series(scaling[i].usable_cpus, xs,
                         page_key(labels[i], "ideal, " + format_general(scaling[i].usable_cpus, 6)),
                         mode_look(i, scans.size(), 0).colour));
  }
  c.caption =
      words.meaning + " Points: the median run; bars: the slowest to the "
      "fastest. Dashed curves: the fitted scaling law X(W) = W / (1 + \u03c3(W \u2212 1) + "
      "\u03baW(W \u2212 1)), \u03c3 the share of the work that contention serialises, \u03ba "
      "the cost of keeping the workers coherent, fitted to the worker counts up to the usable "
      "CPUs and drawn there" +
      std::string(several ? ", each in the colour of its scan and a dash of its mode's own. "
                          : ". ") +
      (usable.size() == 1 ? "Grey line: the ideal, min(W, usable CPUs)."
                          : "Solid lines: each scan's ideal, min(W, its usable CPUs).") +
      laws;
  return c;
}

/*
 * Turns one series' scaling figures into a single sentence through a chain of early returns. Their
 * order matters: missing figures are ruled out first, so the last measured point can then be
 * dereferenced, then a lone one-worker point, then scaling beyond one worker; what remains does
 * not scale.
 */
#include "render/answer_headline.h"

#include <algorithm>

#include "analyze/figure_text.h"

namespace {

// The effective CPUs of the point of w workers, if it has them.
const point_scaling* point_at(const mode_scaling& m, std::int64_t w) {
  // A point that lacks the figure counts as absent, so a non-null result can be dereferenced for
  // effective_cpus without another check.
  for (const point_scaling& p : m.points)
    if (p.workers == w && p.effective_cpus) return &p;
  return nullptr;
}

// "7.9 CPUs' worth", "1 CPU's worth".
std::string cpus_worth(double cpus) {
  const std::string figure = three_significant(cpus);
  // The rounded text decides the singular, so the wording agrees with the figure printed.
  return figure + (figure == "1" ? " CPU's worth" : " CPUs' worth");
}

}  // namespace

std::string scaling_headline(const mode_scaling& m, const std::string& name, double cpus) {
  const std::string tail = m.provisional.empty() ? "." : "; provisional.";
  std::vector<const point_scaling*> measured;
  for (const point_scaling& p : m.points)
    if (p.effective_cpus) measured.push_back(&p);
  if (!m.missing_reason.empty() || measured.empty())
    return name + ": no scaling figures: " +
           (m.missing_reason.empty() ? std::string("no good run") : m.missing_reason) + ".";
  const std::string on = " on " + counted(cpus, "CPU", "CPUs");
  const point_scaling& most = *measured.back();  // points are in ascending workers
  if (measured.size() == 1 && most.workers == 1)
    return name + ": one worker count only, which cannot show scaling" + tail;
  const auto worth = [](const point_scaling& p) {
    return cpus_worth(*p.effective_cpus) + " at " + std::to_string(p.workers);
  };
  // A limit of 1 worker is treated like no limit at all: both fall through to the last sentence.
  if (m.scales_to && *m.scales_to > 1) {
    const point_scaling* held = point_at(m, *m.scales_to);
    if (*m.scales_to >= most.workers)
      return name + ": scales to all " + counted(static_cast<double>(most.workers), "worker", "workers") +
             " tried" + on + (held != nullptr ? " (" + worth(*held) + ")" : std::string()) + tail;
    // The figure where it held, and the one at the most workers.
    const std::string at_most = three_significant(*most.effective_cpus) + " at " +
                                std::to_string(most.workers);
    return name + ": scales to " + counted(static_cast<double>(*m.scales_to), "worker", "workers") +
           on + " (" + (held != nullptr ? worth(*held) + ", " : std::string()) + at_most + ")" +
           tail;
  }
  // A best point without effective CPUs gives way to the measured point of most workers, so the
  // dereference below has a value.
  const point_scaling* best = m.best && m.best->effective_cpus ? &*m.best : &most;
  return name + ": does not scale" + on + ": at most " + cpus_worth(*best->effective_cpus) +
         " (at " + counted(static_cast<double>(best->workers), "worker", "workers") +
         ")" + tail;
}

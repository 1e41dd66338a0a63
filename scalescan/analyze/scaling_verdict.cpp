/*
 * Turns one mode's scaling figures into a single sentence. scaling_verdict collects the clauses in
 * a fixed order, work, then scaling, then fitted law, and joins them behind the mode's name; the
 * work clause is present in every sentence, the others only when their facts are. The clause
 * helpers take finished figures and return text, keeping no state between calls. Shares stay
 * fractions until percent turns them into text.
 */
#include "analyze/scaling_verdict.h"

#include "analyze/figure_text.h"
#include "analyze/scaling_law.h"

#include <vector>

namespace {

std::string workers_text(double n) { return counted(n, "worker", "workers"); }
std::string cpus_text(double n) { return counted(n, "CPU", "CPUs"); }
std::string percent(double share) { return three_significant(share * 100) + "%"; }

std::string work_clause(const scaling_facts& f) {
  const std::string workers = workers_text(static_cast<double>(f.workers));
  // Leaves before anything below dereferences f.cpus.
  if (!f.cpus) return "no effective CPUs at " + workers;
  std::string share;
  if (f.efficiency && f.could_use > 0) {
    // A share of 1.004 still prints as 100% in three digits, so the remark on beating the
    // one-worker rate waits for 1.005.
    share = percent(*f.efficiency) + " of what " + cpus_text(f.could_use) + " could give";
    // More than all: the one-worker rate the figures are measured in was
    // slower per CPU than these runs, which the reader is told.
    if (*f.efficiency >= 1.005 && !(f.cpus && f.cpus->capped))
      share += " at the one-worker rate, which these runs beat";
  }
  if (f.cpus_interval) {
    std::string ci = percent(f.level) + " interval " + three_significant(f.cpus_interval->low) + " to " +
                     three_significant(f.cpus_interval->high);
    share = share.empty() ? ci : ci + "; " + share;
  }
  // Tested before clamped, so a figure with both flags reads as capped. The CPU count moves inside
  // the bracket here, which is therefore opened even when share is empty.
  if (f.cpus->capped) {
    std::string text = workers + " ran faster than the chunk plan allows at the one-worker rate (" +
                       cpus_text(f.cpus->cpus);
    if (!share.empty()) text += ", " + share;
    return text + ")";
  }
  std::string text = workers + " did the work of ";
  if (f.cpus->clamped) text += "less than ";
  text += cpus_text(f.cpus->cpus);
  if (!share.empty()) text += " (" + share + ")";
  return text;
}

std::string scaling_clause(const scaling_facts& f) {
  const std::string level = percent(f.threshold);
  const std::string within = f.judged_on_interval ? " within the " + percent(f.level) + " interval" : "";
  if (!f.scales_to) {
    return "scaling fails already at " + workers_text(static_cast<double>(f.smallest_workers)) +
           " (efficiency below " + level +
           (f.judged_on_interval ? " across the " + percent(f.level) + " interval" : "") + ")";
  }
  // With a single worker count tried, smallest equals largest and "all" would claim a range nobody
  // ran: a grid of 1 to 16 that holds gives "all 16 workers tried", a grid of just 8 gives "8
  // workers".
  const bool all = *f.scales_to == f.largest_workers && f.largest_workers > f.smallest_workers;
  std::string text = "scaling holds to ";
  if (all) text += "all ";
  text += workers_text(static_cast<double>(*f.scales_to));
  if (all) text += " tried";
  return text + " (efficiency " + level + " or more" + within + ")";
}

std::string law_clause(const law_coefficients& law) {
  // The peak comes first because the answers below it describe a curve without one.
  if (auto peak = scaling_law_peak(law.sigma, law.kappa)) {
    if (*peak < 1) return "the fitted law falls from 1 worker on";
    return "the fitted law peaks at " + workers_text(*peak);
  }
  if (law.sigma >= 1) return "the fitted law gains nothing past 1 worker";
  // Sigma above 0 keeps the division defined; 0.04 gives a ceiling of 25 CPUs.
  if (law.sigma > 0) return "the fitted law levels off at " + cpus_text(1 / law.sigma);
  return "the fitted law shows no contention";
}

}  // namespace

std::string scaling_verdict(const scaling_facts& facts) {
  std::vector<std::string> clauses{work_clause(facts)};
  if (facts.smallest_workers > 0) clauses.push_back(scaling_clause(facts));
  if (facts.law) clauses.push_back(law_clause(*facts.law));
  std::string text = facts.mode + ": ";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) text += "; ";
    text += clauses[i];
  }
  return text + ".";
}

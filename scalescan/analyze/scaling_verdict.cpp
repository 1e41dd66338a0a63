/*
 * Turns the figures already worked out for one mode into a single sentence. The clause builders
 * each word one aspect from the facts they are handed, sharing no state, and scaling_verdict
 * decides which of them run. It collects their texts in reading order, so the order of the checks
 * there is the order of the sentence, then joins them behind the mode's name. Several builders
 * rely on its guards for optionals that are set and lists that are not empty.
 */
#include "analyze/scaling_verdict.h"

#include "analyze/figure_text.h"
#include "analyze/scaling.h"
#include "base/text_join.h"

namespace {

std::string workers_text(double n) { return counted(n, "worker", "workers"); }
std::string cpus_text(double n) { return counted(n, "CPU", "CPUs"); }
std::string percent(double share) { return three_significant(share * 100) + "%"; }
// "14.3 CPUs' worth", "1 CPU's worth".
std::string worth(double cpus) {
  const std::string n = three_significant(cpus);
  // Singular or plural follows the rounded text, not the number, so a value that prints as "1"
  // without being exactly 1 still reads "1 CPU's worth".
  return n + (n == "1" ? " CPU's worth" : " CPUs' worth");
}
std::string count_text(std::int64_t n) { return three_significant(static_cast<double>(n)); }
std::string per_worker(const scaling_facts& f) {
  return "less than " + three_significant(f.threshold) + " per worker";
}

std::string scaling_clause(const scaling_facts& f) {
  // When scaling stops at the largest count with figures, most_clause gives that point's CPUs, so
  // the detail in brackets is left out here.
  const bool stop_is_most = f.stopped && f.most && f.stopped->workers == f.most->workers;
  auto stop_detail = [&](const verdict_point& p) {
    return " (" + worth(p.cpus) + ", " + per_worker(f) + ")";
  };
  // Both must be set, because the text below dereferences them.
  if (!f.scales_to || !f.held) {
    std::string text = "scaling fails already at " +
                       workers_text(static_cast<double>(f.smallest_workers));
    if (f.stopped && !stop_is_most) text += stop_detail(*f.stopped);
    return text;
  }
  // "All ... tried" needs more than one count: a grid of just 4 workers that holds reads "scaling
  // holds to 4 workers".
  const bool all = *f.scales_to == f.largest_workers && f.largest_workers > f.smallest_workers;
  std::string text = "scaling holds to ";
  if (all) text += "all ";
  text += workers_text(static_cast<double>(*f.scales_to));
  if (all) text += " tried";
  text += " (" + worth(f.held->cpus) + " at " + count_text(f.held->workers) + ")";
  if (f.stopped) {
    text += " and stops at " + workers_text(static_cast<double>(f.stopped->workers));
    if (!stop_is_most) text += stop_detail(*f.stopped);
  }
  return text;
}

std::string most_clause(const scaling_facts& f, const verdict_point& p) {
  const bool past = static_cast<double>(p.workers) > p.usable_cpus;
  std::string text = "at " + workers_text(static_cast<double>(p.workers));
  if (past) text += " on " + cpus_text(p.usable_cpus);
  // With 30 workers on 15 CPUs and 14.7 effective CPUs, the efficiency is 0.98; at a threshold of
  // 0.8 the CPUs are called full. Below the threshold only the figures follow the colon.
  text += past && p.efficiency >= f.threshold ? " the CPUs are full: " : ": ";
  text += worth(p.cpus) + ", " + percent(p.efficiency) + " of the " + three_significant(p.could_use);
  if (p.interval && p.interval->low > beats_fair_share * p.could_use)
    text += ", more than fair sharing gives";
  return text;
}

// Needs at least one uncertain point, since back() and pop_back() below are undefined on an empty
// list.
std::string uncertain_clause(const scaling_facts& f) {
  const std::string level = percent(f.level) + " within-scan interval";
  if (f.uncertain.size() == 1) {
    const verdict_point& p = f.uncertain.front();
    std::string text = "the judgement at " + workers_text(static_cast<double>(p.workers)) +
                       " is uncertain";
    // The interval is in CPUs while the threshold is per worker, so it is multiplied by the
    // workers: 0.8 at 8 workers prints as 6.4.
    if (p.interval)
      text += " (" + level + " " + three_significant(p.interval->low) + " to " +
              three_significant(p.interval->high) + ", which holds the threshold " +
              three_significant(f.threshold * static_cast<double>(p.workers)) + ")";
    return text;
  }
  std::vector<std::string> counts;
  for (const verdict_point& p : f.uncertain) counts.push_back(count_text(p.workers));
  // The last count is taken off so that "and" can precede it: 4, 8 and 16 join as "4, 8" and then
  // "and 16".
  const std::string last = counts.back();
  counts.pop_back();
  return "the judgement at " + join_texts(counts, ", ") + " and " + last +
         " workers is uncertain (their " + level + "s straddle " + three_significant(f.threshold) +
         " CPUs per worker)";
}

std::string law_clause(const law_facts& law) {
  if (!law.fitted)
    return "no scaling law fitted (" + counted(static_cast<double>(law.counts), "worker count",
                                               "worker counts") +
           " up to " + cpus_text(law.up_to_cpus) + "; " +
           std::to_string(law_reading::min_counts) + " needed)";
  if (law.peak) return "the fitted law peaks at " + workers_text(*law.peak);
  return "the fitted law finds no peak within the workers tried";
}

}  // namespace

std::string scaling_verdict(const scaling_facts& f) {
  std::vector<std::string> clauses;
  if (f.smallest_workers > 0) clauses.push_back(scaling_clause(f));
  // A largest count equal to scales_to is skipped, as the scaling clause speaks of that count.
  if (f.most && (!f.scales_to || f.most->workers != *f.scales_to)) clauses.push_back(most_clause(f, *f.most));
  if (f.beats && !(f.most && f.most->workers == f.beats->workers))
    clauses.push_back("the runs at " + workers_text(static_cast<double>(f.beats->workers)) +
                      " beat fair sharing of " + cpus_text(f.beats->could_use) + " (" +
                      worth(f.beats->cpus) + ")");
  if (!f.uncertain.empty()) clauses.push_back(uncertain_clause(f));
  // At most one of these three is given: a named limit, the program's before the machine's,
  // displaces the bare busy figures.
  if (!f.program_limit.empty()) {
    clauses.push_back("the program's own limit: " + f.program_limit);
  } else if (!f.machine_limit.empty()) {
    clauses.push_back("the machine's limit: " + f.machine_limit);
  } else if (f.busy) {
    clauses.push_back("at " + workers_text(static_cast<double>(f.busy->workers)) +
                      " the runs kept " + three_significant(f.busy->busy) +
                      " CPUs busy, where the plan keeps " + three_significant(f.busy->plan_busy) +
                      " busy on " + cpus_text(f.busy->usable_cpus));
  }
  if (f.noisy_base_share)
    clauses.push_back("the one-worker base is noisy (the " + percent(f.level) +
                      " within-scan interval of its median wall is " + percent(*f.noisy_base_share) +
                      " of it wide), which moves every figure together");
  if (f.law) clauses.push_back(law_clause(*f.law));
  if (!f.provisional.empty()) clauses.push_back("provisional: " + f.provisional);
  // Has to come after every other clause, so that the mode's name is never followed by nothing.
  if (clauses.empty()) clauses.push_back("no scaling figures");
  return f.mode + ": " + join_texts(clauses, "; ") + ".";
}

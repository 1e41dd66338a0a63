/*
 * Turns the per-point figures of one mode's scan into an explanation of why scaling stopped. Each
 * cause has a small finder that looks through the stopped points, compares their figures with a
 * fixed limit or with the one-worker point, and returns the cause at the point where it shows most
 * strongly. The finders share a set of worker counts, to which they add the counts they account
 * for. explain_scaling runs the program's own limit first, because the counts it explains are
 * withheld from two later finders, then joins the texts into one sentence. Stopped points left out
 * of the set are reported last as unexplained.
 */
#include "analyze/scaling_causes.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "analyze/figure_text.h"
#include "base/number_text.h"
#include "base/text_join.h"

namespace {

// The worker counts of the stopped points a named cause's figure crosses at.
using explained_set = std::set<std::int64_t>;

// Rejects empty, NaN, infinite, zero and negative figures, so a value that passes can serve as a
// divisor or as the base of a ratio.
bool positive(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

// "at 16 workers", "at 1 worker".
std::string at(std::int64_t workers) {
  return "at " + counted(static_cast<double>(workers), "worker", "workers");
}

// The stopped point where `score` (larger is stronger) is largest among
// those `crosses` accepts; nothing when none does. Every stopped point it
// accepts goes into `explained`.
const cause_point* strongest(const std::vector<cause_point>& points,
                             const std::function<bool(const cause_point&)>& crosses,
                             const std::function<double(const cause_point&)>& score,
                             explained_set& explained) {
  // Stays null until a first point is accepted, so a null result also means that this call added
  // nothing to explained. The finders rely on that: a count enters the set only together with a
  // returned cause.
  const cause_point* best = nullptr;
  for (const cause_point& p : points) {
    // The score is asked for accepted points alone, which is why the score lambdas below can
    // dereference optionals that their crosses lambda has already checked.
    if (!p.stopped || !crosses(p)) continue;
    // Done for each accepted point, not just the winner: a cause named at 32 workers that also
    // crosses at 16 accounts for both, and 16 is then not listed as unexplained.
    explained.insert(p.workers);
    // The comparison is strict, so on equal scores the earlier point in the list is kept.
    if (!best || score(p) > score(*best)) best = &p;
  }
  return best;
}

// The share of the CPUs it could have had that the point's runs kept busy
// at most (their busy_cpus_high over available_cpus); nothing where not
// judged.
std::optional<double> busy_share(const cause_point& p) {
  // Foreign load is already taken off here, so a program is not blamed for CPUs that other
  // processes were using.
  const double available = available_cpus(p);
  // busy_cpus is not used in the share, but it is required because program() prints it for the
  // chosen point. Zero available CPUs give no share instead of a division by zero.
  if (!p.busy_cpus || !p.busy_cpus_high || !std::isfinite(*p.busy_cpus_high) || !(available > 0))
    return std::nullopt;
  // Takes the upper end of the interval, so a point counts as underused only when even that end is
  // low. With 8 CPUs available, a median of 3 and an upper end of 4, the share is 0.5, not 0.375.
  return *p.busy_cpus_high / available;
}

std::optional<scaling_cause> program(const std::vector<cause_point>& points,
                                     explained_set& explained) {
  // The score is the negated share, so the point that left the largest part of its CPUs idle wins:
  // a share of 0.3 scores -0.3 and beats 0.5 at -0.5.
  const cause_point* p = strongest(
      points,
      [](const cause_point& q) {
        const auto share = busy_share(q);
        return share && *share < program_busy_cause;
      },
      [](const cause_point& q) { return -*busy_share(q); }, explained);
  if (!p) return std::nullopt;
  return scaling_cause{"program", p->workers, program_limit_text(p->workers, *p->busy_cpus)};
}

// More workers than CPUs, at points whose loss the program's own limit does
// not explain: where it kept fewer CPUs busy than there were, more of them
// would not have helped.
std::optional<scaling_cause> oversubscribed(const std::vector<cause_point>& points,
                                            const cause_point* one, double usable_cpus,
                                            const explained_set& by_program,
                                            explained_set& explained) {
  if (!(usable_cpus > 0)) return std::nullopt;
  const cause_point* p = strongest(
      points,
      [&](const cause_point& q) {
        // The comparison is strict: on 8 usable CPUs, stopped points at 8, 16 and 32 workers leave
        // 8 out, mark 16 and 32 as explained, and name 32 because the score is the worker count
        // itself.
        return static_cast<double>(q.workers) > usable_cpus && by_program.count(q.workers) == 0;
      },
      [](const cause_point& q) { return static_cast<double>(q.workers); }, explained);
  if (!p) return std::nullopt;
  std::string text = "more workers than usable CPUs (" +
                     counted(static_cast<double>(p->workers), "worker", "workers") + " on " +
                     counted(usable_cpus, "CPU", "CPUs");
  // The switch counts are supporting evidence in the text. They play no part in choosing the
  // cause, which stands without them.
  const auto& switches = p->figures.involuntary_per_worker;
  if (switches && std::isfinite(*switches)) {
    text += "; " +
            counted(*switches, "involuntary context switch", "involuntary context switches") +
            " per worker";
    if (one && one->figures.involuntary_per_worker)
      text += ", " + three_significant(*one->figures.involuntary_per_worker) + " " + at(one->workers);
  }
  return scaling_cause{"oversubscribed", p->workers, text + ")"};
}

std::optional<scaling_cause> foreign_load(const std::vector<cause_point>& points,
                                          explained_set& explained) {
  const cause_point* p = strongest(
      points,
      [](const cause_point& q) {
        return q.figures.foreign_load && *q.figures.foreign_load >= foreign_load_cause;
      },
      [](const cause_point& q) { return *q.figures.foreign_load; }, explained);
  if (!p) return std::nullopt;
  return scaling_cause{"foreign_load", p->workers,
                       "other load during the runs (foreign load " +
                           three_significant(*p->figures.foreign_load) + " " + at(p->workers) + ")"};
}

std::optional<scaling_cause> migrations(const std::vector<cause_point>& points,
                                        const cause_point* one, explained_set& explained) {
  // Empty both when the mode has no one-worker point and when that point lacks the figure; the two
  // cases are treated alike below.
  const std::optional<double> base = one ? one->figures.migrations_per_worker_s : std::nullopt;
  const cause_point* p = strongest(
      points,
      [&](const cause_point& q) {
        const auto& m = q.figures.migrations_per_worker_s;
        // An absolute floor comes first, so that a large ratio over a tiny base does not name
        // migrations as a cause by itself.
        if (!m || *m < migrations_cause_per_worker_s) return false;
        // The ratio test applies only to a base above zero. With a missing or zero base the floor
        // alone decides, though a zero base is still printed in the text.
        return !positive(base) || *m >= migrations_cause_ratio * *base;
      },
      [](const cause_point& q) { return *q.figures.migrations_per_worker_s; }, explained);
  if (!p) return std::nullopt;
  std::string text = "workers moved between CPUs (" +
                     three_significant(*p->figures.migrations_per_worker_s) +
                     " migrations per second per worker " + at(p->workers);
  if (base) text += ", " + three_significant(*base) + " " + at(one->workers);
  return scaling_cause{"migrations", p->workers, text + ")"};
}

// How far a point's IPC fell (its ratio to the baseline's, below 1) or its
// misses per instruction rose (the ratio, above 1); nothing where not
// measured on both.
std::optional<double> ratio(const std::optional<double>& v, const std::optional<double>& base) {
  // Checking the base here is what lets caches() and clock() dereference their one-worker figure
  // once a ratio exists.
  if (!v || !positive(base) || !std::isfinite(*v)) return std::nullopt;
  return *v / *base;
}

std::optional<scaling_cause> caches(const std::vector<cause_point>& points,
                                    const cause_point* one, explained_set& explained) {
  if (!one) return std::nullopt;
  const cause_figures& b = one->figures;
  auto ipc_fall = [&](const cause_point& q) { return ratio(q.figures.ipc, b.ipc); };
  auto miss_rise = [&](const cause_point& q) {
    return ratio(q.figures.misses_per_instruction, b.misses_per_instruction);
  };
  auto crosses = [&](const cause_point& q) {
    const auto f = ipc_fall(q), r = miss_rise(q);
    // Either sign is enough, and the one that is missing or within its limit does not veto the
    // other.
    return (f && *f <= ipc_cause_ratio) || (r && *r >= misses_cause_ratio);
  };
  // Strongest: the larger of the IPC's fall and the misses' rise, as factors.
  auto score = [&](const cause_point& q) {
    const auto f = ipc_fall(q), r = miss_rise(q);
    // Inverting the IPC ratio puts both signs on one scale where larger is worse: IPC at half its
    // base gives 2, misses at 3 times theirs give 3, and the score is 3. The check for a positive
    // ratio avoids dividing by zero.
    return std::max(f && *f > 0 ? 1 / *f : 0.0, r ? *r : 0.0);
  };
  const cause_point* p = strongest(points, crosses, score, explained);
  if (!p) return std::nullopt;
  // Repeats the two tests of crosses so that only the signs beyond their limits are quoted. The
  // chosen point passed at least one, so the brackets are never empty.
  std::vector<std::string> figures;
  if (const auto f = ipc_fall(*p); f && *f <= ipc_cause_ratio)
    figures.push_back("IPC " + three_significant(*p->figures.ipc) + " " + at(p->workers) + ", " +
                      three_significant(*b.ipc) + " " + at(one->workers));
  if (const auto r = miss_rise(*p); r && *r >= misses_cause_ratio)
    figures.push_back("cache misses per instruction " + three_significant(*r) + " times those " +
                      at(one->workers));
  return scaling_cause{"caches", p->workers,
                       "shared caches or memory (" + join_texts(figures, "; ") + ")"};
}

std::optional<scaling_cause> clock(const std::vector<cause_point>& points, const cause_point* one,
                                   explained_set& explained) {
  if (!one) return std::nullopt;
  const auto& base = one->figures.effective_ghz;
  auto fall = [&](const cause_point& q) { return ratio(q.figures.effective_ghz, base); };
  // The lowest ratio to the one-worker clock wins, again by negating the score.
  const cause_point* p = strongest(
      points,
      [&](const cause_point& q) {
        const auto f = fall(q);
        return f && *f <= clock_cause_ratio;
      },
      [&](const cause_point& q) { return -*fall(q); }, explained);
  if (!p) return std::nullopt;
  return scaling_cause{"clock", p->workers,
                       "the clock slowing under load (" +
                           three_significant(*p->figures.effective_ghz) + " GHz " +
                           at(p->workers) + ", " + three_significant(*base) + " GHz " +
                           at(one->workers) + ")"};
}

// The stopped point where figure (of the point) is lowest among those at
// most `limit`; nothing when none is.
const cause_point* lowest_at_most(const std::vector<cause_point>& points,
                                  std::optional<double> cause_point::*figure, double limit,
                                  explained_set& explained) {
  // An empty figure fails the first test, so points where it was not measured are neither chosen
  // nor marked as explained. Taking the field as a member pointer lets cpu_speed and cpu_share
  // share this search.
  return strongest(
      points, [&](const cause_point& q) { return (q.*figure) && *(q.*figure) <= limit; },
      [&](const cause_point& q) { return -*(q.*figure); }, explained);
}

std::optional<scaling_cause> cpu_speed(const std::vector<cause_point>& points,
                                       explained_set& explained) {
  const cause_point* p = lowest_at_most(points, &cause_point::cpu_speed, cpu_speed_cause, explained);
  if (!p) return std::nullopt;
  // The speed is relative to the one-worker point, so 0.8 reads as 20% slower.
  return scaling_cause{"cpu_speed", p->workers,
                       "each busy CPU ran " + three_significant((1 - *p->cpu_speed) * 100) +
                           "% slower (cpu speed " + three_significant(*p->cpu_speed) + " " +
                           at(p->workers) + ")"};
}

std::optional<scaling_cause> cpu_share(const std::vector<cause_point>& points,
                                       const explained_set& by_program, explained_set& explained) {
  // Points the program's own limit explains are dropped first: a program that leaves CPUs idle
  // also lowers this share, and the same loss would be told twice. The pointer returned below
  // points into this local copy, so the text must be built before returning.
  std::vector<cause_point> others;
  for (const cause_point& q : points)
    if (by_program.count(q.workers) == 0) others.push_back(q);
  const cause_point* p = lowest_at_most(others, &cause_point::cpu_share, cpu_share_cause, explained);
  if (!p) return std::nullopt;
  return scaling_cause{"cpu_share", p->workers,
                       "the CPUs were given " + three_significant(*p->cpu_share * 100) +
                           "% of the plan's time (cpu share " + three_significant(*p->cpu_share) +
                           " " + at(p->workers) + ")"};
}

// "no measured cause explains the loss at 4, 16 and 30 workers (efficiency
// 62% at 30 workers)" over the stopped points that no named cause
// explains, and the note on hardware counters.
std::string unexplained(const std::vector<cause_point>& points, const explained_set& explained,
                        bool bend_only) {
  std::vector<std::string> counts;
  const cause_point* lowest = nullptr;
  // Both flags are gathered over all points, stopped or not, before the skip below, since they
  // describe what the runs recorded and not where scaling failed.
  bool hardware = false, measured = false;
  for (const cause_point& p : points) {
    hardware = hardware || p.figures.ipc || p.figures.effective_ghz;
    const cause_figures& f = p.figures;
    measured = measured || f.involuntary_per_worker || f.migrations_per_worker_s ||
               f.foreign_load || f.ipc || f.misses_per_instruction || f.effective_ghz ||
               p.cpu_speed || p.cpu_share;
    if (!p.stopped || explained.count(p.workers) != 0) continue;
    counts.push_back(std::to_string(p.workers));
    if (p.machine_efficiency &&
        (!lowest || *p.machine_efficiency < *lowest->machine_efficiency))
      lowest = &p;
  }
  // Runs that measured none of the causes (an earlier scalescan's) leave
  // the loss unexplained, not explained by no cause.
  std::string text = !measured
                         ? std::string("no cause was measured (the runs record no context "
                                       "switches, migrations, foreign load, CPU time or "
                                       "counters), so nothing explains the ") +
                               (bend_only ? "bend of the fitted law at " : "loss at ")
                     : bend_only ? "no measured cause explains the bend of the fitted law at "
                                 : "no measured cause explains the loss at ";
  if (counts.size() > 1)
    text += join_texts(std::vector<std::string>(counts.begin(), counts.end() - 1), ", ") + " and ";
  // Needs at least one unexplained stopped point, or there is no last element to read; the caller
  // checks this by comparing the set's size with the number of stopped points.
  text += counts.back() + (counts.size() == 1 && counts.back() == "1" ? " worker" : " workers");
  if (lowest)
    text += " (efficiency " + three_significant(*lowest->machine_efficiency * 100) + "% " +
            at(lowest->workers) + ")";
  if (!hardware && measured)
    text += "; caches and the clock were not measured (no hardware counters)";
  return text;
}

}  // namespace

double available_cpus(const cause_point& p) {
  // For example, with could_use 8 on 16 usable CPUs, a foreign load of 0.25 leaves 12 and the
  // result stays 8, while 0.75 leaves 4 and the result is 4. A load above 1 is held at zero CPUs,
  // not a negative count.
  double cpus = p.could_use;
  const auto& foreign = p.figures.foreign_load;
  if (foreign && std::isfinite(*foreign) && p.usable_cpus > 0)
    cpus = std::min(cpus, p.usable_cpus * std::max(0.0, 1 - *foreign));
  return cpus;
}

std::string program_limit_text(std::int64_t workers, double busy_cpus) {
  // The count is that of the busy CPUs as shown, so that 3.47 shown as 3.5
  // reads as about 4.
  const std::string shown = format_fixed(busy_cpus, 1);
  const double busy = parse_number(shown).value_or(busy_cpus);
  const std::string kept = counted(static_cast<double>(workers), "worker", "workers") + " kept " +
                           shown + " CPUs busy";
  // Below one half the rounding would print "about 0", so this case has its own wording. It is
  // judged on the shown figure: 0.46 is shown as 0.5 and reads as about 1.
  if (busy < 0.5) return kept + ": the program gave work to less than one";
  return kept + ": the program gave work to only about " + format_fixed(std::round(busy), 0);
}

scaling_stop explain_scaling(std::string_view mode, const std::vector<cause_point>& points,
                             double usable_cpus, bool bend_only) {
  scaling_stop out;
  bool any_stopped = false;
  const cause_point* one = nullptr;
  for (const cause_point& p : points) {
    any_stopped = any_stopped || p.stopped;
    if (p.workers == 1) one = &p;
  }
  // With no stopped point both the causes and the sentence stay empty. Past this line there is
  // something to explain, which the use of texts.front() below depends on.
  if (!any_stopped) return out;
  explained_set explained;
  // The program's own limit first; the points it explains are not blamed on
  // too few CPUs nor on the share of CPU time the CPUs gave.
  std::optional<scaling_cause> own = program(points, explained);
  // A copy, because explained keeps growing. By the time cpu_share runs, the set also holds counts
  // from the causes in between, and those must not be hidden from it.
  const explained_set by_program = explained;
  // A braced list is evaluated left to right, so this order is both the order in which the finders
  // fill explained and the order of the causes in the result and the sentence.
  for (auto cause : {std::move(own), oversubscribed(points, one, usable_cpus, by_program, explained),
                     foreign_load(points, explained), migrations(points, one, explained),
                     caches(points, one, explained), clock(points, one, explained),
                     cpu_speed(points, explained), cpu_share(points, by_program, explained)})
    if (cause) out.causes.push_back(std::move(*cause));
  std::vector<std::string> texts;
  for (const scaling_cause& c : out.causes) texts.push_back(c.text);
  std::size_t stopped = 0;
  for (const cause_point& p : points) stopped += p.stopped ? 1 : 0;
  // The stopped points no cause explains are named after the causes.
  if (explained.size() < stopped) texts.push_back(unexplained(points, explained, bend_only));
  // If no cause was found, explained is empty and the unexplained text is the sole entry, so it is
  // used without the "why" lead-in.
  out.sentence = std::string(mode) + ": " +
                 (out.causes.empty()
                      ? texts.front()
                      : (bend_only ? "why the fitted law bends: " : "why scaling stops: ") +
                            join_texts(texts, "; ")) +
                 ".";
  return out;
}
